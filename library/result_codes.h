// The library-wide result codes. Hosts know the same values by the names
// the public header gives them.
#pragma once

#include <cstdint>

namespace zelse {

inline constexpr int32_t kNotInitialised = -666;  // the library was not initialised
inline constexpr int32_t kInitFailed = -667;      // the compression dictionaries could not be made
inline constexpr int32_t kIndexFailed = -668;     // an index could not be opened, read or written
inline constexpr int32_t kTreeRolledBack = -669;  // a tree older than the generation asked for

}  // namespace zelse
