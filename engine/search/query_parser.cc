#include "engine/search/query_parser.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/analysis/analyzer.h"

namespace engine {
namespace {

struct Lexeme {
  enum Kind { WORD, PHRASE, LPAREN, RPAREN, AND, OR, NOT } kind;
  std::string_view text;    // a view into the parsed text
  char prefix = 0;          // '+' or '-' written right before it
  std::string_view field;   // "field:" written right before it
  bool has_field = false;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_field_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_field_char(char c) { return is_field_start(c) || (c >= '0' && c <= '9'); }

std::vector<Lexeme> lex(std::string_view s, bool heed_colons) {
  std::vector<Lexeme> out;
  std::size_t i = 0;
  char prefix = 0;
  std::string_view field;
  bool has_field = false;
  auto emit = [&](Lexeme::Kind kind, std::string_view text) {
    out.push_back(Lexeme{kind, text, prefix, field, has_field});
    prefix = 0;
    field = {};
    has_field = false;
  };
  while (i < s.size()) {
    const char c = s[i];
    if (is_space(c)) {
      // A prefix or field name followed by nothing is dropped.
      prefix = 0;
      field = {};
      has_field = false;
      ++i;
      continue;
    }
    if (c == '(') {
      emit(Lexeme::LPAREN, "");
      ++i;
      continue;
    }
    if (c == ')') {
      prefix = 0;
      field = {};
      has_field = false;
      out.push_back(Lexeme{Lexeme::RPAREN, "", 0, "", false});
      ++i;
      continue;
    }
    if (c == '"') {
      const std::size_t end = s.find('"', i + 1);
      const std::size_t stop = end == std::string_view::npos ? s.size() : end;
      emit(Lexeme::PHRASE, s.substr(i + 1, stop - i - 1));
      i = end == std::string_view::npos ? s.size() : end + 1;
      continue;
    }
    if ((c == '+' || c == '-') && prefix == 0 && !has_field) {
      prefix = c;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < s.size() && !is_space(s[end]) && s[end] != '(' && s[end] != ')' && s[end] != '"') ++end;
    std::string_view word = s.substr(i, end - i);
    i = end;
    if (heed_colons && !has_field && is_field_start(word[0])) {
      std::size_t k = 1;
      while (k < word.size() && is_field_char(word[k])) ++k;
      if (k < word.size() && word[k] == ':') {
        field = word.substr(0, k);
        has_field = true;
        word = word.substr(k + 1);
        if (word.empty()) continue;  // the field applies to a phrase or group right after
      }
    }
    if (prefix == 0 && !has_field) {
      if (word == "AND") { out.push_back(Lexeme{Lexeme::AND, "", 0, "", false}); continue; }
      if (word == "OR") { out.push_back(Lexeme{Lexeme::OR, "", 0, "", false}); continue; }
      if (word == "NOT") { out.push_back(Lexeme{Lexeme::NOT, "", 0, "", false}); continue; }
    }
    emit(Lexeme::WORD, word);
  }
  return out;
}

enum class Occur { SHOULD, MUST, MUST_NOT };

QueryPtr one_or(std::vector<QueryPtr> qs, bool conjunction) {
  if (qs.empty()) return nullptr;
  if (qs.size() == 1) return qs[0];
  if (conjunction) return std::make_shared<ANDQuery>(std::move(qs));
  return std::make_shared<ORQuery>(std::move(qs));
}

}  // namespace

class ParseRun {
 public:
  ParseRun(const QueryParser& parser, std::vector<Lexeme> lexemes)
      : schema_(*parser.schema_), lexemes_(std::move(lexemes)) {}

  // A group: clauses joined by AND bind first (runs), the runs are then
  // joined by OR (the default); + and - make a clause required or excluded.
  QueryPtr Group(const std::optional<std::string>& field, int depth) {
    std::vector<std::vector<std::pair<Occur, QueryPtr>>> runs;
    bool pending_and = false, negate_next = false;
    while (pos_ < lexemes_.size()) {
      const Lexeme& l = lexemes_[pos_++];
      switch (l.kind) {
        case Lexeme::RPAREN:
          if (flattened_ > 0) {  // closes a group opened past the depth bound
            --flattened_;
            continue;
          }
          if (depth > 0) return build(runs);
          continue;  // unmatched: dropped
        case Lexeme::LPAREN:
          if (depth >= QueryParser::kMaxDepth) {
            ++flattened_;
            continue;
          }
          break;
        case Lexeme::AND:
          pending_and = !runs.empty();
          continue;
        case Lexeme::OR:
          pending_and = false;
          continue;
        case Lexeme::NOT:
          negate_next = true;
          continue;
        default:
          break;
      }
      std::optional<std::string> scope = field;
      if (l.has_field) scope = std::string(l.field);
      QueryPtr q;
      if (l.kind == Lexeme::LPAREN) {
        // A group opened once the terms are used up is read and dropped.
        const bool room = terms_ < QueryParser::kMaxTerms;
        q = Group(scope, depth + 1);
        if (!room) q = nullptr;
        else if (q) ++terms_;
      } else {
        q = Leaf(scope, l.text);
      }
      Occur occur = Occur::SHOULD;
      if (l.prefix == '-' || negate_next) occur = Occur::MUST_NOT;
      else if (l.prefix == '+') occur = Occur::MUST;
      const bool joined = pending_and;
      pending_and = false;
      negate_next = false;
      if (!q) continue;
      if (joined && !runs.empty()) runs.back().emplace_back(occur, std::move(q));
      else runs.push_back({{occur, std::move(q)}});
    }
    return build(runs);  // end of text closes every open group
  }

