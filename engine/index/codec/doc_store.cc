#include "engine/index/codec/doc_store.h"

#include <zstd.h>

#include <algorithm>

#include "engine/index/codec/fixed_width.h"
#include "engine/util/error.h"
#include "engine/util/large_buffer.h"

namespace engine::seg {
namespace {

using seg::read_fixed32;

// Whether a merged segment may hold on to these pieces of an input rather
// than copy them: only when that keeps little else alive (a buffer of stored
// blocks, not a whole loaded cf.dat or a file's mapping).
bool worth_sharing(const PieceList& pieces) {
  for (std::size_t i = 0; i < pieces.Count(); ++i) {
    const Piece& p = pieces.At(i);
    if (p.owner_bytes > p.data.size() + p.data.size() / 8 + (64 << 10)) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- RecordReader

void RecordReader::Skip_Record() {
  const std::uint64_t n = in_.varint();
  for (std::uint64_t i = 0; i < n; ++i) {
    in_.varint();
    in_.u8();
    in_.bytes();
  }
}

// ---------------------------------------------------------------- DocStoreReader

DocStoreReader::DocStoreReader(PieceList docs, std::vector<HashMark> marks, std::string_view index,
                               std::uint32_t doc_count, const std::string* what)
    : DocStoreReader(std::move(docs), std::move(marks), PieceList(Piece{nullptr, index, index.size()}), doc_count,
                     what) {}

DocStoreReader::DocStoreReader(PieceList docs, std::vector<HashMark> marks, const PieceList& index,
                               std::uint32_t doc_count, const std::string* what)
    : docs_(std::move(docs)), marks_(std::move(marks)), doc_count_(doc_count), what_(what) {
  const std::string head = index.Sub(0, std::min<std::uint64_t>(4, index.Size())).Flatten();
  ByteReader idx(head, what_);
  blocks_ = idx.fixed32();
  if (index.Size() - 4 != std::uint64_t{blocks_} * 12) idx.fail();
  entries_ = index.Contiguous(4, index.Size() - 4);
  // Entries a merge kept (in memory extended in place) were checked by a
  // reader of its first input, below a document count at most this one,
  // over the same stored bytes at the same offsets: the check goes on from
  // the last of them, whose end may have moved.
  const CheckedPrefix seen = checked_prefix(entries_);
  std::uint32_t from = 0;
  if (seen.bytes >= 12 && seen.facts[0] <= doc_count_) from = static_cast<std::uint32_t>(seen.bytes / 12 - 1);
  table_ = BlockTable(entries_.data, blocks_, 12, 4, 8, docs_.Size(), what_, from);
  for (std::uint32_t b = from; b < blocks_; ++b) {
    if (Block_First(b) >= doc_count_ || (b == 0 && Block_First(b) != 0) ||
        (b > 0 && Block_First(b) <= Block_First(b - 1)))
      idx.fail();
    Block_Piece(b);  // bounds checked
  }
  note_checked(entries_, CheckedPrefix{entries_.data.size(), {doc_count_}});
}

std::uint32_t DocStoreReader::Block_First(std::uint32_t block) const {
  return read_fixed32(entries_.data.data() + 12 * std::size_t{block});
}

std::uint64_t DocStoreReader::Block_Offset(std::uint32_t block) const { return table_.Start(block); }

Piece DocStoreReader::Block_Piece(std::uint32_t block) const {
  const std::uint64_t start = table_.Start(block);
  const std::uint64_t end = table_.End(block);
  ByteReader idx(entries_.data, what_);
  if (start > end || end > docs_.Size()) idx.fail();
  if (start == end) return Piece{};
  const Piece& piece = docs_.At(docs_.Find(start));
  std::string_view data;
  if (!docs_.View(start, end - start, &data)) idx.fail();  // blocks never span pieces
  return Piece{piece.owner, data, piece.owner_bytes};
}

std::uint32_t DocStoreReader::Block_Of(std::uint32_t doc) const {
  if (blocks_ == 0) throw CorruptionError("no stored documents in " + *what_);
  // The last block whose first document <= doc.
  std::uint32_t lo = 0, hi = blocks_;
  while (hi - lo > 1) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (Block_First(mid) <= doc) lo = mid;
    else hi = mid;
  }
  return lo;
}

std::string_view DocStoreReader::Block_Records(std::uint32_t b, std::string& scratch) const {
  ByteReader block(Block_Piece(b).data, what_);
  const std::uint8_t codec = block.u8();
  const std::uint64_t raw_len = block.varint();
  const std::uint64_t stored_len = block.varint();
  std::string_view stored = block.raw(stored_len);
  if (codec == 0 && raw_len == stored_len) return stored;
  if (codec != 1 || raw_len > seg::kMaxDocBlockBytes) block.fail();
  // One context per thread: making one per block would cost more than the block.
  thread_local std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx) throw std::bad_alloc();
  ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_only);
  // The output grows with what the frame really yields, never at once to the
  // length the block claims: a damaged claim costs no more memory than the
  // bytes behind it can produce. A usual block fits the first buffer and is
  // decompressed in one pass.
  const std::uint64_t first = std::min<std::uint64_t>(raw_len, std::max<std::uint64_t>(stored_len * 16, 64 << 10));
  scratch.resize(static_cast<std::size_t>(first));
  ZSTD_inBuffer in{stored.data(), stored.size(), 0};
  ZSTD_outBuffer out{scratch.data(), scratch.size(), 0};
  for (;;) {
    const std::size_t in_before = in.pos, out_before = out.pos;
    const size_t left = ZSTD_decompressStream(ctx.get(), &out, &in);
    if (ZSTD_isError(left)) block.fail();
    if (left == 0) break;  // the frame is complete
    if (out.pos < out.size) {
      // Room left and input left: go on while it moves; a truncated frame stops.
      if (in.pos == in.size || (in.pos == in_before && out.pos == out_before)) block.fail();
      continue;
    }
    if (out.size == raw_len) block.fail();  // yields more than it claims
    scratch.resize(static_cast<std::size_t>(std::min<std::uint64_t>(raw_len, std::uint64_t{out.size} * 2)));
    out.dst = scratch.data();
    out.size = scratch.size();
  }
  if (out.pos != raw_len || in.pos != in.size) block.fail();
  return scratch;
}

// ---------------------------------------------------------------- DocStoreWriter

struct DocStoreWriter::Ctx {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ~Ctx() { ZSTD_freeCCtx(cctx); }
};

DocStoreWriter::DocStoreWriter() : ctx_(std::make_unique<Ctx>()) {
  if (!ctx_->cctx) throw std::bad_alloc();
}

DocStoreWriter::~DocStoreWriter() = default;

void DocStoreWriter::Add_Record(std::string_view record) {
  if (record.size() >= seg::kDocBlockBytes) {
    // A block of its own, written from the record itself: a huge document
    // is not copied once more, and no block outgrows its largest record by
    // more than one block's worth.
    flush();
    write_block(next_doc_, record);
    ++next_doc_;
    return;
  }
  if (pending_count_ == 0) pending_first_ = next_doc_;
  pending_.append(record);
  ++pending_count_;
  ++next_doc_;
  if (pending_.size() >= seg::kDocBlockBytes) flush();
}

void DocStoreWriter::Share_Prefix(const PieceList& source, std::uint64_t bytes, const std::vector<HashMark>& marks,
                                   const Piece& index_entries, std::uint32_t blocks, std::uint32_t docs,
                                   bool share) {
  if (size() != 0 || next_doc_ != 0 || pending_count_ != 0) throw Error("a shared prefix must come first");
  // The longest known checksum state inside the prefix: only the bytes
  // after it are read.
  const HashMark* best = nullptr;
  for (const HashMark& mark : marks)
    if (mark.begin == 0 && mark.end <= bytes && mark.state && (!best || mark.end > best->end)) best = &mark;
  std::uint64_t hashed = 0;
  if (best) {
    sum_ = *best->state;
    hashed = best->end;
  }
  const PieceList prefix = source.Sub(0, bytes);
  for (std::size_t i = 0; i < prefix.Count(); ++i) {
    const std::string_view data = prefix.At(i).data;
    const std::uint64_t start = prefix.Start(i), end = start + data.size();
    if (end > hashed)
      sum_.Update(data.substr(static_cast<std::size_t>(std::max(start, hashed) - start)));
  }
  if (share) {
    shared_ = prefix;
    // The states inside the prefix hold for the same bytes here.
    for (const HashMark& mark : marks)
      if (mark.begin == 0 && mark.end <= bytes && mark.state) marks_.push_back(mark);
  } else {
    for (std::size_t i = 0; i < prefix.Count(); ++i) tail_.append(prefix.At(i).data);  // into the room reserved
  }
  index_prefix_ = index_entries;
  blocks_ = blocks;
  next_doc_ = docs;
}

void DocStoreWriter::Add_Raw_Block(const Piece& block, std::uint32_t docs_in_block, bool share) {
  flush();
  add_index_entry(next_doc_);
  if (share) {
    freeze_tail();
    shared_.Append(block);
  } else {
    tail_.append(block.data);
  }
  sum_.Update(block.data);
  ++blocks_;
  next_doc_ += docs_in_block;
}

void DocStoreWriter::freeze_tail() {
  if (tail_.empty()) return;
  // Stored blocks outlive the merge that wrote them (later segments share
  // them): they move out of the heap.
  shared_.Append(lasting_piece(tail_));
  tail_ = std::string();
}

void DocStoreWriter::Reserve(std::size_t bytes) { reserve_large(tail_, tail_.size() + bytes); }

void DocStoreWriter::add_index_entry(std::uint32_t first_doc) {
  ByteWriter idx;
  idx.put_fixed32(first_doc);
  idx.put_fixed64(size());
  index_ += idx.take();
}

void DocStoreWriter::flush() {
  if (pending_count_ == 0) return;
  write_block(pending_first_, pending_);
  pending_.clear();
  pending_count_ = 0;
}

void DocStoreWriter::write_block(std::uint32_t first_doc, std::string_view records) {
  add_index_entry(first_doc);
  std::string compressed(ZSTD_compressBound(records.size()), '\0');
  const size_t n = ZSTD_compressCCtx(ctx_->cctx, compressed.data(), compressed.size(), records.data(),
                                     records.size(), 3);
  const bool use_zstd = !ZSTD_isError(n) && n < records.size();
  const std::size_t start = tail_.size();
  tail_.push_back(use_zstd ? 1 : 0);
  append_varint(tail_, records.size());
  if (use_zstd) {
    append_varint(tail_, n);
    tail_.append(compressed.data(), n);
  } else {
    append_varint(tail_, records.size());
    tail_.append(records);
  }
  sum_.Update(std::string_view(tail_).substr(start));
  ++blocks_;
}

void DocStoreWriter::Finish(FilePieces* docs, std::string* index) {
  PieceList pieces;
  Finish(docs, &pieces);
  *index = pieces.Flatten();
}

void DocStoreWriter::Finish(FilePieces* docs, PieceList* index) {
  flush();
  ByteWriter head;
  head.put_fixed32(blocks_);
  *index = PieceList(own_piece(head.take()));
  index->Append(extend_piece(index_prefix_, index_));
  index_prefix_ = Piece{};
  index_.clear();
  // The state of the body is kept with the file: a later merge that keeps
  // this docs.dat as its prefix continues from it. Marks are thinned out
  // (every other older one dropped) so that a long history keeps few.
  constexpr std::size_t kMaxMarks = 64;
  if (marks_.size() >= kMaxMarks)
    for (std::size_t i = 1; i < marks_.size(); ++i) marks_.erase(marks_.begin() + static_cast<std::ptrdiff_t>(i));
  marks_.push_back(HashMark{0, size(), std::make_shared<const StreamingChecksum>(sum_)});
  tail_ += footer_of(sum_.Digest());
  freeze_tail();
  docs->bytes = std::move(shared_);
  docs->marks = std::move(marks_);
  docs->identity = FileIdentity{};
  docs->identity.authenticated = true;
  shared_ = PieceList();
  marks_.clear();
}

void DocStoreWriter::Add_Segment(const DocStoreReader& r, const DocMap& map,
                                  const std::vector<std::string>& input_fields, const std::vector<int>& new_nums,
                                  const std::string& what) {
  bool same_fields = new_nums.size() == input_fields.size();
  for (std::size_t f = 0; same_fields && f < new_nums.size(); ++f) same_fields = new_nums[f] == static_cast<int>(f);
  auto whole = [&](std::uint32_t b) {
    if (!map.has_deletions) return true;
    for (std::uint32_t d = r.Block_First(b); d < r.Block_End(b); ++d)
      if (!map.kept(d)) return false;
    return true;
  };
  const bool first_input = size() == 0 && next_doc_ == 0 && pending_count_ == 0;
  std::uint32_t b = 0;
  bool share = false;
  if (first_input && same_fields) {
    while (b < r.Block_Count() && whole(b)) ++b;
    const bool all = b == r.Block_Count();
    const std::uint64_t bytes = all ? r.Pieces().Size() : r.Block_Offset(b);
    share = worth_sharing(r.Pieces().Sub(0, bytes));
    std::uint64_t to_write = expected_;
    if (share) to_write -= std::min<std::uint64_t>(to_write, bytes);
    Reserve(static_cast<std::size_t>(to_write));
    if (b > 0)
      Share_Prefix(r.Pieces(), bytes, r.Marks(), r.Index_Entries(b), b, all ? map.count : r.Block_First(b), share);
  } else if (first_input) {
    Reserve(static_cast<std::size_t>(expected_));
  }
  for (; b < r.Block_Count(); ++b) {
    const std::uint32_t first = r.Block_First(b), end = r.Block_End(b);
    if (same_fields && whole(b)) {
      Add_Raw_Block(r.Block_Piece(b), end - first, share);
      continue;
    }
    RecordReader in(r.Block_Records(b, scratch_), &what);
    RecordWriter out(record_);
    for (std::uint32_t d = first; d < end; ++d) {
      const std::uint64_t n = in.Begin_Record();
      out.Begin(n);
      for (std::uint64_t f = 0; f < n; ++f) {
        std::uint64_t num;
        std::uint8_t kind;
        std::string_view value;
        in.Next_Field(&num, &kind, &value);
        if (num >= input_fields.size()) in.Fail();
        const int new_num = new_nums[num];
        if (new_num < 0) throw InvalidArgument("field " + input_fields[num] + " is not in the schema");
        out.Add_Field(static_cast<std::uint64_t>(new_num), kind, value);
      }
      if (map.kept(d)) Add_Record(record_);
    }
  }
}

}  // namespace engine::seg
