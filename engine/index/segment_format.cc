#include "engine/index/segment_format.h"

#include <array>
#include <bit>
#include <cmath>

namespace engine::seg {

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

std::string LexiconBuilder::Finish() {
  out_.put_raw(block_offsets_);
  out_.put_fixed32(blocks_);
  out_.put_fixed32(terms_);
  return out_.take();
}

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

std::size_t FieldLexicon::block_offset(std::uint32_t b) const {
  const auto* p = reinterpret_cast<const std::uint8_t*>(offsets_.data()) + 4 * b;
  return static_cast<std::size_t>(p[0]) | static_cast<std::size_t>(p[1]) << 8 |
         static_cast<std::size_t>(p[2]) << 16 | static_cast<std::size_t>(p[3]) << 24;
}

std::string_view FieldLexicon::first_term(std::uint32_t b) const {
  ByteReader in(terms_region_, what_);
  in.seek(block_offset(b));
  in.varint();
  in.varint();
  if (in.varint() != 0) in.fail();
  return in.bytes();
}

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
  valid_ = true;
  Next();
}

void FieldLexicon::Iterator::Next() {
  if (!valid_) return;
  if (in_.position() >= block_end_) {
    if (block_ + 1 >= lex_->blocks_) {
      valid_ = false;
      return;
    }
    start_block(block_ + 1);
    return;
  }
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
  thread_local std::string current;
  ByteReader in(terms_region_, what_);
  in.seek(block_offset(lo));
  const std::size_t end = lo + 1 < blocks_ ? block_offset(lo + 1) : terms_region_.size();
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
    if (cmp > 0) return false;
    post += post_len;
    pos += pos_len;
  }
  return false;
}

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
  const std::int32_t bits = std::bit_cast<std::int32_t>(value);
  const std::int32_t small = bits >> (24 - 3);
  constexpr std::int32_t kLow = (63 - 15) << 3;
  if (small <= kLow) return bits <= 0 ? 0 : 1;
  if (small >= kLow + 0x100) return 255;
  return static_cast<std::uint8_t>(small - kLow);
}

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
