// The query of a search request (contracts in query.h).
#include "library/request/query.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>
#include <tuple>

#include "engine/analysis/analyzer.h"
#include "engine/analysis/emoji_tokenizer.h"
#include "engine/analysis/standard_tokenizer.h"
#include "engine/search/query_parser.h"
#include "engine/search/word_query.h"
#include "library/message_schema.h"
#include "library/query_builder.h"
#include "library/request/language_stems.h"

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

// Takes the emoji out of the elements: each emoji (a whole grapheme
// cluster, folded as the emoji field folds messages) is added to `emoji`
// once, in the order of the text, and its place in the element becomes a
// space. A word is so cut where it held emoji ("party🎉time" is "party" and
// "time"); its last piece keeps the word's prefix rule only when no emoji
// follows it (the user has moved on). A phrase stays one phrase.
std::vector<Element> without_emoji(std::vector<Element> elements, std::vector<std::string>* emoji) {
  const engine::EmojiTokenizer tokenizer;
  std::vector<Element> out;
  for (Element& e : elements) {
    if (!engine::EmojiTokenizer::May_Hold_Emoji(e.text)) {
      out.push_back(std::move(e));
      continue;
    }
    const std::vector<engine::Token> found = tokenizer.Split(e.text);
    if (found.empty()) {
      out.push_back(std::move(e));
      continue;
    }
    std::string rest = e.text;
    for (const engine::Token& t : found) {
      if (std::find(emoji->begin(), emoji->end(), t.text) == emoji->end()) emoji->push_back(t.text);
      rest.replace(t.start, t.end - t.start, t.end - t.start, ' ');
    }
    if (e.phrase) {
      out.push_back(Element{std::move(rest), true, false});
      continue;
    }
    const bool ends_in_emoji = found.back().end == e.text.size();
    std::size_t begin = 0;
    while (begin < rest.size()) {
      const std::size_t end = std::min(rest.find(' ', begin), rest.size());
      if (end > begin)
        out.push_back(Element{rest.substr(begin, end - begin), false, e.prefix && !ends_in_emoji && end == rest.size()});
      begin = end + 1;
    }
  }
  return out;
}

// True when `text` holds a character besides the query language's spaces.
bool holds_more_than_spaces(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    if (!engine::is_query_space(engine::query_char_at(text, i, &len))) return true;
    i += len;
  }
  return false;
}

// True when the standard tokenizer finds a letter or digit in `text`.
bool has_word_character(const engine::StandardTokenizer& tokenizer, std::string_view text) {
  return !tokenizer.Split(text).empty();
}

engine::QueryPtr any_of(std::vector<engine::QueryPtr> qs) {
  if (qs.size() == 1) return qs[0];
  return std::make_shared<engine::ORQuery>(std::move(qs));
}

// `word`'s clause in a field with `option` as one more of its options: a
// message matching `option` instead of the word's term then scores as the
// term would (the options' disjunction counts the same share of them).
engine::QueryPtr with_option(engine::QueryPtr word, engine::QueryPtr option) {
  if (!word) return option;
  std::vector<engine::QueryPtr> options;
  if (const auto* any = dynamic_cast<const engine::ORQuery*>(word.get())) options = any->Children();
  else options.push_back(std::move(word));
  options.push_back(std::move(option));
  return std::make_shared<engine::ORQuery>(std::move(options));
}

// The clause of the words a finished word that matches nothing may have
// meant, weighing less than the word's own; nullptr when there is none.
engine::QueryPtr typo_clause(const SearchRequest& request, const engine::Schema& schema,
                             const engine::Searcher& searcher, const Element& e, RequestQuery* out) {
  if (e.phrase || e.prefix) return nullptr;  // only words the user has finished
  engine::TypoReading reading = engine::read_typo(searcher, schema, request.fields, e.text);
  engine::QueryPtr q = engine::typo_query(reading, &out->patterns);
  if (q) out->corrected.push_back(Correction{e.text, std::move(reading.words)});
  return q;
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
    parsed->Add_Word_Patterns(&out.patterns);
    clauses.push_back(std::move(parsed));
  } else {
    const engine::StandardTokenizer tokenizer;
    const engine::WordMode mode =
        request.match == SearchRequest::Match::kInside ? engine::WordMode::kInside : engine::WordMode::kWords;
    std::size_t words = 0;
    std::vector<std::string> emoji;
    const std::vector<Element> elements = without_emoji(elements_of(request.text, request.prefix), &emoji);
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
      const engine::TypedWord typed{e.text, e.phrase, e.prefix};
      // A finished word also matches the forms of its stem in each message's language, in `text`.
      engine::QueryPtr stems;
      if (!e.phrase && !e.prefix && searcher != nullptr &&
          std::find(request.fields.begin(), request.fields.end(), field::kText) != request.fields.end())
        stems = language_stems_clause(*searcher, *schema->Fetch_Type(field::kText), e.text, request.all_languages,
                                      request.languages, &out.patterns[field::kText]);
      for (const std::string& field : request.fields) {
        const engine::FieldType* type = schema->Fetch_Type(field);
        if (type == nullptr || !type->Indexed()) continue;
        engine::WordQuery clause = engine::word_query(field, *type, typed, mode);
        std::vector<engine::WordPattern>& patterns = out.patterns[field];
        patterns.insert(patterns.end(), std::make_move_iterator(clause.patterns.begin()),
                        std::make_move_iterator(clause.patterns.end()));
        if (field == field::kText && stems) clause.query = with_option(std::move(clause.query), std::move(stems));
        if (clause.query) per_field.push_back(std::move(clause.query));
      }
      if (request.typos && searcher != nullptr)
        if (engine::QueryPtr q = typo_clause(request, *schema, *searcher, e, &out)) per_field.push_back(std::move(q));
      // A word no searched field can hold matches nothing, like a word no message holds.
      if (per_field.empty()) clauses.push_back(std::make_shared<engine::NoMatchQuery>());
      else clauses.push_back(any_of(std::move(per_field)));
    }
    // Each emoji: a word of its own, matched in the emoji field, which holds
    // the emoji of the text field (so only when `text` is searched).
    const bool text_searched =
        std::find(request.fields.begin(), request.fields.end(), field::kText) != request.fields.end();
    const engine::FieldType* emoji_type = schema->Fetch_Type(field::kEmoji);
    for (const std::string& e : emoji) {
      if (++words > engine::QueryParser::kMaxTerms) break;
      if (!text_searched || emoji_type == nullptr || !emoji_type->Indexed()) {
        clauses.push_back(std::make_shared<engine::NoMatchQuery>());
        continue;
      }
      clauses.push_back(std::make_shared<engine::TermQuery>(field::kEmoji, e));
      out.patterns[field::kEmoji].push_back(engine::WordPattern{{e}, {}, engine::WordPattern::Kind::kWords});
    }
    // Characters but no word to search ("-", "…"): nothing, rather than
    // every message of the window.
    if (clauses.empty() && holds_more_than_spaces(request.text)) {
      out.no_searchable_word = true;
      clauses.push_back(std::make_shared<engine::NoMatchQuery>());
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
