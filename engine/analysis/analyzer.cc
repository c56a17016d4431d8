/*
 * Checks UTF-8 and gives every analyser its shared entry points. A text enters as one token that
 * spans all its bytes, and the analyser's Transform or Transform_Into turns it into tokens: Split
 * collects them all, while Split_Into streams them to a sink. Load rebuilds an analyser, and a
 * chain recursively, from its JSON description.
 */
#include "engine/analysis/analyzer.h"

#include <cjson/cJSON.h>

#include "engine/analysis/emoji_tokenizer.h"
#include "engine/analysis/normalizer.h"
#include "engine/analysis/poly_analyzer.h"
#include "engine/analysis/regex_tokenizer.h"
#include "engine/analysis/snowball_stemmer.h"
#include "engine/analysis/standard_tokenizer.h"
#include "engine/util/error.h"

namespace engine {

// Works by lead byte, which fixes the sequence length and its payload bits, and each continuation
// byte adds six more bits. Leads C0, C1 and F5..FF are rejected at once, which rules out every
// two-byte overlong.
bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    // Three- and four-byte overlongs, surrogates and values above U+10FFFF show only once decoded:
    // E0 80 80, for example, decodes to 0, below 0x800, and fails.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10ffff)))
      return false;
    i += len;
  }
  return true;
}

std::vector<Token> Analyzer::Split(std::string_view text) const {
  std::vector<Token> tokens;
  // Offsets 0..size, so the tokens a tokenizer cuts from this one keep byte offsets into `text`.
  tokens.push_back(Token{std::string(text), 0, static_cast<std::uint32_t>(text.size())});
  Transform(tokens);
  return tokens;
}

void Analyzer::Split_Into(std::string_view text, const TokenSink& sink) const {
  std::vector<Token> tokens;
  tokens.push_back(Token{std::string(text), 0, static_cast<std::uint32_t>(text.size())});
  Transform_Into(tokens, sink);
}

void Analyzer::Transform_Into(std::vector<Token>& tokens, const TokenSink& sink) const {
  Transform(tokens);
  // A transform that leaves no tokens calls the sink not at all.
  if (!tokens.empty()) sink(tokens);
}

std::shared_ptr<Analyzer> Analyzer::Load(const cJSON* d) {
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(d, "type");
  if (!cJSON_IsString(type)) throw CorruptionError("analyser description without a type");
  const std::string t = type->valuestring;
  auto text = [&](const char* key) -> std::string {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(d, key);
    if (!cJSON_IsString(v)) throw CorruptionError(std::string("analyser description lacks ") + key);
    return v->valuestring;
  };
  // A missing or non-true key counts as false, whereas a missing string setting throws.
  auto flag = [&](const char* key) {
    return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(d, key));
  };
  if (t == "standard_tokenizer") return std::make_shared<StandardTokenizer>();
  if (t == "normalizer")
    return std::make_shared<Normalizer>(text("form"), flag("case_fold"), flag("strip_accents"));
  if (t == "snowball_stemmer") return std::make_shared<SnowballStemmer>(text("language"));
  if (t == "regex_tokenizer") return std::make_shared<RegexTokenizer>(text("pattern"));
  if (t == "emoji_tokenizer") return std::make_shared<EmojiTokenizer>();
  if (t == "poly_analyzer") {
    const cJSON* chain = cJSON_GetObjectItemCaseSensitive(d, "chain");
    if (!cJSON_IsArray(chain)) throw CorruptionError("analyser chain is not a list");
    std::vector<AnalyzerPtr> members;
    // Members are loaded in array order, nested chains included; any bad member throws and the
    // whole load fails.
    for (const cJSON* m = chain->child; m != nullptr; m = m->next) members.push_back(Load(m));
    return std::make_shared<PolyAnalyzer>(std::move(members));
  }
  throw CorruptionError("unknown analyser type " + t);
}

}  // namespace engine
