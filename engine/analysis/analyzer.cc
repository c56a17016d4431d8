#include "engine/analysis/analyzer.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <cjson/cJSON.h>
#include <libstemmer.h>
#include <pcre2.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>
#include <utf8proc.h>

#include <cstring>
#include <iterator>

#include "engine/util/error.h"

namespace engine {
namespace {

bool all_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Caches of analysed forms change no result; they are bounded and cleared
// when full.
constexpr std::size_t kCacheLimit = 1 << 17;

cJSON* typed(const char* type) {
  cJSON* j = cJSON_CreateObject();
  cJSON_AddStringToObject(j, "type", type);
  return j;
}

}  // namespace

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
    if ((len == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10ffff)))
      return false;
    i += len;
  }
  return true;
}

std::vector<Token> Analyzer::Split(std::string_view text) const {
  std::vector<Token> tokens;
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
  if (!tokens.empty()) sink(tokens);
}

namespace {

// Collects a tokenizer's output and hands it to a sink a batch at a time.
class TokenBatcher {
 public:
  explicit TokenBatcher(const TokenSink& sink) : sink_(sink) {}
  void Add(Token token) {
    batch_.push_back(std::move(token));
    if (batch_.size() == Analyzer::kBatchTokens) flush();
  }
  void Finish() {
    if (!batch_.empty()) flush();
  }

 private:
  void flush() {
    sink_(batch_);
    batch_.clear();
  }
  const TokenSink& sink_;
  std::vector<Token> batch_;
};

// Transform for a tokenizer written as Transform_Into: every batch joined.
void collect(const Analyzer& tokenizer, std::vector<Token>& tokens) {
  std::vector<Token> all;
  tokenizer.Transform_Into(tokens, [&](std::vector<Token>& batch) {
    if (all.empty()) all.swap(batch);
    else std::move(batch.begin(), batch.end(), std::back_inserter(all));
  });
  tokens = std::move(all);
}

}  // namespace

// ---------------------------------------------------------------- StandardTokenizer

struct StandardTokenizer::Impl {
  std::unique_ptr<icu::BreakIterator> words;
};

StandardTokenizer::StandardTokenizer(bool ascii_fast_path)
    : impl_(std::make_unique<Impl>()), ascii_fast_path_(ascii_fast_path) {
  UErrorCode status = U_ZERO_ERROR;
  impl_->words.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !impl_->words) throw Error("cannot create the word break iterator");
}

StandardTokenizer::~StandardTokenizer() = default;

namespace {

bool own_token_char(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  return u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC) ||
         uscript_getScript(c, &status) == USCRIPT_HIRAGANA;
}

bool word_char(UChar32 c) { return u_isalnum(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC); }

// Splits one word segment [from, to) of `s`: ideographs and Hiragana become
// single-character tokens, the runs between them are kept when they hold a
// letter or digit.
void emit_segment(const char* s, int32_t from, int32_t to, std::uint32_t base, TokenBatcher& out) {
  int32_t run_start = from;
  bool run_has_word = false;
  auto flush = [&](int32_t run_end) {
    if (run_has_word && run_end > run_start)
      out.Add(Token{std::string(s + run_start, static_cast<size_t>(run_end - run_start)),
                    base + static_cast<std::uint32_t>(run_start), base + static_cast<std::uint32_t>(run_end)});
    run_has_word = false;
  };
  int32_t i = from;
  while (i < to) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, to, c);
    if (c < 0) continue;
    if (own_token_char(c)) {
      flush(at);
      out.Add(Token{std::string(s + at, static_cast<size_t>(i - at)), base + static_cast<std::uint32_t>(at),
                    base + static_cast<std::uint32_t>(i)});
      run_start = i;
    } else if (word_char(c)) {
      run_has_word = true;
    }
  }
  flush(to);
}

}  // namespace

void StandardTokenizer::Transform(std::vector<Token>& tokens) const { collect(*this, tokens); }

