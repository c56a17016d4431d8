// The trigram table of a segment's surface words (contracts in trigram_table.h).
#include "engine/index/trigram_table.h"

#include <algorithm>
#include <utility>

#include "engine/index/codec/lexicon.h"
#include "engine/index/codec/words.h"
#include "engine/util/error.h"

namespace engine {
namespace {

// The code points of well-formed UTF-8 (the folded words are; a stray byte
// counts as one code point so that nothing loops), into `out`.
void code_points(std::string_view s, std::vector<char32_t>* out) {
  out->clear();
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out->push_back(cp);
    i += k;
  }
}

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  code_points(s, &out);
  return out;
}

// No run has this key (keys use 63 bits).
constexpr std::uint64_t kNoKey = ~std::uint64_t{0};

std::size_t slot_of(std::uint64_t key, std::size_t slots) {
  return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> 20) & (slots - 1);
}

// Three code points (21 bits each) as one key.
std::uint64_t run_key(char32_t a, char32_t b, char32_t c) {
  return (std::uint64_t{a & 0x1fffff} << 42) | (std::uint64_t{b & 0x1fffff} << 21) | std::uint64_t{c & 0x1fffff};
}

constexpr char32_t kJoiners[] = {'.', '_', '\'', ':', '@', 0x2019};

}  // namespace

bool word_matches(std::string_view word, std::string_view typed, WordMatch how) {
  if (typed.empty()) return false;
  if (how != WordMatch::kInside) {
    bool joined = false;
    for (std::size_t i = 0; i < word.size() && !joined; ++i) joined = joiner_at(word, i);
    if (!joined) return false;  // one part only: the word itself
  }
  for (std::size_t p = word.find(typed); p != std::string_view::npos; p = word.find(typed, p + 1)) {
    if (how == WordMatch::kInside) return true;
    if (p != 0 && !joiner_before(word, p)) continue;
    const std::size_t end = p + typed.size();
    if (how == WordMatch::kPart && end != word.size() && !joiner_at(word, end)) continue;
    return true;
  }
  return false;
}

TrigramTable::TrigramTable(const seg::LexiconReader& lexicon, const seg::WordListReader* words, bool joined_only) {
  starts_.push_back(0);
  auto add = [&](std::string_view w, std::uint32_t ord) {
    bool joined = false;
    for (std::size_t i = 0; i < w.size() && !joined; ++i) joined = joiner_at(w, i);
    if (joined_only && !joined) return;
    joined_.push_back(joined);
    any_joined_ = any_joined_ || joined;
    text_.append(w);
    starts_.push_back(static_cast<std::uint32_t>(text_.size()));
    ords_.push_back(ord);
  };
  for (auto it = lexicon.Begin(); it.Valid(); it.Next())
    if (!(words && words->Stem_Only(it.Ordinal()))) add(it.Term(), it.Ordinal());
  if (words)
    for (auto w = words->Begin(); w.Valid(); w.Next()) {
      if (w.Term_Ord() >= lexicon.Size()) throw CorruptionError("word list ordinal beyond the lexicon");
      add(w.Word(), w.Term_Ord());
    }
  text_.shrink_to_fit();

  // Each distinct run gets a number as it is first met (an open-addressing
  // table), each word lists its runs' numbers once, and the runs' word lists
  // are then filled word by word, so that they come out ascending without
  // sorting every (run, word) pair.
  std::vector<std::uint64_t> slots(std::size_t{1} << 16, kNoKey);
  std::vector<std::uint32_t> slot_numbers(slots.size());
  std::vector<std::uint64_t> run_keys;       // by number
  std::vector<std::uint32_t> counts;         // words per run, by number
  std::vector<std::uint32_t> word_runs;      // per word, its runs' numbers
  std::vector<std::uint32_t> word_run_ends;  // word i's are word_runs[ends[i - 1], ends[i])
  word_run_ends.reserve(ords_.size());
  auto number_of = [&](std::uint64_t key) {
    if (run_keys.size() * 2 >= slots.size()) {  // keep the table at most half full
      std::vector<std::uint64_t> bigger(slots.size() * 2, kNoKey);
      std::vector<std::uint32_t> bigger_numbers(bigger.size());
      for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i] == kNoKey) continue;
        std::size_t at = slot_of(slots[i], bigger.size());
        while (bigger[at] != kNoKey) at = (at + 1) & (bigger.size() - 1);
        bigger[at] = slots[i];
        bigger_numbers[at] = slot_numbers[i];
      }
      slots.swap(bigger);
      slot_numbers.swap(bigger_numbers);
    }
    std::size_t at = slot_of(key, slots.size());
    while (slots[at] != kNoKey && slots[at] != key) at = (at + 1) & (slots.size() - 1);
    if (slots[at] == kNoKey) {
      slots[at] = key;
      slot_numbers[at] = static_cast<std::uint32_t>(run_keys.size());
      run_keys.push_back(key);
      counts.push_back(0);
    }
    return slot_numbers[at];
  };
  std::vector<char32_t> cps;
  for (std::uint32_t id = 0; id < ords_.size(); ++id) {
    code_points(word(id), &cps);
    const std::size_t first = word_runs.size();
    for (std::size_t i = 0; i + 3 <= cps.size(); ++i)
      word_runs.push_back(number_of(run_key(cps[i], cps[i + 1], cps[i + 2])));
    std::sort(word_runs.begin() + static_cast<std::ptrdiff_t>(first), word_runs.end());
    word_runs.erase(std::unique(word_runs.begin() + static_cast<std::ptrdiff_t>(first), word_runs.end()),
                    word_runs.end());
    for (std::size_t i = first; i < word_runs.size(); ++i) ++counts[word_runs[i]];
    word_run_ends.push_back(static_cast<std::uint32_t>(word_runs.size()));
  }
  slots = {};
  slot_numbers = {};
  // The runs in key order, and where each one's words start.
  std::vector<std::uint32_t> order(run_keys.size());
  for (std::uint32_t n = 0; n < order.size(); ++n) order[n] = n;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return run_keys[a] < run_keys[b]; });
  keys_.reserve(order.size());
  firsts_.reserve(order.size() + 1);
  std::vector<std::uint32_t> next(run_keys.size());  // by number: where its next word goes
  std::uint32_t at = 0;
  for (std::uint32_t n : order) {
    keys_.push_back(run_keys[n]);
    firsts_.push_back(at);
    next[n] = at;
    at += counts[n];
  }
  firsts_.push_back(at);
  ids_.resize(at);
  std::uint32_t start = 0;
  for (std::uint32_t id = 0; id < word_run_ends.size(); ++id) {
    for (std::uint32_t i = start; i < word_run_ends[id]; ++i) ids_[next[word_runs[i]]++] = id;
    start = word_run_ends[id];
  }
}

