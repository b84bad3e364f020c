#pragma once
// A program directory of the test's own: copies of what the build ships
// (DravikCD.exe always; the driver library, the archiver stand-in and the
// language modules as asked), removed with the object. The copies come from
// this build's run directory, or from another one given with a trailing
// backslash (a benchmark sets another build beside this one).
#include <string>
#include "TestSupport.h"

namespace dktest {

class ProgramDir {
public:
    enum Ship : unsigned { kLibrary = 1, kLanguages = 2, kArchiver = 4, kAll = 7 };

    explicit ProgramDir(unsigned what = kAll, const std::wstring& from = DK_RUN_DIR);
    ProgramDir(const ProgramDir&) = delete;
    ProgramDir& operator=(const ProgramDir&) = delete;

    bool ok() const { return ok_; }  // every copy was made
    const std::wstring& path() const { return dir_.path(); }
    std::wstring exe() const { return dir_ / L"DravikCD.exe"; }

private:
    void Copy(const std::wstring& name);

    std::wstring from_;
    TempDir dir_;
    bool ok_ = true;
};

}  // namespace dktest
