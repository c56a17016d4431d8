#include "engine/index/merger.h"

#include <algorithm>

#include "engine/util/error.h"

namespace engine {
namespace {

// How a merge lays out postings and positions: written anew, or keeping
// the first input's bodies and appending runs (codec/postings.h).
struct RunsPlan {
  bool keep_first = false;
  // Bytes of the kept bodies no run holds any more (folded runs add theirs).
  std::uint64_t postings_garbage = 0, positions_garbage = 0;
};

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

// Runs of fewer postings bytes are always folded into the run that follows
// them: copying them costs about what their lexicon entries would.
constexpr std::uint64_t kSmallRun = 64;

// A field's lexicon and postings: the inputs' terms in merged order, each
// term's postings added input by input. Returns the number of terms written
// (none written, no lexicon). `new_ords`, when given, receives per input the
// new ordinal of each of its terms (seg::kNoOrd for a term dropped because
// its documents were all deleted, and for inputs not read).
//
// When the plan keeps the first input's bodies, a term keeps its runs there
// (the first run in place, so one-run terms keep their entries), and the
// later inputs' documents become one new run. Trailing runs are folded into
// it (written again) when they are small (kSmallRun), at most a third of
// what follows them, or beyond seg::kMaxRuns: a term that grows batch by
// batch has its postings rewritten a few times in all, not at every batch,
// and few runs.
std::size_t merge_lexicon(int field, const std::string& name, bool with_positions,
                          const std::vector<MergeInput>& inputs, const std::vector<DocMap>& maps,
                          PostingsWriter& postings, SegmentAssembler& out, RunsPlan& plan,
                          std::vector<std::vector<std::uint32_t>>* new_ords) {
  if (new_ords) new_ords->assign(inputs.size(), {});
  // Keeping the first input's bodies keeps its lexicon's offsets too: its
  // blocks that no other input's term falls into are copied as bytes, and
  // only the blocks the others touch are decoded and written again
  // (counted blocks, segment layout 3).
  const bool copy_blocks = plan.keep_first;
  seg::LexiconMerge all, others;
  const seg::FieldLexicon* big = nullptr;
  bool any = false;
  // The output is about the inputs' lexicons together (entries may grow by
  // a run each).
  std::size_t expect = 64;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const seg::FieldLexicon* lex = inputs[i].reader->Lexicon(inputs[i].reader->Field_Num(name));
    if (lex && maps[i].live > 0) {
      if (!copy_blocks) all.Add_Segment(i, *lex);
      else if (i == 0) big = lex;
      else others.Add_Segment(i, *lex);
      any = true;
      if (new_ords) (*new_ords)[i].assign(lex->Size(), seg::kNoOrd);
      if (lex->Blocks() > 0)
        expect += lex->Block_Bytes(0, lex->Blocks()).size() + 8 * std::size_t{lex->Blocks()} +
                  8 * std::size_t{lex->Size()};
    }
  }
  if (!any) return 0;
  // Where the next kept first run starts: a term only the later inputs
  // hold gets an empty first run there.
  std::uint64_t stream_post = 0, stream_pos = 0;
  const SegReader& first = *inputs[0].reader;
  if (big && big->Size() > 0) {
    const seg::FieldLexicon::Iterator it = big->Begin();
    stream_post = it.Info().post_off;
    stream_pos = it.Info().pos_off;
  }
  seg::LexiconBuilder builder(copy_blocks);
  builder.Reserve(expect);
  std::vector<seg::Run> kept, runs;
  std::size_t written = 0;
  auto add_term = [&](std::string_view term, const std::vector<seg::LexiconMerge::Holder>& holders) {
    const bool first_holds = plan.keep_first && holders[0].input == 0;
    if (first_holds && holders.size() == 1 && holders[0].info->doc_freq > 0) {
      // A term only the kept input holds keeps its entry as it is.
      const seg::TermInfo& info = *holders[0].info;
      stream_post = info.post_off + info.post_len;
      stream_pos = info.pos_off + info.pos_len;
      builder.Add(term, info);
      if (new_ords) (*new_ords)[0][holders[0].ordinal] = static_cast<std::uint32_t>(written);
      ++written;
      return;
    }
    std::size_t from = 0, keep = 0;
    if (first_holds) {
      seg::runs_of(*holders[0].info, &kept, &first.What());
      from = 1;
      keep = kept.size();
      std::uint64_t incoming = 0;
      for (std::size_t k = from; k < holders.size(); ++k) incoming += holders[k].info->doc_freq;
      if (incoming > 0) {
        std::uint64_t folded = incoming;
        while (keep > 1 && (kept[keep - 1].post_len < kSmallRun || std::uint64_t{kept[keep - 1].doc_freq} * 3 <= folded ||
                              keep + 1 > seg::kMaxRuns))
          folded += kept[--keep].doc_freq;
      }
    }
    postings.Start_Term(with_positions);
    for (std::size_t r = keep; first_holds && r < kept.size(); ++r) {
      // Copied with the run's first entry re-based; walked to learn its last
      // document, which the next run's first entry is based on.
      const seg::Run& run = kept[r];
      const seg::TermInfo span(run.doc_freq, run.post_off, run.post_len, run.pos_off, run.pos_len);
      const SegmentPostings in{first.Postings_Bytes(span), first.Positions_Bytes(span), first.Doc_Count(),
                               &first.What()};
      postings.Add_Segment_Term(in, span, maps[0], true);
      plan.postings_garbage += kept[r].post_len;
      plan.positions_garbage += kept[r].pos_len;
    }
    for (std::size_t k = from; k < holders.size(); ++k) {
      const SegReader& r = *inputs[holders[k].input].reader;
      const seg::TermInfo& info = *holders[k].info;
      const DocMap& map = maps[holders[k].input];
      if (map.has_deletions || info.run_count > 1) {
        PostingsCursor cursor = r.Postings(info, with_positions);
        postings.Add_Cursor(cursor, map);
        continue;
      }
      // Spans are checked against the input's components here.
      SegmentPostings in{r.Postings_Bytes(info), std::string_view(), r.Doc_Count(), &r.What()};
      in.positions = r.Positions_Bytes(info);
      postings.Add_Segment_Term(in, info, map, k + 1 < holders.size());
    }
    seg::TermInfo info;
    const bool added = postings.Finish_Term(&info);
    if (plan.keep_first) {
      runs.clear();
      if (first_holds) {
        runs.assign(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(keep));
        stream_post = kept[0].post_off + kept[0].post_len;
        stream_pos = kept[0].pos_off + kept[0].pos_len;
      } else {
        runs.push_back(seg::Run{stream_post, 0, stream_pos, 0, 0});
      }
      if (added) runs.push_back(seg::Run{info.post_off, info.post_len, info.pos_off, info.pos_len, info.doc_freq});
      std::uint64_t total = 0;
      for (const seg::Run& run : runs) total += run.doc_freq;
      if (total == 0) return;  // every document with the term was deleted
      if (total > 0xffffffffu) throw CorruptionError("bad document frequency in " + first.What());
      builder.Add_Runs(term, static_cast<std::uint32_t>(total), runs);
    } else {
      if (!added) return;  // every document with the term was deleted
      builder.Add(term, info);
    }
    if (new_ords)
      for (const seg::LexiconMerge::Holder& h : holders)
        (*new_ords)[h.input][h.ordinal] = static_cast<std::uint32_t>(written);
    ++written;
  };

