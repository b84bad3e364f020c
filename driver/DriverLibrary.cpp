/*
 * Loads the driver library once per process from a given directory and keeps its module handle in
 * a process-wide variable that later calls return until UnloadDriverLibrary frees it. Before
 * loading, it checks the file against the integrity reference embedded in the program, holding the
 * file open against writers meanwhile; building with DK_NO_INTEGRITY_CHECK skips the check.
 */
#include "driver/DriverLibrary.h"

#include "base/Handle.h"
#include "base/Module.h"
#include "driver/ModuleIntegrity.h"

namespace {

HMODULE g_library = nullptr;

void ReportDamagedLibrary(const std::wstring& path) {
    std::wstring text =
        L"The driver library \"" + path + L"\" is damaged or not genuine.\n\nPlease reinstall the program.";
    MessageBoxW(nullptr, text.c_str(), L"DravikCD", MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace

bool DriverIntegrityCheckEnabled() {
#ifdef DK_NO_INTEGRITY_CHECK
    return false;
#else
    return true;
#endif
}

HMODULE LoadDriverLibraryFrom(const std::wstring& directory) {
    // A library already loaded is returned whatever directory is passed now, so another directory
    // has no effect until UnloadDriverLibrary has run.
    if (g_library) return g_library;
    if (directory.empty()) return nullptr;
    std::wstring path = directory + L"DravikCD.dll";
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;

    // Hold the file open against writers from the check until it is loaded,
    // so the library loaded is the library checked.
    const KvHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) return nullptr;
    if (DriverIntegrityCheckEnabled()) {
        IntegrityReference reference;
        if (!LoadIntegrityReference(nullptr, reference) || !CheckModuleIntegrity(path, file.get(), reference)) {
            ReportDamagedLibrary(path);
            return nullptr;
        }
    }
    // A failed check or load leaves g_library null, so a later call tries again.
    g_library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return g_library;
}

HMODULE LoadDriverLibrary() { return LoadDriverLibraryFrom(GetModuleDirectory()); }

HMODULE DriverLibraryHandle() { return g_library; }

void UnloadDriverLibrary() {
    if (g_library) {
        FreeLibrary(g_library);
        g_library = nullptr;
    }
}
