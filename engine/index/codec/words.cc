/*
 * Builds and reads one field's section of surface words, and joins the sections into a whole
 * component. WordListWriter appends front-coded (word, ordinal) entries and starts a new block
 * every kBlockTerms entries. Its Finish appends the block offsets, an optional stem-only bitset
 * and a 16-byte trailer. WordListReader checks that trailer from the end of the bytes, then slices
 * the bytes into the entry region, the offset table and the bitset. Its Iterator decodes entries
 * one at a time and rejects disorder or short blocks, while Seek picks a block by its first word.
 * WordListMerge walks several readers' iterators at once through their ordinal maps and feeds a
 * single writer.
 */
#include "engine/index/codec/words.h"

#include <algorithm>

#include "engine/index/codec/front_coding.h"

namespace engine::seg {

using front_coding::add_block_offset;
using front_coding::last_block_where;
using front_coding::put_front_coded;

// A block opens on the first entry and after every kBlockTerms entries. previous_ is cleared at
// that point so the block's first entry shares no prefix, which lets first_word and the reader
// decode a block on its own. The recorded offset is that entry's byte position in out_.
void WordListWriter::Add(std::string_view word, std::uint32_t term_ord) {
  if (in_block_ == kBlockTerms || entries_ == 0) {
    add_block_offset(block_offsets_, out_.size());
    in_block_ = 0;
    previous_.clear();
    ++blocks_;
  }
  put_front_coded(out_, previous_, word);
  out_.put_varint(term_ord);
  ++in_block_;
  ++entries_;
}

// The offset table comes straight after the last entry, then the bitset, then the trailer. The
// trailer is in the order the reader reads it from the last 16 bytes: bitset bytes, block count,
// entry count, term count.
std::string WordListWriter::Finish(const std::vector<bool>& stem_only) {
  out_.put_raw(block_offsets_);
  const auto terms = static_cast<std::uint32_t>(stem_only.size());
  std::string bits;
  // With no flag set the bitset stays empty, so a reader's Stem_Only answers false for every term.
  // Otherwise it holds one bit per term: 10 terms give (10 + 7) / 8 = 2 bytes, and term 9 sets bit
  // 1 of byte 1.
  if (std::find(stem_only.begin(), stem_only.end(), true) != stem_only.end()) {
    bits.assign((std::size_t{terms} + 7) / 8, '\0');
    for (std::uint32_t t = 0; t < terms; ++t)
      if (stem_only[t]) bits[t >> 3] = static_cast<char>(bits[t >> 3] | (1 << (t & 7)));
  }
  out_.put_raw(bits);
  out_.put_fixed32(static_cast<std::uint32_t>(bits.size()));
  out_.put_fixed32(blocks_);
  out_.put_fixed32(entries_);
  out_.put_fixed32(terms);
  return out_.take();
}

WordListReader::WordListReader(std::string_view bytes, std::uint32_t term_count, const std::string* what)
    : term_count_(term_count), what_(what) {
  ByteReader tail(bytes, what);
  if (bytes.size() < 16) tail.fail();
  tail.seek(bytes.size() - 16);
  const std::uint32_t bit_bytes = tail.fixed32();
  blocks_ = tail.fixed32();
  entries_ = tail.fixed32();
  if (tail.fixed32() != term_count) tail.fail();
  if (bit_bytes != 0 && bit_bytes != (std::uint64_t{term_count} + 7) / 8) tail.fail();
  // Every block but the last is full, so the block count is the entry count rounded up. With
  // blocks of 128 entries, 300 entries need 3 blocks and 0 entries need none.
  if (blocks_ != (std::uint64_t{entries_} + kBlockTerms - 1) / kBlockTerms) tail.fail();
  // These are the bytes after the entry region: 4 per block offset, the bitset and the 16-byte
  // trailer. They are summed in 64 bits so large counts cannot wrap.
  const std::uint64_t fixed = std::uint64_t{blocks_} * 4 + bit_bytes + 16;
  if (fixed > bytes.size()) tail.fail();
  const std::size_t region = bytes.size() - static_cast<std::size_t>(fixed);
  if (entries_ > region) tail.fail();  // every entry takes at least a byte of the region
  region_ = bytes.substr(0, region);
  table_ = BlockTable(bytes.substr(region, std::size_t{blocks_} * 4), blocks_, 4, 0, 4, region, what);
  bits_ = bytes.substr(region + std::size_t{blocks_} * 4, bit_bytes);
  // No bit past the last term.
  if (!bits_.empty() && term_count % 8 != 0 &&
      (static_cast<std::uint8_t>(bits_.back()) >> (term_count % 8)) != 0)
    tail.fail();
}

// A block's first entry always shares nothing, so a nonzero shared length is damage; the suffix
// read next is then the whole word.
std::string_view WordListReader::first_word(std::uint32_t b) const {
  ByteReader in(region_, what_);
  in.seek(static_cast<std::size_t>(table_.Start(b)));
  if (in.varint() != 0) in.fail();
  return in.bytes();
}

void WordListReader::Iterator::start_block(std::uint32_t block) {
  block_ = block;
  if (block >= words_->blocks_) {
    valid_ = false;
    return;
  }
  in_.seek(static_cast<std::size_t>(words_->table_.Start(block)));
  block_end_ = static_cast<std::size_t>(words_->table_.End(block));
  word_.clear();
  in_block_ = 0;
  valid_ = true;
  Next();
}

void WordListReader::Iterator::Next() {
  if (!valid_) return;
  // At a block's end the walk either finishes, after the last block, or moves to the next block.
  // Moving on is allowed only when the finished block held exactly kBlockTerms entries.
  if (in_.position() >= block_end_) {
    if (block_ + 1 >= words_->blocks_) {
      valid_ = false;
      return;
    }
    if (in_block_ != kBlockTerms) in_.fail();
    start_block(block_ + 1);
    return;
  }
  if (in_block_ == kBlockTerms) in_.fail();
  const std::uint64_t shared = in_.varint();
  if (shared > word_.size()) in_.fail();
  const std::uint32_t previous_ord = ord_;
  const bool first = in_block_ == 0;
  // Ascending order: the suffix must sort after the previous word's rest
  // (or, for the same word, the ordinal must grow).
  const std::string_view suffix = in_.bytes();
  int order = 1;
  if (!first) {
    // Both words share the first `shared` bytes, so comparing the suffix with the previous word's
    // remainder orders the whole words. For example, after "apple", shared 3 with suffix "ly"
    // gives "apply", and "ly" > "le" passes.
    const std::string_view previous_rest = std::string_view(word_).substr(static_cast<std::size_t>(shared));
    order = suffix.compare(previous_rest);
  }
  word_.resize(static_cast<std::size_t>(shared));
  word_.append(suffix);
  ord_ = in_.varint32();
  if (ord_ >= words_->term_count_) in_.fail();
  if (!first && (order < 0 || (order == 0 && ord_ <= previous_ord))) in_.fail();
  ++in_block_;
}

WordListReader::Iterator WordListReader::Begin() const { return Seek(std::string_view()); }

WordListReader::Iterator WordListReader::Seek(std::string_view target) const {
  Iterator it;
  it.words_ = this;
  it.in_ = ByteReader(region_, what_);
  if (blocks_ == 0) return it;
  // Last block whose first word is < target: entries equal to it may end
  // the block before.
  it.start_block(last_block_where(blocks_, [&](std::uint32_t b) { return first_word(b) < target; }));
  while (it.Valid() && std::string_view(it.Word()) < target) it.Next();
  return it;
}

std::string encode_words_component(const std::vector<std::pair<std::uint32_t, std::string>>& sections) {
  ByteWriter out;
  ByteWriter directory;
  for (const auto& [field, bytes] : sections) {
    directory.put_fixed32(field);
    directory.put_fixed64(out.size());
    directory.put_fixed64(bytes.size());
    out.put_raw(bytes);
  }
  out.put_raw(directory.buffer());
  out.put_fixed32(static_cast<std::uint32_t>(sections.size()));
  return out.take();
}

std::vector<std::pair<std::uint32_t, std::string_view>> decode_words_component(std::string_view body,
                                                                                std::size_t field_count,
                                                                                const std::string* what) {
  ByteReader in(body, what);
  if (body.size() < 4) in.fail();
  in.seek(body.size() - 4);
  const std::uint32_t count = in.fixed32();
  // Each section takes 20 directory bytes, so 3 sections take 60 bytes plus the 4-byte count;
  // everything before the directory is section data.
  const std::uint64_t directory = std::uint64_t{count} * 20;
  if (directory + 4 > body.size()) in.fail();
  const std::size_t sections = body.size() - 4 - static_cast<std::size_t>(directory);
  in.seek(sections);
  std::vector<std::pair<std::uint32_t, std::string_view>> out;
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t field = in.fixed32();
    const std::uint64_t off = in.fixed64(), len = in.fixed64();
    if (field >= field_count || (!out.empty() && field <= out.back().first)) in.fail();
    // Written as len > sections - off so that off + len cannot overflow.
    if (off > sections || len > sections - off) in.fail();
    out.emplace_back(field, body.substr(static_cast<std::size_t>(off), static_cast<std::size_t>(len)));
  }
  return out;
}

