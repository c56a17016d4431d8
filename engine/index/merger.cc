#include "engine/index/merger.h"

#include <algorithm>

#include "engine/util/coding.h"
#include "engine/util/error.h"
#include "engine/util/large_buffer.h"

namespace engine {
namespace {


// Per input: where its live documents land in the merged segment.
struct DocMap {
  std::uint32_t base = 0;
  std::uint32_t live = 0;
  std::vector<std::uint32_t> remap;  // old -> new; only when something is deleted
  bool has_deletions = false;
  std::uint32_t map(std::uint32_t doc) const { return has_deletions ? remap[doc] : base + doc; }
  bool kept(std::uint32_t doc) const { return !has_deletions || remap[doc] != seg::kNoOrd; }
};

struct TermOut {
  std::uint32_t doc_freq = 0;
  std::uint32_t last_doc = 0;
};

// Appends one input's postings of a term.
// `need_last`: another input follows with the same term, so the last
// document number must be known (found by walking the list).
void append_postings(const SegReader& r, const seg::TermInfo& info, const DocMap& map,
                     bool with_positions, bool need_last, std::string& postings, std::string& positions,
                     TermOut& out) {
  std::string_view post = r.Postings_Bytes(info);
  std::string_view pos = r.Positions_Bytes(info);
  if (!map.has_deletions) {
    // Rewrite the first entry against the previous input's last document,
    // copy the rest; walk it once to learn the last document.
    // Document numbers read here are checked as a cursor checks them; the
    // bytes copied unread are checked whenever the merged segment is read.
    ByteReader in(post, &r.What());
    const std::uint64_t first = in.varint();
    if ((first >> 1) >= r.Doc_Count() || info.doc_freq == 0) in.fail();
    const std::uint32_t first_doc = map.base + static_cast<std::uint32_t>(first >> 1);
    const std::uint32_t delta = out.doc_freq == 0 ? first_doc : first_doc - out.last_doc;
    append_varint(postings, (std::uint64_t{delta} << 1) | (first & 1));
    const std::size_t rest = in.position();
    std::uint64_t last = first >> 1;
    if (need_last) {
      if (!(first & 1)) in.varint();
      for (std::uint32_t i = 1; i < info.doc_freq; ++i) {
        const std::uint64_t v = in.varint();
        last += v >> 1;
        if ((v >> 1) == 0 || last >= r.Doc_Count()) in.fail();
        if (!(v & 1)) in.varint();
      }
    }
    postings.append(post.substr(rest));
    if (with_positions) positions.append(pos);
    out.doc_freq += info.doc_freq;
    out.last_doc = map.base + static_cast<std::uint32_t>(last);
    return;
  }
  PostingsCursor cursor = r.Postings(info, with_positions);
  while (cursor.Next()) {
    if (!map.kept(cursor.Doc())) continue;
    const std::uint32_t doc = map.map(cursor.Doc());
    const std::uint32_t freq = cursor.Freq();
    append_varint(postings, (std::uint64_t{out.doc_freq == 0 ? doc : doc - out.last_doc} << 1) | (freq == 1 ? 1 : 0));
    if (freq != 1) append_varint(postings, freq);
    if (with_positions) positions.append(cursor.Raw_Positions());
    out.last_doc = doc;
    ++out.doc_freq;
  }
}

// Merges a field's lexicon and postings; returns the number of terms written
// (none written, no lexicon). `new_ords`, when given, receives
// per input the new ordinal of each of its terms (seg::kNoOrd for a term
// dropped because its documents were all deleted, and for inputs not read).
std::size_t merge_lexicon(int field, const std::string& name, bool with_positions,
                   const std::vector<MergeInput>& inputs, const std::vector<DocMap>& maps,
                   SegmentAssembler& out, std::vector<std::vector<std::uint32_t>>* new_ords) {
  struct Source {
    std::size_t input;
    seg::FieldLexicon::Iterator it;
  };
  if (new_ords) new_ords->assign(inputs.size(), {});
  std::vector<Source> sources;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const seg::FieldLexicon* lex = inputs[i].reader->Lexicon(inputs[i].reader->Field_Num(name));
    if (lex && maps[i].live > 0) {
      sources.push_back(Source{i, lex->Begin()});
      if (new_ords) (*new_ords)[i].assign(lex->Size(), seg::kNoOrd);
    }
  }
  if (sources.empty()) return 0;
  seg::LexiconBuilder builder;
  std::size_t terms = 0;
  std::string term;
  // A heap of sources by (current term, source order): many inputs merge in
  // O(log k) per term, and equal terms come out in input order, which keeps
  // documents ascending.
  auto after = [&](std::size_t a, std::size_t b) {
    const int c = sources[a].it.Term().compare(sources[b].it.Term());
    return c != 0 ? c > 0 : a > b;
  };
  std::vector<std::size_t> heap;
  for (std::size_t i = 0; i < sources.size(); ++i)
    if (sources[i].it.Valid()) heap.push_back(i);
  std::make_heap(heap.begin(), heap.end(), after);
  std::vector<std::size_t> same;
  std::vector<std::pair<std::size_t, std::uint32_t>> placed;  // (input, ordinal) of the current term
  while (!heap.empty()) {
    term = sources[heap.front()].it.Term();
    same.clear();
    while (!heap.empty() && sources[heap.front()].it.Term() == term) {
      std::pop_heap(heap.begin(), heap.end(), after);
      same.push_back(heap.back());
      heap.pop_back();
    }
    seg::TermInfo info;
    info.post_off = out.postings().size();
    info.pos_off = out.positions().size();
    TermOut t;
    placed.clear();
    for (std::size_t k = 0; k < same.size(); ++k) {
      const std::size_t i = same[k];
      Source& src = sources[i];
      append_postings(*inputs[src.input].reader, src.it.Info(), maps[src.input], with_positions,
                      k + 1 < same.size(), out.postings(), out.positions(), t);
      if (new_ords) placed.emplace_back(src.input, src.it.Ordinal());
      src.it.Next();
      if (src.it.Valid()) {
        heap.push_back(i);
        std::push_heap(heap.begin(), heap.end(), after);
      }
    }
    if (t.doc_freq == 0) {  // every document with the term was deleted
      out.postings().resize(info.post_off);
      out.positions().resize(info.pos_off);
      continue;
    }
    if (new_ords)
      for (const auto& [input, ord] : placed) (*new_ords)[input][ord] = static_cast<std::uint32_t>(terms);
    info.doc_freq = t.doc_freq;
    info.post_len = out.postings().size() - info.post_off;
    info.pos_len = out.positions().size() - info.pos_off;
    builder.Add(term, info);
    ++terms;
  }
  if (terms > 0) out.Add_Lexicon(field, builder.Finish());
  return terms;
}

// A field's word lists: every input's (word, term) pairs with the terms'
// new ordinals, pairs whose term was dropped left out. A term is stem-only
// when it is so in every input that had it; an input whose documents with
// a term spelled as it is were all deleted still counts as spelling it, so
// a prefix may then reach that term's other documents, never miss one.
// Nothing is written when an input with terms in the field has no word list
// for it: the merged field then has no known surface words either.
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
  std::vector<std::pair<std::string, std::uint32_t>> pairs;
  std::vector<bool> spelled(merged_terms, false);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (!words[i]) continue;
    const std::vector<std::uint32_t>& ords = new_ords[i];
    if (ords.size() != words[i]->Term_Count()) throw CorruptionError("word list does not fit lexicon in " + inputs[i].reader->What());
    for (std::uint32_t t = 0; t < ords.size(); ++t)
      if (ords[t] != seg::kNoOrd && !words[i]->Stem_Only(t)) spelled[ords[t]] = true;
    for (auto it = words[i]->Begin(); it.Valid(); it.Next())
      if (ords[it.Term_Ord()] != seg::kNoOrd) pairs.emplace_back(it.Word(), ords[it.Term_Ord()]);
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  seg::WordListBuilder builder;
  for (const auto& [word, ord] : pairs) builder.Add(word, ord);
  spelled.flip();
  out.Add_Words(field, builder.Finish(spelled));
}

