// StandardTokenizer: tokens at Unicode word boundaries (ICU character
// properties; an ASCII table for ASCII).
#pragma once

#include "engine/analysis/analyzer.h"

namespace engine {

// Tokens are the segments of Unicode's default word boundaries (UAX #29,
// without dictionaries or locale tailoring) that hold a letter or digit:
//   "_" always joins; "." and "'" (also U+2019) join letter-letter and
//   digit-digit (john.doe, 3.14, don't); ":" joins letter-letter only
//   (mailto:x, but 10:30 and x:3 split); "," and ";" join digit-digit
//   (1,000.50); letters and digits side by side join (mp3);
//   "@", "-", "/", "+", "#" and the other symbols, brackets, quotes and
//   emoji split and are dropped (a@b.c gives a and b.c);
//   every ideograph, Hiragana, Thai, Lao, Khmer and Myanmar character is a
//   token of its own; Katakana runs and Hangul runs are whole tokens;
//   fullwidth letters and digits are letters and digits.
class StandardTokenizer final : public Analyzer {
 public:
  // `ascii_fast_path` classifies ASCII characters from a table instead of
  // ICU's character properties (the same classes); off only to compare the
  // two in tests.
  explicit StandardTokenizer(bool ascii_fast_path = true);
  ~StandardTokenizer() override;
  void Transform(std::vector<Token>& tokens) const override;
  void Transform_Into(std::vector<Token>& tokens, const TokenSink& sink) const override;
  cJSON* Dump() const override;
  bool Is_Tokenizer() const override { return true; }
  bool Ascii_Fast_Path() const { return ascii_fast_path_; }

 private:
  bool ascii_fast_path_;
};

}  // namespace engine
