// Included ahead of each engine source the check compiles (CMakeLists.txt
// here): this Linux compiler then takes the macOS side of every platform
// test in it, with macos_sdk.h declaring what that side uses.
#pragma once

// The C++ library's configuration is made for this system, with __linux__
// set: read it first, so that only the sources after it see a Mac.
#include <cstddef>

#undef __linux__
#define __APPLE__ 1

#include "macos_sdk.h"
