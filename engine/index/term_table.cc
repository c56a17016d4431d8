#include "engine/index/term_table.h"

#include <algorithm>
#include <cstring>

// The hash is inlined: it runs once per token while a segment is written.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace engine {

std::uint64_t TermTable::Hash(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

std::uint32_t TermTable::Find(std::string_view bytes, std::uint64_t hash) const {
  if (slots_.empty()) return kAbsent;
  const std::size_t mask = slots_.size() - 1;
  const auto check = static_cast<std::uint32_t>(hash >> 32);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot s = slots_[i];
    if (s.id_plus_one == 0) return kAbsent;
    if (s.check == check && At(s.id_plus_one - 1) == bytes) return s.id_plus_one - 1;
  }
}

std::uint32_t TermTable::Add(std::string_view bytes, std::uint64_t hash, bool* added) {
  if (!slots_.empty()) {
    const std::size_t mask = slots_.size() - 1;
    const auto check = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot s = slots_[i];
      if (s.id_plus_one == 0) break;
      if (s.check == check && At(s.id_plus_one - 1) == bytes) {
        if (added) *added = false;
        return s.id_plus_one - 1;
      }
    }
  }
  // New: append its bytes, then file it (growing the slots first keeps them
  // at most half full, so probes stay short).
  // Room for the number first, so that once the bytes are in nothing below
  // can fail but growing the slots, which Truncate puts right.
  if (ends_.size() == ends_.capacity()) {
    ends_.reserve(2 * ends_.size() + 16);
    hashes_.reserve(2 * ends_.size() + 16);
  }
  const auto id = static_cast<std::uint32_t>(ends_.size());
  bytes_.append(bytes);
  ends_.push_back(bytes_.size());
  hashes_.push_back(hash);
  if (2 * ends_.size() > slots_.size()) rebuild(std::max<std::size_t>(64, 2 * slots_.size()));
  else place(id, hash);
  if (added) *added = true;
  return id;
}

void TermTable::place(std::uint32_t id, std::uint64_t hash) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].id_plus_one != 0) i = (i + 1) & mask;
  slots_[i] = Slot{id + 1, static_cast<std::uint32_t>(hash >> 32)};
}

void TermTable::rebuild(std::size_t slot_count) {
  slots_.assign(slot_count, Slot{});
  for (std::size_t id = 0; id < ends_.size(); ++id) place(static_cast<std::uint32_t>(id), hashes_[id]);
}

void TermTable::Truncate(std::size_t count) {
  count = std::min(count, ends_.size());
  bytes_.resize(count == 0 ? 0 : ends_[count - 1]);
  ends_.resize(count);
  hashes_.resize(count);
  rebuild(std::max<std::size_t>(64, slots_.size()));
}

std::vector<std::uint32_t> TermTable::Sorted() const {
  // Ordered by the first eight bytes read as a big-endian number (zeros past
  // the end): where those differ they order the strings as a byte-wise
  // comparison does, so only ties compare the strings themselves.
  struct Keyed {
    std::uint64_t key;
    std::uint32_t id;
  };
  std::vector<Keyed> keyed(ends_.size());
  for (std::size_t id = 0; id < ends_.size(); ++id) {
    const std::string_view s = At(static_cast<std::uint32_t>(id));
    std::uint64_t key = 0;
    const std::size_t n = std::min<std::size_t>(8, s.size());
    for (std::size_t k = 0; k < n; ++k) key |= std::uint64_t{static_cast<unsigned char>(s[k])} << (56 - 8 * k);
    keyed[id] = Keyed{key, static_cast<std::uint32_t>(id)};
  }
  std::sort(keyed.begin(), keyed.end(), [this](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    return At(a.id) < At(b.id);
  });
  std::vector<std::uint32_t> ids(keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) ids[i] = keyed[i].id;
  return ids;
}

}  // namespace engine
