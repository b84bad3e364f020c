#pragma once
// A language module carries the program's version: the program accepts a
// module only when major and minor match its own.
#include "base/Version.h"
