// The query of a search request (contracts in query.h).
#include "library/request/query.h"

#include <set>
#include <string_view>
#include <tuple>

#include "engine/analysis/analyzer.h"
#include "engine/analysis/standard_tokenizer.h"
#include "engine/search/inside_query.h"
#include "engine/search/query_parser.h"
#include "library/request/prefix_terms.h"
#include "library/request/typos.h"
#include "library/query_builder.h"

namespace zelse {
namespace {

// A word or a quoted phrase of the text, with whether it also matches as
// the beginning of a word.
struct Element {
  std::string text;
  bool phrase = false;
  bool prefix = false;
};

// The words and phrases of `text` (see query.h for the rules).
std::vector<Element> elements_of(std::string_view text, SearchRequest::Prefix prefix) {
  std::vector<Element> out;
  std::size_t i = 0;
  std::string word;
  auto end_word = [&] {
    if (!word.empty()) out.push_back(Element{std::move(word), false, prefix == SearchRequest::Prefix::kAll});
    word.clear();
  };
  bool ends_in_space = false;
  while (i < text.size()) {
    std::size_t len;
    const char32_t c = engine::query_char_at(text, i, &len);
    ends_in_space = engine::is_query_space(c);
    if (ends_in_space) {
      end_word();
      i += len;
      continue;
    }
    if (c == '"') {
      end_word();
      const std::size_t close = text.find('"', i + 1);
      if (close != std::string_view::npos) {
        out.push_back(Element{std::string(text.substr(i + 1, close - i - 1)), true, false});
        i = close + 1;
      } else {
        ++i;  // left open: dropped, its words are read as words
      }
      continue;
    }
    word.append(text.substr(i, len));
    i += len;
  }
  end_word();
  // "last": the last element, when it is a word and the text does not end
  // with a space (the user has moved on to the next word then).
  if (prefix == SearchRequest::Prefix::kLast && !ends_in_space && !out.empty() && !out.back().phrase &&
      text.back() != '"')
    out.back().prefix = true;
  return out;
}

// True when the standard tokenizer finds a letter or digit in `text`.
bool has_word_character(const engine::StandardTokenizer& tokenizer, std::string_view text) {
  return !tokenizer.Split(text).empty();
}

engine::QueryPtr one_or_phrase(const std::string& field, std::vector<std::string> terms) {
  if (terms.size() == 1) return std::make_shared<engine::TermQuery>(field, std::move(terms[0]));
  return std::make_shared<engine::PhraseQuery>(field, std::move(terms));
}

engine::QueryPtr any_of(std::vector<engine::QueryPtr> qs) {
  if (qs.size() == 1) return qs[0];
  return std::make_shared<engine::ORQuery>(std::move(qs));
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

template <typename Q>
engine::QueryPtr weighed(std::shared_ptr<Q> q, float boost) {
  q->Set_Boost(boost);
  return q;
}

// The clauses of a word matched inside words or as a joined part in one
// field (see query.h), added to `options` and their patterns to `patterns`.
// `folded` is the word folded as a prefix is, `exact` true for an
// exact-value field (its whole value is one word, never cut into parts).
void inside_clauses(const std::string& field, bool exact, const Element& e, const std::string& folded,
                    SearchRequest::Match match, std::vector<engine::QueryPtr>* options,
                    std::vector<MatchPattern>* patterns) {
  using Kind = MatchPattern::Kind;
  const std::size_t length = code_points(folded);
  if (match == SearchRequest::Match::kInside && length >= 3) {
    if (!e.prefix) {  // a finished word: its beginnings rank between the whole word and the inside
      options->push_back(weighed(std::make_shared<engine::PrefixQuery>(field, e.text), kBeginBoost));
      patterns->push_back(MatchPattern{{}, folded});
    }
    options->push_back(
        weighed(std::make_shared<engine::InsideQuery>(field, e.text, engine::WordMatch::kInside), kInsideBoost));
    patterns->push_back(MatchPattern{{}, folded, Kind::kInside});
    return;
  }
  if (exact || length < 2) return;
  const engine::WordMatch how = e.prefix ? engine::WordMatch::kPartPrefix : engine::WordMatch::kPart;
  options->push_back(weighed(std::make_shared<engine::InsideQuery>(field, e.text, how), kPartBoost));
  patterns->push_back(MatchPattern{{}, folded, e.prefix ? Kind::kPartPrefix : Kind::kPart});
}

// The clause of one element in one field, or nullptr when the field finds
// no term in it; adds what it matches to `patterns`.
engine::QueryPtr field_clause(const std::string& field, const engine::FieldType& type, const Element& e,
                              SearchRequest::Match match, std::vector<MatchPattern>* patterns) {
  std::vector<engine::QueryPtr> options;
  if (type.Kind() == engine::FieldKind::String) {
    // The whole value is one term, and a prefix is the beginning of the value.
    options.push_back(std::make_shared<engine::TermQuery>(field, e.text));
    patterns->push_back(MatchPattern{{e.text}, {}});
    if (e.prefix) {
      options.push_back(prefix_query(field, e.text));
      patterns->push_back(MatchPattern{{}, e.text});
    }
    inside_clauses(field, true, e, e.text, match, &options, patterns);
    return any_of(std::move(options));
  }
  WordForms forms = word_forms(type, e.text, e.prefix);
  if (forms.terms.empty()) return nullptr;
  options.push_back(one_or_phrase(field, forms.terms));
  patterns->push_back(MatchPattern{forms.terms, {}});
  if (!forms.last_folded.empty()) {
    // The whole word, or the words before the last one side by side and
    // then a word that begins with the last one. Both are clauses of one
    // OR, so a message holding the whole word scores both.
    options.push_back(prefix_query(field, e.text));
    patterns->push_back(MatchPattern{{forms.terms.begin(), forms.terms.end() - 1}, std::move(forms.last_folded)});
  }
  if (forms.terms.size() == 1 && !e.phrase) {
    // One word there: it may also stand inside words, or be a part of one.
    std::vector<std::string> folded = type.Get_Analyzer()->Fold_Prefix(e.text);
    if (folded.size() == 1) inside_clauses(field, false, e, folded[0], match, &options, patterns);
  }
  return any_of(std::move(options));
}

// Walks a parsed query for the terms its positive clauses match.
void collect_patterns(const engine::Query& q, std::map<std::string, std::vector<MatchPattern>>* out) {
  if (auto* t = dynamic_cast<const engine::TermQuery*>(&q)) {
    (*out)[t->Field()].push_back(MatchPattern{{t->Term()}, {}});
  } else if (auto* p = dynamic_cast<const engine::PhraseQuery*>(&q)) {
    (*out)[p->Field()].push_back(MatchPattern{p->Terms(), {}});
  } else if (auto* a = dynamic_cast<const engine::ANDQuery*>(&q)) {
    for (const engine::QueryPtr& c : a->Children()) collect_patterns(*c, out);
  } else if (auto* o = dynamic_cast<const engine::ORQuery*>(&q)) {
    for (const engine::QueryPtr& c : o->Children()) collect_patterns(*c, out);
  } else if (auto* ro = dynamic_cast<const engine::RequiredOptionalQuery*>(&q)) {
    collect_patterns(*ro->Required(), out);
    collect_patterns(*ro->Optional(), out);
  }  // NOT clauses and ranges highlight nothing
}

// The clause of the words a finished word that matches nothing may have
// meant, weighing less than the word's own; nullptr when there is none.
engine::QueryPtr typo_clause(const SearchRequest& request, const engine::Schema& schema,
                             const engine::Searcher& searcher, const Element& e, RequestQuery* out) {
  if (e.phrase || e.prefix) return nullptr;  // only words the user has finished
  TypoReading reading = read_typo(searcher, schema, request.fields, e.text);
  if (reading.words.empty()) return nullptr;
  std::vector<engine::QueryPtr> terms;
  for (auto& [field, term] : reading.terms) {
    out->patterns[field].push_back(MatchPattern{{term}, {}});
    auto q = std::make_shared<engine::TermQuery>(field, std::move(term));
    q->Set_Boost(kTypoBoost);
    terms.push_back(std::move(q));
  }
  out->corrected.push_back(Correction{e.text, std::move(reading.words)});
  return any_of(std::move(terms));
}

}  // namespace

RequestQuery build_request_query(const SearchRequest& request, const std::shared_ptr<const engine::Schema>& schema,
                                 const engine::Searcher* searcher) {
  RequestQuery out;
  std::vector<engine::QueryPtr> clauses;
  if (request.syntax == SearchRequest::Syntax::kQuery) {
    // As the search of the two RAM indexes: the parsed text (none for "*:*...") and the window.
    engine::QueryPtr parsed = get_query(schema, request.text.empty() ? nullptr : request.text.c_str(),
                                               request.after.c_str(), request.before.c_str());
    collect_patterns(*parsed, &out.patterns);
    clauses.push_back(std::move(parsed));
  } else {
    const engine::StandardTokenizer tokenizer;
    std::size_t words = 0;
    const std::vector<Element> elements = elements_of(request.text, request.prefix);
    // A word given twice asks for nothing more ("the the"), nor does a
    // prefix word that is also given whole ("the the" as typed): the whole
    // word must match anyway.
    std::set<std::string> whole;
    for (const Element& e : elements)
      if (!e.phrase && !e.prefix) whole.insert(e.text);
    std::set<std::tuple<std::string, bool, bool>> seen;
    for (const Element& e : elements) {
      if (!has_word_character(tokenizer, e.text)) continue;
      if (e.prefix && whole.count(e.text)) continue;
      if (!seen.emplace(e.text, e.phrase, e.prefix).second) continue;
      // As many words as the query language keeps; a pasted text's rest is dropped.
      if (++words > engine::QueryParser::kMaxTerms) break;
      std::vector<engine::QueryPtr> per_field;
      for (const std::string& field : request.fields) {
        const engine::FieldType* type = schema->Fetch_Type(field);
        if (type == nullptr || !type->Indexed()) continue;
        if (engine::QueryPtr q = field_clause(field, *type, e, request.match, &out.patterns[field]))
          per_field.push_back(std::move(q));
      }
      if (request.typos && searcher != nullptr)
        if (engine::QueryPtr q = typo_clause(request, *schema, *searcher, e, &out)) per_field.push_back(std::move(q));
      // A word no searched field can hold matches nothing, like a word no message holds.
      if (per_field.empty()) clauses.push_back(std::make_shared<engine::NoMatchQuery>());
      else clauses.push_back(any_of(std::move(per_field)));
    }
    clauses.push_back(get_query(schema, nullptr, request.after.c_str(), request.before.c_str()));
  }
  for (const auto& [field, values] : request.filters) {
    std::vector<engine::QueryPtr> any;
    for (const std::string& v : values) any.push_back(std::make_shared<engine::TermQuery>(field, v));
    if (any.empty()) clauses.push_back(std::make_shared<engine::NoMatchQuery>());
    else clauses.push_back(any_of(std::move(any)));
  }
  out.query = clauses.size() == 1 ? clauses[0] : std::make_shared<engine::ANDQuery>(std::move(clauses));
  return out;
}

}  // namespace zelse
