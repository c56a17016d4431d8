// TermTable: the distinct byte strings of one field of a segment being
// written, numbered 0, 1, 2 ... in the order they first came. The segment
// writer asks it for a term's number once per token, so it is built for
// that: all strings lie back to back in one buffer (no allocation per
// string), and an open-addressed table of numbers, probed linearly, keeps
// 32 bits of each string's hash beside its number so that a probe rarely
// touches the string itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class TermTable {
 public:
  static constexpr std::uint32_t kAbsent = 0xffffffffu;

  // The hash the table files `bytes` under; computed once by the caller and
  // handed to Find / Add.
  static std::uint64_t Hash(std::string_view bytes);

  // The number of `bytes`, or kAbsent.
  std::uint32_t Find(std::string_view bytes, std::uint64_t hash) const;
  // The number of `bytes`, which gets the next number when it is new
  // (`*added` tells which, when given).
  std::uint32_t Add(std::string_view bytes, std::uint64_t hash, bool* added = nullptr);

  // Brings the slot where a string of this hash is looked for into the CPU
  // cache, ahead of the Find or Add that needs it. Changes nothing else.
  void Prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }

  std::size_t Size() const { return ends_.size(); }
  bool Empty() const { return ends_.empty(); }
  // The bytes of number `id`; valid until the next Add or Truncate.
  std::string_view At(std::uint32_t id) const {
    const std::size_t begin = id == 0 ? 0 : ends_[id - 1];
    return std::string_view(bytes_).substr(begin, ends_[id] - begin);
  }
  // Forgets every string numbered `count` or above (a document that failed
  // takes back what it brought in).
  void Truncate(std::size_t count);
  // Every number, ordered by the bytes of its string (unsigned, shorter
  // first where one is a prefix of the other).
  std::vector<std::uint32_t> Sorted() const;

 private:
  // A slot holds a number plus one (0: empty) and the high half of its hash.
  struct Slot {
    std::uint32_t id_plus_one = 0;
    std::uint32_t check = 0;
  };
  void place(std::uint32_t id, std::uint64_t hash);
  void rebuild(std::size_t slot_count);

  std::string bytes_;                  // every string, back to back
  std::vector<std::uint64_t> ends_;    // where each number's bytes end
  std::vector<std::uint64_t> hashes_;  // each number's hash, for growing
  std::vector<Slot> slots_;            // a power of two, at most half full
};

}  // namespace engine
