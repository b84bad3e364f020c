#include "ui/FileDialog.h"

#include <objbase.h>
#include <shobjidl.h>

#include "base/OsVersion.h"
#include "base/Path.h"
#include "base/SystemFunctions.h"
#include "config/ConfigFile.h"
#include "config/SettingNames.h"
#include "ui/ResourceModule.h"

// The sizes the shell knows the record by: in a 32-bit build 88 bytes for the
// full record and 76 for the one before Windows 2000/ME; a 64-bit build has
// wider pointers and handles and the same two layouts at other sizes.
static_assert(sizeof(void*) != 4 || sizeof(OPENFILENAMEW) == 88, "full record");
static_assert(sizeof(void*) != 4 || OPENFILENAME_SIZE_VERSION_400W == 76, "record before Windows 2000/ME");

std::wstring FilterToNulList(const std::wstring& filter) {
    if (filter.empty()) return L"";
    std::wstring list = filter;
    for (wchar_t& c : list)
        if (c == L'|') c = L'\0';
    list.append(3, L'\0');
    return list;
}

std::vector<std::pair<std::wstring, std::wstring>> FilterToPairs(const std::wstring& filter) {
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    std::wstring name, segment;
    bool haveName = false;
    for (wchar_t c : filter) {
        if (c != L'|') {
            segment += c;
            continue;
        }
        if (haveName) {
            pairs.emplace_back(name, segment);
            haveName = false;
        } else {
            name = segment;
            haveName = true;
        }
        segment.clear();
    }
    return pairs;
}

// ---- the shell's item-based dialog ----

KvFileDialogImpl2::KvFileDialogImpl2(const std::wstring& defaultExtension, const std::wstring& fileName,
                                     const std::wstring& filter)
    : fileName_(fileName), defaultExtension_(defaultExtension), filter_(filter) {
    void* object = nullptr;
    HRESULT hr = CoCreateInstance(open_ ? CLSID_FileOpenDialog : CLSID_FileSaveDialog, nullptr, CLSCTX_ALL,
                                  IID_IFileDialog, &object);
    if (SUCCEEDED(hr)) dialog_ = static_cast<IFileDialog*>(object);
}

KvFileDialogImpl2::~KvFileDialogImpl2() {
    if (dialog_) dialog_->Release();
}

namespace {

// A shell item for a folder, or null (also where the shell lacks the call,
// before Windows Vista).
IShellItem* FolderItem(const std::wstring& folder) {
    auto create = sysfn::SHCreateItemFromParsingName();
    void* item = nullptr;
    if (!create || FAILED(create(folder.c_str(), nullptr, IID_IShellItem, &item))) item = nullptr;
    return static_cast<IShellItem*>(item);
}

}  // namespace

int KvFileDialogImpl2::DoModal(HWND owner) {
    if (!IsWindowsVistaOrLater()) return 2;
    // Without the shell's dialog object nothing can be chosen; saying "chosen"
    // with an empty path would only make the caller act on nothing.
    if (!dialog_) return 2;

    std::vector<std::pair<std::wstring, std::wstring>> pairs = FilterToPairs(filter_);
    std::vector<COMDLG_FILTERSPEC> specs;
    for (const auto& p : pairs) specs.push_back({p.first.c_str(), p.second.c_str()});

    // No folder remembered (first use), or one the shell cannot make an item
    // of: the dialog opens where the shell chooses rather than not at all.
    IShellItem* folder = initialFolder_.empty() ? nullptr : FolderItem(initialFolder_);

    if (!specs.empty()) {
        dialog_->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
        dialog_->SetFileTypeIndex(static_cast<UINT>(filterIndex_));
    }
    dialog_->SetTitle(title_.c_str());
    dialog_->SetOptions(FOS_FILEMUSTEXIST);
    dialog_->SetFileName(fileName_.c_str());
    dialog_->SetDefaultExtension(defaultExtension_.c_str());
    if (folder) dialog_->SetDefaultFolder(folder);
    HRESULT shown = dialog_->Show(owner);
    if (folder) folder->Release();
    return SUCCEEDED(shown) ? 1 : 2;
}

