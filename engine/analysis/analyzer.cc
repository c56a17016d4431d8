#include "engine/analysis/analyzer.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <cjson/cJSON.h>
#include <libstemmer.h>
#include <pcre2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <utf8proc.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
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

StandardTokenizer::StandardTokenizer(bool ascii_fast_path) : ascii_fast_path_(ascii_fast_path) {}

StandardTokenizer::~StandardTokenizer() = default;

namespace {

// Word-break classes of Unicode's word segmentation (UAX #29), as far as
// they decide where a letter or digit token ends. Format and ZWJ count as
// Extend; CR, LF and the other classes break everywhere, as Other does.
enum class WordClass : std::uint8_t {
  Other, ALetter, Hebrew, Numeric, Katakana, ExtendNumLet, MidLetter, MidNum, MidNumLet, SingleQuote,
  DoubleQuote, Extend
};

// The classes of ASCII, the same values the Unicode property gives.
constexpr std::array<WordClass, 128> kAsciiClasses = [] {
  std::array<WordClass, 128> t{};
  for (char c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = WordClass::ALetter;
  for (char c = '0'; c <= '9'; ++c) t[c] = WordClass::Numeric;
  t['_'] = WordClass::ExtendNumLet;
  t[':'] = WordClass::MidLetter;
  t[','] = t[';'] = WordClass::MidNum;
  t['.'] = WordClass::MidNumLet;
  t['\''] = WordClass::SingleQuote;
  t['"'] = WordClass::DoubleQuote;
  return t;
}();

WordClass unicode_class(UChar32 c) {
  switch (u_getIntPropertyValue(c, UCHAR_WORD_BREAK)) {
    case U_WB_ALETTER: return WordClass::ALetter;
    case U_WB_HEBREW_LETTER: return WordClass::Hebrew;
    case U_WB_NUMERIC: return WordClass::Numeric;
    case U_WB_KATAKANA: return WordClass::Katakana;
    case U_WB_EXTENDNUMLET: return WordClass::ExtendNumLet;
    case U_WB_MIDLETTER: return WordClass::MidLetter;
    case U_WB_MIDNUM: return WordClass::MidNum;
    case U_WB_MIDNUMLET: return WordClass::MidNumLet;
    case U_WB_SINGLE_QUOTE: return WordClass::SingleQuote;
    case U_WB_DOUBLE_QUOTE: return WordClass::DoubleQuote;
    case U_WB_EXTEND:
    case U_WB_FORMAT:
    case U_WB_ZWJ: return WordClass::Extend;
    default: return WordClass::Other;
  }
}

bool is_ascii_alnum(unsigned char c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9'); }

// One character with the Extend, Format and ZWJ characters after it, which
// belong to it; `word` when the character is a letter or digit.
struct Unit {
  WordClass cls = WordClass::Other;
  bool word = false;
  int32_t start = 0, end = 0;
};

bool ah(WordClass c) { return c == WordClass::ALetter || c == WordClass::Hebrew; }
bool mid_letter(WordClass c) {
  return c == WordClass::MidLetter || c == WordClass::MidNumLet || c == WordClass::SingleQuote;
}
bool mid_num(WordClass c) {
  return c == WordClass::MidNum || c == WordClass::MidNumLet || c == WordClass::SingleQuote;
}

// True when no word boundary lies between b and c, where a came before b
// and d comes after c (Other when there is none): the rules WB5 to WB13b.
bool joined(WordClass a, WordClass b, WordClass c, WordClass d) {
  using W = WordClass;
  if (ah(b) && ah(c)) return true;                                               // letters
  if (ah(b) && mid_letter(c) && ah(d)) return true;                              // don't, john.doe, colon:word
  if (ah(a) && mid_letter(b) && ah(c)) return true;
  if (b == W::Hebrew && c == W::SingleQuote) return true;
  if (b == W::Hebrew && c == W::DoubleQuote && d == W::Hebrew) return true;
  if (a == W::Hebrew && b == W::DoubleQuote && c == W::Hebrew) return true;
  if ((b == W::Numeric || ah(b)) && (c == W::Numeric || ah(c))) return true;     // 42, mp3, 3d
  if (a == W::Numeric && mid_num(b) && c == W::Numeric) return true;             // 1,000.50
  if (b == W::Numeric && mid_num(c) && d == W::Numeric) return true;
  if (b == W::Katakana && c == W::Katakana) return true;
  if ((ah(b) || b == W::Numeric || b == W::Katakana || b == W::ExtendNumLet) && c == W::ExtendNumLet) return true;
  if (b == W::ExtendNumLet && (ah(c) || c == W::Numeric || c == W::Katakana)) return true;
  return false;
}

}  // namespace

void StandardTokenizer::Transform(std::vector<Token>& tokens) const { collect(*this, tokens); }

// Unicode word boundaries without dictionaries or locale tailoring: every
// character of a script without spaces between words (ideographs, Hiragana,
// Thai, Lao, Khmer, Myanmar) is a word of its own, Katakana and Hangul runs
// are whole words, "@" and other symbols split. Segments that hold a letter
// or digit are the tokens.
void StandardTokenizer::Transform_Into(std::vector<Token>& tokens, const TokenSink& sink) const {
  TokenBatcher out(sink);
  for (const Token& token : tokens) {
    const std::string& text = token.text;
    const char* s = text.data();
    const int32_t n = static_cast<int32_t>(text.size());
    auto unit_at = [&](int32_t at) {
      Unit u;
      u.start = at;
      int32_t i = at;
      const auto first = static_cast<unsigned char>(s[i]);
      if (first < 0x80 && ascii_fast_path_) {
        u.cls = kAsciiClasses[first];
        u.word = is_ascii_alnum(first);
        ++i;
      } else {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c >= 0) {
          u.cls = unicode_class(c);
          u.word = u_isalnum(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
        }
      }
      while (i < n) {  // Extend, Format and ZWJ characters join the one before
        const auto next = static_cast<unsigned char>(s[i]);
        if (next < 0x80) break;
        int32_t k = i;
        UChar32 c;
        U8_NEXT(s, k, n, c);
        if (c < 0 || unicode_class(c) != WordClass::Extend) break;
        i = k;
      }
      u.end = i;
      return u;
    };
    WordClass before = WordClass::Other, prev = WordClass::Other;
    int32_t seg_start = 0;
    bool seg_word = false;
    auto flush = [&](int32_t seg_end) {
      if (seg_word && seg_end > seg_start)
        out.Add(Token{std::string(s + seg_start, static_cast<size_t>(seg_end - seg_start)),
                      token.start + static_cast<std::uint32_t>(seg_start),
                      token.start + static_cast<std::uint32_t>(seg_end)});
    };
    if (n == 0) continue;
    Unit cur = unit_at(0);
    for (;;) {
      Unit next;
      if (cur.end < n) next = unit_at(cur.end);
      if (cur.start > 0 && !joined(before, prev, cur.cls, next.cls)) {
        flush(cur.start);
        seg_start = cur.start;
        seg_word = false;
      }
      seg_word = seg_word || cur.word;
      before = prev;
      prev = cur.cls;
      if (cur.end >= n) break;
      cur = next;
    }
    flush(n);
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

namespace {

// Stems already made, for words of up to kMaxWord bytes, in one flat table
// probed linearly: a lookup reads one 64-byte slot, where a node-based map
// reads a bucket, a node and often the key's own buffer, each a cache miss
// once the vocabulary outgrows the caches. The table is made at the first
// stem and starts small (an analyser read with an index for one query stems
// a few words), doubles as it fills, and is emptied when it reaches its
// limit. It changes no result.
class StemCache {
 public:
  static constexpr std::size_t kMaxWord = 30;
  // The cached stem of `word`, or false.
  bool Find(std::string_view word, std::string& stem) const {
    if (!slots_ || word.size() > kMaxWord || word.empty()) return false;
    for (std::size_t i = XXH3_64bits(word.data(), word.size()) & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.word_len == 0) return false;
      if (slot.word_len == word.size() && std::memcmp(slot.word, word.data(), word.size()) == 0) {
        stem.assign(slot.stem, slot.stem_len);
        return true;
      }
    }
  }
  void Prefetch(std::string_view word) const {
    if (!slots_ || word.size() > kMaxWord || word.empty()) return;
    __builtin_prefetch(&slots_[XXH3_64bits(word.data(), word.size()) & mask_]);
  }
  void Put(std::string_view word, std::string_view stem) {
    if (word.size() > kMaxWord || word.empty() || stem.size() > kMaxWord) return;
    if (!slots_) reset(kFirstSlots);
    if (used_ + 1 > (mask_ + 1) / 4 * 3) {
      if (mask_ + 1 >= kMaxSlots) reset(kFirstSlots);
      else grow();
    }
    place(word, stem);
  }

 private:
  struct Slot {
    std::uint8_t word_len, stem_len;
    char word[kMaxWord + 1], stem[kMaxWord + 1];
  };
  static_assert(sizeof(Slot) == 64);
  static constexpr std::size_t kFirstSlots = 1 << 10, kMaxSlots = 1 << 17;
  struct FreeSlots {
    void operator()(Slot* p) const { std::free(p); }
  };
  void reset(std::size_t slots) {
    // calloc: a large table's pages stay untouched until slots are used.
    slots_.reset(static_cast<Slot*>(std::calloc(slots, sizeof(Slot))));
    if (!slots_) throw std::bad_alloc();
    mask_ = slots - 1;
    used_ = 0;
  }
  void grow() {
    std::unique_ptr<Slot[], FreeSlots> old = std::move(slots_);
    const std::size_t old_slots = mask_ + 1;
    reset(old_slots * 2);
    for (std::size_t i = 0; i < old_slots; ++i)
      if (old[i].word_len != 0)
        place(std::string_view(old[i].word, old[i].word_len), std::string_view(old[i].stem, old[i].stem_len));
  }
  void place(std::string_view word, std::string_view stem) {
    std::size_t i = XXH3_64bits(word.data(), word.size()) & mask_;
    while (slots_[i].word_len != 0) {
      if (slots_[i].word_len == word.size() && std::memcmp(slots_[i].word, word.data(), word.size()) == 0) return;
      i = (i + 1) & mask_;
    }
    Slot& slot = slots_[i];
    slot.word_len = static_cast<std::uint8_t>(word.size());
    std::memcpy(slot.word, word.data(), word.size());
    slot.stem_len = static_cast<std::uint8_t>(stem.size());
    std::memcpy(slot.stem, stem.data(), stem.size());
    ++used_;
  }
  std::unique_ptr<Slot[], FreeSlots> slots_;
  std::size_t mask_ = 0, used_ = 0;
};

}  // namespace

struct SnowballStemmer::Impl {
  sb_stemmer* stemmer = nullptr;
  StemCache cache;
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
  for (Token& token : tokens) Stem(token.text);
}

void SnowballStemmer::Prefetch(std::string_view word) const { impl_->cache.Prefetch(word); }

void SnowballStemmer::Stem(std::string& word) const {
  if (impl_->cache.Find(word, word)) return;
  const sb_symbol* stem = sb_stemmer_stem(impl_->stemmer, reinterpret_cast<const sb_symbol*>(word.data()),
                                          static_cast<int>(word.size()));
  if (stem == nullptr) throw std::bad_alloc();
  const std::string_view stemmed(reinterpret_cast<const char*>(stem),
                                 static_cast<size_t>(sb_stemmer_length(impl_->stemmer)));
  impl_->cache.Put(word, stemmed);
  word.assign(stemmed);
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

void PolyAnalyzer::Flatten(std::vector<const Analyzer*>& out) const {
  for (const AnalyzerPtr& a : chain_) a->Flatten(out);
}

cJSON* PolyAnalyzer::Dump() const {
  cJSON* j = typed("poly_analyzer");
  cJSON* chain = cJSON_AddArrayToObject(j, "chain");
  for (const AnalyzerPtr& a : chain_) cJSON_AddItemToArray(chain, a->Dump());
  return j;
}

// ---------------------------------------------------------------- Surface forms

namespace {

// An analyser's members split at the first stemmer: `head` makes the surface
// words, `tail` turns each into its terms. Every member treats each token on
// its own, so the whole chain's output is, surface word by surface word, what
// the tail makes of each.
struct StemSplit {
  std::vector<const Analyzer*> head, tail;
  bool tail_only_stemmers = true;  // one term per surface word, in place
};

StemSplit split_at_stemmer(const Analyzer& analyzer) {
  std::vector<const Analyzer*> all;
  analyzer.Flatten(all);
  StemSplit s;
  auto first = std::find_if(all.begin(), all.end(), [](const Analyzer* a) { return a->Is_Stemmer(); });
  s.head.assign(all.begin(), first);
  s.tail.assign(first, all.end());
  for (const Analyzer* a : s.tail) s.tail_only_stemmers = s.tail_only_stemmers && a->Is_Stemmer();
  return s;
}

void run_members(const std::vector<const Analyzer*>& members, std::size_t from, std::vector<Token>& tokens,
                 const TokenSink& sink) {
  if (from == members.size()) {
    if (!tokens.empty()) sink(tokens);
    return;
  }
  members[from]->Transform_Into(tokens, [&](std::vector<Token>& batch) { run_members(members, from + 1, batch, sink); });
}

// Pairs a batch of surface tokens with their terms.
void stem_batch(const StemSplit& split, std::vector<Token>& surface, std::vector<AnalyzedToken>& out) {
  out.clear();
  out.reserve(surface.size());
  if (split.tail_only_stemmers) {
    for (const Token& t : surface) out.push_back(AnalyzedToken{t.text, {}, t.start, t.end});
    for (const Analyzer* a : split.tail) a->Transform(surface);
    for (std::size_t i = 0; i < surface.size(); ++i) out[i].term = std::move(surface[i].text);
    return;
  }
  std::vector<Token> one;
  for (Token& t : surface) {
    one.assign(1, t);
    for (const Analyzer* a : split.tail) a->Transform(one);
    for (Token& term : one) out.push_back(AnalyzedToken{t.text, std::move(term.text), t.start, t.end});
  }
}

// The text as the members before the first tokenizer leave it (they all
// treat it as one token), with, per byte of that text, the span of `text`
// it came from. Built chunk by chunk: a run of ASCII characters (kept byte
// for byte by every normaliser) or one grapheme cluster, so a character and
// its combining marks are normalised together, as they are in the whole.
struct MappedText {
  std::string text;
  std::vector<std::uint32_t> from_start, from_end;  // per byte of `text`
};

MappedText map_pre_tokenizer(const std::vector<const Analyzer*>& pre, std::string_view text) {
  MappedText m;
  m.text.reserve(text.size());
  const auto* s = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto n = static_cast<utf8proc_ssize_t>(text.size());
  std::vector<Token> one;
  auto emit = [&](std::size_t a, std::size_t b) {
    one.assign(1, Token{std::string(text.substr(a, b - a)), 0, static_cast<std::uint32_t>(b - a)});
    for (const Analyzer* member : pre) member->Transform(one);
    for (const Token& t : one) {
      m.text += t.text;
      m.from_start.insert(m.from_start.end(), t.text.size(), static_cast<std::uint32_t>(a));
      m.from_end.insert(m.from_end.end(), t.text.size(), static_cast<std::uint32_t>(b));
    }
  };
  utf8proc_ssize_t i = 0;
  while (i < n) {
    if (s[i] < 0x80 && (i + 1 >= n || s[i + 1] < 0x80)) {
      // ASCII followed by ASCII: no mark can join it; each byte maps to itself.
      const std::size_t start = static_cast<std::size_t>(i);
      while (i < n && s[i] < 0x80 && (i + 1 >= n || s[i + 1] < 0x80)) ++i;
      one.assign(1, Token{std::string(text.substr(start, static_cast<std::size_t>(i) - start)), 0, 0});
      for (const Analyzer* member : pre) member->Transform(one);
      for (const Token& t : one) {
        m.text += t.text;
        for (std::size_t k = 0; k < t.text.size(); ++k) {
          const auto at = static_cast<std::uint32_t>(start + std::min(k, static_cast<std::size_t>(i) - start - 1));
          m.from_start.push_back(at);
          m.from_end.push_back(at + 1);
        }
      }
      continue;
    }
    // One grapheme cluster.
    const std::size_t start = static_cast<std::size_t>(i);
    utf8proc_int32_t prev = -1, cp = 0;
    utf8proc_int32_t state = 0;
    while (i < n) {
      const utf8proc_ssize_t len = utf8proc_iterate(s + i, n - i, &cp);
      if (len <= 0) throw InvalidArgument("text is not valid UTF-8");
      if (prev >= 0 && utf8proc_grapheme_break_stateful(prev, cp, &state)) break;
      prev = cp;
      i += len;
    }
    emit(start, static_cast<std::size_t>(i));
  }
  return m;
}

// The ASCII path of a chain made of one StandardTokenizer, Normalizers and
// then only stemmers (the "text" field's shape), for a text that is all
// ASCII: one pass that finds the words with the tokenizer's ASCII classes and
// rules, folds their case in place and stems them, filling reused token
// buffers. It gives what the members give one after another: in ASCII every
// character is a unit of its own (no Extend character can follow it), every
// normalisation form leaves the text as it is and there are no marks to
// strip, so a normaliser only folds case, which changes no word class.
// Returns false, doing nothing, for any other chain or text.
// Whether a chain has the shape the ASCII path handles, and what it needs
// of the chain then; decided once per chain.
struct AsciiPath {
  bool usable = false;
  bool fold = false;
  std::vector<const SnowballStemmer*> stemmers;
};

AsciiPath ascii_path(const StemSplit& split) {
  AsciiPath path;
  if (!split.tail_only_stemmers) return path;
  int tokenizers = 0;
  for (const Analyzer* a : split.head) {
    if (const auto* t = dynamic_cast<const StandardTokenizer*>(a)) {
      if (!t->Ascii_Fast_Path()) return path;
      ++tokenizers;
    } else if (const auto* n = dynamic_cast<const Normalizer*>(a)) {
      path.fold = path.fold || n->Case_Fold();
    } else {
      return path;
    }
  }
  if (tokenizers != 1) return path;
  for (const Analyzer* a : split.tail) {
    const auto* st = dynamic_cast<const SnowballStemmer*>(a);
    if (st == nullptr) return path;
    path.stemmers.push_back(st);
  }
  path.usable = true;
  return path;
}

// `out` is the token buffer, kept by the caller from call to call so that
// its tokens' strings keep their buffers.
bool analyze_ascii(const AsciiPath& path, std::string_view text, std::vector<AnalyzedToken>& out,
                   const AnalyzedSink& sink) {
  if (!path.usable || !all_ascii(text)) return false;
  const bool fold = path.fold;
  const std::vector<const SnowballStemmer*>& stemmers = path.stemmers;

  // Tokens are written over the previous batch's, so that their strings keep
  // their buffers from batch to batch. Words are stemmed a group at a time,
  // their stems' places fetched first, so the group waits for memory once.
  constexpr std::size_t kGroup = 16;
  static_assert(Analyzer::kBatchTokens % kGroup == 0);
  std::size_t count = 0, stemmed = 0;
  auto stem_pending = [&] {
    for (; stemmed < count; ++stemmed) {
      AnalyzedToken& t = out[stemmed];
      t.term.assign(t.surface);
      for (const SnowballStemmer* st : stemmers) st->Stem(t.term);
    }
  };
  auto emit = [&](std::size_t a, std::size_t b) {
    if (count == out.size()) out.emplace_back();
    AnalyzedToken& t = out[count++];
    t.surface.assign(text.data() + a, b - a);
    if (fold)
      for (char& c : t.surface)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (!stemmers.empty()) stemmers.front()->Prefetch(t.surface);
    t.start = static_cast<std::uint32_t>(a);
    t.end = static_cast<std::uint32_t>(b);
    if (count - stemmed == kGroup) stem_pending();
    if (count == Analyzer::kBatchTokens) {
      out.resize(count);
      sink(out);
      count = stemmed = 0;
    }
  };
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  WordClass before = WordClass::Other, prev = WordClass::Other;
  std::size_t seg_start = 0;
  bool seg_word = false;
  for (std::size_t i = 0; i < n; ++i) {
    const WordClass cur = kAsciiClasses[s[i]];
    const WordClass next = i + 1 < n ? kAsciiClasses[s[i + 1]] : WordClass::Other;
    if (i > 0 && !joined(before, prev, cur, next)) {
      if (seg_word) emit(seg_start, i);
      seg_start = i;
      seg_word = false;
    }
    seg_word = seg_word || is_ascii_alnum(s[i]);
    before = prev;
    prev = cur;
  }
  if (seg_word && n > seg_start) emit(seg_start, n);
  if (count > 0) {
    stem_pending();
    out.resize(count);
    sink(out);
  }
  return true;
}

}  // namespace

bool Analyzer::Has_Stemmer() const { return !split_at_stemmer(*this).tail.empty(); }

void Analyzer::Analyze_Into(std::string_view text, const AnalyzedSink& sink) const {
  AnalysisRun(*this).Analyze_Into(text, sink);
}

struct AnalysisRun::Impl {
  StemSplit split;
  AsciiPath ascii;
  std::vector<AnalyzedToken> out;
};

AnalysisRun::AnalysisRun(const Analyzer& analyzer) : impl_(std::make_unique<Impl>()) {
  impl_->split = split_at_stemmer(analyzer);
  impl_->ascii = ascii_path(impl_->split);
}

AnalysisRun::~AnalysisRun() = default;
AnalysisRun::AnalysisRun(AnalysisRun&&) noexcept = default;
AnalysisRun& AnalysisRun::operator=(AnalysisRun&&) noexcept = default;

void AnalysisRun::Analyze_Into(std::string_view text, const AnalyzedSink& sink) {
  std::vector<AnalyzedToken>& out = impl_->out;
  if (analyze_ascii(impl_->ascii, text, out, sink)) return;
  const StemSplit& split = impl_->split;
  std::vector<Token> tokens;
  tokens.push_back(Token{std::string(text), 0, static_cast<std::uint32_t>(text.size())});
  run_members(split.head, 0, tokens, [&](std::vector<Token>& batch) {
    stem_batch(split, batch, out);
    if (!out.empty()) sink(out);
  });
}

std::vector<AnalyzedToken> Analyzer::Analyze_With_Surface(std::string_view text) const {
  if (!valid_utf8(text)) throw InvalidArgument("text is not valid UTF-8");
  const StemSplit split = split_at_stemmer(*this);
  // Members before the first tokenizer see the whole text; their output is
  // mapped back to the bytes of `text`.
  std::size_t pre = 0;
  while (pre < split.head.size() && !split.head[pre]->Is_Tokenizer()) ++pre;
  std::vector<AnalyzedToken> all, out;
  std::vector<Token> tokens;
  if (pre == 0) {
    tokens.push_back(Token{std::string(text), 0, static_cast<std::uint32_t>(text.size())});
    run_members(split.head, 0, tokens, [&](std::vector<Token>& batch) {
      stem_batch(split, batch, out);
      std::move(out.begin(), out.end(), std::back_inserter(all));
    });
    return all;
  }
  const std::vector<const Analyzer*> before(split.head.begin(), split.head.begin() + static_cast<std::ptrdiff_t>(pre));
  const std::vector<const Analyzer*> rest(split.head.begin() + static_cast<std::ptrdiff_t>(pre), split.head.end());
  MappedText mapped = map_pre_tokenizer(before, text);
  if (mapped.text.empty()) return all;
  tokens.push_back(Token{mapped.text, 0, static_cast<std::uint32_t>(mapped.text.size())});
  run_members(rest, 0, tokens, [&](std::vector<Token>& batch) {
    stem_batch(split, batch, out);
    for (AnalyzedToken& t : out) {
      if (t.end > t.start && t.end <= mapped.text.size()) {
        const std::uint32_t a = mapped.from_start[t.start], b = mapped.from_end[t.end - 1];
        t.start = a;
        t.end = b;
      }
      all.push_back(std::move(t));
    }
  });
  return all;
}

std::vector<std::string> Analyzer::Fold_Prefix(std::string_view prefix) const {
  const StemSplit split = split_at_stemmer(*this);
  std::vector<Token> tokens;
  tokens.push_back(Token{std::string(prefix), 0, static_cast<std::uint32_t>(prefix.size())});
  std::vector<std::string> out;
  run_members(split.head, 0, tokens, [&](std::vector<Token>& batch) {
    for (Token& t : batch) out.push_back(std::move(t.text));
  });
  return out;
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
