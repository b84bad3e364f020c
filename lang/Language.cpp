#include "lang/Language.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "base/CriticalSection.h"
#include "base/FindFile.h"
#include "base/Module.h"
#include "base/OsVersion.h"
#include "base/Path.h"
#include "base/Singleton.h"
#include "base/Strings.h"
#include "config/ConfigLocation.h"

namespace {

constexpr UINT kModuleTestString = 9000;
constexpr int kStringBufferChars = 512;  // LoadStringW copies at most 511 characters
constexpr DWORD kIniValueChars = 260;    // a longer configured name is cut to 259

// The loaded language module. A reload on the listener thread may replace it
// while another thread loads a text, so the swap and every read take the lock:
// a module is never freed under a running LoadStringW.
//
// A replaced module stays mapped until the process ends: the user interface
// loads its dialogs from the module it was given, and a dialog may be open, or
// just being made, on the main thread while the listener reloads. Reloads are
// rare (the user switches the language); past kMostRetired the oldest goes.
class LanguageModule {
public:
    static constexpr size_t kMostRetired = 16;
    KvCriticalSection lock;
    std::unique_ptr<KvModule> module;
    std::wstring path;
    std::deque<std::unique_ptr<KvModule>> retired;
};

LanguageModule& Holder() { return KvSingleton<LanguageModule>::Instance(); }

struct LanguageContext {
    std::wstring baseDirectory;    // where the program is installed, trailing backslash
    std::wstring configDirectory;  // where the selection file is read
    std::wstring moduleName;       // module whose major.minor a language module must match
};

LanguageContext& Context() { return KvSingleton<LanguageContext>::Instance(); }

std::atomic<LANGID> g_langIdOverride{0};

bool HasLanguageModule() {
    LanguageModule& h = Holder();
    KvCriticalSectionLock guard(&h.lock);
    return h.module && h.module->handle();
}

std::wstring ReadConfiguredModuleName() {
    const std::wstring& dir = Context().configDirectory;
    // Without a configuration directory a relative name would make the profile
    // API read the Windows directory; no directory means no selection file.
    if (dir.empty()) return std::wstring();
    std::wstring ini = JoinPath(dir, L"DravikLang.ini");
    wchar_t value[kIniValueChars] = {};
    GetPrivateProfileStringW(L"language", L"file", L"", value, kIniValueChars, ini.c_str());
    return value;
}

std::wstring ModuleNameForLanguage(LANGID langId) {
    if (langId == 0x0804) return L"DravikLang_chs.dll";
    if (langId == 0x0404) return L"DravikLang_cht.dll";
    return L"DravikLang_enu.dll";
}

bool TryCandidate(const std::wstring& name) {
    std::wstring path;
    return TryLanguageModule(name, &path);
}

// The length of string id in module's string table, read the way LoadStringW
// finds it (the block id / 16 + 1, then the id % 16-th counted string), but
// through the resource functions of kernel32: checking a candidate must not
// start the window manager's library, which a start that only hands its command
// over never needs. 0 when the string is missing or its block is malformed.
size_t StringResourceLength(HMODULE module, UINT id) {
    HRSRC block = FindResourceW(module, MAKEINTRESOURCEW((LOWORD(id) >> 4) + 1), MAKEINTRESOURCEW(6));
    if (!block) return 0;
    HGLOBAL loaded = LoadResource(module, block);
    const WCHAR* p = loaded ? static_cast<const WCHAR*>(LockResource(loaded)) : nullptr;
    DWORD chars = SizeofResource(module, block) / sizeof(WCHAR);
    if (!p) return 0;
    DWORD at = 0;
    for (UINT i = 0; i < (id & 15); ++i) {
        if (at >= chars) return 0;
        at += 1 + p[at];
    }
    if (at >= chars || p[at] > chars - at - 1) return 0;
    return p[at];
}

// The module must hold a non-empty string 9000 to count as a language module
// (what LoadStringW into a 512-character buffer would report as 1 to 511).
bool HasModuleTestString(HMODULE module) { return StringResourceLength(module, kModuleTestString) > 0; }

}  // namespace

LANGID SystemDefaultLangId() {
    LANGID forced = g_langIdOverride.load();
    return forced != 0 ? forced : GetSystemDefaultLangID();
}

LANGID SetSystemLangIdOverride(LANGID langId) { return g_langIdOverride.exchange(langId); }

bool InitLanguage(const std::wstring& moduleName, const std::wstring& baseDirectory) {
    std::wstring base = baseDirectory.empty() ? GetModuleDirectory() : baseDirectory;

    std::wstring configDirectory;
    if (!moduleName.empty()) {
        configDirectory = GetSuiteConfigFilePath(moduleName);
        size_t slash = configDirectory.find_last_of(L"\\/");
        configDirectory.resize(slash == std::wstring::npos ? 0 : slash + 1);
    } else {
        configDirectory = GetConfigDirectory(L"", true);
    }

    LanguageContext& context = Context();
    context.baseDirectory = base;
    context.configDirectory = configDirectory;
    return SelectLanguageModule(moduleName);
}

