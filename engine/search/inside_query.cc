// An inside query's compiler folds the text with the field's analyser and
// weighs a constant; per segment it asks the field's trigram table for the
// words matched, reads their terms' postings into a document bitset and
// walks it.
#include "engine/search/inside_query.h"

#include <algorithm>

#include "engine/index/codec/lexicon.h"
#include "engine/search/doc_set.h"
#include "engine/search/doc_set_compiler.h"
#include "engine/search/searcher.h"
#include "engine/search/segment_cache.h"
#include "engine/search/word_query.h"
#include "engine/util/error.h"
#include "engine/util/process_caches.h"

namespace engine {
namespace {

// Trigram tables by segment reader and field: built once per reader, so that
// only the first search of a segment pays for it. Bounded: a table left out
// is built again.
SegmentCache<TrigramTable>& grams_cache() {
  static auto& cache =
      ProcessCaches::Get().Own(std::make_unique<SegmentCache<TrigramTable>>(1024, std::size_t{512} << 20));
  return cache;
}

// Document bitsets of inside texts by reader, field and way of matching.
SegmentCache<DocSet>& docs_cache() {
  static auto& cache =
      ProcessCaches::Get().Own(std::make_unique<SegmentCache<DocSet>>(512, std::size_t{32} << 20));
  return cache;
}


const char* how_name(WordMatch how) {
  switch (how) {
    case WordMatch::kInside: return "inside";
    case WordMatch::kPart: return "part";
    case WordMatch::kPartPrefix: return "partprefix";
  }
  return "";
}

class InsideCompiler final : public DocSetCompiler {
 public:
  InsideCompiler(const InsideQuery& q, const Searcher& s)
      : DocSetCompiler(q.Boost()), field_(q.Field()), how_(q.How()) {
    const std::shared_ptr<const Schema>& schema = s.Get_Schema();
    const FieldType* type = schema ? schema->Fetch_Type(field_) : nullptr;
    if (!type || !type->Indexed()) return;
    // An exact-value field's terms are its values as they are.
    std::vector<std::string> folded = fold_typed_word(*type, q.Text());
    if (folded.size() == 1) text_ = std::move(folded[0]);
  }

 private:
  std::shared_ptr<const DocSet> Find_Docs(const SegmentView& seg) const override {
    if (text_.empty()) return nullptr;
    const SegReader& reader = *seg.reader;
    const int num = reader.Field_Num(field_);
    if (num < 0) return nullptr;
    const seg::LexiconReader* lex = reader.Lexicon(num);
    if (!lex) return nullptr;
    const std::string key = std::string(how_name(how_)) + '\0' + text_;
    if (auto kept = docs_cache().Find(seg.reader, num, key)) return kept;
    std::shared_ptr<const TrigramTable> grams = trigram_table_of(seg.reader, num, how_ != WordMatch::kInside);
    if (!grams) return nullptr;
    const std::vector<std::uint32_t> ords = grams->Terms(text_, how_);
    if (ords.empty()) return nullptr;
    // Ordinals ascend: one lexicon walk, jumping only to a farther block.
    std::vector<seg::TermInfo> infos;
    infos.reserve(ords.size());
    seg::LexiconReader::Iterator it;
    bool placed = false;
    for (std::uint32_t ord : ords) {
      if (!placed || lex->Block_Of(ord) != lex->Block_Of(it.Ordinal())) {
        it = lex->At(ord);
        placed = true;
      }
      while (it.Valid() && it.Ordinal() < ord) it.Next();
      if (!it.Valid() || it.Ordinal() != ord) throw CorruptionError("word ordinal beyond the lexicon");
      infos.push_back(it.Info());
    }
    auto docs = std::make_shared<const DocSet>(docs_holding(reader, infos));
    if (code_point_count(text_) <= 3 || std::uint64_t{docs->Count()} * 64 >= reader.Doc_Count())
      docs_cache().Add(seg.reader, num, key, docs, docs->Bytes());
    return docs;
  }

  std::string field_;
  WordMatch how_;
  std::string text_;  // folded; empty: matches nothing
};

}  // namespace

std::shared_ptr<const TrigramTable> trigram_table_of(const std::shared_ptr<const SegReader>& reader, int field,
                                               bool joined_only) {
  const std::string_view name = joined_only ? "joined" : "";
  if (auto kept = grams_cache().Find(reader, field, name)) return kept;
  const seg::LexiconReader* lex = reader->Lexicon(field);
  if (!lex) return nullptr;
  auto grams = std::make_shared<const TrigramTable>(*lex, reader->Words(field), joined_only);
  grams_cache().Add(reader, field, name, grams, grams->Bytes());
  return grams;
}

std::string InsideQuery::To_String() const { return field_ + ":*" + text_ + "*(" + how_name(how_) + ")"; }

std::unique_ptr<Compiler> InsideQuery::Make_Compiler(const Searcher& s) const {
  return std::make_unique<InsideCompiler>(*this, s);
}

}  // namespace engine
