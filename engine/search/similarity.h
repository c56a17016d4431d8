// Scoring: the classic TF-IDF similarity. tf = sqrt(freq), idf = 1 +
// ln(N / (df + 1)), a one-byte length norm 1/sqrt(tokens) per full-text field,
// coord = matching clauses / clauses, and a query norm 1/sqrt(sum of squared
// weights). Match-all and negated clauses weigh nothing and add 0; a range
// clause adds 0 but weighs 1 in the sum of squared weights.
//
// This file is the one place where scores are combined: a term's score and
// each operator's combination of its clauses' scores. Matchers, the direct
// scorers of match sets and the score bounds all call these, so that the
// three agree to the bit (a bound computed with the scorer's own operations
// is exact where one document holds the block's largest factors).
// Inline: they run once per scored match.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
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

// The score of a term (or a phrase) in one document, from tf(freq), the
// leaf's normalised weight and the document's length norm, multiplied in
// this order.
inline float term_score(float tf_value, float weight, float norm) { return tf_value * weight * norm; }

// A term's (or phrase's) scoring in one segment: its weight and the field's
// norms (null: a field without norms).
struct TermScoring {
  const std::uint8_t* norms = nullptr;
  float weight = 0.0f;
  float score(std::uint32_t freq, std::uint32_t doc) const { return term_score(tf(freq), weight, norm_of(norms, doc)); }
};

// A disjunction's score: the scores (or bounds) of the clauses that match,
// added in clause order, times coord = matching / clauses.
struct CoordSum {
  float sum = 0.0f;
  std::size_t matching = 0;
  void add(float score) {
    sum += score;
    ++matching;
  }
  float score(std::size_t clauses) const {
    return sum * static_cast<float>(matching) / static_cast<float>(clauses);
  }
};

// A disjunction of `clauses` of which one alone can match in a segment
// scores that clause's score times this factor (its coord, taken once
// rather than per match; for one clause the score is taken unscaled).
inline float lone_clause_factor(std::size_t clauses) { return 1.0f / static_cast<float>(clauses); }
inline float lone_clause_score(float score, float factor) { return score * factor; }

// A conjunction's score: its clauses' scores added in clause order (a
// clause matching every document adds nothing and is left out).
inline float conjunction_add(float sum, float score) { return sum + score; }

// A required clause with an optional one: their scores added where the
// optional one matches, else the required one's halved (coord: one of two
// clauses matched).
inline float required_with_optional(float required, float optional) { return required + optional; }
inline float required_alone(float required) { return required * 0.5f; }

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
