// The last-error record and the turning of a caught exception into its text.
#include "capi/boundary.h"

#include <exception>
#include <new>

#include "engine/util/error.h"
#include "library/runtime.h"
#include "storage/container.h"
#include "storage/crypto.h"
#include "storage/error.h"
#include "storage/fs_util.h"

namespace zelse::capi {
namespace {

// Per thread: see the note at the top of boundary.h. A recorded text is
// never empty (it starts with the entry point's name); `fixed` stands in
// for it when there is no memory to write it.
struct LastError {
  // The name that opens each text recorded on this thread; "zelse" until the first begin_call, so
  // a text set before any entry point reads "zelse: <what>".
  const char* entry = "zelse";
  std::string text;
  // Points at a string literal instead of `text` only when building `text` threw; set_text and
  // begin_call reset it to nullptr.
  const char* fixed = nullptr;
};

// A function-local thread_local gives each thread its own record, built on first use on that
// thread, so no lock guards it.
LastError& record() noexcept {
  thread_local LastError last;
  return last;
}

// What kind of failure an engine error is, in the words a host would log.
const char* kind_of(const engine::Error& e) {
  // The casts are tried in this order and the first match decides; any other engine::Error is
  // reported as "index error".
  if (dynamic_cast<const engine::LockError*>(&e)) return "index locked";
  if (dynamic_cast<const engine::CorruptionError*>(&e)) return "damaged index";
  if (dynamic_cast<const engine::NotFound*>(&e)) return "not found";
  if (dynamic_cast<const engine::InvalidArgument*>(&e)) return "invalid argument";
  if (dynamic_cast<const engine::IOError*>(&e)) return "I/O error";
  return "index error";
}

// Builds "<entry>: <kind>: <what>", leaving out the kind part when `kind` is empty. For example,
// entry "zelSE_init", kind "not found" and what "x" give "zelSE_init: not found: x". If appending
// throws, the text is cleared and `fixed` takes over, so the thread still reads a failure and not
// a clear record.
void set_text(std::string_view kind, std::string_view what) noexcept {
  LastError& last = record();
  last.fixed = nullptr;
  try {
    last.text.assign(last.entry);
    last.text.append(": ");
    if (!kind.empty()) last.text.append(kind).append(": ");
    last.text.append(what);
  } catch (...) {
    last.text.clear();
    last.fixed = "the library failed and had no memory left to say why";
  }
}

}  // namespace

// `fixed` wins over `text`; an empty `text` means the record is clear. The pointer is into this
// thread's string, so it changes as soon as the record does.
const char* last_error() noexcept {
  const LastError& last = record();
  if (last.fixed != nullptr) return last.fixed;
  return last.text.empty() ? nullptr : last.text.c_str();
}

void begin_call(const char* entry) noexcept {
  LastError& last = record();
  last.entry = entry;
  last.text.clear();
  last.fixed = nullptr;
}

void set_last_error(std::string_view what) noexcept { set_text({}, what); }

// Rethrows the exception being handled so its type can pick a handler. The clauses are tried top
// to bottom, so the std::exception and catch-all handlers only see what the earlier ones did not
// match.
void record_exception() noexcept {
  try {
    throw;
  } catch (const engine::Error& e) {
    set_text(kind_of(e), e.what());
  } catch (const StorageError& e) {
    set_text({}, e.what());
  } catch (const std::bad_alloc&) {
    set_text({}, "out of memory");
  } catch (const std::exception& e) {
    set_text("unexpected failure", e.what());
  } catch (...) {
    set_text({}, "unexpected failure");
  }
}

bool check_initialised() noexcept {
  if (runtime_vars.initialised) return true;
  set_last_error("the library is not initialised (zelSE_init has not succeeded)");
  return false;
}

// For example, a/b becomes "a/b" with its quotes, and nullptr becomes (null).
std::string shown(const char* path) { return path == nullptr ? "(null)" : "\"" + std::string(path) + "\""; }

// The rollback code is checked first; any other code at or below kFsNullPath gets the folder text,
// and the rest get the container text.
const char* tree_code_text(int32_t code) {
  if (code == kTreeRolledBack) return "the tree is older than the generation asked for: rolled back";
  return code <= kFsNullPath ? fs_code_text(code) : container_code_text(code);
}

// Non-negative results pass through without touching the record. For example, code -3 with about
// "\"x\"" records "\"x\": <describe(-3)> (-3)".
int32_t answer(int32_t code, std::string_view about, const char* (*describe)(int32_t)) {
  if (code >= 0) return code;
  std::string what(about);
  if (!what.empty()) what += ": ";
  what += describe(code);
  what += " (" + std::to_string(code) + ")";
  set_last_error(what);
  return code;
}

// Only these three codes look at the key text; when key_text_problem finds nothing wrong, the
// result falls through to answer() with describe's words.
int32_t key_answer(int32_t code, std::string_view about, const char* key_text, const char* (*describe)(int32_t)) {
  if (code == kKeyMismatch || code == kCipherSetup || code == kKeyLength) {
    const std::string problem = key_text_problem(key_text);
    if (!problem.empty()) {
      std::string what(about);
      if (!what.empty()) what += ": ";
      set_last_error(what + "the key is not 32 bytes of Base64: " + problem + " (" + std::to_string(code) + ")");
      return code;
    }
  }
  return answer(code, about, describe);
}

}  // namespace zelse::capi
