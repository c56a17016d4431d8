#include "engine/index/merger.h"

#include <algorithm>

#include "engine/util/error.h"

namespace engine {
namespace {

// A field's lexicon and postings: the inputs' terms in merged order, each
// term's postings added input by input. Returns the number of terms written
// (none written, no lexicon). `new_ords`, when given, receives per input the
// new ordinal of each of its terms (seg::kNoOrd for a term dropped because
// its documents were all deleted, and for inputs not read).
std::size_t merge_lexicon(int field, const std::string& name, bool with_positions,
                          const std::vector<MergeInput>& inputs, const std::vector<DocMap>& maps,
                          PostingsWriter& postings, SegmentAssembler& out,
                          std::vector<std::vector<std::uint32_t>>* new_ords) {
  if (new_ords) new_ords->assign(inputs.size(), {});
  seg::LexiconMerge terms;
  bool any = false;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const seg::FieldLexicon* lex = inputs[i].reader->Lexicon(inputs[i].reader->Field_Num(name));
    if (lex && maps[i].live > 0) {
      terms.Add_Segment(i, *lex);
      any = true;
      if (new_ords) (*new_ords)[i].assign(lex->Size(), seg::kNoOrd);
    }
  }
  if (!any) return 0;
  seg::LexiconBuilder builder;
  std::size_t written = 0;
  while (terms.Next()) {
    const std::vector<seg::LexiconMerge::Holder>& holders = terms.Holders();
    postings.Start_Term(with_positions);
    for (std::size_t k = 0; k < holders.size(); ++k) {
      const SegReader& r = *inputs[holders[k].input].reader;
      const seg::TermInfo& info = *holders[k].info;
      const DocMap& map = maps[holders[k].input];
      // Spans are checked against the input's components here.
      SegmentPostings in{r.Postings_Bytes(info), std::string_view(), r.Doc_Count(), &r.What()};
      if (with_positions || !map.has_deletions) in.positions = r.Positions_Bytes(info);
      postings.Add_Segment_Term(in, info, map, k + 1 < holders.size());
    }
    seg::TermInfo info;
    if (!postings.Finish_Term(&info)) continue;  // every document with the term was deleted
    if (new_ords)
      for (const seg::LexiconMerge::Holder& h : holders)
        (*new_ords)[h.input][h.ordinal] = static_cast<std::uint32_t>(written);
    builder.Add(terms.Term(), info);
    ++written;
  }
  if (written > 0) out.Add_Lexicon(field, builder.Finish());
  return written;
}

// A field's word lists (codec/words.h). Nothing is written when an input
// with terms in the field has no word list for it: the merged field then has
// no known surface words either.
void merge_words(int field, const std::string& name, const std::vector<MergeInput>& inputs,
                 const std::vector<DocMap>& maps, const std::vector<std::vector<std::uint32_t>>& new_ords,
                 std::uint32_t merged_terms, SegmentAssembler& out) {
  std::vector<const seg::FieldWords*> words(inputs.size(), nullptr);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const SegReader& r = *inputs[i].reader;
    const int num = r.Field_Num(name);
    if (!r.Lexicon(num) || maps[i].live == 0) continue;
    words[i] = r.Words(num);
    if (!words[i]) return;
  }
  seg::WordListMerge merged;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (words[i]) merged.Add_Segment(*words[i], new_ords[i], inputs[i].reader->What());
  out.Add_Words(field, merged.Finish(merged_terms));
}

}  // namespace

SegmentFiles merge_segments(const Schema& schema, const std::vector<MergeInput>& inputs,
                            const std::string& name) {
  std::vector<DocMap> maps;
  maps.reserve(inputs.size());
  std::uint32_t total = 0;
  for (const MergeInput& input : inputs) {
    maps.push_back(DocMap::Make(total, input.reader->Doc_Count(), input.deletions.get()));
    total += maps.back().live;
  }
  // Output buffers sized from the inputs, so that none grows by copying
  // itself: postings may gain a few bytes per term (first documents
  // re-based), positions never grow. Components are packed into cf.dat as
  // pieces, never copied again.
  std::size_t postings_bytes = 0, positions_bytes = 0, terms = 0;
  std::uint64_t docs_bytes = 64 << 10;
  for (const MergeInput& input : inputs) {
    const SegReader& r = *input.reader;
    postings_bytes += r.Postings_Size();
    positions_bytes += r.Positions_Size();
    docs_bytes += r.Docs_Size();
    for (std::size_t f = 0; f < r.Field_Names().size(); ++f)
      if (const seg::FieldLexicon* lex = r.Lexicon(static_cast<int>(f))) terms += lex->Size();
  }
  constexpr std::size_t kFooters = 8 * 8;
  SegmentAssembler out(schema);
  PostingsWriter postings;
  postings.Reserve(postings_bytes + 5 * terms + kFooters, positions_bytes + kFooters);
  for (std::size_t num = 0; num < schema.Num_Fields(); ++num) {
    const std::string& field = schema.Field_Names()[num];
    const FieldType& type = schema.Type_At(static_cast<int>(num));
    const bool full_text = type.Kind() == FieldKind::FullText;
    if (type.Indexed()) {
      std::vector<std::vector<std::uint32_t>> new_ords;
      const std::size_t written = merge_lexicon(static_cast<int>(num), field, full_text, inputs, maps, postings,
                                                out, full_text ? &new_ords : nullptr);
      // Word lists go with the field's lexicon, which a merge leaves out
      // when no term is left.
      if (full_text && written > 0)
        merge_words(static_cast<int>(num), field, inputs, maps, new_ords, static_cast<std::uint32_t>(written), out);
    }
    if (type.Indexed() && full_text) {
      seg::NormsWriter norms;
      norms.Reserve(total);
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        const SegReader& r = *inputs[i].reader;
        norms.Add_Segment(r.Norms(r.Field_Num(field)), maps[i]);
      }
      out.Add_Norms(static_cast<int>(num), norms.Finish());
    }
    if (type.Sortable()) {
      SortColumnWriter sort;
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        const SegReader& r = *inputs[i].reader;
        sort.Add_Segment(r.Sort(r.Field_Num(field)), maps[i]);
      }
      out.Add_Sort(static_cast<int>(num), sort.Finish(total));
    }
  }
  out.Set_Postings(postings);

  DocStoreBuilder docs;
  docs.Expect(docs_bytes);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const SegReader& r = *inputs[i].reader;
    std::vector<int> new_nums;
    new_nums.reserve(r.Field_Names().size());
    for (const std::string& f : r.Field_Names()) new_nums.push_back(schema.Field_Num(f));
    docs.Add_Segment(r.Docs(), maps[i], r.Field_Names(), new_nums, r.What());
  }
  FilePieces docs_file;
  std::string docs_index;
  docs.Finish(&docs_file, &docs_index);
  out.Set_Docs(std::move(docs_file), std::move(docs_index));
  return out.Finish(name, total);
}

}  // namespace engine
