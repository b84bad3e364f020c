#include "ui/MessageLoop.h"

#include <algorithm>

bool KvMessageLoop::AddFilter(KvMessageFilter* filter) {
    if (!filter || std::find(filters_.begin(), filters_.end(), filter) != filters_.end()) return false;
    filters_.push_back(filter);
    return true;
}

bool KvMessageLoop::RemoveFilter(KvMessageFilter* filter) {
    auto it = std::find(filters_.begin(), filters_.end(), filter);
    if (it == filters_.end()) return false;
    filters_.erase(it);
    return true;
}

int KvMessageLoop::Run() {
    MSG message;
    for (;;) {
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == -1) return -1;
        if (!got) return static_cast<int>(message.wParam);
        if (!PreTranslate(&message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

bool KvMessageLoop::PreTranslate(MSG* message) {
    // Over a copy, asking the live list before each call: a filter may remove
    // filters (itself included) while it runs; a removed filter must not be
    // called, and no filter twice when the list shifts under the walk.
    const std::vector<KvMessageFilter*> filters = filters_;
    for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
        if (std::find(filters_.begin(), filters_.end(), *it) == filters_.end()) continue;
        if ((*it)->PreTranslate(message)) return true;
    }
    return false;
}
