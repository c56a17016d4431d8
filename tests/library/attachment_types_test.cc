// Attachment words and the string collection behind them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "zelse.h"

namespace {

// Copies the library's result into a std::string and releases it with std::free. A null result
// fails the expectation and compares as "", so the case still reports a mismatch instead of
// crashing.
std::string words_of(const char* names) {
  char* text = _zelSE_get_attachment_types(names);
  EXPECT_NE(text, nullptr);
  std::string result = text ? text : "";
  std::free(text);
  return result;
}

TEST(AttachmentTypesTest, Examples) {
  const struct {
    const char* names;
    const char* words;
  } cases[] = {
      {"report.pdf", "pdf"},
      {"photo.JPG", "JPG image"},
      {"a.docx/b.docx/c.xlsx", "docx document xlsx spreadsheet"},
      {"deck.key/notes", "key presentation"},
      {"archive.tar.gz", "gz"},
      {"readme", ""},
      {"x.PDF/y.png", "PDF png image"},
      {"a.PDF/b.pdf/c.JPG/d.jpg", "PDF pdf JPG image jpg"},  // category listed once
      {"notes.", ""},                                        // one empty extension
      {"notes./a.png", " png image"},
      {".bashrc", "bashrc"},
      {"pdf.exe", "exe"},
      {"/a.txt//b.numbers/", "txt document numbers spreadsheet"},
      {"x.pages/y.key/z.tiff/w.zip/v.heic/u.mp4",
       "pages document key presentation tiff image zip heic mp4"},
      {"Q3_report-final.PDF", "PDF"},
  };
  // Names are split at '/', and only the text after each name's last dot counts. Each extension
  // keeps its own case, and its category word follows only the first time that category appears.
  // For example, "a.PDF/b.pdf/c.JPG/d.jpg" gives "PDF pdf JPG image jpg". An empty extension still
  // takes a slot, which leaves the leading space in " png image".
  for (const auto& c : cases) EXPECT_EQ(words_of(c.names), c.words) << c.names;
  // A null list gives back null rather than an empty string.
  EXPECT_EQ(_zelSE_get_attachment_types(nullptr), nullptr);
}

TEST(AttachmentTypesTest, EveryTableEntryIsRecognised) {
  const struct {
    const char* category;
    const char* extensions;
  } tables[] = {
      {"document", "doc docx docm dotm docb dot dotx odt rtf rtfd txt tex wbk wks wps wpd pages"},
      {"spreadsheet", "xls xlsx xlsm xlt xltx xltm xlm xlsb xla xlam xll xlw xlr ods numbers"},
      {"presentation", "ppt pot pps pptx pptm potx potm ppam ppsx ppsm sldx sldm key odp"},
      {"image", "bmp gif img jbg jpe jpeg jpg png ppm psd pgm pbm pnm ai ico svg tif tiff"},
  };
  // Walks each space-separated list one word at a time. "f.doc", for instance, must give "doc
  // document". Moving start past each space ends the loop once the last word's end reaches the
  // list's size.
  for (const auto& table : tables) {
    std::string list = table.extensions;
    size_t start = 0;
    while (start < list.size()) {
      size_t end = list.find(' ', start);
      if (end == std::string::npos) end = list.size();
      const std::string ext = list.substr(start, end - start);
      EXPECT_EQ(words_of(("f." + ext).c_str()), ext + " " + table.category);
      start = end + 1;
    }
  }
}

TEST(StringCollectionTest, InsertionOrderedSet) {
  StringCollection* c = _zelSE_get_new_string_collection();
  ASSERT_NE(c, nullptr);
  char* empty = _zelSE_string_collection_print(c);
  EXPECT_STREQ(empty, "");
  std::free(empty);
  // Entries are compared case-sensitively, so "a" and "A" both stay. Repeats are dropped, and the
  // empty string counts as a member, which makes the count 4.
  for (const char* t : {"b", "a", "b", "A", "", "a"}) _zelSE_string_set_put(c, t);
  EXPECT_EQ(c->count, 4);
  EXPECT_EQ(_zelSE_string_collection_contains(c, "A"), 1);
  EXPECT_EQ(_zelSE_string_collection_contains(c, "c"), 0);
  EXPECT_EQ(_zelSE_string_collection_contains(c, ""), 1);
  char* printed = _zelSE_string_collection_print(c);
  // Entries are joined by single spaces in insertion order. The empty fourth entry leaves the
  // trailing space.
  EXPECT_STREQ(printed, "b a A ");
  std::free(printed);
  _zelSE_free_string_collection(c);

  // A null collection prints as "", and freeing null is accepted.
  char* none = _zelSE_string_collection_print(nullptr);
  EXPECT_STREQ(none, "");
  std::free(none);
  _zelSE_free_string_collection(nullptr);
}

}  // namespace
