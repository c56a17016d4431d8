// SegWriter: inverts documents into an in-memory segment and writes it out
// as component files (layout in segment_format.h). One SegWriter becomes one
// segment at commit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/analysis_run.h"
#include "engine/analysis/analyzer.h"
#include "engine/index/codec/doc_store.h"
#include "engine/index/codec/lexicon.h"
#include "engine/index/codec/norms.h"
#include "engine/index/codec/postings.h"
#include "engine/index/codec/sort_column.h"
#include "engine/index/codec/words.h"
#include "engine/index/doc.h"
#include "engine/index/segment_assembler.h"
#include "engine/index/segment_format.h"
#include "engine/index/term_table.h"
#include "engine/plan/schema.h"
#include "engine/store/pieces.h"
#include "engine/util/checksum.h"

namespace engine {

class SegWriter {
 public:
  explicit SegWriter(std::shared_ptr<const Schema> schema);
  // Analyses and buffers a document. Throws InvalidArgument for a field the
  // schema lacks, a value of the wrong kind, or stored fields too large for
  // one block (seg::kMaxDocBlockBytes); nothing is added then.
  void Add_Doc(const Doc& doc);
  std::uint32_t Doc_Count() const { return doc_count_; }
  SegmentFiles Finish(const std::string& name);

 private:
  // One (term, document) pair; its positions are positions[pos_start ..
  // pos_start + freq) of the field's flat position list. Kept flat, in
  // document order, and grouped by term only when the segment is written.
  struct Entry {
    std::uint32_t term, doc, freq, pos_start;
  };
  struct FieldBuf {
    TermTable terms;
    std::vector<Entry> entries;
    std::vector<std::uint32_t> positions;
    seg::NormsWriter norms;
    seg::SortColumnWriter sort;
    // Surface words whose term differs from them, with each one's term id
    // in word_terms; and per term id, whether some token spells the term as
    // it is.
    TermTable words;
    std::vector<std::uint32_t> word_terms;
    std::vector<std::uint8_t> spelled;
    // The field's analyser, prepared at the field's first value.
    std::optional<AnalysisRun> analysis;
  };
  std::uint32_t term_id(FieldBuf& f, std::string_view term);
  // Adds one document's entries and positions for a full-text field from its
  // term ids in token order, grouped by term, positions ascending.
  void invert(FieldBuf& f, std::uint32_t doc, const std::vector<std::uint32_t>& ids);
  // Records a token's surface word for prefixes (field number `num`).
  void note_surface(FieldBuf& f, std::size_t num, const AnalyzedToken& token, std::uint32_t id);
  // The word-list section of a field whose term ids, in lexicon order, are `sorted`.
  static std::string word_list(const FieldBuf& f, const std::vector<std::uint32_t>& sorted);

  std::shared_ptr<const Schema> schema_;
  std::vector<FieldBuf> fields_;
  seg::DocStoreWriter docs_;
  std::uint32_t doc_count_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> scratch_;  // (term id, position) of one field
  // Per field of the document being added: term ids in token order; and the
  // term and surface word counts of every field before it (to take back a
  // failed document's).
  std::vector<std::vector<std::uint32_t>> analysed_;
  std::vector<std::size_t> known_terms_, known_words_;
  // Spelled flags the document being added set, taken back when it fails.
  std::vector<std::pair<std::size_t, std::uint32_t>> new_spelled_;
  std::string record_;
};

}  // namespace engine
