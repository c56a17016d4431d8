#include "engine/search/term_docs.h"

#include <algorithm>
#include <bit>

#include "engine/search/match_set.h"
#include "engine/search/segment_cache.h"
#include "engine/search/similarity.h"
#include "engine/util/bit_count.h"
#include "engine/util/process_caches.h"

namespace engine {
namespace {

// At a million documents an entry is 300 to 600 KB: the cache holds the
// common words of the searched fields of a large index.
SegmentCache<TermDocs>& common_terms() {
  static auto& cache =
      ProcessCaches::Get().Own(std::make_unique<SegmentCache<TermDocs>>(1024, std::size_t{64} << 20));
  return cache;
}

// Notes one document's score factors in its block.
inline void note(TermDocs& out, std::uint32_t doc, std::uint32_t freq, const std::uint8_t* norms) {
  out.docs.Set(doc);
  const std::size_t k = doc >> kBoundBlockShift;
  const float t = tf(freq), n = norm_of(norms, doc);
  out.tops[k] = std::max(out.tops[k], t * n);
  out.top_tfs[k] = std::max(out.top_tfs[k], t);
  out.top_norms[k] = std::max(out.top_norms[k], n);
}

// Notes a document held more than once.
inline void note_multi(TermDocs& out, std::uint32_t doc, std::uint32_t freq) {
  out.multi.Set(doc);
  out.multi_freq.push_back(static_cast<std::uint16_t>(std::min<std::uint32_t>(freq, 65535)));
  if (freq >= 65535) out.big.emplace_back(doc, freq);
  // Counted into every later block's start below.
  const std::size_t k = doc >> kBoundBlockShift;
  if (k + 1 < out.multi_before.size()) ++out.multi_before[k + 1];
}

// `with_freqs` to score any document directly.
std::shared_ptr<TermDocs> read_term_docs(const SegReader& reader, int field, const seg::TermInfo& info,
                                         bool with_freqs) {
  const std::uint32_t count = reader.Doc_Count();
  auto out = std::make_shared<TermDocs>();
  out->docs = DocSet(count);
  out->tops.assign(bound_blocks(count), kNoMatch);
  out->top_tfs.assign(out->tops.size(), 0.0f);
  out->top_norms.assign(out->tops.size(), 0.0f);
  if (with_freqs) {
    out->multi = DocSet(count);
    out->multi_before.assign(out->tops.size(), 0);
  }
  const std::uint8_t* norms = reader.Norms(field);
  seg::PostingsReader cursor = reader.Postings(info, false);
  constexpr std::uint32_t kChunk = 128;
  std::uint32_t docs[kChunk], freqs[kChunk];
  while (const std::uint32_t n = cursor.Next_Docs(docs, freqs, kChunk)) {
    for (std::uint32_t i = 0; i < n; ++i) {
      note(*out, docs[i], freqs[i], norms);
      if (with_freqs && freqs[i] > 1) note_multi(*out, docs[i], freqs[i]);
    }
  }
  for (std::size_t k = 1; k < out->multi_before.size(); ++k) out->multi_before[k] += out->multi_before[k - 1];
  return out;
}

}  // namespace

std::uint32_t TermDocs::Freq(std::uint32_t doc) const {
  if (!multi.Has(doc)) return 1;
  const std::size_t k = doc >> kBoundBlockShift;
  std::size_t rank = multi_before[k];
  const std::uint64_t* words = multi.Words();
  for (std::size_t w = k << (kBoundBlockShift - 6); w < (doc >> 6); ++w)
    rank += count_bits(words[w]);
  rank += count_bits(words[doc >> 6] & ((std::uint64_t{1} << (doc & 63)) - 1));
  const std::uint32_t f = multi_freq[rank];
  if (f < 65535) return f;
  auto it = std::lower_bound(big.begin(), big.end(), std::make_pair(doc, std::uint32_t{0}));
  return it != big.end() && it->first == doc ? it->second : f;
}

bool is_common_term(std::uint32_t doc_freq, std::uint32_t doc_count) {
  // Below this a term's postings are short enough to read again at each
  // search; the set of a small segment is cheaper than any cache entry.
  return doc_count >= 16384 && std::uint64_t{doc_freq} * 64 >= doc_count;
}

std::shared_ptr<const TermDocs> kept_term_docs(const SegmentView& segment, int field, std::string_view term,
                                          const seg::TermInfo& info, bool with_freqs) {
  const SegReader& reader = *segment.reader;
  if (!is_common_term(info.doc_freq, reader.Doc_Count()))
    return read_term_docs(reader, field, info, with_freqs);
  if (auto kept = common_terms().Find(segment.reader, field, term)) return kept;
  std::shared_ptr<const TermDocs> docs = read_term_docs(reader, field, info, true);
  common_terms().Add(segment.reader, field, term, docs, docs->Bytes());
  return docs;
}

}  // namespace engine
