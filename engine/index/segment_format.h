// The binary layout of a segment's component files. A segment folder
// "seg_<n>" holds "segmeta.json" and, packed in "cf.dat" (see
// compound_file_reader.h), the components below; each component ends with
// the 8-byte checksum footer of util/checksum.h. Field numbers are positions
// in segmeta.json's "fields" list (the schema's declaration order).
//
// lexicon.dat   per indexed field, at the span segmeta names:
//                 blocks of up to kBlockTerms terms in ascending byte order;
//                 a block: varint postings base, varint positions base, then
//                 per term: varint shared prefix length, varint suffix length,
//                 suffix, varint doc freq, varint postings length, varint
//                 positions length (the first term of a block shares nothing)
//                 then fixed32 block offsets, fixed32 block count, fixed32
//                 term count.
// postings.dat  per term, documents ascending: varint (delta << 1 | freq==1),
//               then varint freq unless it is 1; the first delta is the doc
//               number itself.
// positions.dat per term and document: freq varints of position deltas
//               (full-text fields only).
// norms.dat     per full-text field: one byte per document, the length norm
//               1/sqrt(tokens) in a 3-bit-mantissa float byte.
// sort.dat      per sortable field: fixed32 value count, fixed32 offsets
//               (count + 1), the distinct values in ascending byte order,
//               then fixed32 ordinal per document (kNoOrd when absent).
// docs.dat      stored documents in blocks: u8 codec (0 raw, 1 zstd), varint
//               raw length, varint stored length, data. A record: varint field
//               count, then per field varint number, u8 kind (0 text, 1 blob),
//               varint length, bytes.
// docs.idx      fixed32 block count, then per block fixed32 first document
//               and fixed64 offset in docs.dat.
// words.dat     the surface words of full-text fields, for prefixes: per
//               field a section, sections back to back, then a directory:
//               per field fixed32 field number (ascending), fixed64 section
//               offset, fixed64 section length; then fixed32 field count.
//               A section (FieldWords): the field's surface words (tokens
//               before stemming) whose term differs from them, as (word,
//               term ordinal) pairs in ascending order, in blocks of up to
//               kBlockTerms entries: per entry varint shared prefix length,
//               varint suffix length, suffix, varint ordinal of the term in
//               the field's lexicon (the first entry of a block shares
//               nothing); then fixed32 block offsets; then the stem-only
//               bitset: empty, or one bit per lexicon term (bit ord & 7 of
//               byte ord >> 3), set for a term that no document of the
//               segment spells as it is (a stem like "happi"); then fixed32
//               bitset bytes, fixed32 block count, fixed32 entry count,
//               fixed32 lexicon term count.
//               Every block but the last holds kBlockTerms entries, as every
//               lexicon block but the last holds kBlockTerms terms, which
//               is how an ordinal finds its term. A field missing from the
//               directory, or a segment without words.dat (written before
//               it existed, or merged from such a segment), has no known
//               surface words: prefixes there scan the lexicon alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/util/coding.h"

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

struct TermInfo {
  std::uint32_t doc_freq = 0;
  std::uint64_t post_off = 0, post_len = 0;
  std::uint64_t pos_off = 0, pos_len = 0;
};

// Builds one field's lexicon; terms must come in ascending byte order.
class LexiconBuilder {
 public:
  void Add(std::string_view term, const TermInfo& info);
  std::string Finish();

 private:
  ByteWriter out_;
  std::string previous_;
  std::string block_offsets_;
  std::size_t in_block_ = 0;
  std::uint32_t blocks_ = 0, terms_ = 0;
};

// Reads one field's lexicon in place.
class FieldLexicon {
 public:
  FieldLexicon() = default;
  FieldLexicon(std::string_view bytes, const std::string* what);

  std::uint32_t Size() const { return terms_; }

  class Iterator {
   public:
    bool Valid() const { return valid_; }
    const std::string& Term() const { return term_; }
    const TermInfo& Info() const { return info_; }
    // The term's place in the lexicon, counting from 0. A block that does
    // not hold kBlockTerms terms (the last one excepted) is damage.
    std::uint32_t Ordinal() const { return ord_; }
    void Next();

