// Normalizer: Unicode normalisation, case folding and mark stripping
// (utf8proc).
#pragma once

#include <string>
#include <string_view>

#include "engine/analysis/analyzer.h"

namespace engine {

class Normalizer final : public Analyzer {
 public:
  // form: "NFKC" (default when empty), "NFC", "NFKD" or "NFD".
  Normalizer(std::string form, bool case_fold, bool strip_accents);
  void Transform(std::vector<Token>& tokens) const override;
  cJSON* Dump() const override;
  std::string Normalize(std::string_view text) const;
  // What Transform does to one token's text.
  void Normalize_In_Place(std::string& text) const;
  bool Case_Fold() const { return case_fold_; }

 private:
  std::string form_;
  bool case_fold_;
  bool strip_accents_;
  int options_;
};

}  // namespace engine
