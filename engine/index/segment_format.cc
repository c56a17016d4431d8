/*
 * Encodes and decodes the sorted-term sections kept per field: a lexicon that maps each term to
 * its document frequency and its postings and positions spans, and a word list that maps words to
 * term ordinals with an optional bit per term. Both builders front-code terms in blocks of up to
 * kBlockTerms, each block starting again from an empty previous term. A table of 4-byte
 * little-endian block offsets and a fixed trailer follow the blocks. The readers check the trailer
 * and offsets when built, then binary-search blocks by their first term and scan within one block,
 * so builders must get terms in ascending order and Finish is called once after the last Add. The
 * file also packs per-field word sections into one component, lays out sort columns and maps float
 * norms to single bytes.
 */
#include "engine/index/segment_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace engine::seg {

// A block starts at the first term and after every kBlockTerms terms. Its offset in out_ is saved
// as 4 little-endian bytes, and the term's postings and positions offsets are written once as the
// block's base. Later terms store only lengths, and readers rebuild offsets by summing them, so
// within a block each term's spans must follow the previous term's. Example: "apple" then "apply"
// store shared 0 with "apple", then shared 4 with "y".
void LexiconBuilder::Add(std::string_view term, const TermInfo& info) {
  if (in_block_ == kBlockTerms || terms_ == 0) {
    const std::uint32_t offset = static_cast<std::uint32_t>(out_.size());
    for (int i = 0; i < 4; ++i) block_offsets_.push_back(static_cast<char>(offset >> (8 * i)));
    out_.put_varint(info.post_off);
    out_.put_varint(info.pos_off);
    in_block_ = 0;
    previous_.clear();
    ++blocks_;
  }
  std::size_t shared = 0;
  const std::size_t limit = std::min(previous_.size(), term.size());
  while (shared < limit && previous_[shared] == term[shared]) ++shared;
  out_.put_varint(shared);
  out_.put_bytes(term.substr(shared));
  out_.put_varint(info.doc_freq);
  out_.put_varint(info.post_len);
  out_.put_varint(info.pos_len);
  previous_.assign(term);
  ++in_block_;
  ++terms_;
}

// FieldLexicon relies on this order: block offset table, then block count, then term count as the
// last 8 bytes. With no terms added the result is just two zero counts.
std::string LexiconBuilder::Finish() {
  out_.put_raw(block_offsets_);
  out_.put_fixed32(blocks_);
  out_.put_fixed32(terms_);
  return out_.take();
}

// Reads the two counts from the last 8 bytes and splits the rest into the terms region and a table
// of 4 bytes per block. Example: 100 bytes with 3 blocks give an 80-byte region and a 12-byte
// table at 80. Blocks and terms must be both zero or both nonzero, and offsets must rise strictly
// inside the region; otherwise the reader fails.
FieldLexicon::FieldLexicon(std::string_view bytes, const std::string* what) : what_(what) {
  ByteReader tail(bytes, what);
  if (bytes.size() < 8) tail.fail();
  tail.seek(bytes.size() - 8);
  blocks_ = tail.fixed32();
  terms_ = tail.fixed32();
  const std::uint64_t index_size = std::uint64_t{blocks_} * 4;
  if (index_size + 8 > bytes.size() || (blocks_ == 0) != (terms_ == 0)) tail.fail();
  const std::size_t region = bytes.size() - 8 - static_cast<std::size_t>(index_size);
  if (terms_ > region) tail.fail();  // every term takes at least a byte of the region
  terms_region_ = bytes.substr(0, region);
  offsets_ = bytes.substr(region, static_cast<std::size_t>(index_size));
  for (std::uint32_t b = 0; b < blocks_; ++b)
    if (block_offset(b) >= region || (b > 0 && block_offset(b) <= block_offset(b - 1))) tail.fail();
}

