/*
 * Encodes and reads a column made of a value count, count + 1 offsets, the distinct values back to
 * back, and one ordinal per document. The reader cuts the pieces into three regions. It checks
 * that offsets never decrease and that ordinals are in range, and records whether the ordinals
 * ascend and whether any document lacks a value. It skips any prefix that an earlier reader of the
 * same memory already checked. The writer takes either Set_Doc values or merge inputs, never both.
 * Finish_Pieces tries finish_appended first and falls back to a full rebuild.
 */
#include "engine/index/codec/sort_column.h"

#include <algorithm>

#include "engine/util/coding.h"
#include "engine/index/codec/fixed_width.h"
#include "engine/util/error.h"

namespace engine::seg {
namespace {

using seg::read_fixed32;

// The one encoder of the layout.
std::string encode(const std::vector<std::string_view>& values, const std::vector<std::uint32_t>& ords) {
  // Offsets are running sums of the value sizes: "ab","c" gives offsets 0,2,3 and the bytes "abc".
  // The values must be sorted and distinct, and each ordinal indexes into them.
  ByteWriter col;
  col.put_fixed32(static_cast<std::uint32_t>(values.size()));
  std::uint32_t offset = 0;
  for (std::string_view v : values) {
    col.put_fixed32(offset);
    offset += static_cast<std::uint32_t>(v.size());
  }
  // The last offset is the total value length, which the reader takes as the size of the values
  // region.
  col.put_fixed32(offset);
  for (std::string_view v : values) col.put_raw(v);
  for (std::uint32_t ord : ords) col.put_fixed32(ord);
  return col.take();
}

}  // namespace

// ---------------------------------------------------------------- SortColumnReader

namespace {

// Bytes [offset, offset + length) of `bytes` as one piece; past the end
// is damage to the column.
Piece region(const PieceList& bytes, std::uint64_t offset, std::uint64_t length, const std::string* what) {
  // Written as length > size - offset so that offset + length cannot overflow.
  if (offset > bytes.Size() || length > bytes.Size() - offset) ByteReader(std::string_view(), what).fail();
  return bytes.Contiguous(offset, length);
}

// An ordinal's place in the order Ascending() checks: a missing value ranks
// below every value, as sorting ranks it, so that a column read as ascending
// really is in sort order.
std::int64_t rank_of(std::uint32_t ord) { return ord == seg::kNoOrd ? std::int64_t{-1} : std::int64_t{ord}; }

}  // namespace

SortColumnReader::SortColumnReader(std::string_view bytes, std::uint32_t doc_count, const std::string* what)
    : SortColumnReader(PieceList(Piece{nullptr, bytes, bytes.size()}), doc_count, what) {}

SortColumnReader::SortColumnReader(const PieceList& bytes, std::uint32_t doc_count, const std::string* what) {
  ByteReader in(std::string_view(), what);
  // Capped at 4 bytes so that a shorter column yields a short head and fails instead of reading
  // past the end.
  const std::string head = bytes.Sub(0, std::min<std::uint64_t>(4, bytes.Size())).Flatten();
  if (head.size() < 4) in.fail();
  count_ = read_fixed32(head.data());
  std::uint64_t at = 4;
  // Computed in 64 bits, so a count near 2^32 cannot wrap the region size.
  offsets_ = region(bytes, at, (std::uint64_t{count_} + 1) * 4, what);
  at += offsets_.data.size();
  const std::uint32_t total = fixed(offsets_.data, count_);
  values_ = region(bytes, at, total, what);
  at += total;
  ords_ = region(bytes, at, std::uint64_t{doc_count} * 4, what);
  // Regions a merge extended in place were checked up to where an earlier
  // reader of the same memory stopped: only the bytes after it are read.
  // Offsets: from the last entry checked on.
  const CheckedPrefix offsets_seen = checked_prefix(offsets_);
  // Resumes at the last entry already seen. With 12 bytes seen (3 entries), i starts at 2 and
  // compares entries 2 and 3, which checks the join between the old and new entries. Under 8 bytes
  // nothing useful was checked, so it starts at 0.
  for (std::uint32_t i = offsets_seen.bytes >= 8 ? static_cast<std::uint32_t>(offsets_seen.bytes / 4 - 1) : 0;
       i < count_; ++i)
    if (fixed(offsets_.data, i) > fixed(offsets_.data, i + 1)) in.fail();
  note_checked(offsets_, CheckedPrefix{offsets_.data.size(), {}});
  // Ordinals: checked below a value count at most this column's, with
  // what they showed of order and missing values.
  const CheckedPrefix ords_seen = checked_prefix(ords_);
  std::uint32_t from = 0;
  std::int64_t previous = -1;
  // The facts are the value count at check time, ascending and has-missing. They are reused only
  // when that count is at most count_, so the earlier ordinals stay in range. The rank of document
  // from-1 continues the order check.
  if (ords_seen.bytes >= 4 && ords_seen.facts[0] <= count_) {
    from = static_cast<std::uint32_t>(ords_seen.bytes / 4);
    ascending_ = ords_seen.facts[1] != 0;
    has_missing_ = ords_seen.facts[2] != 0;
    previous = rank_of(fixed(ords_.data, from - 1));
  }
  for (std::uint32_t d = from; d < doc_count; ++d) {
    const std::uint32_t ord = fixed(ords_.data, d);
    // Any ordinal other than kNoOrd must be below count_, so Value(Ord(d)) stays within the
    // offsets.
    if (ord != seg::kNoOrd && ord >= count_) in.fail();
    const std::int64_t rank = rank_of(ord);
    if (ord == seg::kNoOrd) has_missing_ = true;
    if (rank < previous) ascending_ = false;
    previous = rank;
  }
  // Records what was checked so that a later reader of extended memory starts here.
  note_checked(ords_, CheckedPrefix{ords_.data.size(), {count_, ascending_ ? 1u : 0u, has_missing_ ? 1u : 0u}});
}

std::uint32_t SortColumnReader::fixed(std::string_view region, std::size_t index) const {
  return read_fixed32(region.data() + 4 * index);
}

std::string_view SortColumnReader::Value(std::uint32_t ord) const {
  // ord must be below Value_Count(). Because the constructor checked that offsets never decrease,
  // b - a cannot underflow.
  const std::uint32_t a = fixed(offsets_.data, ord), b = fixed(offsets_.data, ord + 1);
  return values_.data.substr(a, b - a);
}

std::uint32_t SortColumnReader::Ord(std::uint32_t doc) const { return fixed(ords_.data, doc); }

std::uint32_t SortColumnReader::Lower_Bound(std::string_view value) const {
  std::uint32_t lo = 0, hi = count_;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    // Relies on the values ascending. For values a,c,e and "d": mid=1 "c"<"d" gives lo=2, mid=2
    // "e" gives hi=2, so the result is 2.
    if (Value(mid) < value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// ---------------------------------------------------------------- SortColumnWriter

void SortColumnWriter::Set_Doc(std::uint32_t doc, std::string_view value) {
  // New documents and merged inputs cannot be combined in one column.
  if (!sources_.empty()) throw Error("sort column: new documents after merged ones");
  if (values_.size() <= doc) {
    // Documents are numbered directly, so gaps become documents with no value. Values are stored
    // as copied strings.
    values_.resize(std::size_t{doc} + 1);
    has_value_.resize(std::size_t{doc} + 1, false);
  }
  values_[doc] = value;
  has_value_[doc] = true;
}

void SortColumnWriter::Add_Segment(const SortColumnReader* column, const DocMap& map) {
  if (!values_.empty()) throw Error("sort column: merged documents after new ones");
  sources_.push_back(Source{column, &map});
}

PieceList SortColumnWriter::Finish_Pieces(std::uint32_t doc_count) {
  PieceList out;
  // finish_appended writes to out only when it succeeds, so a false result leaves out empty for
  // the rebuild.
  if (!sources_.empty() && finish_appended(doc_count, &out)) return out;
  return PieceList(own_piece(sources_.empty() ? finish_new(doc_count) : finish_merged(doc_count)));
}

std::string SortColumnWriter::finish_new(std::uint32_t doc_count) {
  // Documents at or beyond doc_count are dropped, and documents never set have no value.
  values_.resize(doc_count);
  has_value_.resize(doc_count, false);
  std::vector<std::string_view> values;
  for (std::uint32_t d = 0; d < doc_count; ++d)
    if (has_value_[d]) values.push_back(values_[d]);
  std::sort(values.begin(), values.end());
  // Each document's ordinal is its value's place among the distinct sorted values: "b","a","b"
  // gives values a,b and ordinals 1,0,1.
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::vector<std::uint32_t> ords(doc_count, seg::kNoOrd);
  for (std::uint32_t d = 0; d < doc_count; ++d)
    if (has_value_[d])
      ords[d] = static_cast<std::uint32_t>(
          std::lower_bound(values.begin(), values.end(), std::string_view(values_[d])) - values.begin());
  return encode(values, ords);
}

bool SortColumnWriter::finish_appended(std::uint32_t doc_count, PieceList* out) {
  const SortColumnReader* first = sources_[0].column;
  // The first input must keep every document so that its ordinal region stays valid as is, and it
  // must have a last value to compare against.
  if (!first || sources_[0].map->has_deletions || first->Value_Count() == 0) return false;
  const std::string_view last = first->Value(first->Value_Count() - 1);
  // The later inputs' used values, in order, each once.
  std::vector<std::string_view> later;
  for (std::size_t i = 1; i < sources_.size(); ++i) {
    const SortColumnReader* col = sources_[i].column;
    if (!col) continue;
    const DocMap& map = *sources_[i].map;
    for (std::uint32_t d = 0; d < map.count; ++d) {
      const std::uint32_t ord = col->Ord(d);
      if (ord == seg::kNoOrd || !map.kept(d)) continue;
      const std::string_view v = col->Value(ord);
      // Values must be strictly greater than the last one, so that the first input's ordinals keep
      // their meaning and no value is repeated.
      if (v <= last) return false;
      later.push_back(v);
    }
  }
  std::sort(later.begin(), later.end());
  later.erase(std::unique(later.begin(), later.end()), later.end());
  const std::uint32_t base = first->Value_Count();
  const std::uint64_t total = first->Value_Bytes().size();
  std::uint64_t later_bytes = 0;
  for (std::string_view v : later) later_bytes += v.size();
  // Offsets are 32-bit, and ordinals must stay below kNoOrd.
  if (total + later_bytes > 0xffffffffu || std::uint64_t{base} + later.size() >= seg::kNoOrd) return false;
  // The first input's offsets end with the offset where the later values
  // start: the later values' ends follow them.
  ByteWriter offsets, values, ords;
  // The first input's offsets already end with its total, so only the ends of the new values are
  // written.
  auto offset = static_cast<std::uint32_t>(total);
  for (std::string_view v : later) {
    offset += static_cast<std::uint32_t>(v.size());
    offsets.put_fixed32(offset);
    values.put_raw(v);
  }
  // All of the first input's documents are kept, since the path requires no deletions.
  std::uint64_t docs = sources_[0].map->count;
  for (std::size_t i = 1; i < sources_.size(); ++i) {
    const SortColumnReader* col_i = sources_[i].column;
    const DocMap& map = *sources_[i].map;
    for (std::uint32_t d = 0; d < map.count; ++d) {
      if (!map.kept(d)) continue;
      const std::uint32_t ord = col_i ? col_i->Ord(d) : seg::kNoOrd;
      ords.put_fixed32(ord == seg::kNoOrd ? seg::kNoOrd
                                          : base + static_cast<std::uint32_t>(
                                                       std::lower_bound(later.begin(), later.end(), col_i->Value(ord)) -
                                                       later.begin()));
      ++docs;
    }
  }
  if (docs != doc_count) throw Error("sort column merge lost documents");
  ByteWriter count;
  // The count gets a piece of its own because the first input's count precedes its offsets.
  count.put_fixed32(static_cast<std::uint32_t>(base + later.size()));
  out->Append(own_piece(count.take()));
  // Each new region is appended after the corresponding region of the first input.
  out->Append(extend_piece(first->Offset_Piece(), offsets.take()));
  out->Append(extend_piece(first->Value_Piece(), values.take()));
  out->Append(extend_piece(first->Ord_Piece(), ords.take()));
  return true;
}

std::string SortColumnWriter::finish_merged(std::uint32_t doc_count) {
  struct Input {
    std::vector<bool> used;
    std::vector<std::uint32_t> new_ord;
    std::uint32_t next = 0;
  };
  std::vector<Input> inputs(sources_.size());
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const SortColumnReader* col = sources_[i].column;
    if (!col) continue;
    Input& s = inputs[i];
    s.used.assign(col->Value_Count(), false);
    s.new_ord.assign(col->Value_Count(), seg::kNoOrd);
    for (std::uint32_t d = 0; d < sources_[i].map->count; ++d) {
      const std::uint32_t ord = col->Ord(d);
      // Values that only deleted documents use are never marked, so they are dropped from the
      // output.
      if (ord != seg::kNoOrd && sources_[i].map->kept(d)) s.used[ord] = true;
    }
  }
  // Merge the sorted distinct values that live documents use.
  std::vector<std::string_view> values;
  // A k-way merge: each round takes the smallest next used value across the inputs and gives it
  // the next ordinal. Inputs {a,c} and {c,d} yield a=0, c=1 (both inputs advance) and d=2.
  for (;;) {
    std::string_view smallest;
    bool any = false;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      const SortColumnReader* col = sources_[i].column;
      if (!col) continue;
      Input& s = inputs[i];
      while (s.next < col->Value_Count() && !s.used[s.next]) ++s.next;
      if (s.next < col->Value_Count() && (!any || col->Value(s.next) < smallest)) {
        smallest = col->Value(s.next);
        any = true;
      }
    }
    if (!any) break;
    const auto ord = static_cast<std::uint32_t>(values.size());
    values.push_back(smallest);
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      const SortColumnReader* col = sources_[i].column;
      Input& s = inputs[i];
      if (col && s.next < col->Value_Count() && col->Value(s.next) == smallest) s.new_ord[s.next++] = ord;
    }
  }
  std::vector<std::uint32_t> ords;
  ords.reserve(doc_count);
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const DocMap& map = *sources_[i].map;
    for (std::uint32_t d = 0; d < map.count; ++d) {
      if (!map.kept(d)) continue;
      const std::uint32_t ord = sources_[i].column ? sources_[i].column->Ord(d) : seg::kNoOrd;
      // Each kept document's old ordinal is mapped through its input's new_ord table.
      ords.push_back(ord == seg::kNoOrd ? seg::kNoOrd : inputs[i].new_ord[ord]);
    }
  }
  // Every kept document of every input must add up to doc_count.
  if (ords.size() != doc_count) throw Error("sort column merge lost documents");
  return encode(values, ords);
}

}  // namespace engine::seg
