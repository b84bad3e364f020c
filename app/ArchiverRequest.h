#pragma once

#include <string>
#include <vector>

// Handing an image to the suite's archiver program over named shared memory.
//
// The request is a file mapping holding ".FROM DRAVIKEXT." and the hex text of
// an argument list; the archiver is started with ".FROM DRAVIKEXT_2." and that
// mapping's name, and signals an event (also named in the arguments) once it
// has read the request.

// "Dravik.exe" beside this program, else under the suite's install path;
// empty when neither exists.
std::wstring FindArchiverProgram();

// Each UTF-16 unit as eight lower-case hex digits, each string ended by
// "00000000".
std::wstring HexEncodeList(const std::vector<std::wstring>& list);

// A fresh GUID in registry form ("{XXXXXXXX-XXXX-...}"); empty on failure.
std::wstring UniqueObjectName();

// Builds the request for one image and, when an archiver program is given,
// starts it and waits up to 10 s for it to take the request. Returns whether
// the archiver signalled.
bool SendArchiverRequest(const std::wstring& archiverProgram, const std::wstring& imagePath);
