// Scoring: the classic TF-IDF similarity. tf = sqrt(freq), idf = 1 +
// ln(N / (df + 1)), a one-byte length norm 1/sqrt(tokens) per full-text field,
// coord = matching clauses / clauses, and a query norm 1/sqrt(sum of squared
// weights). Match-all and negated clauses weigh nothing and add 0; a range
// clause adds 0 but weighs 1 in the sum of squared weights.
// Inline: tf and the norm are read once per scored match.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "engine/index/segment_format.h"

namespace engine {

inline float idf(std::uint32_t doc_max, std::uint32_t doc_freq) {
  const double n = std::max<std::uint32_t>(doc_max, 1);
  return static_cast<float>(1.0 + std::log(n / (static_cast<double>(doc_freq) + 1.0)));
}

// The length norm of `doc` in a field, 1 for a field without norms.
inline float norm_of(const std::uint8_t* norms, std::uint32_t doc) {
  return norms ? seg::decode_norm(norms[doc]) : 1.0f;
}

// tf = sqrt(freq), tabulated for the common small frequencies.
inline float tf(std::uint32_t freq) {
  static const std::array<float, 64> table = [] {
    std::array<float, 64> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = std::sqrt(static_cast<float>(i));
    return t;
  }();
  return freq < table.size() ? table[freq] : std::sqrt(static_cast<float>(freq));
}

// Weight of a leaf: raw = idf * boost; after normalisation the per-match
// factor is raw * norm * idf.
struct LeafWeight {
  float idf = 0.0f, raw = 0.0f, value = 0.0f;
  void set(float term_idf, float boost) {
    idf = term_idf;
    raw = term_idf * boost;
  }
  float squared() const { return raw * raw; }
  void normalize(float norm) { value = raw * norm * idf; }
};

}  // namespace engine