bool SelectLanguageModule(const std::wstring& moduleName) {
    Context().moduleName = moduleName;

    if (TryCandidate(ReadConfiguredModuleName())) return true;

    // A module chosen earlier stays: a reload without a usable configured name
    // keeps the language the user already has.
    if (HasLanguageModule()) return true;

    LANGID langId = SystemDefaultLangId();
    if (langId != 0 && TryCandidate(ModuleNameForLanguage(langId))) return true;

    for (const wchar_t* name : {L"DravikLang_chs.dll", L"DravikLang_enu.dll", L"DravikLang_cht.dll"}) {
        if (TryCandidate(name)) return true;
    }

    std::wstring pattern = JoinPath(JoinPath(Context().baseDirectory, L"lang"), L"DravikLang_*.dll");
    KvFindFile find;
    KvFindData entry;
    for (bool more = find.FindFirst(pattern, &entry); more; more = find.FindNext(&entry)) {
        if (entry.IsDots() || entry.IsDirectory()) continue;
        if (TryCandidate(entry.name)) return true;
    }
    return false;
}

bool TryLanguageModule(const std::wstring& name, std::wstring* path) {
    if (name.empty()) return false;
    std::wstring candidate = ResolveLanguageModulePath(name);
    if (!VerifyLanguageModule(candidate)) return false;

    // Probe a separate copy first, so a bad candidate never disturbs the held module.
    auto probe = std::make_unique<KvModule>();
    DWORD probeFlags = IsWindowsXPSp1OrEarlier() ? DONT_RESOLVE_DLL_REFERENCES : LOAD_LIBRARY_AS_DATAFILE;
    if (!probe->LoadEx(candidate, probeFlags)) return false;
    if (!HasModuleTestString(probe->handle())) return false;

    // Where the module is kept loaded the way it was probed (as a data file),
    // the probe itself is kept rather than mapping the file a second time.
    std::unique_ptr<KvModule> loaded;
    const bool asData = IsWindowsXPOrLater();
    if (asData && probeFlags == LOAD_LIBRARY_AS_DATAFILE) {
        loaded.swap(probe);
    } else {
        loaded = std::make_unique<KvModule>();
        if (!(asData ? loaded->LoadEx(candidate, LOAD_LIBRARY_AS_DATAFILE) : loaded->Load(candidate))) return false;
    }
    {
        LanguageModule& h = Holder();
        KvCriticalSectionLock guard(&h.lock);
        h.module.swap(loaded);
        h.path = candidate;
        if (loaded) h.retired.push_back(std::move(loaded));
        if (h.retired.size() > LanguageModule::kMostRetired) h.retired.pop_front();
    }
    if (probe) probe->Free();
    if (path) *path = candidate;
    return true;
}

std::wstring ResolveLanguageModulePath(const std::wstring& name) {
    if (name.empty() || IsAbsolutePath(name)) return name;
    const std::wstring& base = Context().baseDirectory;
    std::wstring langDirectory = JoinPath(base, L"lang");
    if (!DirExists(langDirectory)) langDirectory = base;
    std::wstring inLang = JoinPath(langDirectory, name);
    if (PathExists(inLang)) return inLang;
    return JoinPath(base, name);
}

bool VerifyLanguageModule(const std::wstring& path) {
    if (path.empty()) return false;
    std::wstring resolved = ResolveLanguageModulePath(path);
    if (!PathExists(resolved) || DirExists(resolved)) return false;

    const std::wstring& moduleName = Context().moduleName;
    if (moduleName.empty()) return true;
    HMODULE named = GetModuleHandleW(moduleName.c_str());
    if (!named) return true;

    uint16_t expected[4] = {};
    uint16_t actual[4] = {};
    if (!GetFileVersion(GetModulePath(named), expected)) return false;
    if (!GetFileVersion(resolved, actual)) return false;
    // Builds of one release share major.minor; the last two parts may differ.
    return expected[0] == actual[0] && expected[1] == actual[1];
}

std::wstring LoadLangString(UINT id) {
    if (id == 0) return std::wstring();
    LanguageModule& h = Holder();
    KvCriticalSectionLock guard(&h.lock);
    HMODULE module = h.module && h.module->handle() ? h.module->handle() : GetModuleHandleW(nullptr);

    wchar_t text[kStringBufferChars] = {};
    int length = LoadStringW(module, id, text, kStringBufferChars);
    if (length > 0) return std::wstring(text, length);

    // Strings live in blocks of 16; a missing block shows the number, so a
    // module that lacks a text is noticed, while a gap inside a block is empty.
    if (!FindResourceW(module, MAKEINTRESOURCEW(id / 16 + 1), MAKEINTRESOURCEW(6))) return ToDecimal(uint64_t(id));
    return std::wstring();
}

HMODULE LanguageModuleHandle() {
    LanguageModule& h = Holder();
    KvCriticalSectionLock guard(&h.lock);
    return h.module ? h.module->handle() : nullptr;
}

std::wstring LanguageModulePath() {
    LanguageModule& h = Holder();
    KvCriticalSectionLock guard(&h.lock);
    return h.module && h.module->handle() ? h.path : std::wstring();
}

void FreeLanguageModule() {
    std::unique_ptr<KvModule> old;
    {
        LanguageModule& h = Holder();
        KvCriticalSectionLock guard(&h.lock);
        old.swap(h.module);
        h.path.clear();
    }
}

void ShowLanguageFailure(LANGID langId) {
    const wchar_t* text = langId == 0x0404 ? L"加載語言檔案失敗，請重新安裝Dravik軟體！"
                                           : L"Lang language module failed, Please reinstall Dravik!";
    MessageBoxW(nullptr, text, L"Dravik", MB_OK | MB_ICONERROR);
}

void ShowStartupLanguageFailure() {
    LANGID langId = SystemDefaultLangId();
    if (langId == 0x0804) {
        MessageBoxW(nullptr, L"加载语言文件失败，请重新安装Dravik软件！", L"Dravik", MB_OK | MB_ICONERROR);
        return;
    }
    ShowLanguageFailure(langId);
}
