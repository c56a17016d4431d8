// Word matching: the clauses a typed word gives in a field and what they
// mark in a stored value, and what parsed queries say they match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/search/query.h"
#include "engine/search/word_query.h"
#include "tests/engine/support/fixtures.h"

namespace engine {
namespace {

// The words of `value` that the clause of `word` marks, joined by spaces.
std::string marked(const FieldType& type, const TypedWord& word, WordMode mode, const std::string& value) {
  const WordQuery q = word_query("body", type, word, mode);
  const std::vector<FieldToken> tokens = field_tokens(type, value);
  const std::vector<bool> marks = matched_words(tokens, q.patterns);
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (marks[i]) out += (out.empty() ? "" : " ") + value.substr(tokens[i].start, tokens[i].end - tokens[i].start);
  return out;
}

TEST(WordQuery, MarksWhatEachWayOfMatchingReaches) {
  auto schema = testing::test_schema();
  const FieldType& body = *schema->Fetch_Type("body");
  const std::string value = "Meeting at www.garden.org about notebooks and books";
  struct Case {
    TypedWord word;
    WordMode mode;
    const char* marks;
  } cases[] = {
      {{"books"}, WordMode::kWords, "books"},
      {{"mee", false, true}, WordMode::kWords, "Meeting"},
      {{"mee"}, WordMode::kWords, ""},  // a finished word is no prefix
      {{"garden"}, WordMode::kWords, "www.garden.org"},
      {{"gard", false, true}, WordMode::kWords, "www.garden.org"},
      {{"book"}, WordMode::kInside, "notebooks books"},
      {{"bo"}, WordMode::kInside, ""},  // too short to be looked for inside words
      {{"at www"}, WordMode::kWords, ""},  // a phrase of the words, not side by side here
      {{"about notebooks", true}, WordMode::kWords, "about notebooks"},
  };
  for (const Case& c : cases) EXPECT_EQ(marked(body, c.word, c.mode, value), c.marks) << c.word.text;
}

TEST(WordQuery, NoClauseForAWordWithoutTerms) {
  auto schema = testing::test_schema();
  const WordQuery q = word_query("body", *schema->Fetch_Type("body"), TypedWord{"--"}, WordMode::kInside);
  EXPECT_EQ(q.query, nullptr);
  EXPECT_TRUE(q.patterns.empty());
}

TEST(WordQuery, ParsedQueriesSayWhatTheirPositiveClausesMatch) {
  auto term = [](const char* field, const char* t) { return std::make_shared<TermQuery>(field, t); };
  const ANDQuery q({term("body", "x"), std::make_shared<NOTQuery>(term("body", "y")),
                    std::make_shared<RequiredOptionalQuery>(
                        term("tags", "a"), std::make_shared<PhraseQuery>("body", std::vector<std::string>{"b", "c"})),
                    std::make_shared<PrefixQuery>("body", "pre")});
  WordPatterns patterns;
  q.Add_Word_Patterns(&patterns);
  ASSERT_EQ(patterns.size(), 2u);
  ASSERT_EQ(patterns["body"].size(), 2u);
  EXPECT_EQ(patterns["body"][0].terms, std::vector<std::string>{"x"});
  EXPECT_EQ(patterns["body"][1].terms, (std::vector<std::string>{"b", "c"}));
  ASSERT_EQ(patterns["tags"].size(), 1u);
  EXPECT_EQ(patterns["tags"][0].terms, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace engine
