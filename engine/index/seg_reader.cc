/*
 * Opens a segment folder as a SegReader. It returns a reader already cached on the compound view
 * or in the process-wide record if there is one; otherwise it parses segmeta.json, unseals every
 * component as pieces, and builds per-field lexicon, norms and sort readers from the spans segmeta
 * gives, then the optional word lists and the stored-document reader. The accessors index
 * per-field vectors by the segment's own field numbers and return null when a number is out of
 * range. Fetch_Doc decodes stored records through a small ring of cached blocks.
 */
#include "engine/util/json.h"
#include "engine/index/seg_reader.h"

#include <cjson/cJSON.h>


#include "engine/index/open_segments.h"
#include "engine/store/compound_file_reader.h"
#include "engine/util/checksum.h"
#include "engine/util/error.h"
#include "engine/util/verified_files.h"

namespace engine {
namespace {


// The [offset, length] span named `key` of a field in segmeta, checked
// against the component it points into.
bool span_of(const cJSON* field, const char* key, const PieceList& component, const std::string& what,
             std::uint64_t* offset, std::uint64_t* length) {
  // An absent key means the field has no such part (false); a present but malformed span throws.
  // The offset is capped at the component size and the length at the bytes left, so offset +
  // length never passes the size: for a 100-byte component, [90, 20] fails because the length
  // limit is 10.
  const cJSON* span = cJSON_GetObjectItemCaseSensitive(field, key);
  if (!span) return false;
  const std::optional<std::uint64_t> off = json_count(cJSON_GetArrayItem(span, 0), component.Size());
  const std::optional<std::uint64_t> len =
      off ? json_count(cJSON_GetArrayItem(span, 1), component.Size() - *off) : std::nullopt;
  if (!len) throw CorruptionError("bad component span in " + what);
  *offset = *off;
  *length = *len;
  return true;
}

// Bytes [offset, offset + length) of a component as one view, in place
// when they lie in one piece of it (as the writer lays out every field's
// part), else from a copy; what holds them is kept in `kept`.
std::string_view kept_view(const PieceList& component, std::uint64_t offset, std::uint64_t length,
                           std::vector<Piece>& kept) {
  // The returned view points into the Piece appended to `kept`, so it stays usable only while the
  // reader holds that vector.
  kept.push_back(component.Contiguous(offset, length));
  return kept.back().data;
}

}  // namespace

// ---------------------------------------------------------------- SegReader

std::shared_ptr<const SegReader> SegReader::Open(Folder& index, const std::string& name) {
  FolderPtr folder = index.Local_Find_Folder(name);
  if (!folder) throw NotFound("segment " + name + " missing in " + index.Get_Path());
  // A plain folder is wrapped in a CompoundFileReader, so the static_cast below holds for both
  // kinds.
  if (!folder->Is_Compound()) folder = CompoundFileReader::Open(folder);
  auto* view = static_cast<CompoundFileReader*>(folder.get());
  // First cache: a reader already built over this very view.
  if (view->Reader_Cache()) return std::static_pointer_cast<const SegReader>(view->Reader_Cache());

  std::shared_ptr<SegReader> r(new SegReader());
  r->name_ = name;
  r->what_ = index.Get_Path() + "/" + name;
  FileBytes meta = folder->Local_Open_In(seg::kMeta);
  // A reader of the very same files on disk opened before in this process.
  const SegmentKey key{r->what_, view->Data_Identity(), view->Meta_Checksum(), checksum(meta.data)};
  // Files without a known identity (not on disk) skip the process-wide record entirely.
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
  // Segments written before layouts were numbered have none.
  if (const cJSON* format = cJSON_GetObjectItemCaseSensitive(root.get(), "format")) {
    // The layout must lie between kPlainLayout and kBlocksLayout. Values above are capped out by
    // json_count and values below are refused here. Without the key, layout_ keeps its default.
    const std::optional<std::uint64_t> layout = json_count(format, seg::kBlocksLayout);
    if (!layout || *layout < seg::kPlainLayout)
      throw CorruptionError("unknown segment layout in " + r->what_);
    r->layout_ = static_cast<int>(*layout);
  }
  // Garbage byte counts exist only from the runs layout on. Each is capped at 2^52 - 1 (all ones
  // shifted right by 12).
  if (r->layout_ >= seg::kRunsLayout) {
    const std::optional<std::uint64_t> post_garbage =
        json_count(cJSON_GetObjectItemCaseSensitive(root.get(), "postings_garbage"), ~std::uint64_t{0} >> 12);
    const std::optional<std::uint64_t> pos_garbage =
        json_count(cJSON_GetObjectItemCaseSensitive(root.get(), "positions_garbage"), ~std::uint64_t{0} >> 12);
    if (!post_garbage || !pos_garbage) throw CorruptionError("malformed segmeta.json in " + r->what_);
    r->postings_garbage_ = *post_garbage;
    r->positions_garbage_ = *pos_garbage;
  }

  // Every component is read as pieces: a RAM segment's are its parts as the
  // writer made them, one per field and a footer.
  auto pieces = [&](const char* file, std::vector<HashMark>* marks) {
    // Each component's identity is collected in `parts` for remember_open_segment. Its hash marks
    // are handed back only to the callers that ask for them.
    FilePieces bytes = folder->Local_Open_Pieces(file);
    // Verified once per process for a file on disk (see verified_files.h).
    // A component is no file of its own on disk: its damage is reported
    // with the file that packs it, which is the one a user can find.
    PieceList body = unseal_pieces(bytes, "component " + std::string(file) + " of " + r->what_ + " (packed in " +
                                              r->what_ + "/" + CompoundFileReader::Data_Name() + ")");
    parts.push_back(bytes.identity);
    if (marks) *marks = std::move(bytes.marks);
    return body;
  };
  // Every component is opened before the field loop, since each field's spans are checked against
  // these sizes.
  r->lexicon_ = pieces(seg::kLexicon, nullptr);
  r->files_.postings = pieces(seg::kPostings, &r->postings_marks_);
  r->files_.positions = pieces(seg::kPositions, &r->positions_marks_);
  r->norms_ = pieces(seg::kNorms, nullptr);
  r->sort_ = pieces(seg::kSort, nullptr);
  std::vector<HashMark> docs_marks;
  PieceList docs_body = pieces(seg::kDocs, &docs_marks);
  const PieceList docs_index = pieces(seg::kDocsIndex, nullptr);

  for (const cJSON* f = fields->child; f != nullptr; f = f->next) {
    const cJSON* fname = cJSON_GetObjectItemCaseSensitive(f, "name");
    if (!cJSON_IsString(fname)) throw CorruptionError("malformed segmeta.json in " + r->what_);
    // Field numbers follow segmeta's order. If a name repeats, fields_ holds it twice but
    // field_nums_ keeps the later number.
    const int num = static_cast<int>(r->fields_.size());
    r->fields_.push_back(fname->valuestring);
    r->field_nums_[fname->valuestring] = num;
    std::uint64_t off = 0, len = 0;
    // Each field gets a slot, null when it has no lexicon span. Layouts from kBlocksLayout on tell
    // the reader that the lexicon has counted blocks.
    r->lexicons_.push_back(span_of(f, "lexicon", r->lexicon_, r->what_, &off, &len)
                               ? std::make_unique<seg::LexiconReader>(kept_view(r->lexicon_, off, len, r->kept_),
                                                                     &r->what_, r->layout_ >= seg::kBlocksLayout)
                               : nullptr);
    if (span_of(f, "norms", r->norms_, r->what_, &off, &len)) {
      Piece norms = r->norms_.Contiguous(off, len);
      // The norms span is opened once against the document count, and only its Piece is kept;
      // Norms later hands out the raw bytes.
      seg::NormsReader::Open(norms.data, r->doc_count_, r->what_);
      r->norms_by_field_.emplace_back(std::move(norms));
    } else {
      // An empty entry keeps norms_by_field_ aligned with fields_.
      r->norms_by_field_.emplace_back();
    }
    r->sorts_.push_back(span_of(f, "sort", r->sort_, r->what_, &off, &len)
                            ? std::make_unique<seg::SortColumnReader>(r->sort_.Sub(off, len), r->doc_count_, &r->what_)
                            : nullptr);
  }
  // Word lists: optional, as segments written before them have none.
  r->words_by_field_.resize(r->fields_.size());
  // words_by_field_ was sized to the field count above, so Words returns null instead of going out
  // of range when this component is absent.
  if (folder->Local_Exists(seg::kWords)) {
    const PieceList words = pieces(seg::kWords, nullptr);
    r->words_ = kept_view(words, 0, words.Size(), r->kept_);
    r->has_words_ = true;
    for (const auto& [field, section] : seg::decode_words_component(r->words_, r->fields_.size(), &r->what_)) {
      const seg::LexiconReader* lex = r->lexicons_[field].get();
      // Word lists refer to lexicon ordinals, so the lexicon's ordinals must be consistent. A
      // field without a lexicon gets a term count of zero.
      if (lex && !lex->Ordinals_Consistent()) throw CorruptionError("bad lexicon blocks in " + r->what_);
      r->words_by_field_[field] = std::make_unique<seg::WordListReader>(section, lex ? lex->Size() : 0, &r->what_);
    }
  }
  r->docs_ = seg::DocStoreReader(std::move(docs_body), std::move(docs_marks), docs_index, r->doc_count_, &r->what_);
  // Cached on the view, so reopening the same view returns this reader at once.
  view->Reader_Cache() = r;
  if (key.data.known) remember_open_segment(key, parts, r);
  return r;
}

int SegReader::Field_Num(const std::string& field) const {
  auto it = field_nums_.find(field);
  // Unknown names give -1, which every per-field accessor below answers with null.
  return it == field_nums_.end() ? -1 : it->second;
}

const seg::LexiconReader* SegReader::Lexicon(int field) const {
  if (field < 0 || static_cast<std::size_t>(field) >= lexicons_.size()) return nullptr;
  return lexicons_[static_cast<std::size_t>(field)].get();
}

std::string_view SegReader::Postings_Bytes(const seg::TermInfo& info) const {
  std::string_view out;
  // A span that the component cannot supply means the term info is damaged.
  if (!files_.postings.View(info.post_off, info.post_len, &out)) throw CorruptionError("bad postings span in " + what_);
  return out;
}

std::string_view SegReader::Positions_Bytes(const seg::TermInfo& info) const {
  std::string_view out;
  if (!files_.positions.View(info.pos_off, info.pos_len, &out))
    throw CorruptionError("bad positions span in " + what_);
  return out;
}

seg::PostingsReader SegReader::Postings(const seg::TermInfo& info, bool with_positions) const {
  // A term cannot occur in more documents than the segment holds.
  if (info.doc_freq > doc_count_) throw CorruptionError("bad document frequency in " + what_);
  // One run holds every posting, counted by doc_freq. With more runs, the first is read with
  // first_freq and the remaining run_count - 1 are added from `more`.
  if (info.run_count == 1)
    return seg::PostingsReader(Postings_Bytes(info), with_positions ? Positions_Bytes(info) : std::string_view(),
                          info.doc_freq, doc_count_, &what_);
  // Layouts older than kRunsLayout never hold runs, so run_count above 1 there means damage.
  if (layout_ < seg::kRunsLayout) throw CorruptionError("postings runs in a segment without them: " + what_);
  seg::PostingsReader cursor(Postings_Bytes(info), with_positions ? Positions_Bytes(info) : std::string_view(),
                        info.first_freq, doc_count_, &what_);
  cursor.Add_Runs(&files_, info.more, info.run_count - 1, with_positions);
  return cursor;
}

const seg::WordListReader* SegReader::Words(int field) const {
  if (field < 0 || static_cast<std::size_t>(field) >= words_by_field_.size()) return nullptr;
  return words_by_field_[static_cast<std::size_t>(field)].get();
}

const std::uint8_t* SegReader::Norms(int field) const {
  if (field < 0 || static_cast<std::size_t>(field) >= norms_by_field_.size()) return nullptr;
  const std::optional<Piece>& norms = norms_by_field_[static_cast<std::size_t>(field)];
  return norms ? reinterpret_cast<const std::uint8_t*>(norms->data.data()) : nullptr;
}

const Piece* SegReader::Norms_Piece(int field) const {
  if (field < 0 || static_cast<std::size_t>(field) >= norms_by_field_.size()) return nullptr;
  const std::optional<Piece>& norms = norms_by_field_[static_cast<std::size_t>(field)];
  // The pointer refers into norms_by_field_, which Open alone fills, so it stays valid while the
  // reader lives.
  return norms ? &*norms : nullptr;
}

const seg::SortColumnReader* SegReader::Sort(int field) const {
  if (field < 0 || static_cast<std::size_t>(field) >= sorts_.size()) return nullptr;
  return sorts_[static_cast<std::size_t>(field)].get();
}

Doc SegReader::Fetch_Doc(std::uint32_t doc) const {
  // An out-of-range number is the caller's error (InvalidArgument), not damage to the segment.
  if (doc >= doc_count_) throw InvalidArgument("no document " + std::to_string(doc) + " in " + what_);
  const std::uint32_t lo = docs_.Block_Of(doc);
  std::shared_ptr<const std::string> block;
  // A linear scan of the few cached blocks.
  for (const CachedBlock& c : cache_)
    if (c.block == lo) block = c.records;
  if (!block) {
    std::string scratch;
    std::string_view raw = docs_.Block_Records(lo, scratch);
    // If scratch stayed empty, raw points into other bytes and is copied; otherwise scratch is
    // moved in. Shared ownership keeps a block alive for this call even if it is evicted.
    auto copy = scratch.empty() ? std::make_shared<std::string>(raw) : std::make_shared<std::string>(std::move(scratch));
    block = copy;
    cache_[cache_next_] = CachedBlock{lo, block};
    // Slots are replaced round-robin, in insertion order rather than by recent use.
    cache_next_ = (cache_next_ + 1) % kCachedBlocks;
  }
  seg::RecordReader records(*block, &what_);
  // Records before the wanted one in its block are skipped, so the cost grows with the document's
  // place in the block.
  for (std::uint32_t d = docs_.Block_First(lo); d < doc; ++d) records.Skip_Record();
  Doc out;
  const std::uint64_t n = records.Begin_Record();
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint64_t num;
    std::uint8_t kind;
    std::string_view value;
    records.Next_Field(&num, &kind, &value);
    // Field numbers beyond this segment's fields, or kinds other than 0 and 1, are damage. Kind 1
    // is stored as a blob and kind 0 through Store_Trusted.
    if (num >= fields_.size() || kind > 1) records.Fail();
    if (kind == 1) out.Store_Blob(fields_[num], std::string(value));
    else out.Store_Trusted(fields_[num], std::string(value));
  }
  return out;
}

}  // namespace engine