 private:
  // Keeps the first of identical clauses: the same object (a repeated word
  // or phrase gives the same leaf) or, for groups, the same readable form.
  void unique(std::vector<QueryPtr>& qs) const {
    if (qs.size() < 2) return;
    std::unordered_set<const Query*> objects;
    std::unordered_set<std::string> forms;
    std::vector<QueryPtr> kept;
    kept.reserve(qs.size());
    for (QueryPtr& q : qs) {
      if (!objects.insert(q.get()).second) continue;
      if (!leaf_objects_.count(q.get()) && !forms.insert(q->To_String()).second) continue;
      kept.push_back(std::move(q));
    }
    qs = std::move(kept);
  }

  QueryPtr build(const std::vector<std::vector<std::pair<Occur, QueryPtr>>>& runs) {
    std::vector<QueryPtr> required, optional, negated;
    for (const auto& run : runs) {
      if (run.size() == 1) {
        const auto& [occur, q] = run[0];
        (occur == Occur::MUST ? required : occur == Occur::SHOULD ? optional : negated).push_back(q);
        continue;
      }
      // A run joined by AND: one conjunction; its excluded members become NOT.
      std::vector<QueryPtr> members, excluded;
      bool must = false;
      for (const auto& [occur, q] : run) {
        if (occur == Occur::MUST_NOT) excluded.push_back(q);
        else members.push_back(q);
        must = must || occur == Occur::MUST;
      }
      if (members.empty()) {
        negated.insert(negated.end(), excluded.begin(), excluded.end());
        continue;
      }
      unique(members);
      unique(excluded);
      for (QueryPtr& q : excluded) members.push_back(std::make_shared<NOTQuery>(std::move(q)));
      (must ? required : optional).push_back(one_or(std::move(members), true));
    }
    unique(required);
    unique(optional);
    unique(negated);
    if (required.empty() && optional.empty()) return negated.empty() ? nullptr : std::make_shared<NoMatchQuery>();
    QueryPtr positive;
    if (required.empty()) positive = one_or(std::move(optional), false);
    else if (optional.empty()) positive = one_or(std::move(required), true);
    else positive = std::make_shared<RequiredOptionalQuery>(one_or(std::move(required), true),
                                                            one_or(std::move(optional), false));
    if (negated.empty()) return positive;
    return std::make_shared<ANDQuery>(
        std::vector<QueryPtr>{positive, std::make_shared<NOTQuery>(one_or(std::move(negated), false))});
  }

  // The word or phrase in one field, or in every indexed field. The same
  // text in the same scope gives the same object, made (and analysed) once.
  QueryPtr Leaf(const std::optional<std::string>& field, std::string_view text) {
    auto key = std::make_pair(field ? "f" + *field : std::string("*"), std::string(text));
    if (auto it = leaves_.find(key); it != leaves_.end()) return it->second;
    if (terms_ >= QueryParser::kMaxTerms) return nullptr;
    std::size_t cost = 1;
    QueryPtr q = make_leaf(field, text, QueryParser::kMaxTerms - terms_, &cost);
    if (q) {
      terms_ += cost;
      leaf_objects_.insert(q.get());
    }
    leaves_.emplace(std::move(key), q);
    return q;
  }

  // `room`: the terms still allowed; a phrase is cut to it. `cost`: the
  // terms used (the longest phrase over the fields).
  QueryPtr make_leaf(const std::optional<std::string>& field, std::string_view text, std::size_t room,
                     std::size_t* cost) {
    std::vector<QueryPtr> per_field;
    auto add = [&](const std::string& name, const FieldType& type) {
      if (type.Kind() == FieldKind::String) {
        if (!text.empty()) per_field.push_back(std::make_shared<TermQuery>(name, std::string(text)));
        return;
      }
      std::vector<std::string> terms;
      for (Token& t : type.Get_Analyzer()->Split(text)) {
        if (terms.size() == room) break;
        terms.push_back(std::move(t.text));
      }
      *cost = std::max(*cost, terms.size());
      if (terms.size() == 1) per_field.push_back(std::make_shared<TermQuery>(name, std::move(terms[0])));
      else if (terms.size() > 1) per_field.push_back(std::make_shared<PhraseQuery>(name, std::move(terms)));
    };
    if (field) {
      const FieldType* type = schema_.Fetch_Type(*field);
      if (!type || !type->Indexed()) return std::make_shared<NoMatchQuery>();
      add(*field, *type);
      if (per_field.empty()) return nullptr;
    } else {
      for (std::size_t i = 0; i < schema_.Num_Fields(); ++i) {
        const FieldType& type = schema_.Type_At(static_cast<int>(i));
        if (type.Indexed()) add(schema_.Field_Names()[i], type);
      }
    }
    return one_or(std::move(per_field), false);
  }

  const Schema& schema_;
  std::vector<Lexeme> lexemes_;
  std::size_t pos_ = 0;
  // Parentheses ignored past the depth bound and not closed yet.
  std::size_t flattened_ = 0;
  // Terms used so far (see QueryParser::kMaxTerms).
  std::size_t terms_ = 0;
  // Leaves made so far, by scope ("*" or "f" + field) and text.
  std::map<std::pair<std::string, std::string>, QueryPtr> leaves_;
  std::unordered_set<const Query*> leaf_objects_;
};

QueryPtr QueryParser::Parse(std::string_view text) const {
  if (!valid_utf8(text)) return std::make_shared<NoMatchQuery>();
  ParseRun run(*this, lex(text, heed_colons_));
  QueryPtr q = run.Group(std::nullopt, 0);
  return q ? q : std::make_shared<NoMatchQuery>();
}

}  // namespace engine
