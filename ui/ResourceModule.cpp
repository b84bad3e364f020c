#include "ui/ResourceModule.h"

#include <atomic>

namespace {

// Read by the main thread's dialogs, replaced by whichever thread reloads the
// language module.
std::atomic<HINSTANCE> g_resourceModule{nullptr};

}  // namespace

HINSTANCE ResourceModule() {
    HINSTANCE module = g_resourceModule.load();
    return module ? module : GetModuleHandleW(nullptr);
}

HINSTANCE SetResourceModule(HINSTANCE module) {
    HINSTANCE previous = g_resourceModule.exchange(module);
    return previous ? previous : GetModuleHandleW(nullptr);
}
