// Analysis: turning a field's text into the terms that are indexed and
// searched. An analyser transforms a list of tokens in place; a field value
// enters as one token holding the whole text, and a chain (PolyAnalyzer)
// applies its members in order:
//   StandardTokenizer  Unicode word boundaries (below); tokens holding a
//                      letter or digit are kept
//   Normalizer         NFKC (or another form), case folding, mark stripping (utf8proc)
//   SnowballStemmer    Snowball stemmer of a language (libstemmer)
//   RegexTokenizer     each match of a PCRE2 pattern (UTF-8 mode, ASCII
//                      classes) is a token
// Analysers describe themselves as JSON so that a schema read back from an
// index analyses exactly as the one that wrote it.
//
// Every analyser here treats each input token on its own: transforming a list
// is transforming its tokens one by one and joining the results. That is what
// lets a long text be analysed as a stream of token batches (Split_Into)
// with exactly the tokens Split gives, never holding millions of them at once.
//
// Threads: analysing is const but not free of state. A tokenizer keeps its
// ICU break iterator or PCRE2 match data, a stemmer its Snowball state and a
// bounded cache of stems (which changes no result). None of it is
// synchronised: like every engine object, an analyser is used by one thread
// at a time (the library takes one call at a time), and that thread may
// change between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct cJSON;

namespace engine {

struct Token {
  std::string text;
  std::uint32_t start = 0;  // byte offsets in the text the token came from
  std::uint32_t end = 0;
};

// Receives tokens a batch at a time, in order; it may change or empty the batch.
using TokenSink = std::function<void(std::vector<Token>& batch)>;

// A token with both of its forms. `surface` is the word as the analyser
// leaves it before stemming (tokenized and normalised: case and accents
// folded); `term` is what the whole analyser makes of it, the form that is
// indexed and searched. For an analyser without a stemmer the two are equal.
// start/end are byte offsets [start, end) of the word in the analysed text.
struct AnalyzedToken {
  std::string surface;
  std::string term;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// Receives analysed tokens a batch at a time, in order; it may change the batch.
using AnalyzedSink = std::function<void(std::vector<AnalyzedToken>& batch)>;

class Analyzer {
 public:
  // Tokens per batch handed on by the streaming calls.
  static constexpr std::size_t kBatchTokens = 4096;

  virtual ~Analyzer() = default;
  virtual void Transform(std::vector<Token>& tokens) const = 0;
  // As Transform, handing the result to `sink` in batches. The default hands
  // over the whole transformed list at once; tokenizers, whose output can be
  // many times their input, hand on a batch whenever one fills.
  virtual void Transform_Into(std::vector<Token>& tokens, const TokenSink& sink) const;
  // The tokens of `text` (which must be valid UTF-8).
  std::vector<Token> Split(std::string_view text) const;
  // The same tokens as Split, handed to `sink` in batches; nothing is called
  // for a text without tokens.
  void Split_Into(std::string_view text, const TokenSink& sink) const;
  // A new JSON description (caller owns it); Load rebuilds the analyser.
  virtual cJSON* Dump() const = 0;
  static std::shared_ptr<Analyzer> Load(const cJSON* description);

  // What a member of a chain does; a chain is split at its first stemmer
  // into the part that makes surface words and the part that stems them.
  virtual bool Is_Stemmer() const { return false; }
  virtual bool Is_Tokenizer() const { return false; }
  // Appends the members of this analyser in order (a chain its members,
  // flattened; any other analyser itself).
  virtual void Flatten(std::vector<const Analyzer*>& out) const { out.push_back(this); }
  // True when some member stems, so that surface words and terms may differ.
  bool Has_Stemmer() const;

