// What the C interface calls zelSE_RAMFileHandle: a writable file of an
// in-memory folder of the engine.
#pragma once

#include "engine/store/folder.h"

struct zelSE_RAMFileHandle {
  engine::RAMFileHandle& handle;
};
