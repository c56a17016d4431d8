// A finished word matched through each message's language (contracts in
// language_stems.h).
#include "library/request/language_stems.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "engine/analysis/analyzer.h"
#include "engine/index/codec/lexicon.h"
#include "engine/index/seg_reader.h"
#include "engine/index/surface_words.h"
#include "engine/search/query.h"
#include "engine/search/word_query.h"
#include "library/lexicon_stem.h"
#include "library/message_language.h"
#include "library/message_schema.h"

namespace zelse {
namespace {

// The stemmer of `language`, one per thread and language: a stemmer keeps
// state while it stems, and making one costs more than a search's stems.
const LexiconStemmer& stemmer_of(const std::string& language) {
  thread_local std::map<std::string, std::unique_ptr<LexiconStemmer>> stemmers;
  std::unique_ptr<LexiconStemmer>& s = stemmers[language];
  if (!s) s = std::make_unique<LexiconStemmer>(language);
  return *s;
}

// The languages to match through: those with messages in `searcher` (terms
// of its segments' "language" lexicons, a few dozen at most) and a stemmer
// other than English's, in kLanguageStemmers' order. An index without the
// field costs a lookup per segment.
std::vector<std::string> languages_of(const engine::Searcher& searcher, bool all_languages,
                                      const std::vector<std::string>& asked) {
  std::set<std::string> present;
  for (const engine::SegmentView& seg : searcher.Segments()) {
    const int num = seg.reader->Field_Num(field::kLanguage);
    const auto* lexicon = num < 0 ? nullptr : seg.reader->Lexicon(num);
    if (lexicon == nullptr) continue;
    for (auto it = lexicon->Begin(); it.Valid(); it.Next()) present.insert(it.Term());
  }
  std::vector<std::string> out;
  if (present.empty()) return out;
  for (const LanguageStemmer* s = kLanguageStemmers; s->language != nullptr; ++s) {
    if (std::string_view(s->algorithm) == "english" || present.count(s->language) == 0) continue;
    if (!all_languages && std::find(asked.begin(), asked.end(), s->language) == asked.end()) continue;
    out.push_back(s->language);
  }
  return out;
}

}  // namespace

engine::QueryPtr language_stems_clause(const engine::Searcher& searcher, const engine::FieldType& text_type,
                                       std::string_view word, bool all_languages,
                                       const std::vector<std::string>& languages,
                                       std::vector<engine::WordPattern>* patterns) {
  if (text_type.Kind() != engine::FieldKind::kFullText) return nullptr;
  // One word in `text`, its own term and its surface form.
  const std::vector<engine::Token> own = text_type.Get_Analyzer()->Split(word);
  if (own.size() != 1) return nullptr;
  const std::vector<std::string> folded = engine::fold_typed_word(text_type, word);
  if (folded.size() != 1) return nullptr;
  const std::vector<std::string> in = languages_of(searcher, all_languages, languages);
  if (in.empty()) return nullptr;

  // The surface words of each range prefix asked, per segment (nothing for
  // a segment whose range is beyond the bound).
  std::map<std::string, std::vector<std::optional<std::vector<engine::SurfaceWord>>>> ranges;
  auto range_of = [&](const std::string& prefix) -> const auto& {
    auto [it, added] = ranges.try_emplace(prefix);
    if (added) {
      for (const engine::SegmentView& seg : searcher.Segments()) {
        const int num = seg.reader->Field_Num(field::kText);
        const auto* lexicon = num < 0 ? nullptr : seg.reader->Lexicon(num);
        if (lexicon == nullptr) continue;
        it->second.push_back(engine::surface_words(*lexicon, seg.reader->Words(num), prefix, kMaxStemRange));
      }
    }
    return it->second;
  };

  std::vector<std::pair<std::string, std::set<std::string>>> forms;  // per language, the terms of its forms
  for (const std::string& language : in) {
    const LexiconStemmer& stemmer = stemmer_of(language);
    const std::string key = stemmer.Key(folded[0]);
    const std::string prefix = LexiconStemmer::Range_Prefix(folded[0], key);
    if (prefix.empty()) continue;  // a range of the whole lexicon
    std::set<std::string> terms;
    for (const auto& words : range_of(prefix)) {
      if (!words) continue;
      for (const engine::SurfaceWord& w : *words)
        if (w.term != own[0].text && stemmer.Key(w.word) == key) terms.insert(w.term);
    }
    if (!terms.empty()) forms.emplace_back(language, std::move(terms));
  }
  if (forms.empty()) return nullptr;

  // Per language: its messages (scoring nothing) holding any form. A
  // message is in one language and usually holds one form, so each term's
  // weight undoes the coord of both disjunctions: one form scores as the
  // term alone.
  std::vector<engine::QueryPtr> per_language;
  std::set<std::string> marked;
  for (auto& [language, terms] : forms) {
    const float boost = static_cast<float>(terms.size() * forms.size());
    std::vector<engine::QueryPtr> any;
    for (const std::string& t : terms) {
      auto q = std::make_shared<engine::TermQuery>(field::kText, t);
      q->Set_Boost(boost);
      any.push_back(std::move(q));
      if (marked.insert(t).second) patterns->push_back(engine::WordPattern{{t}, {}});
    }
    auto in_language = std::make_shared<engine::TermQuery>(field::kLanguage, language);
    in_language->Set_Boost(0.0f);
    engine::QueryPtr holding = any.size() == 1 ? any[0] : std::make_shared<engine::ORQuery>(std::move(any));
    per_language.push_back(
        std::make_shared<engine::ANDQuery>(std::vector<engine::QueryPtr>{std::move(in_language), std::move(holding)}));
  }
  if (per_language.size() == 1) return per_language[0];
  return std::make_shared<engine::ORQuery>(std::move(per_language));
}

}  // namespace zelse
