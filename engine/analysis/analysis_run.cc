#include "engine/analysis/analysis_run.h"

#include <utf8proc.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_map>

#include "engine/analysis/analyzer_support.h"
#include "engine/analysis/normalizer.h"
#include "engine/analysis/snowball_stemmer.h"
#include "engine/analysis/standard_tokenizer.h"
#include "engine/analysis/word_break.h"
#include "engine/util/error.h"

namespace engine {

using analysis_support::all_ascii;
using namespace word_break;

namespace {

// An analyser's members split at the first stemmer: `head` makes the surface
// words, `tail` turns each into its terms. Every member treats each token on
// its own, so the whole chain's output is, surface word by surface word, what
// the tail makes of each.
struct StemSplit {
  std::vector<const Analyzer*> head, tail;
  bool tail_only_stemmers = true;  // one term per surface word, in place
  // Stemmers, then normalisers (a field stemmed with its accents, which are
  // stripped after): still one term per surface word.
  bool tail_one_to_one = true;
  std::vector<const SnowballStemmer*> tail_stemmers;  // when tail_one_to_one
  std::vector<const Normalizer*> tail_normalizers;
};

// A surface word through a one-to-one tail: what the tail's members do to it
// one after another.
void through_tail(const StemSplit& split, std::string& word) {
  for (const SnowballStemmer* st : split.tail_stemmers) st->Stem(word);
  for (const Normalizer* n : split.tail_normalizers) n->Normalize_In_Place(word);
}

// Terms already made by a tail that has normalisers, per surface word: the
// stemmer keeps its stems, but the normalising after it (full Unicode
// normalisation) would be paid again for every repeated word. Bounded;
// emptied when full. It changes no result.
class TailCache {
 public:
  static constexpr std::size_t kMaxWord = 64, kMaxWords = 1 << 16;
  void Term(const StemSplit& split, const std::string& surface, std::string& term) {
    if (surface.size() > kMaxWord) {
      term.assign(surface);
      through_tail(split, term);
      return;
    }
    auto it = terms_.find(surface);
    if (it == terms_.end()) {
      if (terms_.size() >= kMaxWords) terms_.clear();
      std::string made(surface);
      through_tail(split, made);
      it = terms_.emplace(surface, std::move(made)).first;
    }
    term.assign(it->second);
  }

 private:
  std::unordered_map<std::string, std::string> terms_;
};

StemSplit split_at_stemmer(const Analyzer& analyzer) {
  std::vector<const Analyzer*> all;
  analyzer.Flatten(all);
  StemSplit s;
  auto first = std::find_if(all.begin(), all.end(), [](const Analyzer* a) { return a->Is_Stemmer(); });
  s.head.assign(all.begin(), first);
  s.tail.assign(first, all.end());
  for (const Analyzer* a : s.tail) s.tail_only_stemmers = s.tail_only_stemmers && a->Is_Stemmer();
  bool normalisers = false;
  for (const Analyzer* a : s.tail) {
    const bool normaliser = dynamic_cast<const Normalizer*>(a) != nullptr;
    if (!(normaliser || (a->Is_Stemmer() && !normalisers && dynamic_cast<const SnowballStemmer*>(a) != nullptr)))
      s.tail_one_to_one = false;
    normalisers = normalisers || normaliser;
  }
  if (s.tail_one_to_one) {
    for (const Analyzer* a : s.tail) {
      if (const auto* n = dynamic_cast<const Normalizer*>(a)) s.tail_normalizers.push_back(n);
      else s.tail_stemmers.push_back(static_cast<const SnowballStemmer*>(a));
    }
  }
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
// `cache`, when given, serves a tail with normalisers.
void stem_batch(const StemSplit& split, std::vector<Token>& surface, std::vector<AnalyzedToken>& out,
                TailCache* cache = nullptr) {
  out.clear();
  out.reserve(surface.size());
  if (cache != nullptr && split.tail_one_to_one && !split.tail_only_stemmers) {
    for (Token& t : surface) {
      out.push_back(AnalyzedToken{std::move(t.text), {}, t.start, t.end});
      cache->Term(split, out.back().surface, out.back().term);
    }
    return;
  }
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

// The ASCII path of a chain made of one StandardTokenizer, Normalizers,
// then stemmers (the "text" field's shape) and maybe Normalizers after them
// (a field of stems stripped of accents), for a text that is all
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
  std::vector<const Normalizer*> after;  // normalisers after the stemmers
};

AsciiPath ascii_path(const StemSplit& split) {
  AsciiPath path;
  if (!split.tail_one_to_one) return path;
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
  path.stemmers = split.tail_stemmers;
  path.after = split.tail_normalizers;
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
      for (const Normalizer* n : path.after) n->Normalize_In_Place(t.term);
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
  WordClass before = WordClass::kOther, prev = WordClass::kOther;
  std::size_t seg_start = 0;
  bool seg_word = false;
  for (std::size_t i = 0; i < n; ++i) {
    const WordClass cur = kAsciiClasses[s[i]];
    const WordClass next = i + 1 < n ? kAsciiClasses[s[i + 1]] : WordClass::kOther;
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
  TailCache tail_cache;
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
    stem_batch(split, batch, out, &impl_->tail_cache);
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

}  // namespace engine
