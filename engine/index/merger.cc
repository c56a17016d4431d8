#include "engine/index/merger.h"

#include <algorithm>

#include "engine/index/codec/term_merge.h"
#include "engine/util/error.h"

namespace engine {
namespace {

// Whether a merge keeps its first input's postings and positions: only
// when nothing of it is deleted, it holds at least as many postings bytes
// as the other inputs together (so merging equals rewrites them), its
// unreferenced bytes are at most half of it, and every field it has terms
// in is still indexed.
bool keep_first_bodies(const Schema& schema, const std::vector<MergeInput>& inputs,
                       const std::vector<DocMap>& maps) {
  if (inputs.size() < 2 || maps[0].has_deletions || maps[0].live == 0) return false;
  const SegReader& first = *inputs[0].reader;
  std::uint64_t others = 0;
  for (std::size_t i = 1; i < inputs.size(); ++i) others += inputs[i].reader->Postings_Size();
  if (first.Postings_Size() < others) return false;
  if (first.Postings_Garbage() * 2 > first.Postings_Size() || first.Positions_Garbage() * 2 > first.Positions_Size())
    return false;
  for (std::size_t f = 0; f < first.Field_Names().size(); ++f) {
    if (!first.Lexicon(static_cast<int>(f))) continue;
    const int num = schema.Field_Num(first.Field_Names()[f]);
    if (num < 0 || !schema.Type_At(num).Indexed()) return false;
  }
  return true;
}

// A sealed component: the kept `body` (its pieces shared, none when
// rewriting) followed by `added`. The checksum continues from the state this
// process knows after the body, if any (else the body is read once), and
// the state after the new body is kept for the next merge.
FilePieces body_and_runs(const PieceList& body, const std::vector<HashMark>& marks, std::string added) {
  StreamingChecksum sum;
  const HashMark* known = nullptr;
  for (const HashMark& mark : marks)
    if (mark.begin == 0 && mark.end == body.Size() && mark.state) known = &mark;
  if (known) {
    sum = *known->state;
  } else {
    for (std::size_t i = 0; i < body.Count(); ++i) sum.Update(body.At(i).data);
  }
  sum.Update(added);
  FilePieces file;
  file.bytes = body;
  file.marks.push_back(HashMark{0, body.Size() + added.size(), std::make_shared<const StreamingChecksum>(sum)});
  added += footer_of(sum.Digest());
  // Appended runs are kept by later segments: in pages of their own. A body
  // written whole is its own buffer, not copied.
  file.bytes.Append(body.Size() > 0 ? lasting_piece(added) : own_piece(std::move(added)));
  file.identity.authenticated = true;
  return file;
}

// A field's word lists (codec/words.h). Nothing is written when an input
// with terms in the field has no word list for it: the merged field then has
// no known surface words either.
void merge_words(int field, const std::string& name, const std::vector<MergeInput>& inputs,
                 const std::vector<DocMap>& maps, const std::vector<std::vector<std::uint32_t>>& new_ords,
                 std::uint32_t merged_terms, SegmentAssembler& out) {
  std::vector<const seg::WordListReader*> words(inputs.size(), nullptr);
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
      if (const seg::LexiconReader* lex = r.Lexicon(static_cast<int>(f))) terms += lex->Size();
  }
  constexpr std::size_t kFooters = 8 * 8;
  SegmentAssembler out(schema);
  seg::RunsPlan plan;
  plan.keep_first = keep_first_bodies(schema, inputs, maps);
  seg::PostingsWriter postings;
  if (plan.keep_first) {
    // Only the later inputs' postings (and runs folded again) are written.
    const SegReader& first = *inputs[0].reader;
    postings_bytes -= first.Postings_Size();
    positions_bytes -= first.Positions_Size();
    postings.Set_Base(first.Postings_Size(), first.Positions_Size());
    plan.postings_garbage = first.Postings_Garbage();
    plan.positions_garbage = first.Positions_Garbage();
  }
  postings.Reserve(postings_bytes + 5 * terms + kFooters, positions_bytes + kFooters);
  std::vector<const SegReader*> readers;
  readers.reserve(inputs.size());
  for (const MergeInput& input : inputs) readers.push_back(input.reader.get());
  seg::TermMerge term_merge(readers, maps, postings, plan);
  for (std::size_t num = 0; num < schema.Num_Fields(); ++num) {
    const std::string& field = schema.Field_Names()[num];
    const FieldType& type = schema.Type_At(static_cast<int>(num));
    const bool full_text = type.Kind() == FieldKind::kFullText;
    if (type.Indexed()) {
      std::vector<std::vector<std::uint32_t>> new_ords;
      std::string lexicon;
      const std::size_t written = term_merge.Merge_Field(field, full_text, full_text ? &new_ords : nullptr, &lexicon);
      if (written > 0) out.Add_Lexicon(static_cast<int>(num), std::move(lexicon));
      // Word lists go with the field's lexicon, which a merge leaves out
      // when no term is left.
      if (full_text && written > 0)
        merge_words(static_cast<int>(num), field, inputs, maps, new_ords, static_cast<std::uint32_t>(written), out);
    }
    if (type.Indexed() && full_text) {
      // A first input without deletions keeps its norms as they are (their
      // memory extended in place where it has room): only the later
      // inputs' are written.
      const SegReader& first = *inputs[0].reader;
      const Piece* kept = maps[0].has_deletions ? nullptr : first.Norms_Piece(first.Field_Num(field));
      seg::NormsWriter norms;
      norms.Reserve(total - (kept ? maps[0].live : 0));
      for (std::size_t i = kept ? 1 : 0; i < inputs.size(); ++i) {
        const SegReader& r = *inputs[i].reader;
        norms.Add_Segment(r.Norms(r.Field_Num(field)), maps[i]);
      }
      out.Add_Norms(static_cast<int>(num), extend_piece(kept ? *kept : Piece{}, norms.Finish()));
    }
    if (type.Sortable()) {
      seg::SortColumnWriter sort;
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        const SegReader& r = *inputs[i].reader;
        sort.Add_Segment(r.Sort(r.Field_Num(field)), maps[i]);
      }
      out.Add_Sort(static_cast<int>(num), sort.Finish_Pieces(total));
    }
  }
  {
    PieceList post_body, pos_body;
    std::vector<HashMark> post_marks, pos_marks;
    if (plan.keep_first) {
      const SegReader& first = *inputs[0].reader;
      post_body = first.Postings_Files().postings;
      pos_body = first.Postings_Files().positions;
      post_marks = first.Postings_Marks();
      pos_marks = first.Positions_Marks();
    }
    // A merge that kept the bodies points into them by offset, and its
    // lexicons have counted blocks (copied from the first input): layout 3.
    out.Set_Postings(body_and_runs(post_body, post_marks, std::move(postings.Postings())),
                     body_and_runs(pos_body, pos_marks, std::move(postings.Positions())),
                     plan.keep_first ? seg::kBlocksLayout : seg::kPlainLayout, plan.postings_garbage,
                     plan.positions_garbage);
  }

  seg::DocStoreWriter docs;
  docs.Expect(docs_bytes);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const SegReader& r = *inputs[i].reader;
    std::vector<int> new_nums;
    new_nums.reserve(r.Field_Names().size());
    for (const std::string& f : r.Field_Names()) new_nums.push_back(schema.Field_Num(f));
    docs.Add_Segment(r.Docs(), maps[i], r.Field_Names(), new_nums, r.What());
  }
  return out.Finish(name, total, docs);
}

}  // namespace engine
