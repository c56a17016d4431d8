// Word lists (words.dat): the writer and reader of the surface-word layout,
// and the merge of several segments' lists through their terms' new
// ordinals.
//
// Layout: per full-text field a section, sections back to back, then a
// directory: per field fixed32 field number (ascending), fixed64 section
// offset, fixed64 section length; then fixed32 field count. A section: the
// field's surface words whose term differs from them, as (word, term
// ordinal) pairs in ascending order, in blocks of up to seg::kBlockTerms
// entries (per entry varint shared prefix length, varint suffix length,
// suffix, varint ordinal; the first entry of a block shares nothing); then
// fixed32 block offsets; then the stem-only bitset (empty, or one bit per
// lexicon term, bit ord & 7 of byte ord >> 3); then fixed32 bitset bytes,
// fixed32 block count, fixed32 entry count, fixed32 lexicon term count.
// The surface words are the tokens before stemming; a set bit marks a term
// that no document of the segment spells as it is (a stem like "happi").
// Every block but the last holds kBlockTerms entries. An ordinal finds its
// term through the lexicon (LexiconReader::At: by its block's place, or by
// the table of first ordinals of a lexicon with counted blocks). A field
// missing from the directory, or a segment without words.dat (written
// before it existed, or merged from such a segment), has no known surface
// words: prefixes there scan the lexicon alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/index/codec/block_table.h"
#include "engine/index/segment_format.h"
#include "engine/util/coding.h"

namespace engine::seg {

// Builds one field's word-list section (see above). Entries must
// come in ascending (word, ordinal) order, each once.
class WordListWriter {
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
class WordListReader {
 public:
  WordListReader(std::string_view bytes, std::uint32_t term_count, const std::string* what);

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
    friend class WordListReader;
    void start_block(std::uint32_t block);
    const WordListReader* words_ = nullptr;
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
  std::string_view first_word(std::uint32_t b) const;

  std::string_view region_, bits_;
  BlockTable table_;  // where each block starts in region_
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

// The word-list section of a merged field: every input's (word, term)
// pairs with the terms' new ordinals, pairs whose term was dropped left out.
// A term is stem-only when it is so in every input that had it; an input
// whose documents with a term spelled as it is were all deleted still counts
// as spelling it, so a prefix may then reach that term's other documents,
// never miss one.
// Each input's pairs stay in order through the new ordinals (the merged
// lexicon keeps its terms' order), so the inputs are merged as they are
// read, never gathered and sorted again.
class WordListMerge {
 public:
  // An input's section; `new_ords` maps each of its lexicon's ordinals to the
  // merged one (kNoOrd for a dropped term). Throws CorruptionError when the
  // section does not fit that lexicon. Both must stay alive until Finish.
  void Add_Segment(const WordListReader& words, const std::vector<std::uint32_t>& new_ords, const std::string& what);
  // The merged section for a lexicon of `merged_terms` terms.
  std::string Finish(std::uint32_t merged_terms);

 private:
  struct Source {
    WordListReader::Iterator it;
    const std::vector<std::uint32_t>* ords;
  };
  // Moves past entries whose term was dropped.
  static void skip_dropped(Source& source);

  std::vector<Source> sources_;
  std::vector<bool> spelled_;  // by merged ordinal: some input spells the term as it is
};

}  // namespace engine::seg