// Little-endian 32-bit offset of block b into the terms region; b must be below blocks_.
std::size_t FieldLexicon::block_offset(std::uint32_t b) const {
  const auto* p = reinterpret_cast<const std::uint8_t*>(offsets_.data()) + 4 * b;
  return static_cast<std::size_t>(p[0]) | static_cast<std::size_t>(p[1]) << 8 |
         static_cast<std::size_t>(p[2]) << 16 | static_cast<std::size_t>(p[3]) << 24;
}

// Skips the block's two base offsets. A block's first term is written whole, so a nonzero shared
// length means damaged data.
std::string_view FieldLexicon::first_term(std::uint32_t b) const {
  ByteReader in(terms_region_, what_);
  in.seek(block_offset(b));
  in.varint();
  in.varint();
  if (in.varint() != 0) in.fail();
  return in.bytes();
}

// Places the iterator on the first term of `block`, or marks it invalid past the last block. The
// block's base offsets seed the running postings and positions offsets, and its first ordinal is
// block times kBlockTerms, e.g. 64 for block 2.
void FieldLexicon::Iterator::start_block(std::uint32_t block) {
  block_ = block;
  if (block >= lex_->blocks_) {
    valid_ = false;
    return;
  }
  in_.seek(lex_->block_offset(block));
  block_end_ = block + 1 < lex_->blocks_ ? lex_->block_offset(block + 1) : lex_->terms_region_.size();
  post_next_ = in_.varint();
  pos_next_ = in_.varint();
  term_.clear();
  next_ord_ = static_cast<std::uint32_t>(std::uint64_t{block} * kBlockTerms);
  valid_ = true;
  Next();
}

// Decodes one term by keeping `shared` bytes of the previous term and appending the suffix. Its
// offsets come from the running sums, which then grow by this term's lengths. Leaving a block is
// allowed only after exactly kBlockTerms terms, which keeps every ordinal equal to block times
// kBlockTerms plus its place in the block.
void FieldLexicon::Iterator::Next() {
  if (!valid_) return;
  const std::uint64_t block_start = std::uint64_t{block_} * kBlockTerms;
  if (in_.position() >= block_end_) {
    if (block_ + 1 >= lex_->blocks_) {
      valid_ = false;
      return;
    }
    // Ordinals count kBlockTerms terms per block.
    if (next_ord_ != block_start + kBlockTerms) in_.fail();
    start_block(block_ + 1);
    return;
  }
  if (next_ord_ >= block_start + kBlockTerms || next_ord_ >= lex_->terms_) in_.fail();
  ord_ = next_ord_++;
  const std::uint64_t shared = in_.varint();
  if (shared > term_.size()) in_.fail();
  term_.resize(static_cast<std::size_t>(shared));
  term_.append(in_.bytes());
  info_.doc_freq = in_.varint32();
  info_.post_len = in_.varint();
  info_.pos_len = in_.varint();
  info_.post_off = post_next_;
  info_.pos_off = pos_next_;
  post_next_ += info_.post_len;
  pos_next_ += info_.pos_len;
}

FieldLexicon::Iterator FieldLexicon::Begin() const {
  Iterator it;
  it.lex_ = this;
  it.in_ = ByteReader(terms_region_, what_);
  it.start_block(0);
  return it;
}

// Returns an iterator on the first term not below target, or an invalid one if there is none.
// Lexicon terms are unique, so the search takes the last block whose first term is at most target,
// and the scan may go on into later blocks through Next.
FieldLexicon::Iterator FieldLexicon::Seek(std::string_view target) const {
  Iterator it;
  it.lex_ = this;
  it.in_ = ByteReader(terms_region_, what_);
  if (blocks_ == 0) return it;
  // Last block whose first term is <= target.
  std::uint32_t lo = 0, hi = blocks_;
  while (hi - lo > 1) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (first_term(mid) <= target) lo = mid;
    else hi = mid;
  }
  it.start_block(lo);
  while (it.Valid() && std::string_view(it.Term()) < target) it.Next();
  return it;
}

