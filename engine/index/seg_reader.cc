#include "engine/util/json.h"
#include "engine/index/seg_reader.h"

#include <cjson/cJSON.h>
#include <zstd.h>

#include <bit>

#include "engine/index/open_segments.h"
#include "engine/store/compound_file_reader.h"
#include "engine/util/checksum.h"
#include "engine/util/error.h"
#include "engine/util/verified_files.h"

namespace engine {
namespace {


std::uint32_t read_fixed32(const char* p) {
  const auto* u = reinterpret_cast<const std::uint8_t*>(p);
  return static_cast<std::uint32_t>(u[0]) | static_cast<std::uint32_t>(u[1]) << 8 |
         static_cast<std::uint32_t>(u[2]) << 16 | static_cast<std::uint32_t>(u[3]) << 24;
}

// The [offset, length] span named `key` of a field in segmeta, checked
// against the component it points into.
bool span_of(const cJSON* field, const char* key, std::string_view component, const std::string& what,
             std::string_view* out) {
  const cJSON* span = cJSON_GetObjectItemCaseSensitive(field, key);
  if (!span) return false;
  const std::optional<std::uint64_t> off = json_count(cJSON_GetArrayItem(span, 0), component.size());
  const std::optional<std::uint64_t> len =
      off ? json_count(cJSON_GetArrayItem(span, 1), component.size() - *off) : std::nullopt;
  if (!len) throw CorruptionError("bad component span in " + what);
  *out = component.substr(static_cast<std::size_t>(*off), static_cast<std::size_t>(*len));
  return true;
}

}  // namespace

// ---------------------------------------------------------------- PostingsCursor

void PostingsCursor::damaged() const { post_.fail(); }

// ---------------------------------------------------------------- SortColumn

SortColumn::SortColumn(std::string_view bytes, std::uint32_t doc_count, const std::string* what) {
  ByteReader in(bytes, what);
  count_ = in.fixed32();
  offsets_ = in.raw((std::uint64_t{count_} + 1) * 4);
  const std::uint32_t total = fixed(offsets_, count_);
  values_ = in.raw(total);
  ords_ = in.raw(std::uint64_t{doc_count} * 4);
  for (std::uint32_t i = 0; i < count_; ++i)
    if (fixed(offsets_, i) > fixed(offsets_, i + 1)) in.fail();
  std::int64_t previous = -1;
  for (std::uint32_t d = 0; d < doc_count; ++d) {
    const std::uint32_t ord = fixed(ords_, d);
    if (ord != seg::kNoOrd && ord >= count_) in.fail();
    const std::int64_t rank = ord == seg::kNoOrd ? -1 : ord;
    if (ord == seg::kNoOrd) has_missing_ = true;
    if (rank < previous) ascending_ = false;
    previous = rank;
  }
}

std::uint32_t SortColumn::fixed(std::string_view region, std::size_t index) const {
  return read_fixed32(region.data() + 4 * index);
}

std::string_view SortColumn::Value(std::uint32_t ord) const {
  const std::uint32_t a = fixed(offsets_, ord), b = fixed(offsets_, ord + 1);
  return values_.substr(a, b - a);
}

std::uint32_t SortColumn::Ord(std::uint32_t doc) const { return fixed(ords_, doc); }

std::uint32_t SortColumn::Lower_Bound(std::string_view value) const {
  std::uint32_t lo = 0, hi = count_;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (Value(mid) < value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// ---------------------------------------------------------------- SegReader

std::shared_ptr<const SegReader> SegReader::Open(Folder& index, const std::string& name) {
  FolderPtr folder = index.Local_Find_Folder(name);
  if (!folder) throw NotFound("segment " + name + " missing in " + index.Get_Path());
  if (!folder->Is_Compound()) folder = CompoundFileReader::Open(folder);
  auto* view = static_cast<CompoundFileReader*>(folder.get());
  if (view->Reader_Cache()) return std::static_pointer_cast<const SegReader>(view->Reader_Cache());

  std::shared_ptr<SegReader> r(new SegReader());
  r->name_ = name;
  r->what_ = index.Get_Path() + "/" + name;
  FileBytes meta = folder->Local_Open_In(seg::kMeta);
  // A reader of the very same files on disk opened before in this process.
  const SegmentKey key{r->what_, view->Data_Identity(), view->Meta_Checksum(), checksum(meta.data)};
  if (key.data.known) {
    if (std::shared_ptr<const SegReader> open = find_open_segment(key)) {
      view->Reader_Cache() = open;
      return open;
    }
  }
  std::vector<FileIdentity> parts;
  r->holders_.push_back(meta);
  JsonPtr root(cJSON_ParseWithLength(meta.data.data(), meta.data.size()));
  const std::optional<std::uint64_t> doc_count =
      root ? json_count(cJSON_GetObjectItemCaseSensitive(root.get(), "doc_count"), 0xffffffffu) : std::nullopt;
  const cJSON* fields = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "fields") : nullptr;
  if (!doc_count || !cJSON_IsArray(fields)) throw CorruptionError("malformed segmeta.json in " + r->what_);
  r->doc_count_ = static_cast<std::uint32_t>(*doc_count);

  auto component = [&](const char* file) {
    FileBytes bytes = folder->Local_Open_In(file);
    // Verified once per process for a file on disk (see verified_files.h).
    std::string_view body = unseal_known(bytes.data, bytes.identity, r->what_ + "/" + file);
    parts.push_back(bytes.identity);
    r->holders_.push_back(std::move(bytes));
    return body;
  };
  r->lexicon_ = component(seg::kLexicon);
  r->postings_ = component(seg::kPostings);
  r->positions_ = component(seg::kPositions);
  r->norms_ = component(seg::kNorms);
  r->sort_ = component(seg::kSort);
  {
    FilePieces docs = folder->Local_Open_Pieces(seg::kDocs);
    r->docs_ = unseal_pieces(docs, r->what_ + "/" + seg::kDocs);
    parts.push_back(docs.identity);
    r->docs_marks_ = std::move(docs.marks);
  }
  r->docs_index_ = component(seg::kDocsIndex);

  for (const cJSON* f = fields->child; f != nullptr; f = f->next) {
    const cJSON* fname = cJSON_GetObjectItemCaseSensitive(f, "name");
    if (!cJSON_IsString(fname)) throw CorruptionError("malformed segmeta.json in " + r->what_);
    const int num = static_cast<int>(r->fields_.size());
    r->fields_.push_back(fname->valuestring);
    r->field_nums_[fname->valuestring] = num;
    std::string_view span;
    r->lexicons_.push_back(span_of(f, "lexicon", r->lexicon_, r->what_, &span)
                               ? std::make_unique<seg::FieldLexicon>(span, &r->what_)
                               : nullptr);
    if (span_of(f, "norms", r->norms_, r->what_, &span)) {
      if (span.size() != r->doc_count_) throw CorruptionError("bad norms in " + r->what_);
      r->norms_by_field_.push_back(reinterpret_cast<const std::uint8_t*>(span.data()));
    } else {
      r->norms_by_field_.push_back(nullptr);
    }
    r->sorts_.push_back(span_of(f, "sort", r->sort_, r->what_, &span)
                            ? std::make_unique<SortColumn>(span, r->doc_count_, &r->what_)
                            : nullptr);
  }
  // Word lists: optional, as segments written before them have none.
  r->words_by_field_.resize(r->fields_.size());
  if (folder->Local_Exists(seg::kWords)) {
    r->words_ = component(seg::kWords);
    r->has_words_ = true;
    for (const auto& [field, section] : seg::decode_words_component(r->words_, r->fields_.size(), &r->what_)) {
      const seg::FieldLexicon* lex = r->lexicons_[field].get();
      if (lex && !lex->Ordinals_Consistent()) throw CorruptionError("bad lexicon blocks in " + r->what_);
      r->words_by_field_[field] = std::make_unique<seg::FieldWords>(section, lex ? lex->Size() : 0, &r->what_);
    }
  }
  ByteReader idx(r->docs_index_, &r->what_);
  r->doc_blocks_ = idx.fixed32();
  if (idx.remaining() != std::uint64_t{r->doc_blocks_} * 12) idx.fail();
  for (std::uint32_t b = 0; b < r->doc_blocks_; ++b) {
    if (r->Doc_Block_First(b) >= r->doc_count_ || (b == 0 && r->Doc_Block_First(b) != 0) ||
        (b > 0 && r->Doc_Block_First(b) <= r->Doc_Block_First(b - 1)))
      idx.fail();
    r->Doc_Block_Bytes(b);  // bounds checked
  }
  view->Reader_Cache() = r;
  if (key.data.known) remember_open_segment(key, parts, r);
  return r;
}

int SegReader::Field_Num(const std::string& field) const {
  auto it = field_nums_.find(field);
  return it == field_nums_.end() ? -1 : it->second;
}

const seg::FieldLexicon* SegReader::Lexicon(int field) const {
  if (field < 0 || static_cast<std::size_t>(field) >= lexicons_.size()) return nullptr;
  return lexicons_[static_cast<std::size_t>(field)].get();
}

std::string_view SegReader::Postings_Bytes(const seg::TermInfo& info) const {
  if (info.post_len > postings_.size() || info.post_off > postings_.size() - info.post_len)
    throw CorruptionError("bad postings span in " + what_);
  return postings_.substr(info.post_off, info.post_len);
}

std::string_view SegReader::Positions_Bytes(const seg::TermInfo& info) const {
  if (info.pos_len > positions_.size() || info.pos_off > positions_.size() - info.pos_len)
    throw CorruptionError("bad positions span in " + what_);
  return positions_.substr(info.pos_off, info.pos_len);
}

PostingsCursor SegReader::Postings(const seg::TermInfo& info, bool with_positions) const {
  if (info.doc_freq > doc_count_) throw CorruptionError("bad document frequency in " + what_);
  return PostingsCursor(Postings_Bytes(info), with_positions ? Positions_Bytes(info) : std::string_view(),
                        info.doc_freq, doc_count_, &what_);
}

const seg::FieldWords* SegReader::Words(int field) const {
  if (field < 0 || static_cast<std::size_t>(field) >= words_by_field_.size()) return nullptr;
  return words_by_field_[static_cast<std::size_t>(field)].get();
}

const std::uint8_t* SegReader::Norms(int field) const {
  if (field < 0 || static_cast<std::size_t>(field) >= norms_by_field_.size()) return nullptr;
  return norms_by_field_[static_cast<std::size_t>(field)];
}

const SortColumn* SegReader::Sort(int field) const {
  if (field < 0 || static_cast<std::size_t>(field) >= sorts_.size()) return nullptr;
  return sorts_[static_cast<std::size_t>(field)].get();
}

std::uint32_t SegReader::Doc_Block_First(std::uint32_t block) const {
  return read_fixed32(docs_index_.data() + 4 + 12 * std::size_t{block});
}

std::uint64_t SegReader::Doc_Block_Offset(std::uint32_t block) const {
  ByteReader idx(docs_index_, &what_);
  idx.seek(4 + 12 * std::size_t{block} + 4);
  return idx.fixed64();
}

Piece SegReader::Doc_Block_Piece(std::uint32_t block) const {
  const std::uint64_t start = Doc_Block_Offset(block);
  const std::uint64_t end = block + 1 < doc_blocks_ ? Doc_Block_Offset(block + 1) : docs_.Size();
  ByteReader idx(docs_index_, &what_);
  if (start > end || end > docs_.Size()) idx.fail();
  if (start == end) return Piece{};
  const Piece& piece = docs_.At(docs_.Find(start));
  std::string_view data;
  if (!docs_.View(start, end - start, &data)) idx.fail();  // blocks never span pieces
  return Piece{piece.owner, data, piece.owner_bytes};
}

std::string_view SegReader::Doc_Block_Records(std::uint32_t b, std::string& scratch) const {
  ByteReader block(Doc_Block_Bytes(b), &what_);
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

Doc SegReader::Fetch_Doc(std::uint32_t doc) const {
  if (doc >= doc_count_) throw InvalidArgument("no document " + std::to_string(doc) + " in " + what_);
  // The block holding the document: last block whose first document <= doc.
  std::uint32_t lo = 0, hi = doc_blocks_;
  while (hi - lo > 1) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (Doc_Block_First(mid) <= doc) lo = mid;
    else hi = mid;
  }
  if (doc_blocks_ == 0) throw CorruptionError("no stored documents in " + what_);
  std::shared_ptr<const std::string> block;
  for (const CachedBlock& c : cache_)
    if (c.block == lo) block = c.records;
  if (!block) {
    std::string scratch;
    std::string_view raw = Doc_Block_Records(lo, scratch);
    auto copy = scratch.empty() ? std::make_shared<std::string>(raw) : std::make_shared<std::string>(std::move(scratch));
    block = copy;
    cache_[cache_next_] = CachedBlock{lo, block};
    cache_next_ = (cache_next_ + 1) % kCachedBlocks;
  }
  ByteReader records(*block, &what_);
  for (std::uint32_t d = Doc_Block_First(lo); d < doc; ++d) {
    const std::uint64_t n = records.varint();
    for (std::uint64_t i = 0; i < n; ++i) {
      records.varint();
      records.u8();
      records.bytes();
    }
  }
  Doc out;
  const std::uint64_t n = records.varint();
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t num = records.varint();
    const std::uint8_t kind = records.u8();
    std::string_view value = records.bytes();
    if (num >= fields_.size() || kind > 1) records.fail();
    if (kind == 1) out.Store_Blob(fields_[num], std::string(value));
    else out.Store_Trusted(fields_[num], std::string(value));
  }
  return out;
}

// ---------------------------------------------------------------- Deletions

bool Deletions::Set(std::uint32_t doc) {
  std::uint64_t& w = words_[doc >> 6];
  const std::uint64_t bit = std::uint64_t{1} << (doc & 63);
  if (w & bit) return false;
  w |= bit;
  ++deleted_;
  return true;
}

std::string Deletions::Serialize() const {
  ByteWriter out;
  out.put_fixed32(count_);
  for (std::uint64_t w : words_) out.put_fixed64(w);
  std::string bytes = out.take();
  seal(bytes);
  return bytes;
}

Deletions Deletions::Load(std::string_view file, const std::string& what) {
  ByteReader in(unseal(file, what), &what);
  const std::uint32_t count = in.fixed32();
  // Every word the count calls for must be in the file before room is made
  // for them: a damaged count must not allocate gigabytes.
  if (in.remaining() != (std::uint64_t{count} + 63) / 64 * 8) in.fail();
  Deletions d(count);
  for (std::uint64_t& w : d.words_) {
    w = in.fixed64();
    d.deleted_ += static_cast<std::uint32_t>(std::popcount(w));
  }
  if (d.count_ % 64 && !d.words_.empty() && (d.words_.back() >> (d.count_ % 64)) != 0) in.fail();
  return d;
}

}  // namespace engine
