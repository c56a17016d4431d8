/*
 * Turns UTF-8 text into one Unicode normalization form with utf8proc, optionally case-folded and
 * with combining marks removed. The constructor builds the utf8proc option mask once from the
 * settings. Normalize returns a new string, while Normalize_In_Place and Transform rewrite token
 * text. All of them skip utf8proc for all-ASCII text and, when folding, lowercase only A to Z.
 * Dump writes the three settings as a typed JSON object.
 */
#include "engine/analysis/normalizer.h"

#include <utf8proc.h>

#include <cstdlib>

#include "engine/analysis/analyzer_support.h"
#include "engine/util/error.h"

namespace engine {

using analysis_support::all_ascii;
using analysis_support::typed;

Normalizer::Normalizer(std::string form, bool case_fold, bool strip_accents)
    : form_(form.empty() ? "NFKC" : std::move(form)), case_fold_(case_fold),
      strip_accents_(strip_accents) {
  int options = UTF8PROC_STABLE;
  if (form_ == "NFKC") options |= UTF8PROC_COMPOSE | UTF8PROC_COMPAT;
  else if (form_ == "NFC") options |= UTF8PROC_COMPOSE;
  else if (form_ == "NFKD") options |= UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT;
  else if (form_ == "NFD") options |= UTF8PROC_DECOMPOSE;
  else throw InvalidArgument("unknown normalization form " + form_);
  if (case_fold_) options |= UTF8PROC_CASEFOLD;
  if (strip_accents_) options |= UTF8PROC_STRIPMARK;
  options_ = options;
}

std::string Normalizer::Normalize(std::string_view text) const {
  if (all_ascii(text)) {
    // ASCII is its own NFKC/NFC form and carries no marks.
    std::string out(text);
    // The ASCII fold adds 32 to A to Z only, e.g. 'Q' (81) becomes 'q' (113); every other byte
    // stays as it is.
    if (case_fold_)
      for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
  }
  utf8proc_uint8_t* result = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(text.size()), &result,
                   static_cast<utf8proc_option_t>(options_));
  // A negative result is a utf8proc error code; std::free accepts a null result.
  if (n < 0) {
    std::free(result);
    throw InvalidArgument("text is not valid UTF-8");
  }
  // n is the byte length of the mapped output, so the copy does not rely on its terminator.
  std::string out(reinterpret_cast<const char*>(result), static_cast<size_t>(n));
  // utf8proc_map allocates the output with malloc, so it is released with std::free once copied.
  std::free(result);
  return out;
}

void Normalizer::Transform(std::vector<Token>& tokens) const {
  for (Token& token : tokens) Normalize_In_Place(token.text);
}

void Normalizer::Normalize_In_Place(std::string& text) const {
  if (all_ascii(text)) {  // in place: no new string
    if (case_fold_)
      for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return;
  }
  // Invalid UTF-8 makes Normalize throw InvalidArgument before the assignment, so the token text
  // is left unchanged.
  text = Normalize(text);
}

cJSON* Normalizer::Dump() const {
  cJSON* j = typed("normalizer");
  cJSON_AddStringToObject(j, "form", form_.c_str());
  cJSON_AddBoolToObject(j, "case_fold", case_fold_);
  cJSON_AddBoolToObject(j, "strip_accents", strip_accents_);
  return j;
}

}  // namespace engine
