#pragma once

// The binary boundary between DravikCD.exe and the driver library DravikCD.dll.
// Both sides include this header; it is plain C so that any compiler can build
// a library against it.
//
// Every export is looked up by its undecorated name, uses the C calling
// convention, takes wide (UTF-16) paths and returns a 32-bit integer; 0 is
// success. A null path is treated like an unknown image.
//
//   int CheckDiskConnected(const wchar_t* imagePath);
//       0 when that image is mounted in a virtual drive, else non-zero.
//   int LoadCDImage(const wchar_t* imagePath, int letter, int flag, int persistent);
//       letter: 'A'..'Z' (lower case accepted), 0 = any free letter.
//       flag: reserved, always 0. persistent: 1 keeps the drive across restarts.
//   int UnLoadCDImage(const wchar_t* imagePath);
//   int GetVirtualDiskList(int reserved, DkDriveListSink* sink);
//       reserved is 0. The library calls sink->add once per virtual drive, in
//       mount order, then returns 0. Strings passed to add are valid only
//       during that call: the caller copies them into its own memory, so no
//       allocation ever crosses the boundary.
//   int GetImageFormatType(const wchar_t* imagePath);
//       a DK_FORMAT_* value; 0 when the image cannot be read or recognised.
//   int CheckVirtualBus(void);
//       0 installed, 104 not installed, 103 installed but damaged.
//   int InstallDriver(const wchar_t* directory, int a, int b);
//       directory: where the driver files are, ending in a backslash; the
//       program passes (directory, 1, 0).
//   int UninstallDriver(void);
//       unmounts every virtual drive and removes the bus.

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

// One record of the drive list as it crosses the boundary.
//   number:     position in the library's list, 0, 1, 2, ...
//   letter:     'A'..'Z', 0 = the drive has no letter
//   imagePath:  the mounted image, never null (may be empty)
//   secondText: a text of the library's own, never null; the emulation puts
//               the name of the image format there
typedef int (*DkDriveListAdd)(void* context, int32_t number, int32_t letter, const wchar_t* imagePath,
                              const wchar_t* secondText);

typedef struct DkDriveListSink {
    uint32_t size;  // sizeof(DkDriveListSink); lets the structure grow
    void* context;
    DkDriveListAdd add;  // returns 0 to go on, non-zero to stop the listing
} DkDriveListSink;

typedef int (*DkCheckDiskConnectedFn)(const wchar_t* imagePath);
typedef int (*DkLoadCDImageFn)(const wchar_t* imagePath, int letter, int flag, int persistent);
typedef int (*DkUnLoadCDImageFn)(const wchar_t* imagePath);
typedef int (*DkGetVirtualDiskListFn)(int reserved, DkDriveListSink* sink);
typedef int (*DkGetImageFormatTypeFn)(const wchar_t* imagePath);
typedef int (*DkCheckVirtualBusFn)(void);
typedef int (*DkInstallDriverFn)(const wchar_t* directory, int a, int b);
typedef int (*DkUninstallDriverFn)(void);

// Results of LoadCDImage that the program tells apart in what it shows: any
// other non-zero code is a failure without more said.
enum {
    DK_RESULT_OK = 0,
    DK_RESULT_BAD_FORMAT = 98,  // the image's format cannot be mounted
};

// Bus states reported by CheckVirtualBus.
enum {
    DK_BUS_INSTALLED = 0,
    DK_BUS_DAMAGED = 103,
    DK_BUS_NOT_INSTALLED = 104,
};

// Format types of GetImageFormatType. Only DK_FORMAT_DATA (an ISO 9660 or UDF
// image in 2048-byte sectors) is an image the suite's archiver can open.
enum {
    DK_FORMAT_UNKNOWN = 0,
    DK_FORMAT_DATA = 1,     // ISO 9660 or UDF, 2048-byte sectors
    DK_FORMAT_RAW_ISO = 2,  // ISO 9660 in raw 2352-byte sectors
    DK_FORMAT_CUE = 3,      // CUE sheet with its BIN file(s)
    DK_FORMAT_CLONECD = 4,  // CloneCD control file (CCD) with IMG (and SUB)
    DK_FORMAT_MDS = 5,      // Media Descriptor file (MDS) with its MDF
    DK_FORMAT_NRG = 6,      // Nero image
    DK_FORMAT_RAW = 7,      // plain raw 2352-byte sectors without a file system we know
};

// Result codes of the emulated driver library (a real library has its own;
// the program relies only on the results above).
enum {
    DK_EMU_OK = 0,
    DK_EMU_FILE_NOT_FOUND = 2,      // the image file does not exist (any more)
    DK_EMU_NOT_MOUNTED = 21,        // CheckDiskConnected / UnLoadCDImage: no drive holds this image
    DK_EMU_TOO_MANY_DRIVES = 26,    // 26 virtual drives exist already
    DK_EMU_NO_FREE_LETTER = 27,     // letter 0 asked, but every letter is in use
    DK_EMU_UNLOAD_FAULT = 31,       // an injected unload failure (see the fault controls)
    DK_EMU_STATE_UNAVAILABLE = 33,  // the shared drive state could not be locked, read or written
    DK_EMU_PATH_NOT_FOUND = 3,      // InstallDriver: the directory does not exist
    DK_EMU_INVALID_ARGUMENT = 87,   // empty path, letter outside A..Z, null sink
    DK_EMU_LETTER_TAKEN = 85,       // the letter asked for is used by the system or another virtual drive
    DK_EMU_BAD_IMAGE = 98,          // the image cannot be read or its format is not recognised
    DK_EMU_BUS_NOT_READY = 105,     // LoadCDImage while the bus is not installed or damaged
    DK_EMU_ALREADY_MOUNTED = 183,   // LoadCDImage of an image that is mounted already
};

#ifdef __cplusplus
}
#endif