// Goes straight to block ord / kBlockTerms (ord 70 lands in block 2, then the scan moves to its
// seventh term). That is right only when Ordinals_Consistent() holds, and the reader fails when it
// does not. An ord at or past the term count gives an invalid iterator.
FieldLexicon::Iterator FieldLexicon::At(std::uint32_t ord) const {
  Iterator it;
  it.lex_ = this;
  it.in_ = ByteReader(terms_region_, what_);
  if (ord >= terms_) return it;
  if (!Ordinals_Consistent()) it.in_.fail();
  it.start_block(ord / kBlockTerms);
  while (it.Valid() && it.Ordinal() < ord) it.Next();
  if (!it.Valid() || it.Ordinal() != ord) it.in_.fail();
  return it;
}

bool FieldLexicon::Find(std::string_view term, TermInfo* info) const {
  if (blocks_ == 0) return false;
  // The hot path of every query: binary search on the blocks' first terms,
  // then a scan of one block, rebuilding terms in a reused buffer.
  std::uint32_t lo = 0, hi = blocks_;
  while (hi - lo > 1) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (first_term(mid) <= term) lo = mid;
    else hi = mid;
  }
  // One buffer per thread, so concurrent lookups do not share it and repeated calls reuse its
  // capacity.
  thread_local std::string current;
  ByteReader in(terms_region_, what_);
  in.seek(block_offset(lo));
  const std::size_t end = lo + 1 < blocks_ ? block_offset(lo + 1) : terms_region_.size();
  // The block's base offsets; each skipped term adds its lengths, which yields the offsets of the
  // term that matches.
  std::uint64_t post = in.varint(), pos = in.varint();
  current.clear();
  while (in.position() < end) {
    const std::uint64_t shared = in.varint();
    if (shared > current.size()) in.fail();
    current.resize(static_cast<std::size_t>(shared));
    current.append(in.bytes());
    const std::uint32_t doc_freq = in.varint32();
    const std::uint64_t post_len = in.varint(), pos_len = in.varint();
    const int cmp = std::string_view(current).compare(term);
    if (cmp == 0) {
      *info = TermInfo{doc_freq, post, post_len, pos, pos_len};
      return true;
    }
    // Terms in a block are sorted, so once the target has been passed it is absent.
    if (cmp > 0) return false;
    post += post_len;
    pos += pos_len;
  }
  return false;
}

// ---------------------------------------------------------------- word lists

void WordListBuilder::Add(std::string_view word, std::uint32_t term_ord) {
  // Uses the same front-coded blocks as the lexicon but without base offsets: each entry is a
  // shared length, a suffix and a term ordinal. One word may come several times with different
  // ordinals, in ascending ordinal order, as the reader requires.
  if (in_block_ == kBlockTerms || entries_ == 0) {
    const auto offset = static_cast<std::uint32_t>(out_.size());
    for (int i = 0; i < 4; ++i) block_offsets_.push_back(static_cast<char>(offset >> (8 * i)));
    in_block_ = 0;
    previous_.clear();
    ++blocks_;
  }
  std::size_t shared = 0;
  const std::size_t limit = std::min(previous_.size(), word.size());
  while (shared < limit && previous_[shared] == word[shared]) ++shared;
  out_.put_varint(shared);
  out_.put_bytes(word.substr(shared));
  out_.put_varint(term_ord);
  previous_.assign(word);
  ++in_block_;
  ++entries_;
}

