#pragma once
// One place for the product version and its publisher: the program's and the
// language modules' version resources, the code, the build and the installer
// package read it. Plain defines only, so resource scripts can include it.
#define DK_VERSION_MAJOR 1
#define DK_VERSION_MINOR 0
#define DK_VERSION_PATCH 0
#define DK_VERSION_BUILD 0
#define DK_VERSION_TEXT "1.0.0.0"
#define DK_PUBLISHER "Dravik"