std::pair<const std::uint32_t*, const std::uint32_t*> TrigramTable::holding(std::uint64_t key) const {
  const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
  if (at == keys_.end() || *at != key) return {nullptr, nullptr};
  const auto k = static_cast<std::size_t>(at - keys_.begin());
  return {ids_.data() + firsts_[k], ids_.data() + firsts_[k + 1]};
}

std::vector<std::uint32_t> TrigramTable::Terms(std::string_view typed, WordMatch how) const {
  std::vector<std::uint32_t> out;
  const std::vector<char32_t> cps = code_points(typed);
  if (cps.size() < 2 || (how == WordMatch::kInside && cps.size() < 3)) return out;
  const bool parts = how != WordMatch::kInside;
  if (parts && !any_joined_) return out;
  std::vector<std::uint32_t> candidates;
  if (cps.size() >= 3) {
    std::vector<std::uint64_t> keys;
    for (std::size_t i = 0; i + 3 <= cps.size(); ++i) keys.push_back(run_key(cps[i], cps[i + 1], cps[i + 2]));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<std::pair<const std::uint32_t*, const std::uint32_t*>> lists;
    for (std::uint64_t key : keys) {
      auto list = holding(key);
      if (list.first == list.second) return out;
      lists.push_back(list);
    }
    std::sort(lists.begin(), lists.end(),
              [](const auto& a, const auto& b) { return a.second - a.first < b.second - b.first; });
    if (parts) {
      for (const std::uint32_t* id = lists[0].first; id != lists[0].second; ++id)
        if (joined_[*id]) candidates.push_back(*id);
    } else {
      candidates.assign(lists[0].first, lists[0].second);
    }
    for (std::size_t i = 1; i < lists.size() && !candidates.empty(); ++i) {
      std::vector<std::uint32_t> kept;
      const std::uint32_t* from = lists[i].first;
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
      auto before = holding(run_key(s, cps[0], cps[1]));
      candidates.insert(candidates.end(), before.first, before.second);
      if (how == WordMatch::kPart) {
        auto after = holding(run_key(cps[0], cps[1], s));
        candidates.insert(candidates.end(), after.first, after.second);
      }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  }
  for (std::uint32_t id : candidates)
    if (word_matches(word(id), typed, how)) out.push_back(ords_[id]);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::size_t TrigramTable::Bytes() const {
  const std::size_t words32 = starts_.capacity() + ords_.capacity() + firsts_.capacity() + ids_.capacity();
  return sizeof(*this) + joined_.capacity() / 8 + text_.capacity() + words32 * sizeof(std::uint32_t) +
         keys_.capacity() * sizeof(std::uint64_t);
}

}  // namespace engine
