// PolyAnalyzer: a chain of analysers applied in order.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "engine/analysis/analyzer.h"

namespace engine {

class PolyAnalyzer final : public Analyzer {
 public:
  explicit PolyAnalyzer(std::vector<AnalyzerPtr> chain) : chain_(std::move(chain)) {}
  void Transform(std::vector<Token>& tokens) const override;
  // Each batch a member hands on goes through the rest of the chain before
  // the member goes on.
  void Transform_Into(std::vector<Token>& tokens, const TokenSink& sink) const override;
  cJSON* Dump() const override;
  void Flatten(std::vector<const Analyzer*>& out) const override;

 private:
  void run_from(std::size_t member, std::vector<Token>& tokens, const TokenSink& sink) const;
  std::vector<AnalyzerPtr> chain_;
};

}  // namespace engine
