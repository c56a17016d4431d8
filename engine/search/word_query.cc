// Word matching (contracts in word_query.h).
#include "engine/search/word_query.h"

#include <algorithm>
#include <map>
#include <memory>

#include "engine/analysis/analyzer.h"
#include "engine/index/seg_reader.h"
#include "engine/index/typo_terms.h"
#include "engine/search/boolean_query.h"
#include "engine/search/inside_query.h"
#include "engine/search/phrase_query.h"
#include "engine/search/prefix_query.h"
#include "engine/search/searcher.h"
#include "engine/search/term_query.h"

namespace engine {
namespace {

using Kind = WordPattern::Kind;

// The terms a full-text field makes of a typed word (at most
// kMaxWordTerms) and, for a prefix word, the folded, unstemmed form of its
// last word.
struct WordForms {
  std::vector<std::string> terms;
  std::string last_folded;  // empty without a prefix word
};

WordForms word_forms(const FieldType& type, std::string_view word, bool prefix) {
  WordForms out;
  for (Token& t : type.Get_Analyzer()->Split(word)) {
    if (out.terms.size() == kMaxWordTerms) break;
    out.terms.push_back(std::move(t.text));
  }
  if (prefix && !out.terms.empty() && out.terms.size() < kMaxWordTerms) {
    std::vector<std::string> folded = fold_typed_word(type, word);
    // The prefix's words and the terms are the same words, one folded and
    // one stemmed; should the two analyses ever disagree, the word is
    // matched whole only.
    if (folded.size() == out.terms.size()) out.last_folded = std::move(folded.back());
  }
  return out;
}

QueryPtr one_or_phrase(const std::string& field, std::vector<std::string> terms) {
  if (terms.size() == 1) return std::make_shared<TermQuery>(field, std::move(terms[0]));
  return std::make_shared<PhraseQuery>(field, std::move(terms));
}

QueryPtr any_of(std::vector<QueryPtr> qs) {
  if (qs.size() == 1) return qs[0];
  return std::make_shared<ORQuery>(std::move(qs));
}

template <typename Q>
QueryPtr weighed(std::shared_ptr<Q> q, float boost) {
  q->Set_Boost(boost);
  return q;
}

// The clauses of a word matched inside words or as a joined part in one
// field, added to `options` and their patterns to `patterns`. `folded` is
// the word folded as a prefix is, `exact` true for an exact-value field
// (its whole value is one word, never cut into parts).
void inside_clauses(const std::string& field, bool exact, const TypedWord& word, const std::string& folded,
                    WordMode mode, std::vector<QueryPtr>* options, std::vector<WordPattern>* patterns) {
  const std::size_t length = code_point_count(folded);
  if (mode == WordMode::kInside && length >= 3) {
    if (!word.prefix) {  // a finished word: its beginnings rank between the whole word and the inside
      options->push_back(weighed(std::make_shared<PrefixQuery>(field, word.text), kBeginBoost));
      patterns->push_back(WordPattern{{}, folded});
    }
    options->push_back(weighed(std::make_shared<InsideQuery>(field, word.text, WordMatch::kInside), kInsideBoost));
    patterns->push_back(WordPattern{{}, folded, Kind::kInside});
    return;
  }
  if (exact || length < 2) return;
  const WordMatch how = word.prefix ? WordMatch::kPartPrefix : WordMatch::kPart;
  options->push_back(weighed(std::make_shared<InsideQuery>(field, word.text, how), kPartBoost));
  patterns->push_back(WordPattern{{}, folded, word.prefix ? Kind::kPartPrefix : Kind::kPart});
}

}  // namespace

std::vector<std::string> fold_typed_word(const FieldType& type, std::string_view text) {
  if (type.Kind() == FieldKind::kFullText) return type.Get_Analyzer()->Fold_Prefix(text);
  if (text.empty()) return {};
  return {std::string(text)};
}

WordQuery word_query(const std::string& field, const FieldType& type, const TypedWord& word, WordMode mode) {
  WordQuery out;
  std::vector<QueryPtr> options;
  if (type.Kind() != FieldKind::kFullText) {
    // The whole value is one term, and a prefix is the beginning of the value.
    options.push_back(std::make_shared<TermQuery>(field, word.text));
    out.patterns.push_back(WordPattern{{word.text}, {}});
    if (word.prefix) {
      options.push_back(std::make_shared<PrefixQuery>(field, word.text));
      out.patterns.push_back(WordPattern{{}, word.text});
    }
    inside_clauses(field, true, word, word.text, mode, &options, &out.patterns);
    out.query = any_of(std::move(options));
    return out;
  }
  WordForms forms = word_forms(type, word.text, word.prefix);
  if (forms.terms.empty()) return out;
  options.push_back(one_or_phrase(field, forms.terms));
  out.patterns.push_back(WordPattern{forms.terms, {}});
  if (!forms.last_folded.empty()) {
    // The whole word, or the words before the last one side by side and
    // then a word that begins with the last one. Both are clauses of one
    // OR, so a document holding the whole word scores both.
    options.push_back(std::make_shared<PrefixQuery>(field, word.text));
    out.patterns.push_back(WordPattern{{forms.terms.begin(), forms.terms.end() - 1}, std::move(forms.last_folded)});
  }
  if (forms.terms.size() == 1 && !word.phrase) {
    // One word there: it may also stand inside words, or be a part of one.
    std::vector<std::string> folded = fold_typed_word(type, word.text);
    if (folded.size() == 1) inside_clauses(field, false, word, folded[0], mode, &options, &out.patterns);
  }
  out.query = any_of(std::move(options));
  return out;
}

TypoReading read_typo(const Searcher& searcher, const Schema& schema, const std::vector<std::string>& fields,
                      std::string_view word) {
  TypoReading out;
  // The full-text fields to look in, with the word folded as each folds it.
  std::vector<std::pair<std::string, std::string>> folded;
  for (const std::string& field : fields) {
    const FieldType* type = schema.Fetch_Type(field);
    if (type == nullptr || !type->Indexed()) continue;
    if (type->Kind() != FieldKind::kFullText) {
      if (searcher.Doc_Freq(field, word) > 0) return out;
      continue;
    }
    const WordForms forms = word_forms(*type, word, false);
    if (forms.terms.empty()) continue;
    if (forms.terms.size() > 1) return out;  // several words there: not read with typos
    if (searcher.Doc_Freq(field, forms.terms[0]) > 0) return out;
    std::vector<std::string> fold = fold_typed_word(*type, word);
    if (fold.size() == 1) folded.emplace_back(field, std::move(fold[0]));
  }

  struct Found {
    int edits = 0;
    std::uint64_t docs = 0;
    std::vector<std::pair<std::string, std::string>> terms;
  };
  std::map<std::string, Found> found;  // by surface word
  std::map<std::string, std::unique_ptr<TypoAutomaton>> automata;  // by folded word
  for (const auto& [field, text] : folded) {
    const int edits = typo_edits_for(utf8_code_points(text).size());
    if (edits == 0) continue;
    auto& automaton = automata[text];
    if (!automaton) automaton = std::make_unique<TypoAutomaton>(text, edits);
    for (const SegmentView& seg : searcher.Segments()) {
      const int num = seg.reader->Field_Num(field);
      if (num < 0) continue;
      const seg::LexiconReader* lexicon = seg.reader->Lexicon(num);
      if (lexicon == nullptr) continue;
      for (TypoTerm& t : typo_terms(*lexicon, seg.reader->Words(num), *automaton)) {
        Found& f = found[t.word];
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
    for (const auto& term : it->second.terms)
      if (std::find(out.terms.begin(), out.terms.end(), term) == out.terms.end()) out.terms.push_back(term);
  }
  return out;
}

QueryPtr typo_query(const TypoReading& reading, WordPatterns* patterns) {
  if (reading.words.empty()) return nullptr;
  std::vector<QueryPtr> terms;
  for (const auto& [field, term] : reading.terms) {
    (*patterns)[field].push_back(WordPattern{{term}, {}});
    terms.push_back(weighed(std::make_shared<TermQuery>(field, term), kTypoBoost));
  }
  return any_of(std::move(terms));
}

}  // namespace engine