void StandardTokenizer::Transform_Into(std::vector<Token>& tokens, const TokenSink& sink) const {
  TokenBatcher out(sink);
  for (const Token& token : tokens) {
    const std::string& text = token.text;
    const char* s = text.data();
    const int32_t n = static_cast<int32_t>(text.size());
    if (ascii_fast_path_ && all_ascii(text)) {
      // ASCII only: ICU's word rules reduce to runs of letters (ICU counts
      // "@" as one), digits and "_", joined across "'" "." between letters
      // and "'" "." "," ";" between digits.
      int32_t i = 0;
      auto is_alpha = [&](int32_t k) {
        return k >= 0 && k < n && (((s[k] | 0x20) >= 'a' && (s[k] | 0x20) <= 'z') || s[k] == '@');
      };
      auto is_digit = [&](int32_t k) { return k >= 0 && k < n && s[k] >= '0' && s[k] <= '9'; };
      auto is_word = [&](int32_t k) { return is_alpha(k) || is_digit(k) || (k < n && s[k] == '_'); };
      while (i < n) {
        if (!is_word(i)) {
          ++i;
          continue;
        }
        const int32_t start = i;
        bool has_alnum = false;
        while (i < n) {
          if (is_word(i)) {
            has_alnum = has_alnum || (s[i] != '_' && s[i] != '@');
            ++i;
            continue;
          }
          const char c = s[i];
          const bool mid_letter = (c == '\'' || c == '.') && is_alpha(i - 1) && is_alpha(i + 1);
          const bool mid_num = (c == '\'' || c == '.' || c == ',' || c == ';') && is_digit(i - 1) && is_digit(i + 1);
          if (mid_letter || mid_num) {
            ++i;
            continue;
          }
          break;
        }
        if (has_alnum)
          out.Add(Token{std::string(s + start, static_cast<size_t>(i - start)),
                        token.start + static_cast<std::uint32_t>(start), token.start + static_cast<std::uint32_t>(i)});
      }
      continue;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, s, n, &status);
    if (U_FAILURE(status)) throw Error("cannot open text for word breaking");
    impl_->words->setText(ut, status);
    if (U_FAILURE(status)) {
      utext_close(ut);
      throw Error("cannot break text into words");
    }
    int32_t from = impl_->words->first();
    for (int32_t to = impl_->words->next(); to != icu::BreakIterator::DONE;
         from = to, to = impl_->words->next()) {
      emit_segment(s, from, to, token.start, out);
    }
    // Detach the iterator from the text before the text goes away.
    impl_->words->setText(icu::UnicodeString());
    utext_close(ut);
  }
  out.Finish();
}

cJSON* StandardTokenizer::Dump() const { return typed("standard_tokenizer"); }

// ---------------------------------------------------------------- Normalizer

Normalizer::Normalizer(std::string form, bool case_fold, bool strip_accents)
    : form_(form.empty() ? "NFKC" : std::move(form)), case_fold_(case_fold),
      strip_accents_(strip_accents) {
  int options = UTF8PROC_STABLE;
  if (form_ == "NFKC") options |= UTF8PROC_COMPOSE | UTF8PROC_COMPAT;
  else if (form_ == "NFC") options |= UTF8PROC_COMPOSE;
  else if (form_ == "NFKD") options |= UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT;
  else if (form_ == "NFD") options |= UTF8PROC_DECOMPOSE;
  else throw InvalidArgument("unknown normalization form " + form_);
  if (case_fold_) options |= UTF8PROC_CASEFOLD;
  if (strip_accents_) options |= UTF8PROC_STRIPMARK;
  options_ = options;
}

std::string Normalizer::Normalize(std::string_view text) const {
  if (all_ascii(text)) {
    // ASCII is its own NFKC/NFC form and carries no marks.
    std::string out(text);
    if (case_fold_)
      for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
  }
  utf8proc_uint8_t* result = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &result,
                   static_cast<utf8proc_option_t>(options_));
  if (n < 0) {
    std::free(result);
    throw InvalidArgument("text is not valid UTF-8");
  }
  std::string out(reinterpret_cast<const char*>(result), static_cast<size_t>(n));
  std::free(result);
  return out;
}

void Normalizer::Transform(std::vector<Token>& tokens) const {
  for (Token& token : tokens) {
    if (all_ascii(token.text)) {  // in place: no new string
      if (case_fold_)
        for (char& c : token.text)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
      continue;
    }
    token.text = Normalize(token.text);
  }
}

cJSON* Normalizer::Dump() const {
  cJSON* j = typed("normalizer");
  cJSON_AddStringToObject(j, "form", form_.c_str());
  cJSON_AddBoolToObject(j, "case_fold", case_fold_);
  cJSON_AddBoolToObject(j, "strip_accents", strip_accents_);
  return j;
}

// ---------------------------------------------------------------- SnowballStemmer

struct SnowballStemmer::Impl {
  sb_stemmer* stemmer = nullptr;
  std::unordered_map<std::string, std::string> cache;
  ~Impl() {
    if (stemmer) sb_stemmer_delete(stemmer);
  }
};