  // The tokens of `text` with their surface forms, in order, with the terms
  // Split gives. Offsets are bytes of `text` itself, also for analysers that
  // normalise before they tokenize: there the text is normalised a character
  // (with its combining marks) at a time, each token's offsets take in the
  // whole characters it came from, and only a sequence that normalisation
  // joins across characters could give other terms than Split. Throws
  // InvalidArgument for text that is not valid UTF-8.
  std::vector<AnalyzedToken> Analyze_With_Surface(std::string_view text) const;
  // The same terms and surface forms as a stream of batches, for indexing:
  // offsets are those the chain gives (after a leading normaliser they
  // count bytes of the normalised text). Nothing is called for a text
  // without tokens.
  void Analyze_Into(std::string_view text, const AnalyzedSink& sink) const;
  // The surface forms of the tokens of a prefix the user typed, in order:
  // the analyser without its stemming step (the whole analyser when it has
  // no stemmer). The last one is the beginning of a word; a surface word
  // begins with it exactly when the user's text is the beginning of that
  // word, folded. Empty when the text holds no token.
  std::vector<std::string> Fold_Prefix(std::string_view prefix) const;
};

using AnalyzerPtr = std::shared_ptr<const Analyzer>;

// Analyze_Into for one analyser over many texts: what the analyser's chain
// is made of is worked out once, and the token buffers are kept from text to
// text, so that a writer analysing one short value after another pays
// neither per value. The same tokens as Analyzer::Analyze_Into. The analyser
// must outlive the run; like the analyser, a run serves one thread at a time.
class AnalysisRun {
 public:
  explicit AnalysisRun(const Analyzer& analyzer);
  ~AnalysisRun();
  AnalysisRun(AnalysisRun&&) noexcept;
  AnalysisRun& operator=(AnalysisRun&&) noexcept;
  void Analyze_Into(std::string_view text, const AnalyzedSink& sink);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Tokens are the segments of Unicode's default word boundaries (UAX #29,
// without dictionaries or locale tailoring) that hold a letter or digit:
//   "_" always joins; "." and "'" (also U+2019) join letter-letter and
//   digit-digit (john.doe, 3.14, don't); ":" joins letter-letter only
//   (mailto:x, but 10:30 and x:3 split); "," and ";" join digit-digit
//   (1,000.50); letters and digits side by side join (mp3);
//   "@", "-", "/", "+", "#" and the other symbols, brackets, quotes and
//   emoji split and are dropped (a@b.c gives a and b.c);
//   every ideograph, Hiragana, Thai, Lao, Khmer and Myanmar character is a
//   token of its own; Katakana runs and Hangul runs are whole tokens;
//   fullwidth letters and digits are letters and digits.
class StandardTokenizer final : public Analyzer {
 public:
  // `ascii_fast_path` classifies ASCII characters from a table instead of
  // ICU's character properties (the same classes); off only to compare the
  // two in tests.
  explicit StandardTokenizer(bool ascii_fast_path = true);
  ~StandardTokenizer() override;
  void Transform(std::vector<Token>& tokens) const override;
  void Transform_Into(std::vector<Token>& tokens, const TokenSink& sink) const override;
  cJSON* Dump() const override;
  bool Is_Tokenizer() const override { return true; }
  bool Ascii_Fast_Path() const { return ascii_fast_path_; }

 private:
  bool ascii_fast_path_;
};

class Normalizer final : public Analyzer {
 public:
  // form: "NFKC" (default when empty), "NFC", "NFKD" or "NFD".
  Normalizer(std::string form, bool case_fold, bool strip_accents);
  void Transform(std::vector<Token>& tokens) const override;
  cJSON* Dump() const override;
  std::string Normalize(std::string_view text) const;
  bool Case_Fold() const { return case_fold_; }

 private:
  std::string form_;
  bool case_fold_;
  bool strip_accents_;
  int options_;
};

class SnowballStemmer final : public Analyzer {
 public:
  // language: an ISO code ("en") or a Snowball name ("english"); throws
  // InvalidArgument when libstemmer has no such stemmer.
  explicit SnowballStemmer(std::string language);
  ~SnowballStemmer() override;
  void Transform(std::vector<Token>& tokens) const override;
  // Replaces `word` by its stem (what Transform does to one token).
  void Stem(std::string& word) const;
  // A hint that `word` is stemmed soon: its place among the kept stems is
  // brought into the CPU cache, so that a run of words waits for memory once
  // rather than once per word. Changes nothing else.
  void Prefetch(std::string_view word) const;
  cJSON* Dump() const override;
  bool Is_Stemmer() const override { return true; }

 private:
  struct Impl;
  std::string language_;
  std::unique_ptr<Impl> impl_;
};

class RegexTokenizer final : public Analyzer {
 public:
  // Throws InvalidArgument when the pattern does not compile.
  explicit RegexTokenizer(std::string pattern);
  ~RegexTokenizer() override;
  void Transform(std::vector<Token>& tokens) const override;
  void Transform_Into(std::vector<Token>& tokens, const TokenSink& sink) const override;
  cJSON* Dump() const override;
  bool Is_Tokenizer() const override { return true; }

 private:
  struct Impl;
  std::string pattern_;
  std::unique_ptr<Impl> impl_;
};

class PolyAnalyzer final : public Analyzer {
 public:
  explicit PolyAnalyzer(std::vector<AnalyzerPtr> chain) : chain_(std::move(chain)) {}
  void Transform(std::vector<Token>& tokens) const override;
  // Each batch a member hands on goes through the rest of the chain before
  // the member goes on.
  void Transform_Into(std::vector<Token>& tokens, const TokenSink& sink) const override;
  cJSON* Dump() const override;
  void Flatten(std::vector<const Analyzer*>& out) const override;

 private:
  void run_from(std::size_t member, std::vector<Token>& tokens, const TokenSink& sink) const;
  std::vector<AnalyzerPtr> chain_;
};

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool valid_utf8(std::string_view text);

}  // namespace engine
