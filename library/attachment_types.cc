// The "filetype" words of a message: the distinct extensions of its attachment
// names, each followed at its first occurrence by its category word when the
// extension is in one of the four tables below.
#include "library/attachment_types.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace zelse {
namespace {

const char* const ZEL_SE_ATTACHMENT_EXTENSIONS_DOCUMENT[] = {
    "doc", "docx", "docm", "dotm", "docb", "dot", "dotx", "odt", "rtf",
    "rtfd", "txt", "tex", "wbk", "wks", "wps", "wpd", "pages"};
const char* const ZEL_SE_ATTACHMENT_EXTENSIONS_SPREADSHEET[] = {
    "xls", "xlsx", "xlsm", "xlt", "xltx", "xltm", "xlm", "xlsb",
    "xla", "xlam", "xll", "xlw", "xlr", "ods", "numbers"};
const char* const ZEL_SE_ATTACHMENT_EXTENSIONS_PRESENTATION[] = {
    "ppt", "pot", "pps", "pptx", "pptm", "potx", "potm",
    "ppam", "ppsx", "ppsm", "sldx", "sldm", "key", "odp"};
const char* const ZEL_SE_ATTACHMENT_EXTENSIONS_IMAGE[] = {
    "bmp", "gif", "img", "jbg", "jpe", "jpeg", "jpg", "png", "ppm",
    "psd", "pgm", "pbm", "pnm", "ai",  "ico",  "svg", "tif", "tiff"};

static_assert(std::size(ZEL_SE_ATTACHMENT_EXTENSIONS_DOCUMENT) == 17);
static_assert(std::size(ZEL_SE_ATTACHMENT_EXTENSIONS_SPREADSHEET) == 15);
static_assert(std::size(ZEL_SE_ATTACHMENT_EXTENSIONS_PRESENTATION) == 14);
static_assert(std::size(ZEL_SE_ATTACHMENT_EXTENSIONS_IMAGE) == 18);

struct Category {
  const char* const* names;
  size_t count;
  const char* word;
};

// Searched in this order; no extension stands in two tables.
const Category kCategories[] = {
    {ZEL_SE_ATTACHMENT_EXTENSIONS_DOCUMENT, std::size(ZEL_SE_ATTACHMENT_EXTENSIONS_DOCUMENT),
     "document"},
    {ZEL_SE_ATTACHMENT_EXTENSIONS_SPREADSHEET,
     std::size(ZEL_SE_ATTACHMENT_EXTENSIONS_SPREADSHEET), "spreadsheet"},
    {ZEL_SE_ATTACHMENT_EXTENSIONS_PRESENTATION,
     std::size(ZEL_SE_ATTACHMENT_EXTENSIONS_PRESENTATION), "presentation"},
    {ZEL_SE_ATTACHMENT_EXTENSIONS_IMAGE, std::size(ZEL_SE_ATTACHMENT_EXTENSIONS_IMAGE), "image"},
};

const char* category_of(const std::string& lowered) {
  for (const Category& category : kCategories) {
    for (size_t i = 0; i < category.count; ++i) {
      if (lowered == category.names[i]) return category.word;
    }
  }
  return nullptr;
}

// Appends `word` unless an equal one is there: the words keep the order in
// which they first came.
void put_once(std::vector<std::string>& words, const char* word) {
  if (std::find(words.begin(), words.end(), word) == words.end()) words.emplace_back(word);
}

}  // namespace

std::string attachment_words(const char* names) {
  std::vector<std::string> words;
  std::string copy(names);
  char* state = nullptr;
  for (char* token = strtok_r(copy.data(), "/", &state); token != nullptr; token = strtok_r(nullptr, "/", &state)) {
    const char* dot = std::strrchr(token, '.');
    if (dot == nullptr) continue;
    const char* extension = dot + 1;
    put_once(words, extension);
    std::string lowered(extension);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (const char* word = category_of(lowered)) put_once(words, word);
  }
  std::string joined;
  for (const std::string& word : words) {
    if (&word != &words.front()) joined += ' ';
    joined += word;
  }
  return joined;
}

}  // namespace zelse
