#include "engine/search/query_parser.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/analysis/analyzer.h"

namespace engine {
namespace {

enum class Occur { kShould, kMust, kMustNot };

// The lexer resolves +, - and NOT into the occur of the clause they stand
// before and drops unmatched ")" and parentheses past the nesting bound, so
// the parser sees only clauses, AND, OR and balanced groups.
struct Lexeme {
  enum Kind { kWord, kPhrase, kOpen, kClose, kAnd, kOr } kind;
  std::string text;  // a word or phrase with its escapes resolved
  Occur occur = Occur::kShould;
  std::string_view field;  // "field:" written right before it
  bool has_field = false;
};

// The code point at s[i] (s is valid UTF-8) and its length in bytes.
char32_t decode(std::string_view s, std::size_t i, std::size_t* len) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *len = 1;
    return c;
  }
  const std::size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
  char32_t cp = c & (0x7f >> n);
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  *len = n;
  return cp;
}

// The characters that separate words in a query: ASCII whitespace and the
// Unicode spaces (the ideographic space of CJK input methods among them),
// not the zero-width space.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}
bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_field_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_field_char(char c) { return is_ascii_alnum(c) || c == '_'; }
// What may follow "name:" for it to name a field; anything else (a space,
// "/", "\", "-", "#" ...) leaves the colon inside an ordinary word, so that
// pasted URLs, paths and times search as text.
bool opens_field_value(char c) {
  return is_ascii_alnum(c) || c == '_' || c == '"' || c == '(' || static_cast<unsigned char>(c) >= 0x80;
}

// Only "\:", "\"" and "\\" lose their backslash; any other backslash stays
// in the word for the analyser (which splits there).
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == ':' || s[i + 1] == '"' || s[i + 1] == '\\')) ++i;
    out += s[i];
  }
  return out;
}

// The + and - (NOT is written as -) before one clause, applied from the
// closest outwards: - makes an optional or required clause excluded and an
// excluded one required; + makes an optional clause required.
Occur occur_of(const std::string& modifiers) {
  Occur occur = Occur::kShould;
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
    if (*it == '-') occur = occur == Occur::kMustNot ? Occur::kMust : Occur::kMustNot;
    else if (occur == Occur::kShould) occur = Occur::kMust;
  }
  return occur;
}

class Lexer {
 public:
  Lexer(std::string_view s, bool heed_colons, int max_depth)
      : s_(s), heed_colons_(heed_colons), max_depth_(max_depth) {}

  std::vector<Lexeme> Run() {
    while (i_ < s_.size()) {
      std::size_t len;
      const char32_t c = decode(s_, i_, &len);
      if (is_space(c)) {
        i_ += len;  // a pending NOT, + or - still applies to the next clause
        continue;
      }
      if (c == ')') {
        ++i_;
        modifiers_.clear();
        if (flattened_ > 0) --flattened_;  // closes a group opened past the depth bound
        else if (depth_ > 0) {
          --depth_;
          out_.push_back(Lexeme{Lexeme::kClose, {}, Occur::kShould, {}, false});
        }  // else unmatched: dropped
        continue;
      }
      if ((c == '+' || c == '-') && i_ + 1 < s_.size()) {
        std::size_t next_len;
        if (!is_space(decode(s_, i_ + 1, &next_len))) {
          modifiers_ += static_cast<char>(c);
          ++i_;
          continue;
        }
      }  // at the end or before a space: the literal term "+" or "-"
      if (keyword()) continue;
      std::string_view field;
      bool has_field = false;
      if (heed_colons_ && is_field_start(s_[i_])) {
        std::size_t k = i_ + 1;
        while (k < s_.size() && is_field_char(s_[k])) ++k;
        if (k + 1 < s_.size() && s_[k] == ':' && opens_field_value(s_[k + 1])) {
          field = s_.substr(i_, k - i_);
          has_field = true;
          i_ = k + 1;
        }
      }
      element(field, has_field);
    }
    return std::move(out_);
  }

 private:
  // AND, OR and NOT are operators only in upper case and only before a
  // space, a quote, a parenthesis, + or -; otherwise they are words.
  bool keyword() {
    static const struct {
      std::string_view word;
      Lexeme::Kind kind;
      bool negation;
    } kKeywords[] = {{"AND", Lexeme::kAnd, false}, {"OR", Lexeme::kOr, false}, {"NOT", Lexeme::kWord, true}};
    for (const auto& k : kKeywords) {
      const std::size_t end = i_ + k.word.size();
      if (s_.compare(i_, k.word.size(), k.word) != 0 || end >= s_.size()) continue;
      std::size_t len;
      const char32_t next = decode(s_, end, &len);
      if (!is_space(next) && next != '"' && next != '(' && next != ')' && next != '+' && next != '-') continue;
      i_ = end;
      if (k.negation) {
        modifiers_ += '-';
      } else {
        modifiers_.clear();  // a NOT, + or - before AND or OR stands before no clause
        out_.push_back(Lexeme{k.kind, {}, Occur::kShould, {}, false});
      }
      return true;
    }
    return false;
  }

