// The image history and the settings the application keeps in its
// configuration file.
#include <algorithm>

#include "app/Application.h"
#include "app/ImageHistory.h"
#include "base/Strings.h"
#include "config/ConfigFile.h"
#include "config/SettingNames.h"

void ImageHistory::Load() {
    if (!store) return;
    paths = SplitQuoted(store->GetString(section, key, L""));
    // A file edited by hand may hold more or repeated entries; keep the
    // list's invariants (unique, at most capacity) from the start.
    std::vector<std::wstring> unique;
    for (const std::wstring& p : paths) {
        if (int(unique.size()) >= capacity) break;
        if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(p);
    }
    paths.swap(unique);
}

bool ImageHistory::Add(const std::wstring& path) {
    if (path.empty()) return false;
    auto same = std::find(paths.begin(), paths.end(), path);
    if (same != paths.end()) paths.erase(same);
    while (!paths.empty() && int(paths.size()) >= capacity) paths.pop_back();
    paths.insert(paths.begin(), path);
    return true;
}

void ImageHistory::Save() {
    if (store) store->SetString(section, key, JoinQuoted(paths));
}

// The application's operations: the history is shared by the main and the
// listener thread, so every access holds stateLock_. The file itself is saved
// outside the lock; the store has its own.

void DravikCDBizApplicate::LoadHistory() {
    KvCriticalSectionLock lock(&stateLock_);
    history_.Load();
}

bool DravikCDBizApplicate::AddToHistory(const std::wstring& path) {
    KvCriticalSectionLock lock(&stateLock_);
    return history_.Add(path);
}

void DravikCDBizApplicate::SaveHistory() {
    KvCriticalSectionLock lock(&stateLock_);
    history_.Save();
}

void DravikCDBizApplicate::ClearHistory() {
    {
        KvCriticalSectionLock lock(&stateLock_);
        history_.Clear();
        history_.Save();
    }
    config_.Save();
}

void DravikCDBizApplicate::SetPersistent(bool persistent) {
    persistent_ = persistent;
    if (config_.SetInt(settings::kSettingsSection, settings::kPersistentKey, persistent ? 1 : 0)) config_.Save();
}

std::vector<std::wstring> DravikCDBizApplicate::HistoryPaths() const {
    KvCriticalSectionLock lock(&stateLock_);
    return history_.paths;
}
