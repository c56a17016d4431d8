// Stored documents read back from a damaged segment (contracts in
// segment_salvage.h).
#include "engine/index/segment_salvage.h"

#include <zstd.h>

#include <algorithm>
#include <map>
#include <memory>

#include "engine/index/codec/sort_column.h"
#include "engine/index/segment_format.h"
#include "engine/util/checksum.h"
#include "engine/util/coding.h"
#include "engine/util/error.h"
#include "engine/util/json.h"

namespace engine {
namespace {

// A component's place in cf.dat as cfmeta.json gives it, or a column's place inside sort.dat's
// body.
struct Span {
  std::uint64_t offset = 0, length = 0;
};

// A block found in docs.dat: where it lies, its document count, and its
// first document's number where known.
struct FoundBlock {
  std::uint64_t offset = 0, end = 0;
  std::uint32_t docs = 0;
  // Set only where walk_blocks can work it out; left unset when a gap makes the block's place in
  // the numbering unknown.
  std::optional<std::uint32_t> first;
};

// Reads a varint from bytes [*at, end) of `data`; false when it does not fit.
bool read_varint(std::string_view data, std::uint64_t end, std::uint64_t* at, std::uint64_t* out) {
  // Seven bits per byte, low bits first. At most ten bytes are read, and *at moves on even when
  // the read fails.
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (*at >= end) return false;
    const std::uint8_t b = static_cast<std::uint8_t>(data[static_cast<std::size_t>((*at)++)]);
    v |= std::uint64_t{b & 0x7fu} << shift;
    if (b < 0x80) {
      *out = v;
      return true;
    }
  }
  return false;
}

// Little-endian; the caller must keep at+4 within data, as nothing here checks bounds.
std::uint32_t fixed32_at(std::string_view data, std::uint64_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<std::uint8_t>(data[static_cast<std::size_t>(at) + i])} << (8 * i);
  return v;
}

// Two little-endian words, low word first; needs at+8 within data.
std::uint64_t fixed64_at(std::string_view data, std::uint64_t at) {
  return fixed32_at(data, at) | std::uint64_t{fixed32_at(data, at + 4)} << 32;
}

// Recovers stored documents from whatever is left of a segment and hands them to each_. Run reads
// the metadata and marks deleted documents as accounted for. It then walks docs.dat, either
// through its docs.idx table when that checks or block by block, and finally works out how many
// live documents were lost. r_ and each_ are held by reference and must outlive the object.
class Salvager {
 public:
  Salvager(const SegmentRemains& r, const std::function<void(Doc&&)>& each) : r_(r), each_(each) {}

  SegmentSalvage Run();

 private:
  // The first hole overlapping [from, to) of cf.dat, or null.
  const std::pair<std::uint64_t, std::uint64_t>* hole_in(std::uint64_t from, std::uint64_t to) const {
    // Holes are [first, second) ranges of cf.dat offsets, checked by a linear scan; a hole that
    // only touches an end of the range does not count.
    for (const auto& h : r_.cf_holes)
      if (h.first < to && h.second > from) return &h;
    return nullptr;
  }
  void read_metadata();
  // Header of the block at `at` (relative to docs.dat): its end, or nothing
  // when the header does not fit before `limit` or lies in a hole.
  bool block_header(std::uint64_t at, std::uint64_t limit, std::uint8_t* codec, std::uint64_t* raw,
                    std::uint64_t* stored_at, std::uint64_t* end) const;
  // Decodes the block [at, end) into records_ and checks them; their count
  // in *docs.
  bool decode_block(std::uint64_t at, std::uint64_t limit, std::uint32_t* docs);
  // Gives the documents of the block decoded last, numbered from `first`
  // where known.
  void give(std::optional<std::uint32_t> first);
  // docs.idx at `at` of cf.dat (`length` bytes with its footer, or found by
  // its count when 0) checked against docs.dat of `docs_end` bytes.
  bool read_table(std::uint64_t at, std::uint64_t length, std::uint64_t docs_end);
  void walk_table(std::uint64_t docs_end);
  void walk_blocks();
  // The first block at or after `from` that decodes and is followed by
  // another or by the end of docs.dat.
  std::optional<std::uint64_t> resync(std::uint64_t from, std::uint64_t limit);
  void count_lost();