   private:
    friend class FieldLexicon;
    void start_block(std::uint32_t block);
    const FieldLexicon* lex_ = nullptr;
    ByteReader in_;
    std::uint32_t block_ = 0;
    std::size_t block_end_ = 0;
    bool valid_ = false;
    std::string term_;
    TermInfo info_;
    std::uint64_t post_next_ = 0, pos_next_ = 0;
    std::uint32_t ord_ = 0, next_ord_ = 0;
  };

  Iterator Begin() const;
  // Positioned on the first term at or after `target`.
  Iterator Seek(std::string_view target) const;
  // Positioned on the term with ordinal `ord` (invalid when ord >= Size()).
  Iterator At(std::uint32_t ord) const;
  bool Find(std::string_view term, TermInfo* info) const;
  // True when the block count is the one kBlockTerms terms per block give.
  bool Ordinals_Consistent() const {
    return blocks_ == (std::uint64_t{terms_} + kBlockTerms - 1) / kBlockTerms;
  }

 private:
  std::size_t block_offset(std::uint32_t b) const;
  std::string_view first_term(std::uint32_t b) const;

  std::string_view terms_region_;
  std::string_view offsets_;
  std::uint32_t blocks_ = 0, terms_ = 0;
  const std::string* what_ = nullptr;
};

// Builds one field's word-list section (see words.dat above). Entries must
// come in ascending (word, ordinal) order, each once.
class WordListBuilder {
 public:
  void Add(std::string_view word, std::uint32_t term_ord);
  // `stem_only`: one flag per lexicon term (its size is the term count).
  std::string Finish(const std::vector<bool>& stem_only);

 private:
  ByteWriter out_;
  std::string previous_;
  std::string block_offsets_;
  std::size_t in_block_ = 0;
  std::uint32_t blocks_ = 0, entries_ = 0;
};

// Reads one field's word-list section in place. The constructor checks the
// trailer, the block offsets and the bitset against the bytes and against
// the field's lexicon term count; entries are checked as they are decoded
// (ordering, ordinals below the term count, full blocks). Damage throws
// CorruptionError.
class FieldWords {
 public:
  FieldWords(std::string_view bytes, std::uint32_t term_count, const std::string* what);

  std::uint32_t Size() const { return entries_; }
  std::uint32_t Term_Count() const { return term_count_; }
  // True when no document of the segment spells term `ord` as it is.
  bool Stem_Only(std::uint32_t ord) const {
    return !bits_.empty() && (static_cast<std::uint8_t>(bits_[ord >> 3]) >> (ord & 7)) & 1;
  }

  class Iterator {
   public:
    bool Valid() const { return valid_; }
    const std::string& Word() const { return word_; }
    std::uint32_t Term_Ord() const { return ord_; }
    void Next();

   private:
    friend class FieldWords;
    void start_block(std::uint32_t block);
    const FieldWords* words_ = nullptr;
    ByteReader in_;
    std::uint32_t block_ = 0, in_block_ = 0;
    std::size_t block_end_ = 0;
    bool valid_ = false;
    std::string word_;
    std::uint32_t ord_ = 0;
  };

  Iterator Begin() const;
  // Positioned on the first entry whose word is at or after `target`.
  Iterator Seek(std::string_view target) const;

 private:
  std::size_t block_offset(std::uint32_t b) const;
  std::string_view first_word(std::uint32_t b) const;

  std::string_view region_, offsets_, bits_;
  std::uint32_t blocks_ = 0, entries_ = 0, term_count_ = 0;
  const std::string* what_ = nullptr;
};

// words.dat as a whole: sections by field number (see above).
std::string encode_words_component(const std::vector<std::pair<std::uint32_t, std::string>>& sections);
// The sections of a words.dat body, by field number; each span is checked
// to lie inside the body, field numbers to ascend below `field_count`.
std::vector<std::pair<std::uint32_t, std::string_view>> decode_words_component(std::string_view body,
                                                                                std::size_t field_count,
                                                                                const std::string* what);

// A sort column: distinct values in ascending order and one ordinal per
// document (kNoOrd for none), laid out as sort.dat describes.
std::string encode_sort_column(const std::vector<std::string_view>& values,
                               const std::vector<std::uint32_t>& ords);

std::uint8_t encode_norm(float value);
float decode_norm(std::uint8_t byte);

}  // namespace engine::seg