// Writes the offset table, then the stem-only bit set only if some flag is true (otherwise zero
// bytes), then a 16-byte trailer: bit-set size, blocks, entries and term count. Example: 10 terms
// with term 9 flagged give 2 bytes, with bit 1 of the second byte set.
std::string WordListBuilder::Finish(const std::vector<bool>& stem_only) {
  out_.put_raw(block_offsets_);
  const auto terms = static_cast<std::uint32_t>(stem_only.size());
  std::string bits;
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

// Checks the trailer's term count against the lexicon's. The bit set must be empty or hold exactly
// one bit per term rounded up to whole bytes, and the block count must be entries over kBlockTerms
// rounded up, e.g. 65 entries need 3 blocks. The first block must start at 0, and offsets must
// rise strictly inside the region.
FieldWords::FieldWords(std::string_view bytes, std::uint32_t term_count, const std::string* what)
    : term_count_(term_count), what_(what) {
  ByteReader tail(bytes, what);
  if (bytes.size() < 16) tail.fail();
  tail.seek(bytes.size() - 16);
  const std::uint32_t bit_bytes = tail.fixed32();
  blocks_ = tail.fixed32();
  entries_ = tail.fixed32();
  if (tail.fixed32() != term_count) tail.fail();
  if (bit_bytes != 0 && bit_bytes != (std::uint64_t{term_count} + 7) / 8) tail.fail();
  if (blocks_ != (std::uint64_t{entries_} + kBlockTerms - 1) / kBlockTerms) tail.fail();
  const std::uint64_t fixed = std::uint64_t{blocks_} * 4 + bit_bytes + 16;
  if (fixed > bytes.size()) tail.fail();
  const std::size_t region = bytes.size() - static_cast<std::size_t>(fixed);
  if (entries_ > region) tail.fail();  // every entry takes at least a byte of the region
  region_ = bytes.substr(0, region);
  offsets_ = bytes.substr(region, std::size_t{blocks_} * 4);
  bits_ = bytes.substr(region + std::size_t{blocks_} * 4, bit_bytes);
  for (std::uint32_t b = 0; b < blocks_; ++b)
    if (block_offset(b) >= region || (b == 0 && block_offset(b) != 0) ||
        (b > 0 && block_offset(b) <= block_offset(b - 1)))
      tail.fail();
  // No bit past the last term.
  if (!bits_.empty() && term_count % 8 != 0 &&
      (static_cast<std::uint8_t>(bits_.back()) >> (term_count % 8)) != 0)
    tail.fail();
}

std::size_t FieldWords::block_offset(std::uint32_t b) const {
  const auto* p = reinterpret_cast<const std::uint8_t*>(offsets_.data()) + 4 * b;
  return static_cast<std::size_t>(p[0]) | static_cast<std::size_t>(p[1]) << 8 |
         static_cast<std::size_t>(p[2]) << 16 | static_cast<std::size_t>(p[3]) << 24;
}

std::string_view FieldWords::first_word(std::uint32_t b) const {
  ByteReader in(region_, what_);
  in.seek(block_offset(b));
  if (in.varint() != 0) in.fail();
  return in.bytes();
}

void FieldWords::Iterator::start_block(std::uint32_t block) {
  block_ = block;
  if (block >= words_->blocks_) {
    valid_ = false;
    return;
  }
  in_.seek(words_->block_offset(block));
  block_end_ = block + 1 < words_->blocks_ ? words_->block_offset(block + 1) : words_->region_.size();
  word_.clear();
  in_block_ = 0;
  valid_ = true;
  Next();
}

// Besides decoding, checks order: a word may not sort before the previous one, and a repeated word
// needs a larger ordinal. Comparing the suffix with the previous word's bytes past `shared` is
// enough because the prefixes are equal. The first entry of a block is not compared.
void FieldWords::Iterator::Next() {
  if (!valid_) return;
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
    const std::string_view previous_rest = std::string_view(word_).substr(static_cast<std::size_t>(shared));
    order = suffix.compare(previous_rest);
  }
  word_.resize(static_cast<std::size_t>(shared));
  word_.append(suffix);
  ord_ = in_.varint32();
  // Every ordinal must name a term of the lexicon.
  if (ord_ >= words_->term_count_) in_.fail();
  if (!first && (order < 0 || (order == 0 && ord_ <= previous_ord))) in_.fail();
  ++in_block_;
}

FieldWords::Iterator FieldWords::Begin() const {
  Iterator it;
  it.words_ = this;
  it.in_ = ByteReader(region_, what_);
  it.start_block(0);
  return it;
}

