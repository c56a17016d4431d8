// RegexTokenizer: each match of a PCRE2 pattern (UTF-8 mode, ASCII classes)
// is a token.
#pragma once

#include <memory>
#include <string>

#include "engine/analysis/analyzer.h"

namespace engine {

class RegexTokenizer final : public Analyzer {
 public:
  // Throws InvalidArgument when the pattern does not compile.
  explicit RegexTokenizer(std::string pattern);
  ~RegexTokenizer() override;
  void Transform(std::vector<Token>& tokens) const override;
  void Transform_Into(std::vector<Token>& tokens, const TokenSink& sink) const override;
  cJSON* Dump() const override;
  bool Is_Tokenizer() const override { return true; }

 private:
  struct Impl;
  std::string pattern_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