  // A group, a phrase or a word at i_, with the field and modifiers written
  // before it.
  void element(std::string_view field, bool has_field) {
    const Occur occur = occur_of(modifiers_);
    modifiers_.clear();
    if (s_[i_] == '(') {
      ++i_;
      if (depth_ >= max_depth_) {
        ++flattened_;  // ignored, with its field and modifiers; the content joins the enclosing group
        return;
      }
      ++depth_;
      out_.push_back(Lexeme{Lexeme::kOpen, {}, occur, field, has_field});
      return;
    }
    if (s_[i_] == '"') {
      std::size_t j = i_ + 1;
      while (j < s_.size() && s_[j] != '"') j += s_[j] == '\\' && j + 1 < s_.size() ? 2 : 1;
      out_.push_back(Lexeme{Lexeme::kPhrase, unescape(s_.substr(i_ + 1, j - i_ - 1)), occur, field, has_field});
      i_ = j < s_.size() ? j + 1 : j;  // an unclosed quote runs to the end
      return;
    }
    // A word runs to a space, a quote or a parenthesis; a backslash takes
    // the next character into the word, whatever it is.
    std::size_t j = i_;
    while (j < s_.size()) {
      std::size_t len;
      const char32_t c = decode(s_, j, &len);
      if (c == '\\' && j + 1 < s_.size()) {
        decode(s_, j + 1, &len);
        j += 1 + len;
        continue;
      }
      if (is_space(c) || c == '"' || c == '(' || c == ')') break;
      j += len;
    }
    if (j > i_) out_.push_back(Lexeme{Lexeme::kWord, unescape(s_.substr(i_, j - i_)), occur, field, has_field});
    i_ = j;  // a field followed by nothing is dropped
  }

  std::string_view s_;
  bool heed_colons_;
  int max_depth_;
  std::size_t i_ = 0;
  std::vector<Lexeme> out_;
  std::string modifiers_;  // "+" and "-" written before the coming clause, in order
  int depth_ = 0;
  std::size_t flattened_ = 0;  // parentheses ignored past the depth bound and not closed yet
};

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
  // joined by OR (the default). The lexer bounds the nesting, so this
  // recursion is at most QueryParser::kMaxDepth deep.
  QueryPtr Group(const std::optional<std::string>& field) {
    std::vector<std::vector<std::pair<Occur, QueryPtr>>> runs;
    bool pending_and = false, last_added = false;
    while (pos_ < lexemes_.size()) {
      const std::size_t at = pos_++;
      const Lexeme& l = lexemes_[at];
      if (l.kind == Lexeme::kClose) return build(runs);
      if (l.kind == Lexeme::kAnd || l.kind == Lexeme::kOr) {
        // Only between two clauses; otherwise dropped (and so is an
        // operator right after it, which follows no clause either).
        const bool after_clause = at > 0 && (lexemes_[at - 1].kind == Lexeme::kWord ||
                                             lexemes_[at - 1].kind == Lexeme::kPhrase ||
                                             lexemes_[at - 1].kind == Lexeme::kClose);
        const bool before_clause = at + 1 < lexemes_.size() && (lexemes_[at + 1].kind == Lexeme::kWord ||
                                                                lexemes_[at + 1].kind == Lexeme::kPhrase ||
                                                                lexemes_[at + 1].kind == Lexeme::kOpen);
        pending_and = l.kind == Lexeme::kAnd && after_clause && before_clause && last_added;
        continue;
      }
      std::optional<std::string> scope = field;
      if (l.has_field) scope = std::string(l.field);
      QueryPtr q;
      if (l.kind == Lexeme::kOpen) {
        // A group opened once the terms are used up is read and dropped.
        const bool room = terms_ < QueryParser::kMaxTerms;
        q = Group(scope);
        if (!room) q = nullptr;
        else if (q) ++terms_;
      } else {
        q = Leaf(scope, l.text);
      }
      const bool joined = pending_and;
      pending_and = false;
      last_added = q != nullptr;
      if (!q) continue;
      if (joined) runs.back().emplace_back(l.occur, std::move(q));
      else runs.push_back({{l.occur, std::move(q)}});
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
        (occur == Occur::kMust ? required : occur == Occur::kShould ? optional : negated).push_back(q);
        continue;
      }
      // A run joined by AND: one conjunction; its excluded members become NOT.
      std::vector<QueryPtr> members, excluded;
      bool must = false;
      for (const auto& [occur, q] : run) {
        if (occur == Occur::kMustNot) excluded.push_back(q);
        else members.push_back(q);
        must = must || occur == Occur::kMust;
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
      if (type.Kind() == FieldKind::kString) {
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
  // Terms used so far (see QueryParser::kMaxTerms).
  std::size_t terms_ = 0;
  // Leaves made so far, by scope ("*" or "f" + field) and text.
  std::map<std::pair<std::string, std::string>, QueryPtr> leaves_;
  std::unordered_set<const Query*> leaf_objects_;
};

char32_t query_char_at(std::string_view s, std::size_t i, std::size_t* len) { return decode(s, i, len); }

bool is_query_space(char32_t c) { return is_space(c); }

QueryPtr QueryParser::Parse(std::string_view text) const {
  if (!valid_utf8(text)) return std::make_shared<NoMatchQuery>();
  ParseRun run(*this, Lexer(text, heed_colons_, kMaxDepth).Run());
  QueryPtr q = run.Group(std::nullopt);
  return q ? q : std::make_shared<NoMatchQuery>();
}

}  // namespace engine
