// TEMPORARY stand-in, replaced at merge: the owner-drawn renderer is built
// elsewhere. Menus are shown plain meanwhile.
#include "ui/MenuImpl.h"

namespace KvMenuImpls {

KvMenuImpl::KvMenuImpl(HWND) {}

void SetCommandIcon(HICON, int32_t) {}
void SetPopupIcon(HICON, HMENU) {}
void ClearPopupIcons() {}

}  // namespace KvMenuImpls