  if (!copy_blocks) {
    while (all.Next()) add_term(all.Term(), all.Holders());
  } else {
    bool more = others.Next();
    const std::uint32_t blocks = big ? big->Blocks() : 0;
    std::vector<seg::LexiconMerge::Holder> holders;
    for (std::uint32_t b = 0; b < blocks; ++b) {
      // The block the others' next term falls into (block 0 for a term
      // before the first): a binary search on the blocks' first terms. The
      // blocks before it are copied as one range.
      const std::uint32_t touched = more ? std::max(b, big->Block_At_Or_Before(others.Term())) : blocks;
      if (touched > b) {
        const std::uint32_t from_ord = big->Block_First_Ordinal(b), to_ord = big->Block_First_Ordinal(touched);
        builder.Add_Blocks(*big, b, touched);
        if (new_ords)
          for (std::uint32_t o = from_ord; o < to_ord; ++o)
            (*new_ords)[0][o] = static_cast<std::uint32_t>(written + (o - from_ord));
        written += to_ord - from_ord;
        b = touched;
        if (b == blocks) break;
      }
      // The touched block, merged with the others' terms before the next
      // block's first term, written as one group of blocks.
      const std::uint32_t end_ord = big->Block_First_Ordinal(b + 1);
      const bool last = b + 1 == blocks;
      const std::string_view limit = last ? std::string_view() : big->First_Term(b + 1);
      seg::FieldLexicon::Iterator it = big->Block_Begin(b);
      stream_post = it.Info().post_off;
      stream_pos = it.Info().pos_off;
      builder.Begin_Group();
      for (;;) {
        const bool big_has = it.Valid() && it.Ordinal() < end_ord;
        const bool other_has = more && (last || std::string_view(others.Term()) < limit);
        if (!big_has && !other_has) break;
        const int c = big_has && other_has ? it.Term().compare(others.Term()) : (big_has ? -1 : 1);
        holders.clear();
        if (c <= 0) holders.push_back(seg::LexiconMerge::Holder{0, &it.Info(), it.Ordinal()});
        if (c >= 0) holders.insert(holders.end(), others.Holders().begin(), others.Holders().end());
        add_term(c <= 0 ? std::string_view(it.Term()) : std::string_view(others.Term()), holders);
        if (c <= 0) it.Next();
        if (c >= 0) more = others.Next();
      }
      builder.End_Group();
    }
    for (; more; more = others.Next()) add_term(others.Term(), others.Holders());
  }
  if (written > 0) out.Add_Lexicon(field, builder.Finish());
  return written;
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
  RunsPlan plan;
  plan.keep_first = keep_first_bodies(schema, inputs, maps);
  PostingsWriter postings;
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
  for (std::size_t num = 0; num < schema.Num_Fields(); ++num) {
    const std::string& field = schema.Field_Names()[num];
    const FieldType& type = schema.Type_At(static_cast<int>(num));
    const bool full_text = type.Kind() == FieldKind::FullText;
    if (type.Indexed()) {
      std::vector<std::vector<std::uint32_t>> new_ords;
      const std::size_t written = merge_lexicon(static_cast<int>(num), field, full_text, inputs, maps, postings,
                                                out, plan, full_text ? &new_ords : nullptr);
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
      SortColumnWriter sort;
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
  PieceList docs_index;
  docs.Finish(&docs_file, &docs_index);
  out.Set_Docs(std::move(docs_file), std::move(docs_index));
  return out.Finish(name, total);
}

}  // namespace engine