  const SegmentRemains& r_;
  const std::function<void(Doc&&)>& each_;
  SegmentSalvage out_;
  std::string_view cf_;
  std::vector<std::string> fields_;
  // Taken from segmeta.json, and replaced by the remains' own count when that is given.
  std::optional<std::uint32_t> doc_count_;
  std::map<std::string, Span> spans_;     // from cfmeta.json
  std::optional<Span> date_span_;         // the date field's column in sort.dat
  std::uint64_t docs_at_ = 0;             // docs.dat in cf.dat
  std::optional<std::uint64_t> docs_end_; // its body's length, when known
  std::string_view table_;                // docs.idx entries, when read
  // Entries in table_, 12 bytes each.
  std::uint32_t table_blocks_ = 0;
  // Holds decompressed records; records_ may point into it, so the next decode overwrites them.
  std::string scratch_;
  // The last decoded block's records, inside cf_ or scratch_.
  std::string_view records_;
  std::vector<bool> given_;               // by document number, documents given or deleted
  bool unnumbered_ = false;               // documents given without a known number
};

// segmeta.json's doc_count is taken only together with a fields array. A single field without a
// string name empties the whole list, which then falls back to the schema's fields. The date
// field's "sort" pair of offset and length places its column for count_lost. In cfmeta.json each
// member of "files" gives a component span whose offset and length are bounded by cf_.
void Salvager::read_metadata() {
  if (r_.segmeta) {
    JsonPtr root(cJSON_ParseWithLength(r_.segmeta->data(), r_.segmeta->size()));
    const cJSON* fields = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "fields") : nullptr;
    const auto count = root ? json_count(cJSON_GetObjectItemCaseSensitive(root.get(), "doc_count"), 0xffffffffu)
                            : std::nullopt;
    if (count && cJSON_IsArray(fields)) {
      doc_count_ = static_cast<std::uint32_t>(*count);
      for (const cJSON* f = fields->child; f != nullptr; f = f->next) {
        const cJSON* name = cJSON_GetObjectItemCaseSensitive(f, "name");
        if (!cJSON_IsString(name)) {
          fields_.clear();
          break;
        }
        fields_.push_back(name->valuestring);
        const cJSON* sort = cJSON_GetObjectItemCaseSensitive(f, "sort");
        const auto off = sort ? json_count(cJSON_GetArrayItem(sort, 0), ~std::uint64_t{0} >> 12) : std::nullopt;
        const auto len = sort ? json_count(cJSON_GetArrayItem(sort, 1), ~std::uint64_t{0} >> 12) : std::nullopt;
        if (fields_.back() == r_.date_field && off && len) date_span_ = Span{*off, *len};
      }
    }
    if (fields_.empty()) out_.notes.push_back("segmeta.json unreadable");
  }
  if (fields_.empty()) {
    fields_ = r_.schema_fields;
    if (!r_.segmeta) out_.notes.push_back("segmeta.json lost: fields taken from the schema");
  }
  if (r_.doc_count) {
    if (doc_count_ && *doc_count_ != *r_.doc_count) out_.notes.push_back("document counts disagree");
    doc_count_ = r_.doc_count;
  }
  if (r_.cfmeta) {
    JsonPtr root(cJSON_ParseWithLength(r_.cfmeta->data(), r_.cfmeta->size()));
    const cJSON* files = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "files") : nullptr;
    for (const cJSON* f = cJSON_IsObject(files) ? files->child : nullptr; f != nullptr; f = f->next) {
      const auto off = json_count(cJSON_GetObjectItemCaseSensitive(f, "offset"), cf_.size());
      const auto len = off ? json_count(cJSON_GetObjectItemCaseSensitive(f, "length"), cf_.size() - *off)
                           : std::nullopt;
      if (len && f->string) spans_[f->string] = Span{*off, *len};
    }
  }
}

// A block is a codec byte (0 stored as is, 1 zstd), the raw and stored sizes as varints, then the
// stored bytes. Positions are relative to docs.dat and shifted by docs_at_ into cf_. Example: a
// block at 100 with a 5-byte header and 500 stored bytes gives stored_at 105 and end 605. Only the
// header bytes are checked against holes here.
bool Salvager::block_header(std::uint64_t at, std::uint64_t limit, std::uint8_t* codec, std::uint64_t* raw,
                            std::uint64_t* stored_at, std::uint64_t* end) const {
  const std::uint64_t base = docs_at_;
  std::uint64_t p = base + at;
  const std::uint64_t stop = base + limit;
  if (p >= stop) return false;
  *codec = static_cast<std::uint8_t>(cf_[static_cast<std::size_t>(p++)]);
  std::uint64_t stored = 0;
  if (*codec > 1 || !read_varint(cf_, stop, &p, raw) || !read_varint(cf_, stop, &p, &stored)) return false;
  // Sizes of zero, a raw size over kMaxDocBlockBytes, or a stored size reaching past `limit` mark
  // the header as garbage, which is what lets resync reject false starts.
  if (*raw == 0 || *raw > seg::kMaxDocBlockBytes || stored == 0 || stored > stop - p) return false;
  if (*codec == 0 && stored != *raw) return false;
  if (hole_in(base + at, p)) return false;
  *stored_at = p - base;
  *end = p + stored - base;
  return true;
}

