// A test fixture for the library's C face: a temporary working directory, a
// dictionary file in it, and an initialised library torn down afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"
#include "zelse.h"

namespace zelse::testing {

inline void write_dictionary(const char* path) {
  std::string content;
  for (int i = 0; i < 50; ++i)
    content += "<div class=\"msg\"><span class=\"from\">User " + std::to_string(i) + "</span><p>hello</p></div>\n";
  write_file(path, content);
}

// Owns a malloc'ed text handed out by the library.
struct CText {
  char* p = nullptr;
  explicit CText(char* text) : p(text) {}
  ~CText() { std::free(p); }
  CText(const CText&) = delete;
  CText& operator=(const CText&) = delete;
  std::string str() const { return p ? p : "(null)"; }
};

// "total" of a result document (freed here); -1 when there is none.
inline int parse_total(char* result) {
  CText r(result);
  const std::string text = r.str();
  const auto at = text.find("\"total\":");
  return at == std::string::npos ? -1 : std::stoi(text.substr(at + 8 + (text[at + 8] == '\t' ? 1 : 0)));
}

// The messages of the on-disk index at `path` (up to 100, oldest first), as
// zelSE_search's result document gives them.
inline std::string stored(const char* path) {
  char* r = zelSE_search(path, nullptr, "*:*", "0000000000000", "9999999999999", 0, 100, 2);
  std::string out = r ? r : "(null)";
  zelSE_free_results(r);
  return out;
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_dictionary("dict.bin");
    ASSERT_EQ(zelSE_init("dict.bin"), 0);
  }
  void TearDown() override { zelSE_destroy(); }

  // The RAM search as a string (freed here).
  std::string search(const char* query, int32_t offset = 0, int32_t num = 100, int32_t sort = 1,
                     const char* start = "0000000000000", const char* end = "9999999999999") {
    char* r = zelSE_RAM_index_search(query, start, end, offset, num, sort);
    std::string out = r ? r : "(null)";
    zelSE_free_results(r);
    return out;
  }

  ScopedTempDir dir_;
};

}  // namespace zelse::testing
