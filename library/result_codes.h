// The library-wide result codes. The public header gives the same values to
// hosts under its own names; the C face checks that they agree.
#pragma once

#include <cstdint>

namespace zelse {

inline constexpr int32_t kNotInitialised = -666;  // the library was not initialised
inline constexpr int32_t kInitFailed = -667;      // the compression dictionaries could not be made
inline constexpr int32_t kIndexFailed = -668;     // an index could not be opened, read or written

}  // namespace zelse
