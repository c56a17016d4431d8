/*
 * Gathers one segment's components and turns them into SegmentFiles, then stores them on disk.
 * Each Add_* call appends a field's part to a shared component and records that part's offset and
 * length, so the order of the calls sets the layout. Postings and positions come either from a
 * writer as plain buffers or as prebuilt pieces with a layout and garbage counts. Finish seals the
 * components with checksum footers, encodes the word lists, and writes a JSON meta with the
 * format, name, document count and per-field spans. store_segment writes the packed components and
 * the meta into the segment's folder and syncs it.
 */
#include "engine/index/segment_assembler.h"

#include <cjson/cJSON.h>

#include "engine/index/codec/words.h"
#include "engine/store/compound_file_reader.h"
#include "engine/store/folder.h"
#include "engine/util/checksum.h"
#include "engine/util/error.h"
#include "engine/util/json.h"

namespace engine {
namespace {

// A span becomes a two-number array [offset, length]; the values pass through double, so they stay
// exact only up to 2^53.
cJSON* span_json(std::uint64_t off, std::uint64_t len) {
  cJSON* a = cJSON_CreateArray();
  cJSON_AddItemToArray(a, cJSON_CreateNumber(static_cast<double>(off)));
  cJSON_AddItemToArray(a, cJSON_CreateNumber(static_cast<double>(len)));
  return a;
}

}  // namespace

SegmentAssembler::SegmentAssembler(const Schema& schema)
    : schema_(schema), spans_(schema.Num_Fields()) {}

namespace {

// Appends a field's part to a component and records where it lies.
void place(PieceList& component, Span& span, const PieceList& part) {
  // The offset is the component's size before the append: a first field's 100-byte lexicon gets
  // [0, 100], and a second field's 40 bytes then get [100, 40].
  span = Span{true, component.Size(), part.Size()};
  component.Append(part);
}

}  // namespace

void SegmentAssembler::Add_Lexicon(int field, std::string bytes) {
  place(lexicon_, spans_[static_cast<std::size_t>(field)].lexicon, PieceList(own_piece(std::move(bytes))));
}

void SegmentAssembler::Add_Norms(int field, std::string bytes) {
  Add_Norms(field, own_piece(std::move(bytes)));
}

void SegmentAssembler::Add_Norms(int field, Piece bytes) {
  place(norms_, spans_[static_cast<std::size_t>(field)].norms, PieceList(std::move(bytes)));
}

void SegmentAssembler::Add_Sort(int field, std::string bytes) {
  place(sort_, spans_[static_cast<std::size_t>(field)].sort, PieceList(own_piece(std::move(bytes))));
}

void SegmentAssembler::Add_Sort(int field, const PieceList& bytes) {
  place(sort_, spans_[static_cast<std::size_t>(field)].sort, bytes);
}

void SegmentAssembler::Add_Words(int field, std::string bytes) {
  // Word lists get no span: they are kept with their field numbers and encoded together in Finish.
  words_.emplace_back(static_cast<std::uint32_t>(field), std::move(bytes));
}

void SegmentAssembler::Set_Postings(seg::PostingsWriter& writer) {
  // Takes the writer's encoded buffers; Finish later gives each of them a checksum footer.
  postings_ = std::move(writer.Postings());
  positions_ = std::move(writer.Positions());
}

// Pieces given here are used in Finish as they stand, with no footer added, and the layout and
// garbage counts go into the meta.
void SegmentAssembler::Set_Postings(FilePieces postings, FilePieces positions, int layout,
                                    std::uint64_t postings_garbage, std::uint64_t positions_garbage) {
  postings_pieces_ = std::move(postings);
  positions_pieces_ = std::move(positions);
  layout_ = layout;
  postings_garbage_ = postings_garbage;
  positions_garbage_ = positions_garbage;
}


SegmentFiles SegmentAssembler::Finish(const std::string& name, std::uint32_t doc_count, seg::DocStoreWriter& docs) {
  // The document store is finished first, filling docs_ and docs_index_; docs_ is placed without a
  // new footer, while the index is sealed like the other components.
  docs.Finish(&docs_, &docs_index_);
  SegmentFiles files;
  files.name = name;
  files.doc_count = doc_count;
  // The parts as they are, then the checksum footer as a piece of its own:
  // sealing copies nothing.
  auto add_pieces = [&](const char* file, PieceList& parts) {
    StreamingChecksum sum;
    for (std::size_t i = 0; i < parts.Count(); ++i) sum.Update(parts.At(i).data);
    FilePieces component;
    component.bytes = std::move(parts);
    component.bytes.Append(own_piece(footer_of(sum.Digest())));
    // Written here from the engine's own buffers: readers in this process
    // need not verify it (it is verified when read back from a disk).
    component.identity.authenticated = true;
    files.components[file] = std::move(component);
  };
  auto add = [&](const char* file, std::string& bytes) {
    PieceList parts(own_piece(std::move(bytes)));
    add_pieces(file, parts);
  };
  add_pieces(seg::kLexicon, lexicon_);
  // Prebuilt pieces, when set, take precedence over buffers taken from a writer.
  if (postings_pieces_) {
    files.components[seg::kPostings] = std::move(*postings_pieces_);
    files.components[seg::kPositions] = std::move(*positions_pieces_);
  } else {
    add(seg::kPostings, postings_);
    add(seg::kPositions, positions_);
  }
  add_pieces(seg::kNorms, norms_);
  add_pieces(seg::kSort, sort_);
  files.components[seg::kDocs] = std::move(docs_);
  add_pieces(seg::kDocsIndex, docs_index_);
  // The words component is written even when no field added a word list.
  std::string words = seg::encode_words_component(words_);
  add(seg::kWords, words);

  JsonPtr root(cJSON_CreateObject());
  cJSON_AddNumberToObject(root.get(), "format", layout_);
  // Garbage counts are recorded only for the runs layout or later; a plain layout's meta carries
  // just its format.
  if (layout_ >= seg::kRunsLayout) {
    cJSON_AddNumberToObject(root.get(), "postings_garbage", static_cast<double>(postings_garbage_));
    cJSON_AddNumberToObject(root.get(), "positions_garbage", static_cast<double>(positions_garbage_));
  }
  cJSON_AddStringToObject(root.get(), "name", name.c_str());
  cJSON_AddNumberToObject(root.get(), "doc_count", doc_count);
  cJSON* fields = cJSON_AddArrayToObject(root.get(), "fields");
  for (std::size_t i = 0; i < schema_.Num_Fields(); ++i) {
    const FieldSpans& s = spans_[i];
    cJSON* f = cJSON_CreateObject();
    cJSON_AddStringToObject(f, "name", schema_.Field_Names()[i].c_str());
    for (const auto& [key, span] : {std::pair{"lexicon", s.lexicon}, {"norms", s.norms}, {"sort", s.sort}})
      if (span.present) cJSON_AddItemToObject(f, key, span_json(span.off, span.len));
    cJSON_AddItemToArray(fields, f);
  }
  char* text = cJSON_Print(root.get());
  // cJSON_Print returns null when allocation fails.
  if (!text) throw std::bad_alloc();
  files.meta = text;
  cJSON_free(text);
  return files;
}

void store_segment(Folder& index, SegmentFiles files) {
  // An existing directory of that name is reused; otherwise one is created.
  if (!index.Local_Is_Directory(files.name) && !index.Local_MkDir(files.name))
    throw IOError("cannot create segment folder " + files.name + " in " + index.Get_Path());
  FolderPtr sub = index.Local_Find_Folder(files.name);
  // A compound folder of that name cannot hold the loose component files, so it is refused.
  if (!sub || sub->Is_Compound()) throw IOError("segment folder in the way: " + files.name);
  CompoundFileWriter::Write_Packed(*sub, std::move(files.components));
  sub->Local_Write(seg::kMeta, std::move(files.meta), true);
  // The files are synced; their names are durable once the folder is. The
  // folder's own name in the index is made durable by the commit.
  sub->Local_Sync();
  // Runs only after the sync, so the virtual files are generated over the written components.
  index.Generate_Virtual_Files(files.name);
}

}  // namespace engine
