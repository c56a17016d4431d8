// DocSet: a set of one segment's documents, one bit each. Prefixes keep the
// documents of the words they reach in one; match sets (match_set.h) combine
// them with word operations, so that a conjunction or a disjunction of common
// words is counted without walking any posting.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "engine/search/matcher.h"
#include "engine/util/bit_count.h"

namespace engine {

class DocSet {
 public:
  explicit DocSet(std::uint32_t doc_count = 0)
      : words_((std::size_t{doc_count} + 63) / 64, 0), count_(doc_count) {}

  std::uint32_t Doc_Count() const { return count_; }
  std::size_t Word_Count() const { return words_.size(); }
  std::uint64_t* Words() { return words_.data(); }
  const std::uint64_t* Words() const { return words_.data(); }

  // `doc` must be below the document count.
  void Set(std::uint32_t doc) { words_[doc >> 6] |= std::uint64_t{1} << (doc & 63); }
  bool Has(std::uint32_t doc) const { return (words_[doc >> 6] >> (doc & 63)) & 1; }
  // Adds the documents [from, to), `to` at most the document count.
  void Set_Range(std::uint32_t from, std::uint32_t to) {
    for (; from < to && (from & 63) != 0; ++from) Set(from);
    for (; from + 64 <= to; from += 64) words_[from >> 6] = ~std::uint64_t{0};
    for (; from < to; ++from) Set(from);
  }
  // Every document of the segment.
  void Fill() {
    std::fill(words_.begin(), words_.end(), ~std::uint64_t{0});
    trim();
  }

  void And(const DocSet& o) {
    for (std::size_t i = 0; i < words_.size(); ++i) words_[i] &= o.words_[i];
  }
  void Or(const DocSet& o) {
    for (std::size_t i = 0; i < words_.size(); ++i) words_[i] |= o.words_[i];
  }
  // Removes the documents whose bits are set in `bits` (as many words as
  // this set has).
  void And_Not(const std::uint64_t* bits) {
    for (std::size_t i = 0; i < words_.size(); ++i) words_[i] &= ~bits[i];
  }
  // The complement within the segment.
  void Flip() {
    for (std::uint64_t& w : words_) w = ~w;
    trim();
  }

  std::uint32_t Count() const {
    return static_cast<std::uint32_t>(count_bits(words_.data(), words_.size()));
  }
  // True when some document of the words [first_word, end_word) is in the set
  // (`end_word` may lie past the last word).
  bool Any_In_Words(std::size_t first_word, std::size_t end_word) const {
    end_word = std::min(end_word, words_.size());
    for (std::size_t i = first_word; i < end_word; ++i)
      if (words_[i] != 0) return true;
    return false;
  }

  // Up to `max` documents from `*from` on, ascending; moves `*from` past them.
  std::uint32_t Take(std::uint32_t* from, std::uint32_t* docs, std::uint32_t max) const {
    std::uint32_t n = 0;
    std::size_t w = *from >> 6;
    if (*from >= count_ || max == 0) return 0;
    std::uint64_t bits = words_[w] & (~std::uint64_t{0} << (*from & 63));
    for (;;) {
      while (bits != 0 && n < max) {
        docs[n++] = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
        bits &= bits - 1;
      }
      if (n == max || ++w == words_.size()) break;
      bits = words_[w];
    }
    *from = n == 0 ? count_ : docs[n - 1] + 1;
    return n;
  }
  // The first document at or above `target` in the set, or kNoMoreDocs.
  std::uint32_t First_From(std::uint32_t target) const {
    if (target >= count_) return kNoMoreDocs;
    std::size_t w = target >> 6;
    std::uint64_t bits = words_[w] & (~std::uint64_t{0} << (target & 63));
    while (bits == 0) {
      if (++w == words_.size()) return kNoMoreDocs;
      bits = words_[w];
    }
    return static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
  }
  // The last document at or below `target` in the set, or kNoMoreDocs.
  std::uint32_t Last_Until(std::uint32_t target) const {
    if (count_ == 0) return kNoMoreDocs;
    if (target >= count_) target = count_ - 1;
    std::size_t w = target >> 6;
    const unsigned shift = 63 - (target & 63);
    std::uint64_t bits = (words_[w] << shift) >> shift;
    while (bits == 0) {
      if (w == 0) return kNoMoreDocs;
      bits = words_[--w];
    }
    return static_cast<std::uint32_t>(w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(bits)));
  }
  std::size_t Bytes() const { return words_.size() * sizeof(words_[0]); }

 private:
  // Clears the bits past the document count in the last word.
  void trim() {
    if (count_ & 63) words_.back() &= (std::uint64_t{1} << (count_ & 63)) - 1;
  }
  std::vector<std::uint64_t> words_;
  std::uint32_t count_;
};

}  // namespace engine
