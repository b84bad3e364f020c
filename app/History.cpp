// The image history and the settings the application keeps in its
// configuration file.
#include "app/Application.h"
#include "app/ImageHistory.h"
#include "config/ConfigFile.h"
#include "config/SettingNames.h"

// The history is shared by the main and the listener thread, so every access
// holds stateLock_. The file itself is saved outside the lock; the store has
// its own.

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