// Rejects a block whose stored bytes touch a hole, whose zstd frame does not declare and
// decompress to exactly the raw size, or whose records do not parse to the last byte. After that
// records_ refers to cf_ for codec 0 or to scratch_.
bool Salvager::decode_block(std::uint64_t at, std::uint64_t limit, std::uint32_t* docs) {
  std::uint8_t codec = 0;
  std::uint64_t raw = 0, stored_at = 0, end = 0;
  if (!block_header(at, limit, &codec, &raw, &stored_at, &end)) return false;
  if (hole_in(docs_at_ + at, docs_at_ + end)) return false;
  const std::string_view stored = cf_.substr(static_cast<std::size_t>(docs_at_ + stored_at),
                                             static_cast<std::size_t>(end - stored_at));
  if (codec == 0) {
    records_ = stored;
  } else {
    if (ZSTD_getFrameContentSize(stored.data(), stored.size()) != raw) return false;
    scratch_.resize(static_cast<std::size_t>(raw));
    const std::size_t n = ZSTD_decompress(scratch_.data(), scratch_.size(), stored.data(), stored.size());
    if (ZSTD_isError(n) || n != raw) return false;
    records_ = scratch_;
  }
  // Whole records to the last byte, field numbers in the list, known kinds.
  std::uint64_t p = 0, count = 0;
  const std::uint64_t size = records_.size();
  while (p < size) {
    std::uint64_t n = 0;
    // A record is a field count, then for each field its number, a kind byte of 0 or 1 and a
    // length-prefixed value; counts or numbers beyond the field list mean the bytes are not
    // records.
    if (!read_varint(records_, size, &p, &n) || n > fields_.size()) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint64_t num = 0, len = 0;
      if (!read_varint(records_, size, &p, &num) || num >= fields_.size() || p >= size) return false;
      if (static_cast<std::uint8_t>(records_[static_cast<std::size_t>(p++)]) > 1) return false;
      if (!read_varint(records_, size, &p, &len) || len > size - p) return false;
      p += len;
    }
    ++count;
  }
  // An empty block, or one with more records than a 32-bit count can hold, cannot be numbered.
  if (count == 0 || count > 0xffffffffu) return false;
  *docs = static_cast<std::uint32_t>(count);
  return true;
}

// Rebuilds each record as a Doc. Kind 1 is stored as a blob and other kinds as text, and text the
// Doc refuses with InvalidArgument drops the whole document. With a known `first`, the number
// grows for every record, skipped or not, so later records keep their places.
void Salvager::give(std::optional<std::uint32_t> first) {
  ByteReader in(records_);
  std::uint32_t number = first.value_or(0);
  while (!in.done()) {
    Doc doc;
    const std::uint64_t n = in.varint();
    bool text_ok = true;
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t num = in.varint();
      const std::uint8_t kind = in.u8();
      const std::string_view value = in.bytes();
      if (kind == 1) {
        doc.Store_Blob(fields_[num], std::string(value));
      } else {
        try {
          doc.Store(fields_[num], std::string(value));
        } catch (const InvalidArgument&) {
          text_ok = false;
        }
      }
    }
    const std::optional<std::uint32_t> at = first ? std::optional<std::uint32_t>(number++) : std::nullopt;
    if (at && doc_count_ && *at >= *doc_count_) continue;  // past the count: counted as lost
    if (at && r_.deletions && *at < r_.deletions->Doc_Count() && r_.deletions->Get(*at)) continue;  // stays deleted
    if (!text_ok) continue;
    // given_ is sized to doc_count_, and the check on the count above keeps *at below it.
    if (at && !given_.empty()) given_[*at] = true;
    // A single unnumbered document stops count_lost from telling lost documents from deleted ones
    // and from reading their dates.
    if (!at) unnumbered_ = true;
    each_(std::move(doc));
    ++out_.recovered;
  }
}