std::wstring KvFileDialogImpl2::GetPathName() {
    if (!dialog_) return L"";
    IShellItem* item = nullptr;
    if (FAILED(dialog_->GetResult(&item)) || !item) return L"";
    PWSTR name = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) && name) {
        resultPath_ = name;
        CoTaskMemFree(name);
    }
    item->Release();
    return resultPath_;
}

// ---- the classic dialog ----

DWORD KvFileDialogImpl::RecordSize() {
    return IsBeforeWindowsMe() ? OPENFILENAME_SIZE_VERSION_400W : sizeof(OPENFILENAMEW);
}

KvFileDialogImpl::KvFileDialogImpl(const std::wstring& defaultExtension, const std::wstring& fileName,
                                   const std::wstring& filter)
    : defaultExtension_(defaultExtension), filter_(filter) {
    // The buffer holds MAX_PATH characters with the terminator: longer names are cut.
    fileName.copy(file_, MAX_PATH - 1);
    record_.lStructSize = RecordSize();
    record_.hInstance = ResourceModule();
    record_.Flags = kFlags;
    record_.lpstrFile = file_;
    record_.nMaxFile = MAX_PATH;
    record_.lpstrFileTitle = fileTitle_;
    record_.nMaxFileTitle = 256;
    record_.lpstrDefExt = defaultExtension_.c_str();  // an empty text, never null
    record_.lpfnHook = HookProc;
}

int KvFileDialogImpl::DoModal(HWND owner) {
    filterList_ = FilterToNulList(filter_);
    record_.lpstrFilter = filterList_.empty() ? nullptr : filterList_.c_str();
    record_.lpstrInitialDir = initialFolder_.c_str();
    record_.lpstrTitle = title_.c_str();
    if (!record_.hwndOwner) record_.hwndOwner = owner;
    BOOL ok = open_ ? GetOpenFileNameW(&record_) : GetSaveFileNameW(&record_);
    return ok ? 1 : 2;
}

UINT_PTR CALLBACK KvFileDialogImpl::HookProc(HWND, UINT message, WPARAM, LPARAM lParam) {
    if (message != WM_NOTIFY) return 0;
    // Show every item; everything else, a chosen file included, is accepted as is.
    return reinterpret_cast<const NMHDR*>(lParam)->code == CDN_INCLUDEITEM ? 1 : 0;
}

// ---- the façade ----

KvFileDialog::KvFileDialog(KvConfigFile* store, const std::wstring& defaultExtension, const std::wstring& fileName,
                           const std::wstring& filter)
    : store_(store) {
    if (IsWindowsVistaOrLater())
        impl_ = std::make_unique<KvFileDialogImpl2>(defaultExtension, fileName, filter);
    else
        impl_ = std::make_unique<KvFileDialogImpl>(defaultExtension, fileName, filter);
}

KvFileDialog::~KvFileDialog() = default;

void KvFileDialog::SetTitle(const std::wstring& title) {
    if (impl_) impl_->SetTitle(title);
}

void KvFileDialog::SetFilterIndex(int index) {
    if (impl_) impl_->SetFilterIndex(index);
}

std::wstring KvFileDialog::GetPathName() { return impl_ ? impl_->GetPathName() : L""; }

int KvFileDialog::DoModal(HWND owner) {
    if (!impl_) return 2;
    if (store_) {
        // A remembered folder that is gone (deleted, a drive unplugged) is ignored.
        std::wstring folder = store_->GetString(settings::kFileDialogSection, settings::kFileDialogFolderKey, L"");
        if (!folder.empty() && DirExists(folder)) impl_->SetInitialFolder(folder);
    }
    int result = impl_->DoModal(owner);
    if (result == 1 && store_) {
        std::wstring path = impl_->GetPathName();
        if (!path.empty())
            store_->SetString(settings::kFileDialogSection, settings::kFileDialogFolderKey, FolderToRemember(path));
    }
    return result;
}

std::wstring KvFileDialog::FolderToRemember(const std::wstring& path) {
    if (PathExists(path) && DirExists(path)) return path;
    std::wstring folder = path;
    if (!DirectoryPart(folder)) return L"";
    if (!PathExists(path) && !DirExists(folder)) return L"";
    return folder;
}
