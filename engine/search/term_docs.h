// TermDocs: one term's postings in one segment read once into the forms a
// match set needs: its documents as a DocSet, the largest score factors
// (tf and the length norm) of each bound block, and the frequency of every
// document, so that any of them is scored directly. Terms held by a large share of a segment's documents are read
// once per process and kept in a bounded cache (segment_cache.h): typing and
// searching come back to the same common words again and again, and those
// are the ones whose postings are long.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/index/index_reader.h"
#include "engine/search/doc_set.h"

namespace engine {

struct TermDocs {
  DocSet docs;
  // Per bound block (match_set.h): the largest tf(freq) * norm of the
  // block's documents, or kNoMatch; the largest tf(freq) and the largest
  // norm apart (a bound multiplied in the scorer's own order).
  std::vector<float> tops, top_tfs, top_norms;
  // Kept terms, and others when asked: the frequency of every document, for
  // scoring any of them directly. Documents holding the term more than once are marked in
  // `multi`; their frequencies follow in document order (65535 standing for
  // that or more, the exact value then in `big`), and `multi_before` counts
  // the marked documents before each bound block.
  DocSet multi;
  std::vector<std::uint32_t> multi_before;
  std::vector<std::uint16_t> multi_freq;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> big;

  std::size_t Bytes() const {
    return docs.Bytes() + multi.Bytes() + 3 * tops.size() * sizeof(float) +
           multi_before.size() * 4 + multi_freq.size() * 2 + big.size() * 8 + sizeof(*this);
  }
  // The frequency of `doc`, a document of the set (frequencies read).
  std::uint32_t Freq(std::uint32_t doc) const;
};

// True when a term of `doc_freq` documents in a segment of `doc_count` is
// common enough to be kept.
bool is_common_term(std::uint32_t doc_freq, std::uint32_t doc_count);

// The term's documents in `segment`'s field `field` (its lexicon entry
// `info`), from the process-wide cache when the term is common (read and
// kept there at its first use, with frequencies), else read now, with
// frequencies when `with_freqs`.
std::shared_ptr<const TermDocs> kept_term_docs(const SegmentView& segment, int field, std::string_view term,
                                          const seg::TermInfo& info, bool with_freqs);

}  // namespace engine
