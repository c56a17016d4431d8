// The one place where the C face catches. Every extern "C" entry point runs
// its work through `guarded` (or `guarded_state` when it needs the library's
// state), so no exception ever crosses into the host: the caught failure is
// recorded as the calling thread's last-error text and the entry point
// answers the failure value its declaration documents. Entry points that
// answer a failure code without an exception record their reason with
// `fail` or `answer`.
//
// The last-error record is thread_local: it belongs to the thread that made
// the call, so it is per-thread state, not shared mutable state, and needs
// no lock. Every entry point but zelSE_last_error clears it on entry (and
// names itself in it); after a success it stays clear.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "library/result_codes.h"

namespace zelse::capi {

// The calling thread's last-error text, or nullptr when it is clear. Valid
// until the next call into the library on this thread.
const char* last_error() noexcept;

// Clears the record at the start of the entry point `entry`, whose name
// then opens every text recorded until the next call.
void begin_call(const char* entry) noexcept;

// Records "<entry>: <what>". Callers never pass key material.
void set_last_error(std::string_view what) noexcept;

// Records the exception being handled as "<entry>: <kind>: <message>";
// call it only from inside a catch block.
void record_exception() noexcept;

// True while the library is initialised; otherwise records that the entry
// point needs zelSE_init.
bool check_initialised() noexcept;

// A path as a last-error text shows it: in double quotes, or (null).
std::string shown(const char* path);

// What a result of the encrypted-tree and folder entry points means: a
// folder code, a container code, or the rollback code.
const char* tree_code_text(int32_t code);

// Answers `code`; a negative one is recorded as "<about>: <what
// describe(code) says> (<code>)" (without "<about>: " when it is empty).
int32_t answer(int32_t code, std::string_view about, const char* (*describe)(int32_t));

// As answer(), for an operation that took the key text `key_text`: a key
// mismatch, a cipher set-up failure or a key of the wrong length whose key
// text is no key at all (a line break at its end, not Base64, not 32 bytes)
// is recorded as "<about>: the key is not 32 bytes of Base64: <what is
// wrong> (<code>)", which a wrong key's words would hide.
int32_t key_answer(int32_t code, std::string_view about, const char* key_text, const char* (*describe)(int32_t));

// Answers `code` after recording `what`.
template <class T>
T fail(T code, std::string_view what) noexcept {
  set_last_error(what);
  return code;
}

// Runs `work` and answers what it returns; when it throws, records the
// failure and answers `fail()` (nullptr or zero should that throw as well).
template <class Work, class Fail>
auto run_guarded(const char* entry, Work&& work, Fail&& fail) noexcept -> decltype(work()) {
  begin_call(entry);
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    record_exception();
  }
  try {
    return std::forward<Fail>(fail)();
  } catch (...) {
    return {};
  }
}

// run_guarded with a fixed failure answer.
template <class T, class Work>
T guarded(const char* entry, T on_failure, Work&& work) noexcept {
  return run_guarded(entry, [&]() -> T { return std::forward<Work>(work)(); }, [&] { return on_failure; });
}

// What an entry point that needs the library's state answers while it is
// not initialised: kNotInitialised (-666), or nullptr for a pointer.
template <class T>
constexpr T not_initialised_answer() {
  if constexpr (std::is_pointer_v<T>) {
    return nullptr;
  } else {
    return T{kNotInitialised};
  }
}

// As run_guarded, for entry points that need the library's state: while it
// is not initialised they answer not_initialised_answer() without running
// `work`.
template <class Work, class Fail>
auto run_guarded_state(const char* entry, Work&& work, Fail&& fail) noexcept -> decltype(work()) {
  using T = decltype(work());
  return run_guarded(
      entry,
      [&]() -> T {
        if (!check_initialised()) return not_initialised_answer<T>();
        return std::forward<Work>(work)();
      },
      std::forward<Fail>(fail));
}

// run_guarded_state with a fixed failure answer.
template <class T, class Work>
T guarded_state(const char* entry, T on_failure, Work&& work) noexcept {
  return run_guarded_state(entry, [&]() -> T { return std::forward<Work>(work)(); }, [&] { return on_failure; });
}

// For entry points without a result.
template <class Work>
void guarded_void(const char* entry, Work&& work) noexcept {
  begin_call(entry);
  try {
    std::forward<Work>(work)();
  } catch (...) {
    record_exception();
  }
}

}  // namespace zelse::capi
