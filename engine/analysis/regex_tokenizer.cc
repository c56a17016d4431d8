/*
 * Splits each input token into the matches of one PCRE2 pattern, compiled at construction in UTF
 * mode and JIT-compiled where possible. Impl owns the compiled code and a single match-data block
 * that every call reuses. Transform_Into hands each non-empty match, with its offsets shifted into
 * the input's coordinates, to a TokenBatcher over the sink. Transform gathers them back into the
 * vector through collect.
 */
#include "engine/analysis/regex_tokenizer.h"

// This macro must be defined before pcre2.h is included; it selects the 8-bit code-unit API used
// below.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <new>

#include "engine/analysis/analyzer_support.h"
#include "engine/util/error.h"

namespace engine {

using analysis_support::collect;
using analysis_support::TokenBatcher;
using analysis_support::typed;

struct RegexTokenizer::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_data* match = nullptr;
  ~Impl() {
    if (match) pcre2_match_data_free(match);
    if (code) pcre2_code_free(code);
  }
};

RegexTokenizer::RegexTokenizer(std::string pattern)
    : pattern_(std::move(pattern)), impl_(std::make_unique<Impl>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(),
                              PCRE2_UTF, &error, &offset, nullptr);
  if (!impl_->code) throw InvalidArgument("regex does not compile: " + pattern_);
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter
  impl_->match = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  // Match data sized from the pattern has room for all of its capture groups.
  if (!impl_->match) throw std::bad_alloc();
}

RegexTokenizer::~RegexTokenizer() = default;

void RegexTokenizer::Transform(std::vector<Token>& tokens) const { collect(*this, tokens); }

void RegexTokenizer::Transform_Into(std::vector<Token>& tokens, const TokenSink& sink) const {
  TokenBatcher out(sink);
  for (const Token& token : tokens) {
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(token.text.data());
    const PCRE2_SIZE length = token.text.size();
    PCRE2_SIZE at = 0;
    // The test uses <= so that a pattern may match empty at the very end of the text.
    while (at <= length) {
      // PCRE2_NO_UTF_CHECK skips validation, so token text must already be valid UTF-8.
      const int rc = pcre2_match(impl_->code, subject, length, at, PCRE2_NO_UTF_CHECK,
                                 impl_->match, nullptr);
      // Any negative code, including no further match, ends the scan of this token.
      if (rc < 0) break;
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(impl_->match);
      const PCRE2_SIZE start = ov[0], end = ov[1];
      // Offsets are relative to the token. For example, a token starting at 100 with text "ab cd"
      // and pattern \w+ yields "cd" at 103 to 105.
      if (end > start)
        out.Add(Token{token.text.substr(start, end - start), token.start + static_cast<std::uint32_t>(start),
                      token.start + static_cast<std::uint32_t>(end)});
      if (end > at) {
        at = end;
      } else {
        // An empty match: step over one whole character.
        at = end + 1;
        while (at < length && (subject[at] & 0xc0) == 0x80) ++at;
      }
    }
  }
  out.Finish();
}

cJSON* RegexTokenizer::Dump() const {
  cJSON* j = typed("regex_tokenizer");
  cJSON_AddStringToObject(j, "pattern", pattern_.c_str());
  return j;
}

}  // namespace engine
