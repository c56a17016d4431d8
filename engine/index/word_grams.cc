// The runs table of a segment's surface words (contracts in word_grams.h).
#include "engine/index/word_grams.h"

#include <algorithm>
#include <utility>

#include "engine/index/codec/lexicon.h"
#include "engine/index/codec/words.h"
#include "engine/util/error.h"

namespace engine {
namespace {

// The code points of well-formed UTF-8 (the folded words are; a stray byte
// counts as one code point so that nothing loops).
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  // A code point takes at least one byte, so the byte count is an upper bound and the vector never
  // grows past this reserve.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte alone. For "é" (C3 A9), len is 2 and cp starts as 0x03,
    // and the loop then gives (0x03 << 6) | 0x29 = 0xE9.
    const std::size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    std::size_t k = 1;
    // The loop stops at the end of `s`, so a cut-off sequence yields a partial code point. Since k
    // is at least 1, `i` always moves forward.
    for (; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out.push_back(cp);
    i += k;
  }
  return out;
}

// Three code points (21 bits each) as one key.
std::uint64_t run_key(char32_t a, char32_t b, char32_t c) {
  // 21 bits hold any code point up to 0x10FFFF, so distinct triples get distinct keys, and
  // ordering the keys orders the triples by their first, then second, then third code point.
  return (std::uint64_t{a & 0x1fffff} << 42) | (std::uint64_t{b & 0x1fffff} << 21) | std::uint64_t{c & 0x1fffff};
}

// Used only by the two-code-point search, which looks up each joiner's runs next to the typed
// pair.
constexpr char32_t kJoiners[] = {'.', '_', '\'', ':', '@', 0x2019};

}  // namespace

bool word_matches(std::string_view word, std::string_view typed, WordMatch how) {
  if (typed.empty()) return false;
  // Searching again from p + 1 lets overlapping occurrences count, as in "aa" at bytes 0 and 1 of
  // "aaa".
  for (std::size_t p = word.find(typed); p != std::string_view::npos; p = word.find(typed, p + 1)) {
    if (how == WordMatch::kInside) return true;
    if (p != 0 && !joiner_before(word, p)) continue;
    const std::size_t end = p + typed.size();
    if (how == WordMatch::kPart && end != word.size() && !joiner_at(word, end)) continue;
    return true;
  }
  return false;
}

// Word ids follow the order of `add`: the lexicon's terms first, without the stem-only ones when
// there is a word list, then the word list's words. Several ids can therefore share one term
// ordinal.
WordGrams::WordGrams(const seg::LexiconReader& lexicon, const seg::WordListReader* words) {
  starts_.push_back(0);
  auto add = [&](std::string_view w, std::uint32_t ord) {
    text_.append(w);
    starts_.push_back(static_cast<std::uint32_t>(text_.size()));
    ords_.push_back(ord);
  };
  for (auto it = lexicon.Begin(); it.Valid(); it.Next())
    if (!(words && words->Stem_Only(it.Ordinal()))) add(it.Term(), it.Ordinal());
  if (words)
    for (auto w = words->Begin(); w.Valid(); w.Next()) {
      // The ordinal is checked before it is stored, so every entry of `ords_` is below the
      // lexicon's size.
      if (w.Term_Ord() >= lexicon.Size()) throw CorruptionError("word list ordinal beyond the lexicon");
      add(w.Word(), w.Term_Ord());
    }
  text_.shrink_to_fit();

  // Each (run, word id) pair goes in. Sorting groups the pairs by run with ids ascending, and
  // unique drops a run repeated within one word, such as "ana" in "banana".
  std::vector<std::pair<std::uint64_t, std::uint32_t>> runs;
  for (std::uint32_t id = 0; id < ords_.size(); ++id) {
    const std::vector<char32_t> cps = code_points(word(id));
    for (std::size_t i = 0; i + 3 <= cps.size(); ++i) runs.emplace_back(run_key(cps[i], cps[i + 1], cps[i + 2]), id);
  }
  std::sort(runs.begin(), runs.end());
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
  ids_.reserve(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // A new key starts at the pair's own index, which is also its index in `ids_`, because every
    // pair adds one id.
    if (i == 0 || runs[i].first != runs[i - 1].first) {
      keys_.push_back(runs[i].first);
      firsts_.push_back(static_cast<std::uint32_t>(i));
    }
    ids_.push_back(runs[i].second);
  }
  // The closing entry makes firsts_[k + 1] valid for the last key too.
  firsts_.push_back(static_cast<std::uint32_t>(ids_.size()));
  keys_.shrink_to_fit();
  firsts_.shrink_to_fit();
}

