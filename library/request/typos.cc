// Forgiving typos (contracts in typos.h).
#include "library/request/typos.h"

#include <algorithm>
#include <map>
#include <memory>

#include "engine/analysis/analyzer.h"
#include "engine/index/seg_reader.h"
#include "engine/index/typo_terms.h"
#include "library/request/prefix_terms.h"

namespace zelse {

// Returns an empty reading as soon as any searched field holds the word as typed. Otherwise it
// matches the word's folded forms against the surface words of every segment, merges the matches
// by surface word, and keeps the best kMaxTypoWords.
TypoReading read_typo(const engine::Searcher& searcher, const engine::Schema& schema,
                      const std::vector<std::string>& fields, std::string_view word) {
  TypoReading out;
  // The full-text fields to look in, with the word folded as each folds it.
  std::vector<std::pair<std::string, std::string>> folded;
  for (const std::string& field : fields) {
    const engine::FieldType* type = schema.Fetch_Type(field);
    if (type == nullptr || !type->Indexed()) continue;
    if (type->Kind() != engine::FieldKind::FullText) {
      // An exact-value field is checked with the raw word. Any document holding it means the word
      // matches as typed, so nothing is read with typos.
      if (searcher.Doc_Freq(field, word) > 0) return out;
      continue;
    }
    const WordForms forms = word_forms(*type, word, false);
    if (forms.terms.empty()) continue;
    if (forms.terms.size() > 1) return out;  // several words there: not read with typos
    if (searcher.Doc_Freq(field, forms.terms[0]) > 0) return out;
    // Only a field whose analyser folds the word into exactly one form is compared. Fields giving
    // no form or several are skipped.
    std::vector<std::string> fold = type->Get_Analyzer()->Fold_Prefix(word);
    if (fold.size() == 1) folded.emplace_back(field, std::move(fold[0]));
  }

  struct Found {
    int edits = 0;
    std::uint64_t docs = 0;
    std::vector<std::pair<std::string, std::string>> terms;
  };
  std::map<std::string, Found> found;  // by surface word
  std::map<std::string, std::unique_ptr<engine::TypoAutomaton>> automata;  // by folded word
  for (const auto& [field, text] : folded) {
    // The allowed edits depend on the folded word's code point count. Zero means the word is too
    // short to be read with typos in this field.
    const int edits = engine::typo_edits_for(engine::utf8_code_points(text).size());
    if (edits == 0) continue;
    // Automata are keyed by folded text, so fields that fold the word alike share one automaton.
    auto& automaton = automata[text];
    if (!automaton) automaton = std::make_unique<engine::TypoAutomaton>(text, edits);
    for (const engine::SegmentView& seg : searcher.Segments()) {
      const int num = seg.reader->Field_Num(field);
      if (num < 0) continue;
      const engine::seg::LexiconReader* lexicon = seg.reader->Lexicon(num);
      if (lexicon == nullptr) continue;
      for (engine::TypoTerm& t : engine::typo_terms(*lexicon, seg.reader->Words(num), *automaton)) {
        Found& f = found[t.word];
        // The first sighting of a surface word sets its edits; later sightings keep the smallest.
        // `docs` sums the document frequency over every field and segment, e.g. 3 in one segment
        // and 4 in another give 7.
        if (f.terms.empty() || t.edits < f.edits) f.edits = t.edits;
        f.docs += t.doc_freq;
        std::pair<std::string, std::string> term{field, std::move(t.term)};
        if (std::find(f.terms.begin(), f.terms.end(), term) == f.terms.end()) f.terms.push_back(std::move(term));
      }
    }
  }
  std::vector<std::map<std::string, Found>::const_iterator> ranked;
  for (auto it = found.begin(); it != found.end(); ++it) ranked.push_back(it);
  // Closest first, then most frequent; the map gives byte order to equals.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a->second.edits != b->second.edits) return a->second.edits < b->second.edits;
    return a->second.docs > b->second.docs;
  });
  if (ranked.size() > kMaxTypoWords) ranked.resize(kMaxTypoWords);
  for (const auto& it : ranked) {
    out.words.push_back(it->first);
    // Terms are collected in the ranked order of their words, and each (field, term) pair is added
    // once.
    for (const auto& term : it->second.terms)
      if (std::find(out.terms.begin(), out.terms.end(), term) == out.terms.end()) out.terms.push_back(term);
  }
  return out;
}

}  // namespace zelse
