#pragma once

#include <string>
#include <vector>
#include <windows.h>
#include "base/Event.h"
#include "base/Handle.h"
#include "base/NonCopyable.h"

// Handing an image to the suite's archiver program over named shared memory.
//
// The request is a file mapping holding ".FROM DRAVIKEXT." and the hex text of
// the argument list "E", directory, file-list mapping, event, directory, "T";
// the file-list mapping holds the hex text of the image list. The archiver is
// started with ".FROM DRAVIKEXT_2." and the request mapping's name, and
// signals the event once it has read the request.

// "Dravik.exe" beside this program, else under the suite's install path;
// empty when neither exists.
std::wstring FindArchiverProgram();

// Each UTF-16 unit as eight lower-case hex digits, each string ended by
// "00000000".
std::wstring HexEncodeList(const std::vector<std::wstring>& list);

// A fresh GUID in registry form ("{XXXXXXXX-XXXX-...}"); empty on failure.
std::wstring UniqueObjectName();

// A named, page-file backed mapping holding one zero-terminated UTF-16 text,
// under a fresh unique name.
class KvSharedText : private KvNonCopyable {
public:
    bool Create(const std::wstring& text);
    const std::wstring& name() const { return name_; }

private:
    KvHandle handle_;
    std::wstring name_;
};

// One request for one image; its named objects live as long as the object.
class ArchiverRequest : private KvNonCopyable {
public:
    bool Create(const std::wstring& imagePath);
    // Starts the archiver hidden and waits up to 10 s for it to take the
    // request. True when it signalled.
    bool Send(const std::wstring& archiverProgram);

    const std::wstring& requestName() const { return request_.name(); }
    const std::wstring& fileListName() const { return fileList_.name(); }
    const std::wstring& eventName() const { return taken_.name(); }

private:
    KvSharedText fileList_;
    KvEvent taken_;
    KvSharedText request_;
};