void merge_sort_column(int field, const std::string& name, const std::vector<MergeInput>& inputs,
                       const std::vector<DocMap>& maps, std::uint32_t doc_count, SegmentAssembler& out) {
  struct Source {
    const SortColumn* col;
    std::vector<bool> used;
    std::vector<std::uint32_t> new_ord;
    std::uint32_t next = 0;
  };
  std::vector<Source> sources(inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const SegReader& r = *inputs[i].reader;
    Source& s = sources[i];
    s.col = r.Sort(r.Field_Num(name));
    if (!s.col) continue;
    s.used.assign(s.col->Value_Count(), false);
    s.new_ord.assign(s.col->Value_Count(), seg::kNoOrd);
    for (std::uint32_t d = 0; d < r.Doc_Count(); ++d) {
      const std::uint32_t ord = s.col->Ord(d);
      if (ord != seg::kNoOrd && maps[i].kept(d)) s.used[ord] = true;
    }
  }
  // Merge the sorted distinct values that live documents use.
  std::vector<std::string_view> values;
  for (;;) {
    std::string_view smallest;
    bool any = false;
    for (Source& s : sources) {
      if (!s.col) continue;
      while (s.next < s.col->Value_Count() && !s.used[s.next]) ++s.next;
      if (s.next < s.col->Value_Count() && (!any || s.col->Value(s.next) < smallest)) {
        smallest = s.col->Value(s.next);
        any = true;
      }
    }
    if (!any) break;
    const auto ord = static_cast<std::uint32_t>(values.size());
    values.push_back(smallest);
    for (Source& s : sources)
      if (s.col && s.next < s.col->Value_Count() && s.col->Value(s.next) == smallest) s.new_ord[s.next++] = ord;
  }
  std::vector<std::uint32_t> ords;
  ords.reserve(doc_count);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const SegReader& r = *inputs[i].reader;
    for (std::uint32_t d = 0; d < r.Doc_Count(); ++d) {
      if (!maps[i].kept(d)) continue;
      const std::uint32_t ord = sources[i].col ? sources[i].col->Ord(d) : seg::kNoOrd;
      ords.push_back(ord == seg::kNoOrd ? seg::kNoOrd : sources[i].new_ord[ord]);
    }
  }
  if (ords.size() != doc_count) throw Error("sort column merge lost documents");
  out.Add_Sort(field, seg::encode_sort_column(values, ords));
}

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

