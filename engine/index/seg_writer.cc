#include "engine/index/seg_writer.h"

#include <algorithm>
#include <cmath>

#include "engine/util/error.h"
#include "engine/util/large_buffer.h"

namespace engine {

SegWriter::SegWriter(std::shared_ptr<const Schema> schema)
    : schema_(std::move(schema)), fields_(schema_->Num_Fields()) {}

std::uint32_t SegWriter::term_id(FieldBuf& f, std::string_view term) {
  return f.terms.Add(term, TermTable::Hash(term));
}

void SegWriter::Add_Doc(const Doc& input) {
  // Check everything before anything is buffered.
  std::vector<int> nums;
  nums.reserve(input.Fields().size());
  std::size_t stored = 0, record_bytes = 10;  // the record's size, varints at their longest
  for (const auto& [name, value] : input.Fields()) {
    const int num = schema_->Field_Num(name);
    if (num < 0) throw InvalidArgument("unknown field " + name);
    const FieldType& type = schema_->Type_At(num);
    if (value.is_blob != (type.Kind() == FieldKind::kBlob))
      throw InvalidArgument("wrong kind of value for field " + name);
    nums.push_back(num);
    if (!type.Stored()) continue;
    ++stored;
    record_bytes += 21 + value.bytes.size();
  }
  if (record_bytes > seg::kMaxDocBlockBytes)
    throw InvalidArgument("document too large to store: " + std::to_string(record_bytes) + " bytes");
  const std::uint32_t doc = doc_count_;
  // Analyse next, so that a failure buffers nothing: per full-text field the
  // term ids in token order (a token's position is its index). Tokens come in
  // batches and are never all held at once: a long text costs 4 bytes per
  // token here.
  std::vector<std::vector<std::uint32_t>>& analysed = analysed_;
  if (analysed.size() < nums.size()) analysed.resize(nums.size());
  for (std::size_t i = 0; i < nums.size(); ++i) analysed[i].clear();
  known_terms_.resize(fields_.size());
  known_words_.resize(fields_.size());
  for (std::size_t n = 0; n < fields_.size(); ++n) {
    known_terms_[n] = fields_[n].terms.Size();
    known_words_[n] = fields_[n].words.Size();
  }
  new_spelled_.clear();
  try {
    for (std::size_t i = 0; i < nums.size(); ++i) {
      const FieldType& type = schema_->Type_At(nums[i]);
      if (!type.Indexed() || type.Kind() != FieldKind::kFullText) continue;
      const auto num = static_cast<std::size_t>(nums[i]);
      FieldBuf& f = fields_[num];
      std::vector<std::uint32_t>& ids = analysed[i];
      if (!f.analysis) f.analysis.emplace(*type.Get_Analyzer());
      f.analysis->Analyze_Into(input.Fields()[i].second.bytes, [&](std::vector<AnalyzedToken>& batch) {
        // A group of tokens at a time: their terms' slots are fetched
        // first, so that the group waits for memory once, not per token.
        constexpr std::size_t kGroup = 16;
        std::uint64_t hashes[kGroup];
        for (std::size_t from = 0; from < batch.size(); from += kGroup) {
          const std::size_t to = std::min(batch.size(), from + kGroup);
          for (std::size_t k = from; k < to; ++k) {
            hashes[k - from] = TermTable::Hash(batch[k].term);
            f.terms.Prefetch(hashes[k - from]);
          }
          for (std::size_t k = from; k < to; ++k) {
            const std::uint32_t id = f.terms.Add(batch[k].term, hashes[k - from]);
            ids.push_back(id);
            note_surface(f, num, batch[k], id);
          }
        }
      });
    }
  } catch (...) {
    // Terms and surface words first seen in this document belong to no document.
    for (const auto& [num, id] : new_spelled_) fields_[num].spelled[id] = 0;
    for (std::size_t n = 0; n < fields_.size(); ++n) {
      FieldBuf& f = fields_[n];
      f.terms.Truncate(known_terms_[n]);
      f.words.Truncate(known_words_[n]);
      f.word_terms.resize(f.words.Size());
    }
    throw;
  }

  record_.reserve(record_bytes);  // exactly once, however long a value is
  seg::RecordWriter record(record_);
  record.Begin(stored);
  for (std::size_t i = 0; i < nums.size(); ++i) {
    const int num = nums[i];
    const FieldType& type = schema_->Type_At(num);
    const FieldValue& value = input.Fields()[i].second;
    FieldBuf& f = fields_[static_cast<std::size_t>(num)];
    if (type.Indexed() && type.Kind() == FieldKind::kFullText) {
      const std::size_t tokens = analysed[i].size();
      invert(f, doc, analysed[i]);
      if (tokens > (1u << 16)) std::vector<std::uint32_t>().swap(analysed[i]);  // a huge text's, freed early
      f.norms.Set_Doc(doc, tokens);
    } else if (type.Indexed() && type.Kind() == FieldKind::kString) {
      f.entries.push_back(Entry{term_id(f, value.bytes), doc, 1, 0});
    }
    if (type.Stored()) record.Add_Field(static_cast<std::uint64_t>(num), value.is_blob ? 1 : 0, value.bytes);
    if (type.Sortable()) f.sort.Set_Doc(doc, value.bytes);
  }
  docs_.Add_Record(record_);
  ++doc_count_;
  // A huge document's buffers are not kept for the small ones that follow.
  constexpr std::size_t kKeptBytes = 1 << 20;
  if (record_.capacity() > kKeptBytes) std::string().swap(record_);
  if (scratch_.capacity() * sizeof(scratch_[0]) > kKeptBytes) decltype(scratch_)().swap(scratch_);
}

void SegWriter::note_surface(FieldBuf& f, std::size_t num, const AnalyzedToken& t, std::uint32_t id) {
  if (t.surface == t.term) {
    if (f.spelled.size() <= id) f.spelled.resize(std::size_t{id} + 1, 0);
    if (!f.spelled[id]) {
      f.spelled[id] = 1;
      new_spelled_.emplace_back(num, id);
    }
    return;
  }
  bool added = false;
  f.words.Add(t.surface, TermTable::Hash(t.surface), &added);
  if (added) f.word_terms.push_back(id);
}

std::string SegWriter::word_list(const FieldBuf& f, const std::vector<std::uint32_t>& sorted) {
  std::vector<std::uint32_t> ord_of(sorted.size());
  for (std::size_t ord = 0; ord < sorted.size(); ++ord) ord_of[sorted[ord]] = static_cast<std::uint32_t>(ord);
  std::vector<bool> stem_only(sorted.size(), false);
  for (std::size_t ord = 0; ord < sorted.size(); ++ord) {
    const std::uint32_t id = sorted[ord];
    stem_only[ord] = id >= f.spelled.size() || !f.spelled[id];
  }
  seg::WordListWriter builder;
  for (std::uint32_t word : f.words.Sorted()) builder.Add(f.words.At(word), ord_of[f.word_terms[word]]);
  return builder.Finish(stem_only);
}

void SegWriter::invert(FieldBuf& f, std::uint32_t doc, const std::vector<std::uint32_t>& ids) {
  const auto base = static_cast<std::uint32_t>(f.positions.size());
  const std::size_t terms = f.terms.Size();
  if (ids.size() < 64 || terms > 4 * ids.size()) {
    // A usual document: sort (term id, position) pairs.
    scratch_.clear();
    for (std::size_t p = 0; p < ids.size(); ++p) scratch_.emplace_back(ids[p], static_cast<std::uint32_t>(p));
    std::sort(scratch_.begin(), scratch_.end());
    for (std::size_t a = 0; a < scratch_.size();) {
      std::size_t b = a;
      while (b < scratch_.size() && scratch_[b].first == scratch_[a].first) ++b;
      const auto freq = static_cast<std::uint32_t>(b - a);
      f.entries.push_back(Entry{scratch_[a].first, doc, freq, static_cast<std::uint32_t>(f.positions.size())});
      for (std::size_t k = a; k < b; ++k) f.positions.push_back(scratch_[k].second);
      a = b;
    }
    return;
  }
  // A long document (at least a quarter as many tokens as the field has
  // terms): a counting sort by term id, linear in the tokens, placing each
  // position straight into the field's position list.
  std::vector<std::uint32_t> end(terms + 1, 0);
  for (std::uint32_t id : ids) ++end[id + 1];
  for (std::size_t t = 0; t < terms; ++t) end[t + 1] += end[t];
  f.positions.resize(base + ids.size());
  for (std::size_t p = 0; p < ids.size(); ++p) f.positions[base + end[ids[p]]++] = static_cast<std::uint32_t>(p);
  // end[t] is now where term t's positions end (and term t + 1's begin).
  for (std::size_t t = 0; t < terms; ++t) {
    const std::uint32_t from = t == 0 ? 0 : end[t - 1];
    if (end[t] > from)
      f.entries.push_back(Entry{static_cast<std::uint32_t>(t), doc, end[t] - from, base + from});
  }
}

SegmentFiles SegWriter::Finish(const std::string& name) {
  SegmentAssembler out(*schema_);
  seg::PostingsWriter postings;
  for (std::size_t num = 0; num < fields_.size(); ++num) {
    FieldBuf& f = fields_[num];
    const FieldType& type = schema_->Type_At(static_cast<int>(num));
    if (type.Indexed() && !f.terms.Empty()) {
      // Group the entries by term (counting sort keeps document order).
      const std::size_t nterms = f.terms.Size();
      std::vector<std::uint32_t> start(nterms + 1, 0);
      for (const Entry& e : f.entries) ++start[e.term + 1];
      for (std::size_t t = 0; t < nterms; ++t) start[t + 1] += start[t];
      std::vector<std::uint32_t> order(f.entries.size());
      {
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::uint32_t i = 0; i < f.entries.size(); ++i) order[fill[f.entries[i].term]++] = i;
      }
      const std::vector<std::uint32_t> sorted = f.terms.Sorted();
      const bool with_positions = type.Kind() == FieldKind::kFullText;
      seg::LexiconWriter lex;
      for (const std::uint32_t id : sorted) {
        const std::string_view term = f.terms.At(id);
        postings.Start_Term(with_positions);
        for (std::uint32_t k = start[id]; k < start[id + 1]; ++k) {
          const Entry& e = f.entries[order[k]];
          postings.Add_Doc(e.doc, e.freq, with_positions ? f.positions.data() + e.pos_start : nullptr);
        }
        seg::TermInfo info;
        postings.Finish_Term(&info);
        lex.Add(term, info);
      }
      out.Add_Lexicon(static_cast<int>(num), lex.Finish());
      if (with_positions) out.Add_Words(static_cast<int>(num), word_list(f, sorted));
    }
    if (type.Indexed() && type.Kind() == FieldKind::kFullText) {
      f.norms.Pad_To(doc_count_);
      out.Add_Norms(static_cast<int>(num), f.norms.Finish());
    }
    if (type.Sortable()) out.Add_Sort(static_cast<int>(num), f.sort.Finish(doc_count_));
  }
  out.Set_Postings(postings);
  return out.Finish(name, doc_count_, docs_);
}

}  // namespace engine
