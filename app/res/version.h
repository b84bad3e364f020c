#pragma once
// One place for the product version; the version resource and the code read it.
#define DK_VERSION_MAJOR 1
#define DK_VERSION_MINOR 0
#define DK_VERSION_PATCH 0
#define DK_VERSION_BUILD 0
#define DK_VERSION_TEXT "1.0.0.0"