// Stored documents: a block whose documents all stay is carried over as it
// is, compressed bytes and all (its first document re-based in docs.idx);
// only blocks that lose documents, or whose field numbers change, are
// decoded and their kept records written again, as blocks that may hold
// fewer records than a full one. The first input's blocks keep their place
// up to its first changed block: that prefix is shared with the input, not
// copied, together with its docs.idx entries and its checksum state, so
// merging a small segment into a large one costs what the small one holds.
void merge_docs(const Schema& schema, const std::vector<MergeInput>& inputs,
                const std::vector<DocMap>& maps, SegmentAssembler& out) {
  DocStoreBuilder builder;
  std::string scratch, record;
  std::uint64_t to_write = 64 << 10;
  for (const MergeInput& input : inputs) to_write += input.reader->Docs_Size();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const SegReader& r = *inputs[i].reader;
    const bool same_fields = r.Field_Names() == schema.Field_Names();
    auto whole = [&](std::uint32_t b) {
      if (!maps[i].has_deletions) return true;
      const std::uint32_t first = r.Doc_Block_First(b);
      const std::uint32_t end = b + 1 < r.Doc_Block_Count() ? r.Doc_Block_First(b + 1) : r.Doc_Count();
      for (std::uint32_t d = first; d < end; ++d)
        if (!maps[i].kept(d)) return false;
      return true;
    };
    std::uint32_t b = 0;
    bool share = false;
    if (i == 0 && same_fields) {
      while (b < r.Doc_Block_Count() && whole(b)) ++b;
      const bool all = b == r.Doc_Block_Count();
      const std::uint64_t bytes = all ? r.Docs_Size() : r.Doc_Block_Offset(b);
      share = worth_sharing(r.Docs_Pieces().Sub(0, bytes));
      if (share) to_write -= std::min<std::uint64_t>(to_write, bytes);
      builder.Reserve(static_cast<std::size_t>(to_write));
      if (b > 0)
        builder.Share_Prefix(r.Docs_Pieces(), bytes, r.Docs_Marks(), r.Doc_Index_Entries(b), b,
                             all ? r.Doc_Count() : r.Doc_Block_First(b), share);
    } else if (i == 0) {
      builder.Reserve(static_cast<std::size_t>(to_write));
    }
    for (; b < r.Doc_Block_Count(); ++b) {
      const std::uint32_t first = r.Doc_Block_First(b);
      const std::uint32_t end = b + 1 < r.Doc_Block_Count() ? r.Doc_Block_First(b + 1) : r.Doc_Count();
      if (same_fields && whole(b)) {
        builder.Add_Raw_Block(r.Doc_Block_Piece(b), end - first, share);
        continue;
      }
      ByteReader in(r.Doc_Block_Records(b, scratch), &r.What());
      for (std::uint32_t d = first; d < end; ++d) {
        const std::uint64_t n = in.varint();
        record.clear();
        append_varint(record, n);
        for (std::uint64_t f = 0; f < n; ++f) {
          const std::uint64_t num = in.varint();
          const std::uint8_t kind = in.u8();
          std::string_view value = in.bytes();
          if (num >= r.Field_Names().size()) in.fail();
          const int new_num = schema.Field_Num(r.Field_Names()[num]);
          if (new_num < 0) throw InvalidArgument("field " + r.Field_Names()[num] + " is not in the schema");
          append_varint(record, static_cast<std::uint64_t>(new_num));
          record.push_back(static_cast<char>(kind));
          append_varint(record, value.size());
          record.append(value);
        }
        if (maps[i].kept(d)) builder.Add_Record(record);
      }
    }
  }
  FilePieces docs;
  std::string index;
  builder.Finish(&docs, &index);
  out.Set_Docs(std::move(docs), std::move(index));
}

}  // namespace

