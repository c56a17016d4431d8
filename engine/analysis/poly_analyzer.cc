/*
 * Runs a fixed chain of analysers in order. Transform applies each member to the whole vector in
 * turn. Transform_Into nests the members through run_from, so every batch a member hands on passes
 * through the remaining members before reaching the caller's sink.
 */
#include "engine/analysis/poly_analyzer.h"

#include "engine/analysis/analyzer_support.h"

namespace engine {

using analysis_support::typed;

void PolyAnalyzer::Transform(std::vector<Token>& tokens) const {
  for (const AnalyzerPtr& a : chain_) a->Transform(tokens);
}

void PolyAnalyzer::Transform_Into(std::vector<Token>& tokens, const TokenSink& sink) const {
  run_from(0, tokens, sink);
}

void PolyAnalyzer::run_from(std::size_t member, std::vector<Token>& tokens, const TokenSink& sink) const {
  // Once past the last member, only a non-empty batch reaches the caller's sink.
  if (member == chain_.size()) {
    if (!tokens.empty()) sink(tokens);
    return;
  }
  // The lambda captures member by reference, and run_from's member is a parameter that outlives
  // the call, so member + 1 is correct when the lambda runs.
  chain_[member]->Transform_Into(tokens, [&](std::vector<Token>& batch) { run_from(member + 1, batch, sink); });
}

void PolyAnalyzer::Flatten(std::vector<const Analyzer*>& out) const {
  for (const AnalyzerPtr& a : chain_) a->Flatten(out);
}

cJSON* PolyAnalyzer::Dump() const {
  cJSON* j = typed("poly_analyzer");
  cJSON* chain = cJSON_AddArrayToObject(j, "chain");
  for (const AnalyzerPtr& a : chain_) cJSON_AddItemToArray(chain, a->Dump());
  return j;
}

}  // namespace engine
