// The one place where the C face catches. Every extern "C" entry point runs
// its work through `guarded`, so no exception (allocation failure, engine
// error, anything) ever crosses into the host; the failure value is the
// answer the interface documents for that entry point.
#pragma once

#include <exception>
#include <utility>

namespace zelse {

template <class T, class Work>
T guarded(T on_failure, Work&& work) noexcept {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    return on_failure;
  }
}

// As `guarded`, for failure answers that must be made fresh (allocated
// texts): `on_failure` is only called when the work failed.
template <class Fail, class Work>
auto guarded_with(Fail&& on_failure, Work&& work) noexcept -> decltype(work()) {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    try {
      return std::forward<Fail>(on_failure)();
    } catch (...) {
      return {};
    }
  }
}

// For entry points without a result.
template <class Work>
void guarded_void(Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
  } catch (...) {
  }
}

}  // namespace zelse
