// A prefix's compiler folds the prefix with the field's analyser and weighs
// a constant; per segment it gathers the terms reached (lexicon scan plus
// word list) and unions their postings into a document bitset, walked by the
// matcher. A prefix with words before it checks their positions as a phrase
// and gives the bitset of the documents where they stand so.
#include "engine/search/prefix_query.h"

#include <algorithm>
#include <bit>
#include <mutex>

#include "engine/search/intersection.h"
#include "engine/search/searcher.h"
#include "engine/search/similarity.h"
#include "engine/search/doc_set.h"
#include "engine/search/doc_set_compiler.h"
#include "engine/search/segment_cache.h"
#include "engine/search/word_query.h"
#include "engine/util/process_caches.h"

namespace engine {

std::vector<seg::TermInfo> prefix_terms(const seg::LexiconReader& lexicon, const seg::WordListReader* words,
                                        std::string_view prefix) {
  std::vector<std::pair<std::uint32_t, seg::TermInfo>> found;
  for (auto it = lexicon.Seek(prefix); it.Valid() && std::string_view(it.Term()).starts_with(prefix); it.Next()) {
    if (words && words->Stem_Only(it.Ordinal())) continue;  // reached through its words, if at all
    found.emplace_back(it.Ordinal(), it.Info());
  }
  if (words) {
    std::vector<std::uint32_t> extra;
    for (auto w = words->Seek(prefix); w.Valid() && std::string_view(w.Word()).starts_with(prefix); w.Next())
      extra.push_back(w.Term_Ord());
    std::sort(extra.begin(), extra.end());
    extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
    const std::size_t scanned = found.size();
    auto in_scan = [&](std::uint32_t ord) {
      return std::binary_search(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(scanned),
                                std::pair<std::uint32_t, seg::TermInfo>{ord, {}},
                                [](const auto& a, const auto& b) { return a.first < b.first; });
    };
    // Ordinals ascending: one lexicon walk, jumping to a new block only
    // when the next ordinal lies beyond the current one.
    seg::LexiconReader::Iterator it;
    bool placed = false;
    for (std::uint32_t ord : extra) {
      if (in_scan(ord)) continue;
      if (!placed || lexicon.Block_Of(ord) != lexicon.Block_Of(it.Ordinal())) {
        it = lexicon.At(ord);
        placed = true;
      }
      while (it.Valid() && it.Ordinal() < ord) it.Next();
      if (!it.Valid() || it.Ordinal() != ord) throw CorruptionError("word list ordinal beyond the lexicon");
      found.emplace_back(ord, it.Info());
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  std::vector<seg::TermInfo> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(f.second);
  return out;
}

namespace {

// The documents of prefixes, kept per segment reader: searches as the user
// types ask for the same prefixes again and again, and the short ones reach
// thousands of terms. One- and two-character prefixes are always kept,
// longer ones when they match a large share of the segment (their postings
// are long to read again).
SegmentCache<DocSet>& prefix_cache() {
  static auto& cache =
      ProcessCaches::Get().Own(std::make_unique<SegmentCache<DocSet>>(256, std::size_t{32} << 20));
  return cache;
}

// True for a prefix short enough to be kept whatever it matches.
bool short_prefix(std::string_view prefix) {
  std::size_t code_points = 0;
  for (unsigned char c : prefix) code_points += (c & 0xc0) != 0x80;
  return code_points <= 2;
}

// Words before the prefix: the documents where the exact terms stand at
// consecutive positions and a word reached by the prefix at the next one.
// Worked out whole, per segment: first the documents holding the exact
// words in a row (and some reached word), with the position that must follow
// each such run; then every reached word's postings once, in order, checking
// positions only in those documents. Each posting is read once, however many
// words the prefix reaches (a single letter reaches thousands).
std::shared_ptr<const DocSet> prefix_phrase_docs(const SegReader& reader, const seg::LexiconReader& lex,
                                                  const std::vector<std::string>& exact_terms,
                                                  const std::vector<seg::TermInfo>& reached) {
  const std::uint32_t count = reader.Doc_Count();
  auto matched = std::make_shared<DocSet>(count);
  std::vector<DocCursor> exact;
  for (const std::string& term : exact_terms) {
    seg::TermInfo info;
    if (!lex.Find(term, &info)) return matched;
    exact.push_back(DocCursor{reader.Postings(info)});
  }
  const DocSet any = docs_holding(reader, reached);
  // Candidates: documents, and per document the positions a reached word
  // must stand at, flat.
  DocSet candidate(count);
  std::vector<std::uint32_t> docs, starts, wanted;
  std::vector<std::vector<std::uint32_t>> positions(exact.size());
  const auto words = static_cast<std::uint32_t>(exact.size());
  for (std::uint32_t target = 0;;) {
    const std::uint32_t doc = intersect(exact, target);
    if (doc == kNoMoreDocs) break;
    if (any.Has(doc)) {
      for (std::size_t i = 0; i < exact.size(); ++i) exact[i].postings.Positions(positions[i]);
      const std::size_t before = wanted.size();
      for (std::uint32_t p : positions[0]) {
        bool all = true;
        for (std::uint32_t i = 1; i < words && all; ++i)
          all = std::binary_search(positions[i].begin(), positions[i].end(), p + i);
        if (all) wanted.push_back(p + words);
      }
      if (wanted.size() > before) {
        candidate.Set(doc);
        docs.push_back(doc);
        starts.push_back(static_cast<std::uint32_t>(before));
      }
    }
    if (doc >= count - 1) break;
    target = doc + 1;
  }
  starts.push_back(static_cast<std::uint32_t>(wanted.size()));
  if (docs.empty()) return matched;
  std::vector<std::uint32_t> at;
  for (const seg::TermInfo& info : reached) {
    seg::PostingsReader cursor = reader.Postings(info);
    while (cursor.Next()) {
      const std::uint32_t doc = cursor.Doc();
      if (!candidate.Has(doc) || matched->Has(doc)) continue;
      cursor.Positions(at);
      const std::size_t k = static_cast<std::size_t>(std::lower_bound(docs.begin(), docs.end(), doc) - docs.begin());
      const auto first = wanted.begin() + starts[k], last = wanted.begin() + starts[k + 1];
      for (std::uint32_t p : at)
        if (std::binary_search(first, last, p)) {
          matched->Set(doc);
          break;
        }
    }
  }
  return matched;
}

class PrefixCompiler final : public DocSetCompiler {
 public:
  PrefixCompiler(const PrefixQuery& q, const Searcher& s) : DocSetCompiler(q.Boost()), field_(q.Field()) {
    const std::shared_ptr<const Schema>& schema = s.Get_Schema();
    const FieldType* type = schema ? schema->Fetch_Type(field_) : nullptr;
    if (!type || !type->Indexed()) return;
    tokens_ = fold_typed_word(*type, q.Prefix());
    positions_ = type->Kind() == FieldKind::kFullText;
  }

 private:
  // The documents the prefix reaches in `seg`, kept across searches as
  // prefix_cache() says.
  std::shared_ptr<const DocSet> Find_Docs(const SegmentView& seg) const override {
    if (tokens_.empty()) return nullptr;
    const SegReader& reader = *seg.reader;
    const int num = reader.Field_Num(field_);
    const seg::LexiconReader* lex = reader.Lexicon(num);
    if (!lex) return nullptr;
    const bool single = tokens_.size() == 1;
    if (single)
      if (auto kept = prefix_cache().Find(seg.reader, num, tokens_.back())) return kept;
    std::vector<seg::TermInfo> reached = prefix_terms(*lex, reader.Words(num), tokens_.back());
    if (reached.empty()) return nullptr;
    if (single) {
      auto docs = std::make_shared<const DocSet>(docs_holding(reader, reached));
      if (short_prefix(tokens_.back()) || std::uint64_t{docs->Count()} * 64 >= reader.Doc_Count())
        prefix_cache().Add(seg.reader, num, tokens_.back(), docs, docs->Bytes());
      return docs;
    }
    if (!positions_) return nullptr;
    const std::vector<std::string> exact(tokens_.begin(), tokens_.end() - 1);
    return prefix_phrase_docs(reader, *lex, exact, reached);
  }

  std::string field_;
  bool positions_ = false;
  std::vector<std::string> tokens_;
};

}  // namespace

std::unique_ptr<Compiler> PrefixQuery::Make_Compiler(const Searcher& s) const {
  return std::make_unique<PrefixCompiler>(*this, s);
}

}  // namespace engine