SegmentFiles merge_segments(const Schema& schema, const std::vector<MergeInput>& inputs,
                            const std::string& name) {
  std::vector<DocMap> maps(inputs.size());
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const SegReader& r = *inputs[i].reader;
    DocMap& m = maps[i];
    m.base = total;
    m.has_deletions = inputs[i].deletions && inputs[i].deletions->Count() > 0;
    if (m.has_deletions) {
      m.remap.assign(r.Doc_Count(), seg::kNoOrd);
      for (std::uint32_t d = 0; d < r.Doc_Count(); ++d)
        if (!inputs[i].deletions->Get(d)) m.remap[d] = total + m.live++;
    } else {
      m.live = r.Doc_Count();
    }
    total += m.live;
  }
  // Output buffers sized from the inputs, so that none grows by copying
  // itself: postings may gain a few bytes per term (first documents
  // re-based), positions never grow. Components are packed into cf.dat as
  // pieces, never copied again.
  std::size_t postings = 0, positions = 0, terms = 0;
  for (const MergeInput& input : inputs) {
    const SegReader& r = *input.reader;
    postings += r.Postings_Size();
    positions += r.Positions_Size();
    for (std::size_t f = 0; f < r.Field_Names().size(); ++f)
      if (const seg::FieldLexicon* lex = r.Lexicon(static_cast<int>(f))) terms += lex->Size();
  }
  constexpr std::size_t kFooters = 8 * 8;
  SegmentAssembler out(schema);
  reserve_large(out.postings(), postings + 5 * terms + kFooters);
  reserve_large(out.positions(), positions + kFooters);
  for (std::size_t num = 0; num < schema.Num_Fields(); ++num) {
    const std::string& field = schema.Field_Names()[num];
    const FieldType& type = schema.Type_At(static_cast<int>(num));
    const bool full_text = type.Kind() == FieldKind::FullText;
    if (type.Indexed()) {
      std::vector<std::vector<std::uint32_t>> new_ords;
      const std::size_t terms =
          merge_lexicon(static_cast<int>(num), field, full_text, inputs, maps, out, full_text ? &new_ords : nullptr);
      // Word lists go with the field's lexicon, which a merge leaves out
      // when no term is left.
      if (full_text && terms > 0)
        merge_words(static_cast<int>(num), field, inputs, maps, new_ords, static_cast<std::uint32_t>(terms), out);
    }
    if (type.Indexed() && full_text) {
      // Norms are copied: whole where nothing is deleted, else the kept
      // documents' bytes.
      std::string norms;
      norms.reserve(total);
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        const SegReader& r = *inputs[i].reader;
        const std::uint8_t* in = r.Norms(r.Field_Num(field));
        if (!in) {
          norms.append(maps[i].live, '\0');
        } else if (!maps[i].has_deletions) {
          norms.append(reinterpret_cast<const char*>(in), r.Doc_Count());
        } else {
          for (std::uint32_t d = 0; d < r.Doc_Count(); ++d)
            if (maps[i].kept(d)) norms.push_back(static_cast<char>(in[d]));
        }
      }
      out.Add_Norms(static_cast<int>(num), std::move(norms));
    }
    if (type.Sortable()) merge_sort_column(static_cast<int>(num), field, inputs, maps, total, out);
  }
  merge_docs(schema, inputs, maps, out);
  return out.Finish(name, total);
}

}  // namespace engine