std::pair<const std::uint32_t*, const std::uint32_t*> WordGrams::holding(std::uint64_t key) const {
  const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
  if (at == keys_.end() || *at != key) return {nullptr, nullptr};
  const auto k = static_cast<std::size_t>(at - keys_.begin());
  return {ids_.data() + firsts_[k], ids_.data() + firsts_[k + 1]};
}

std::vector<std::uint32_t> WordGrams::Terms(std::string_view typed, WordMatch how) const {
  std::vector<std::uint32_t> out;
  const std::vector<char32_t> cps = code_points(typed);
  // A single code point is never looked up, and an inside match needs at least one trigram.
  if (cps.size() < 2 || (how == WordMatch::kInside && cps.size() < 3)) return out;
  std::vector<std::uint32_t> candidates;
  if (cps.size() >= 3) {
    std::vector<std::uint64_t> keys;
    for (std::size_t i = 0; i + 3 <= cps.size(); ++i) keys.push_back(run_key(cps[i], cps[i + 1], cps[i + 2]));
    std::sort(keys.begin(), keys.end());
    // A trigram repeated in `typed` would otherwise intersect the same list twice.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<std::pair<const std::uint32_t*, const std::uint32_t*>> lists;
    for (std::uint64_t key : keys) {
      auto list = holding(key);
      // A trigram that no word holds means no word can hold `typed`, so the search stops here.
      if (list.first == list.second) return out;
      lists.push_back(list);
    }
    // Intersection starts from the shortest list, so the candidates are at most that many and can
    // only shrink.
    std::sort(lists.begin(), lists.end(),
              [](const auto& a, const auto& b) { return a.second - a.first < b.second - b.first; });
    candidates.assign(lists[0].first, lists[0].second);
    for (std::size_t i = 1; i < lists.size() && !candidates.empty(); ++i) {
      std::vector<std::uint32_t> kept;
      const std::uint32_t* from = lists[i].first;
      // Candidates are ascending, so `from` only moves forward. Once it runs off the list, every
      // later candidate is larger and also missing.
      for (std::uint32_t id : candidates) {
        from = std::lower_bound(from, lists[i].second, id);
        if (from == lists[i].second) break;
        if (*from == id) kept.push_back(id);
      }
      candidates = std::move(kept);
    }
  } else {
    // Two code points: a part starts after a joining character or ends
    // before one (a part at the word's start and end is the whole word,
    // which the term itself matches; one at the start only is found by
    // the end run, and for a part prefix the word's beginning is what a
    // prefix search already reaches).
    for (const char32_t s : kJoiners) {
      // The run (joiner, first, second) finds words where the typed pair follows a joining
      // character.
      auto before = holding(run_key(s, cps[0], cps[1]));
      candidates.insert(candidates.end(), before.first, before.second);
      if (how == WordMatch::kPart) {
        // Only a whole-part match needs the pair to end before a joiner; a part prefix may go on.
        auto after = holding(run_key(cps[0], cps[1], s));
        candidates.insert(candidates.end(), after.first, after.second);
      }
    }
    // One word can be reached through several joiners or through both runs.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  }
  // Holding all the trigrams does not prove a match: "abab" holds both "aba" and "bab" of
  // "ababab". The substring test makes the final decision.
  for (std::uint32_t id : candidates)
    if (word_matches(word(id), typed, how)) out.push_back(ords_[id]);
  // Words that share a term ordinal each add it, so duplicates are removed.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::size_t WordGrams::Bytes() const {
  // This counts capacities, the memory actually held, not just the elements in use.
  return sizeof(*this) + text_.capacity() + (starts_.capacity() + ords_.capacity() + firsts_.capacity() +
                                              ids_.capacity()) * sizeof(std::uint32_t) +
         keys_.capacity() * sizeof(std::uint64_t);
}

}  // namespace engine