// Takes the last block whose first word is strictly below target, because one word may repeat
// across a block boundary; with <= the scan could start after earlier entries of the same word.
FieldWords::Iterator FieldWords::Seek(std::string_view target) const {
  Iterator it;
  it.words_ = this;
  it.in_ = ByteReader(region_, what_);
  if (blocks_ == 0) return it;
  std::uint32_t lo = 0, hi = blocks_;
  while (hi - lo > 1) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (first_word(mid) < target) lo = mid;
    else hi = mid;
  }
  it.start_block(lo);
  while (it.Valid() && std::string_view(it.Word()) < target) it.Next();
  return it;
}

// Joins the sections, then adds a directory of 20 bytes per section (field 4, offset 8, length 8),
// then the section count. Fields must come in ascending order, which the decoder enforces.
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

// Reads the count from the last 4 bytes and the directory just before it; everything before the
// directory is the sections region. Each span must fit in that region, and fields must be below
// field_count and strictly ascending. The views returned point into body.
std::vector<std::pair<std::uint32_t, std::string_view>> decode_words_component(std::string_view body,
                                                                                std::size_t field_count,
                                                                                const std::string* what) {
  ByteReader in(body, what);
  if (body.size() < 4) in.fail();
  in.seek(body.size() - 4);
  const std::uint32_t count = in.fixed32();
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
    if (off > sections || len > sections - off) in.fail();
    out.emplace_back(field, body.substr(static_cast<std::size_t>(off), static_cast<std::size_t>(len)));
  }
  return out;
}

// Layout: the value count, then count+1 32-bit start offsets with the total last, then the values
// back to back, then one 32-bit ordinal per entry of ords. Example: values "ab" and "c" give
// offsets 0, 2, 3 and the bytes "abc".
std::string encode_sort_column(const std::vector<std::string_view>& values,
                               const std::vector<std::uint32_t>& ords) {
  ByteWriter col;
  col.put_fixed32(static_cast<std::uint32_t>(values.size()));
  std::uint32_t offset = 0;
  for (std::string_view v : values) {
    col.put_fixed32(offset);
    offset += static_cast<std::uint32_t>(v.size());
  }
  col.put_fixed32(offset);
  for (std::string_view v : values) col.put_raw(v);
  for (std::uint32_t ord : ords) col.put_fixed32(ord);
  return col.take();
}

// Float bytes with a 3-bit mantissa and a 5-bit exponent (zero point 15):
// coarse but monotonic, enough for length norms.
std::uint8_t encode_norm(float value) {
  // Keeps the sign, the 8 exponent bits and the top 3 mantissa bits, then shifts so that exponents
  // of 48 and below fall to 0 or 1. Example: 1.0f has bits 0x3F800000; shifted right by 21 that is
  // 508, and 508 minus 384 is 124. Zero and negatives give 0, tiny positives give 1, and large
  // values stop at 255.
  const std::int32_t bits = std::bit_cast<std::int32_t>(value);
  const std::int32_t small = bits >> (24 - 3);
  constexpr std::int32_t kLow = (63 - 15) << 3;
  if (small <= kLow) return bits <= 0 ? 0 : 1;
  if (small >= kLow + 0x100) return 255;
  return static_cast<std::uint8_t>(small - kLow);
}

// Reverses encode_norm through a table built once. Byte 124 shifted left by 21, plus 48 in the
// exponent field, rebuilds 0x3F800000, which is 1.0f. Byte 0 stays at 0.0f, and any other byte
// gives the lowest float of its bucket.
float decode_norm(std::uint8_t byte) {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int b = 1; b < 256; ++b) {
      std::int32_t bits = b << (24 - 3);
      bits += (63 - 15) << 24;
      t[static_cast<std::size_t>(b)] = std::bit_cast<float>(bits);
    }
    return t;
  }();
  return table[byte];
}

}  // namespace engine::seg