bool Salvager::read_table(std::uint64_t at, std::uint64_t length, std::uint64_t docs_end) {
  if (at + 4 > cf_.size()) return false;
  const std::uint32_t blocks = fixed32_at(cf_, at);
  const std::uint64_t body = 4 + 12 * std::uint64_t{blocks};
  if (length != 0 && length != body + 8) return false;
  if (body + 8 > cf_.size() - at || hole_in(at, at + body + 8)) return false;
  // The first entry is document 0 at offset 0: a cheap test before the checksum.
  if (blocks > 0 && (fixed32_at(cf_, at + 4) != 0 || fixed64_at(cf_, at + 8) != 0)) return false;
  if (footer_of(checksum(cf_.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(body)))) !=
      cf_.substr(static_cast<std::size_t>(at + body), 8))
    return false;
  const std::string_view entries = cf_.substr(static_cast<std::size_t>(at + 4), static_cast<std::size_t>(body - 4));
  for (std::uint32_t b = 0; b < blocks; ++b) {
    const std::uint32_t first = fixed32_at(entries, 12 * std::uint64_t{b});
    const std::uint64_t offset = fixed64_at(entries, 12 * std::uint64_t{b} + 4);
    if (offset >= docs_end || (doc_count_ && first >= *doc_count_)) return false;
    if (b > 0 && (first <= fixed32_at(entries, 12 * std::uint64_t{b - 1}) ||
                  offset <= fixed64_at(entries, 12 * std::uint64_t{b - 1} + 4)))
      return false;
  }
  table_ = entries;
  table_blocks_ = blocks;
  return true;
}

// A block is given only if its header ends exactly where the next entry (or docs.dat) begins and
// it decodes; its documents are numbered from the entry's first document. Blocks that fail are
// only counted, never searched for records.
void Salvager::walk_table(std::uint64_t docs_end) {
  std::uint32_t lost_blocks = 0;
  for (std::uint32_t b = 0; b < table_blocks_; ++b) {
    const std::uint32_t first = fixed32_at(table_, 12 * std::uint64_t{b});
    const std::uint64_t start = fixed64_at(table_, 12 * std::uint64_t{b} + 4);
    const std::uint64_t end = b + 1 < table_blocks_ ? fixed64_at(table_, 12 * std::uint64_t{b + 1} + 4) : docs_end;
    std::uint32_t docs = 0;
    std::uint64_t h_end = 0;
    std::uint8_t codec = 0;
    std::uint64_t raw = 0, stored_at = 0;
    if (!block_header(start, end, &codec, &raw, &stored_at, &h_end) || h_end != end || !decode_block(start, end, &docs)) {
      ++lost_blocks;
      continue;
    }
    give(first);
  }
  if (lost_blocks > 0)
    out_.notes.push_back(std::to_string(lost_blocks) + " of " + std::to_string(table_blocks_) +
                         " blocks of stored messages lost");
}

// Scans byte by byte over at most kMaxDocBlockBytes+32 bytes and jumps over holes. A candidate
// needs a valid header, the frame's four magic bytes for codec 1, and a clean decode. It is
// accepted only when it ends exactly at docs.dat's known end, or when it is followed by a header
// whose block decodes or runs into a hole.
std::optional<std::uint64_t> Salvager::resync(std::uint64_t from, std::uint64_t limit) {
  const std::uint64_t stop = std::min(limit, from + seg::kMaxDocBlockBytes + 32);
  for (std::uint64_t q = from; q < stop; ++q) {
    if (const auto* h = hole_in(docs_at_ + q, docs_at_ + q + 1)) {
      // The loop's ++q then lands on the hole's end.
      q = h->second - docs_at_ - 1;
      continue;
    }
    const std::uint8_t c = static_cast<std::uint8_t>(cf_[static_cast<std::size_t>(docs_at_ + q)]);
    if (c > 1) continue;
    std::uint8_t codec = 0;
    std::uint64_t raw = 0, stored_at = 0, end = 0;
    if (!block_header(q, limit, &codec, &raw, &stored_at, &end)) continue;
    if (codec == 1) {
      // A zstd frame starts with its magic number.
      static constexpr char kMagic[4] = {'\x28', '\xb5', '\x2f', '\xfd'};
      if (end - stored_at < 4 || cf_.substr(static_cast<std::size_t>(docs_at_ + stored_at), 4) != std::string_view(kMagic, 4))
        continue;
    }
    std::uint32_t docs = 0;
    if (!decode_block(q, limit, &docs)) continue;
    // Followed by the end of docs.dat, a table, or another block.
    if (docs_end_ && end == *docs_end_) return q;
    std::uint8_t c2 = 0;
    std::uint64_t r2 = 0, s2 = 0, e2 = 0;
    if (block_header(end, limit, &c2, &r2, &s2, &e2)) {
      std::uint32_t d2 = 0;
      if (hole_in(docs_at_ + end, docs_at_ + e2) || decode_block(end, limit, &d2)) return q;
    }
  }
  return std::nullopt;
}

