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
//   EmojiTokenizer     each emoji sequence is a token, skin tones and
//                      variation selectors folded away
// Each analyser has its own file (standard_tokenizer.h, normalizer.h,
// snowball_stemmer.h, regex_tokenizer.h, emoji_tokenizer.h, poly_analyzer.h); the surface-form
// run is in analysis_run.h. Analysers describe themselves as JSON so that a
// schema read back from an index analyses exactly as the one that wrote it.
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

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool valid_utf8(std::string_view text);

}  // namespace engine
