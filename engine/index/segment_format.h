// The component files of a segment. A segment folder "seg_<n>" holds
// "segmeta.json" and, packed in "cf.dat" (see compound_file_reader.h), the
// components below; each component ends with the 8-byte checksum footer of
// util/checksum.h. Field numbers are positions in segmeta.json's "fields"
// list (the schema's declaration order).
//
// Each byte layout has exactly one encoder and one decoder, a writer/reader
// pair (XWriter / XReader, in namespace engine::seg with the constants
// below) in a unit of its own under index/codec/, whose header describes the
// layout:
//
//   lexicon.dat    codec/lexicon.h      LexiconWriter / LexiconReader (and
//                                       TermMerge in codec/term_merge.h)
//   postings.dat   codec/postings.h     PostingsWriter / PostingsReader
//   positions.dat  codec/postings.h     PostingsWriter / PostingsReader
//   norms.dat      codec/norms.h        NormsWriter / NormsReader
//   sort.dat       codec/sort_column.h  SortColumnWriter / SortColumnReader
//   docs.dat       codec/doc_store.h    DocStoreWriter / DocStoreReader
//   docs.idx         (records inside:   RecordWriter / RecordReader)
//   words.dat      codec/words.h        WordListWriter, encode_words_component /
//                                       WordListReader, decode_words_component (and
//                                       WordListMerge)
//   deletions_<gen>.bin  codec/deletions.h  Deletions::Serialize / Deletions::Load
//
// A writer takes new documents from the segment writer (seg_writer.h) and
// whole merge inputs, through their readers and a DocMap, from the merger
// (merger.h), which only orchestrates the pairs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>


namespace engine::seg {

inline constexpr const char* kMeta = "segmeta.json";
inline constexpr const char* kLexicon = "lexicon.dat";
inline constexpr const char* kPostings = "postings.dat";
inline constexpr const char* kPositions = "positions.dat";
inline constexpr const char* kNorms = "norms.dat";
inline constexpr const char* kSort = "sort.dat";
inline constexpr const char* kDocs = "docs.dat";
inline constexpr const char* kDocsIndex = "docs.idx";
inline constexpr const char* kWords = "words.dat";

inline constexpr std::size_t kBlockTerms = 32;
inline constexpr std::uint32_t kNoOrd = 0xffffffffu;
inline constexpr std::size_t kDocBlockBytes = 8 * 1024;
// The largest stored-document block, and so the largest stored document (its
// stored fields as one record): writers refuse a larger document, readers a
// larger block.
inline constexpr std::size_t kMaxDocBlockBytes = std::size_t{64} << 20;

// The segment layouts a reader knows ("format" in segmeta.json; a segment
// without it has layout 1). Layout 2 may keep terms' postings as runs
// (codec/postings.h); layout 3 may too, and its lexicons have blocks of any
// size up to kBlockTerms with a table of their first ordinals
// (codec/lexicon.h), so that merges copy untouched blocks as bytes. A
// reader refuses a layout it does not know.
inline constexpr int kPlainLayout = 1;
inline constexpr int kRunsLayout = 2;
inline constexpr int kBlocksLayout = 3;
// The most runs a term may have; merges rewrite a term as one run before it
// would pass this.
inline constexpr std::uint32_t kMaxRuns = 16;

// One run of a term's postings: where its documents and their positions lie
// in postings.dat and positions.dat, and how many documents it holds.
struct Run {
  std::uint64_t post_off = 0, post_len = 0;
  std::uint64_t pos_off = 0, pos_len = 0;
  std::uint32_t doc_freq = 0;
};

struct TermInfo {
  TermInfo() = default;
  // A term of one run.
  TermInfo(std::uint32_t freq, std::uint64_t postings_off, std::uint64_t postings_len, std::uint64_t positions_off,
           std::uint64_t positions_len)
      : doc_freq(freq), post_off(postings_off), post_len(postings_len), pos_off(positions_off),
        pos_len(positions_len), first_freq(freq) {}

  std::uint32_t doc_freq = 0;
  // The term's postings and positions: all of them for a term in one run;
  // for a term kept as runs, its first run, holding `first_freq` documents
  // (none for a term the first run does not hold).
  std::uint64_t post_off = 0, post_len = 0;
  std::uint64_t pos_off = 0, pos_len = 0;
  // Runs in all, and the lexicon's entries of the runs after the first
  // (their encoding is codec/lexicon.h's; read with seg::next_run).
  std::uint32_t run_count = 1, first_freq = 0;
  std::string_view more;
};

}  // namespace engine::seg
