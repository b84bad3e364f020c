#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <windows.h>
#include <commdlg.h>
#include "base/NonCopyable.h"

class KvConfigFile;
struct IFileDialog;

// Filter texts come as segments each ended by "|", alternating a display name
// and a pattern list, with one more "|" ending the list:
//   "Images(*.iso;*.img)|*.iso;*.img|All files(*.*)|*.*||"

// The classic dialog's form: every "|" a NUL, three more NULs at the end.
// Empty for an empty text (no filter at all).
std::wstring FilterToNulList(const std::wstring& filter);
// The item-based dialog's form: (name, patterns) pairs. A pair counts once its
// pattern segment is ended; an unpaired name and text after the last "|" are
// dropped; empty segments are empty texts.
std::vector<std::pair<std::wstring, std::wstring>> FilterToPairs(const std::wstring& filter);

// One way of asking the user for a file to open. The order of the operations
// is the interface's slot order.
class IFileDialogImpl {
public:
    virtual ~IFileDialogImpl() = default;
    virtual void SetTitle(const std::wstring& title) = 0;
    virtual void SetInitialFolder(const std::wstring& folder) = 0;
    virtual void SetFilter(const std::wstring& filter) = 0;
    virtual void SetFilterIndex(int index) = 0;  // 1-based
    // 1 when a file was chosen, 2 otherwise.
    virtual int DoModal(HWND owner) = 0;
    // The chosen path; empty when none.
    virtual std::wstring GetPathName() = 0;
};

// The shell's item-based open dialog (Windows Vista and later). Needs COM
// initialised on the calling thread for its whole life.
class KvFileDialogImpl2 : public IFileDialogImpl, private KvNonCopyable {
public:
    KvFileDialogImpl2(const std::wstring& defaultExtension, const std::wstring& fileName, const std::wstring& filter);
    ~KvFileDialogImpl2() override;

    void SetTitle(const std::wstring& title) override { title_ = title; }
    void SetInitialFolder(const std::wstring& folder) override { initialFolder_ = folder; }
    void SetFilter(const std::wstring& filter) override { filter_ = filter; }
    void SetFilterIndex(int index) override { filterIndex_ = index; }
    int DoModal(HWND owner) override;
    std::wstring GetPathName() override;

    // False when the shell's dialog object could not be created.
    bool created() const { return dialog_ != nullptr; }

private:
    std::wstring title_, fileName_, defaultExtension_, filter_, initialFolder_, resultPath_;
    int filterIndex_ = 1;
    bool open_ = true;
    IFileDialog* dialog_ = nullptr;
};

// The classic open dialog, GetOpenFileNameW in the Explorer style with a hook.
class KvFileDialogImpl : public IFileDialogImpl, private KvNonCopyable {
public:
    // The record's size: the full record of Windows 2000/ME on, the shorter
    // record before them (their dialogs refuse the newer size).
    static DWORD RecordSize();
    static constexpr DWORD kFlags =
        OFN_HIDEREADONLY | OFN_ENABLEHOOK | OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_ENABLESIZING;

    KvFileDialogImpl(const std::wstring& defaultExtension, const std::wstring& fileName, const std::wstring& filter);

    void SetTitle(const std::wstring& title) override { title_ = title; }
    void SetInitialFolder(const std::wstring& folder) override { initialFolder_ = folder; }
    void SetFilter(const std::wstring& filter) override { filter_ = filter; }
    void SetFilterIndex(int index) override { record_.nFilterIndex = static_cast<DWORD>(index); }
    int DoModal(HWND owner) override;
    std::wstring GetPathName() override { return file_; }

    const OPENFILENAMEW& record() const { return record_; }

private:
    static UINT_PTR CALLBACK HookProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

    OPENFILENAMEW record_ = {};
    wchar_t file_[MAX_PATH] = {};
    wchar_t fileTitle_[256] = {};
    bool open_ = true;
    std::wstring defaultExtension_, title_, filter_, filterList_, initialFolder_;
};

// The open-file dialog the program uses: the item-based one from Windows
// Vista on, the classic one before, with the folder of the last chosen file
// remembered in the configuration store ("fd_section" / "fd_initial_dir").
// COM must be initialised on the calling thread while the object lives.
class KvFileDialog : private KvNonCopyable {
public:
    // store may be null (nothing is remembered then).
    KvFileDialog(KvConfigFile* store, const std::wstring& defaultExtension, const std::wstring& fileName,
                 const std::wstring& filter);
    ~KvFileDialog();

    void SetTitle(const std::wstring& title);
    void SetFilterIndex(int index);
    // 1 when a file was chosen, 2 otherwise (also without an implementation).
    int DoModal(HWND owner);
    std::wstring GetPathName();

    IFileDialogImpl* impl() const { return impl_.get(); }

    // The folder to remember for a chosen path: the path itself when it is a
    // directory, else the part up to its last separator - empty when that
    // cannot be formed, or when the path does not exist and neither does its
    // folder.
    static std::wstring FolderToRemember(const std::wstring& path);

private:
    KvConfigFile* store_;
    std::unique_ptr<IFileDialogImpl> impl_;
};

// The configuration entry that holds the remembered folder.
extern const wchar_t kFileDialogSection[];
extern const wchar_t kFileDialogInitialDirKey[];