SnowballStemmer::SnowballStemmer(std::string language)
    : language_(std::move(language)), impl_(std::make_unique<Impl>()) {
  static const struct {
    const char* iso;
    const char* name;
  } kNames[] = {{"da", "danish"},  {"de", "german"},   {"en", "english"},   {"es", "spanish"},
                {"fi", "finnish"}, {"fr", "french"},   {"hu", "hungarian"}, {"it", "italian"},
                {"nl", "dutch"},   {"no", "norwegian"}, {"pt", "portuguese"}, {"ro", "romanian"},
                {"ru", "russian"}, {"sv", "swedish"},  {"tr", "turkish"}};
  impl_->stemmer = sb_stemmer_new(language_.c_str(), "UTF_8");
  for (const auto& n : kNames)
    if (!impl_->stemmer && language_ == n.iso) impl_->stemmer = sb_stemmer_new(n.name, "UTF_8");
  if (!impl_->stemmer) throw InvalidArgument("no Snowball stemmer for language " + language_);
}

SnowballStemmer::~SnowballStemmer() = default;

void SnowballStemmer::Transform(std::vector<Token>& tokens) const {
  for (Token& token : tokens) {
    auto hit = impl_->cache.find(token.text);
    if (hit != impl_->cache.end()) {
      token.text = hit->second;
      continue;
    }
    const sb_symbol* stem =
        sb_stemmer_stem(impl_->stemmer, reinterpret_cast<const sb_symbol*>(token.text.data()),
                        static_cast<int>(token.text.size()));
    if (stem == nullptr) throw std::bad_alloc();
    std::string stemmed(reinterpret_cast<const char*>(stem),
                        static_cast<size_t>(sb_stemmer_length(impl_->stemmer)));
    if (impl_->cache.size() >= kCacheLimit) impl_->cache.clear();
    impl_->cache.emplace(token.text, stemmed);
    token.text = std::move(stemmed);
  }
}

cJSON* SnowballStemmer::Dump() const {
  cJSON* j = typed("snowball_stemmer");
  cJSON_AddStringToObject(j, "language", language_.c_str());
  return j;
}

// ---------------------------------------------------------------- RegexTokenizer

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
    while (at <= length) {
      const int rc = pcre2_match(impl_->code, subject, length, at, PCRE2_NO_UTF_CHECK,
                                 impl_->match, nullptr);
      if (rc < 0) break;
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(impl_->match);
      const PCRE2_SIZE start = ov[0], end = ov[1];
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

// ---------------------------------------------------------------- PolyAnalyzer

void PolyAnalyzer::Transform(std::vector<Token>& tokens) const {
  for (const AnalyzerPtr& a : chain_) a->Transform(tokens);
}

void PolyAnalyzer::Transform_Into(std::vector<Token>& tokens, const TokenSink& sink) const {
  run_from(0, tokens, sink);
}

void PolyAnalyzer::run_from(std::size_t member, std::vector<Token>& tokens, const TokenSink& sink) const {
  if (member == chain_.size()) {
    if (!tokens.empty()) sink(tokens);
    return;
  }
  chain_[member]->Transform_Into(tokens, [&](std::vector<Token>& batch) { run_from(member + 1, batch, sink); });
}

cJSON* PolyAnalyzer::Dump() const {
  cJSON* j = typed("poly_analyzer");
  cJSON* chain = cJSON_AddArrayToObject(j, "chain");
  for (const AnalyzerPtr& a : chain_) cJSON_AddItemToArray(chain, a->Dump());
  return j;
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
  auto flag = [&](const char* key) {
    return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(d, key));
  };
  if (t == "standard_tokenizer") return std::make_shared<StandardTokenizer>();
  if (t == "normalizer")
    return std::make_shared<Normalizer>(text("form"), flag("case_fold"), flag("strip_accents"));
  if (t == "snowball_stemmer") return std::make_shared<SnowballStemmer>(text("language"));
  if (t == "regex_tokenizer") return std::make_shared<RegexTokenizer>(text("pattern"));
  if (t == "poly_analyzer") {
    const cJSON* chain = cJSON_GetObjectItemCaseSensitive(d, "chain");
    if (!cJSON_IsArray(chain)) throw CorruptionError("analyser chain is not a list");
    std::vector<AnalyzerPtr> members;
    for (const cJSON* m = chain->child; m != nullptr; m = m->next) members.push_back(Load(m));
    return std::make_shared<PolyAnalyzer>(std::move(members));
  }
  throw CorruptionError("unknown analyser type " + t);
}

}  // namespace engine
