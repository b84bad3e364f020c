#include "app/ImageHistory.h"

#include <algorithm>
#include "base/Strings.h"
#include "config/ConfigFile.h"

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
