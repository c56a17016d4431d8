// SnowballStemmer: the Snowball stemmer of a language (libstemmer), with a
// bounded cache of the stems it made.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/analysis/analyzer.h"

namespace engine {

class SnowballStemmer final : public Analyzer {
 public:
  // language: an ISO code ("en") or a Snowball name ("english"); throws
  // InvalidArgument when libstemmer has no such stemmer.
  explicit SnowballStemmer(std::string language);
  ~SnowballStemmer() override;
  void Transform(std::vector<Token>& tokens) const override;
  // Replaces `word` by its stem (what Transform does to one token).
  void Stem(std::string& word) const;
  // A hint that `word` is stemmed soon: its place among the kept stems is
  // brought into the CPU cache, so that a run of words waits for memory once
  // rather than once per word. Changes nothing else.
  void Prefetch(std::string_view word) const;
  cJSON* Dump() const override;
  bool Is_Stemmer() const override { return true; }

 private:
  struct Impl;
  std::string language_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