// Follows blocks from docs.dat's start using each header's stored size, and marks a gap wherever a
// header or block fails. Only the blocks that decode are kept, each with a flag telling whether a
// gap came before it; they are numbered and given after the walk.
void Salvager::walk_blocks() {
  const std::uint64_t limit = docs_end_ ? *docs_end_ : cf_.size() - docs_at_;
  std::vector<FoundBlock> found;
  std::vector<bool> gap_before;
  bool gap = false, reached_end = false;
  std::uint64_t pos = 0;
  while (pos < limit) {
    // Without cfmeta.json, docs.dat ends where its footer is followed by a
    // docs.idx that checks.
    if (!docs_end_ && read_table(docs_at_ + pos + 8, 0, pos)) {
      docs_end_ = pos;
      walk_table(pos);
      return;
    }
    std::uint8_t codec = 0;
    std::uint64_t raw = 0, stored_at = 0, end = 0;
    if (!block_header(pos, limit, &codec, &raw, &stored_at, &end)) {
      gap = true;
      const auto* h = hole_in(docs_at_ + pos, docs_at_ + limit);
      if (h == nullptr) break;  // nothing readable further: a cut file or the end
      // Restarts the search at the end of the first hole ahead; bytes before it that failed to
      // parse are not tried again.
      const std::optional<std::uint64_t> next = resync(std::max(pos + 1, h->second - docs_at_), limit);
      if (!next) break;
      pos = *next;
      continue;
    }
    std::uint32_t docs = 0;
    if (hole_in(docs_at_ + pos, docs_at_ + end) || !decode_block(pos, limit, &docs)) {
      gap = true;
      pos = end;  // its length is known: the next block starts there
      continue;
    }
    found.push_back(FoundBlock{pos, end, docs, std::nullopt});
    gap_before.push_back(gap);
    gap = false;
    pos = end;
    if (docs_end_ && pos == *docs_end_) reached_end = true;
  }
  if (!reached_end) gap = true;
  // Numbers: from 0 up to the first gap, back from the count after the last.
  std::uint64_t next = 0;
  std::size_t i = 0;
  // Blocks before the first gap are numbered in order from 0.
  for (; i < found.size() && !gap_before[i]; ++i) {
    found[i].first = static_cast<std::uint32_t>(next);
    next += found[i].docs;
  }
  // When docs.dat ended where expected with nothing missing after the last block, the trailing
  // blocks are numbered backward from the document count, stopping at the first block with a gap
  // before it. Example: a count of 100 with trailing blocks of 30 and 20 documents gives them
  // first numbers 50 and 80.
  if (doc_count_ && !gap) {
    std::uint64_t back = *doc_count_;
    for (std::size_t j = found.size(); j > i; --j) {
      if (back < found[j - 1].docs) break;
      back -= found[j - 1].docs;
      found[j - 1].first = static_cast<std::uint32_t>(back);
      if (gap_before[j - 1]) break;
    }
  }
  if (doc_count_ && next > *doc_count_)
    for (auto& f : found) f.first.reset();  // counts that do not add up: numbers unknown
  // The gaps before blocks, plus one trailing gap when the walk did not reach docs.dat's end.
  std::size_t gaps = 0;
  for (std::size_t j = 0; j < found.size(); ++j) gaps += gap_before[j];
  gaps += gap;
  if (gaps > 0 || found.empty()) out_.notes.push_back("stored messages read around " + std::to_string(gaps) + " gaps");
  // Each block is decoded again because records_ holds only the last decode.
  for (const FoundBlock& f : found) {
    std::uint32_t docs = 0;
    if (decode_block(f.offset, limit, &docs)) give(f.first);
  }
}

