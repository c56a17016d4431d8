// What the analysers share, internal to analysis/: the batching of a
// tokenizer's output, the JSON head of a description, and the ASCII test
// the fast paths take.
#pragma once

#include <cjson/cJSON.h>

#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/analysis/analyzer.h"

namespace engine::analysis_support {

inline bool all_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// A new description of an analyser of `type`; the analyser adds its settings.
inline cJSON* typed(const char* type) {
  cJSON* j = cJSON_CreateObject();
  cJSON_AddStringToObject(j, "type", type);
  return j;
}

// Collects a tokenizer's output and hands it to a sink a batch at a time.
class TokenBatcher {
 public:
  explicit TokenBatcher(const TokenSink& sink) : sink_(sink) {}
  void Add(Token token) {
    batch_.push_back(std::move(token));
    if (batch_.size() == Analyzer::kBatchTokens) flush();
  }
  void Finish() {
    if (!batch_.empty()) flush();
  }

 private:
  void flush() {
    sink_(batch_);
    batch_.clear();
  }
  const TokenSink& sink_;
  std::vector<Token> batch_;
};


// Transform for a tokenizer written as Transform_Into: every batch joined.
inline void collect(const Analyzer& tokenizer, std::vector<Token>& tokens) {
  std::vector<Token> all;
  tokenizer.Transform_Into(tokens, [&](std::vector<Token>& batch) {
    if (all.empty()) all.swap(batch);
    else std::move(batch.begin(), batch.end(), std::back_inserter(all));
  });
  tokens = std::move(all);
}

}  // namespace engine::analysis_support