// ---------------------------------------------------------------- WordListMerge

void WordListMerge::Add_Segment(const WordListReader& words, const std::vector<std::uint32_t>& ords,
                                const std::string& what) {
  if (ords.size() != words.Term_Count()) throw CorruptionError("word list does not fit lexicon in " + what);
  // A term counts as spelled once any input has it without the stem-only bit. Dropped terms
  // (kNoOrd) are ignored, and spelled_ grows to the largest new ordinal seen.
  for (std::uint32_t t = 0; t < ords.size(); ++t)
    if (ords[t] != kNoOrd && !words.Stem_Only(t)) {
      if (spelled_.size() <= ords[t]) spelled_.resize(std::size_t{ords[t]} + 1, false);
      spelled_[ords[t]] = true;
    }
  sources_.push_back(Source{words.Begin(), &ords});
}

void WordListMerge::skip_dropped(Source& s) {
  while (s.it.Valid() && (*s.ords)[s.it.Term_Ord()] == kNoOrd) s.it.Next();
}

std::string WordListMerge::Finish(std::uint32_t merged_terms) {
  for (Source& s : sources_) skip_dropped(s);
  WordListWriter builder;
  std::string last_word;
  std::uint32_t last_ord = kNoOrd;
  for (;;) {
    // The smallest (word, new ordinal) among the inputs' next entries.
    Source* best = nullptr;
    std::uint32_t best_ord = kNoOrd;
    for (Source& s : sources_) {
      if (!s.it.Valid()) continue;
      const std::uint32_t ord = (*s.ords)[s.it.Term_Ord()];
      if (!best) {
        best = &s;
        best_ord = ord;
        continue;
      }
      const int c = s.it.Word().compare(best->it.Word());
      // Ties on the word go to the smaller new ordinal, so pairs leave in ascending (word,
      // ordinal) order as WordListWriter requires.
      if (c < 0 || (c == 0 && ord < best_ord)) {
        best = &s;
        best_ord = ord;
      }
    }
    if (!best) break;
    // Each pair once, though several inputs hold it.
    if (best_ord != last_ord || best->it.Word() != last_word) {
      builder.Add(best->it.Word(), best_ord);
      last_word = best->it.Word();
      last_ord = best_ord;
    }
    best->it.Next();
    skip_dropped(*best);
  }
  // Terms past the largest spelled ordinal are unspelled before the flip, so they end up
  // stem-only. With 4 merged terms and spelled_ {true, false}, the result is {false, true, true,
  // true}.
  spelled_.resize(merged_terms, false);
  spelled_.flip();  // now: stem-only
  return builder.Finish(spelled_);
}

}  // namespace engine::seg