// The deleted count comes from the bitmap's count, from deleted_count when the bitmap is lost, or
// is 0 when there were no deletions. If documents were deleted but which ones is unknown (bitmap
// lost or documents unnumbered), recovered documents cannot be told from deleted ones and lost
// stays unset. Example: 100 documents, 10 deleted and 85 recovered give 5 lost.
void Salvager::count_lost() {
  const bool had_deletions =
      r_.deletions_lost || (r_.deletions && r_.deletions->Count() > 0) || r_.deleted_count.value_or(0) > 0;
  const std::optional<std::uint32_t> deleted =
      r_.deletions ? std::optional<std::uint32_t>(r_.deletions->Count()) : r_.deletions_lost ? r_.deleted_count
                                                                                            : std::optional<std::uint32_t>(0);
  out_.deletions_unknown = had_deletions && (r_.deletions_lost || unnumbered_) && out_.recovered > 0;
  if (!doc_count_) return;
  // Recovering every document means none is lost, whatever the deletions.
  if (out_.recovered == *doc_count_) {
    out_.lost = 0;
    return;
  }
  if (out_.deletions_unknown || !deleted || *deleted > *doc_count_) return;
  const std::uint32_t live = *doc_count_ - *deleted;
  out_.lost = live >= out_.recovered ? live - out_.recovered : 0;
  // Dates need numbered documents: given_ marks those recovered or deleted, so the unmarked ones
  // are the lost ones.
  if (*out_.lost == 0 || unnumbered_ || given_.empty() || !date_span_) return;
  // Dates of the lost documents, from the date column where it reads whole.
  const auto sort = spans_.find(seg::kSort);
  if (sort == spans_.end() || sort->second.length < 8 ||
      hole_in(sort->second.offset, sort->second.offset + sort->second.length))
    return;
  const std::string_view component =
      cf_.substr(static_cast<std::size_t>(sort->second.offset), static_cast<std::size_t>(sort->second.length));
  const std::string what = r_.name + "/sort.dat";
  try {
    const std::string_view body = unseal(component, what);
    if (date_span_->offset > body.size() || date_span_->length > body.size() - date_span_->offset) return;
    const seg::SortColumnReader column(
        body.substr(static_cast<std::size_t>(date_span_->offset), static_cast<std::size_t>(date_span_->length)),
        *doc_count_, &what);
    // Documents with no date value (kNoOrd) are skipped, and the bounds compare as bytes.
    for (std::uint32_t d = 0; d < *doc_count_; ++d) {
      if (given_[d]) continue;
      const std::uint32_t ord = column.Ord(d);
      if (ord == seg::kNoOrd) continue;
      const std::string_view v = column.Value(ord);
      if (!out_.lost_first || v < *out_.lost_first) out_.lost_first = std::string(v);
      if (!out_.lost_last || v > *out_.lost_last) out_.lost_last = std::string(v);
    }
  } catch (const Error&) {
    // An error while reading the column leaves no date range rather than a partial one.
    out_.lost_first.reset();
    out_.lost_last.reset();
  }
}

// cf_ stays empty without cf.dat. docs.dat's span from cfmeta.json, minus its 8-byte footer, gives
// the body's end. docs.idx is used only when that end is known and the table checks; otherwise the
// blocks are walked.
SegmentSalvage Salvager::Run() {
  if (r_.cf) cf_ = *r_.cf;
  read_metadata();
  // given_ is sized only when the count is known; an empty given_ turns off numbered bookkeeping
  // and the date range.
  if (doc_count_) given_.assign(*doc_count_, false);
  if (r_.deletions && doc_count_)  // deleted documents are never lost
    for (std::uint32_t d = 0; d < *doc_count_ && d < r_.deletions->Doc_Count(); ++d)
      if (r_.deletions->Get(d)) given_[d] = true;
  if (!r_.cf) {
    out_.notes.push_back("cf.dat lost");
  } else {
    if (fields_.empty()) {
      out_.notes.push_back("no field list");
    } else {
      const auto docs = spans_.find(seg::kDocs);
      const auto index = spans_.find(seg::kDocsIndex);
      if (docs != spans_.end() && docs->second.length >= 8) {
        docs_at_ = docs->second.offset;
        docs_end_ = docs->second.length - 8;
      }
      if (docs_end_ && index != spans_.end() && read_table(index->second.offset, index->second.length, *docs_end_))
        walk_table(*docs_end_);
      else
        walk_blocks();
    }
  }
  count_lost();
  return std::move(out_);
}

}  // namespace

// Runs one Salvager. Each recovered document goes to `each` as soon as it is found, before the
// summary is returned.
SegmentSalvage Salvage_Segment(const SegmentRemains& remains, const std::function<void(Doc&&)>& each) {
  return Salvager(remains, each).Run();
}

}  // namespace engine
