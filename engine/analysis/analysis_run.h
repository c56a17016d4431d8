// AnalysisRun: the surface-form run. An analyser's chain split at its first
// stemmer gives each token's surface word (tokenized and normalised) and its
// term (what the whole chain makes of it); Analyzer's Analyze_Into,
// Analyze_With_Surface, Fold_Prefix and Has_Stemmer are defined here too.
// Chains shaped like the "text" field's (one StandardTokenizer, normalisers,
// then stemmers, maybe normalisers after them) take an ASCII path for
// all-ASCII text that gives the same tokens in one pass.
#pragma once

#include <memory>
#include <string_view>

#include "engine/analysis/analyzer.h"

namespace engine {

// Analyze_Into for one analyser over many texts: what the analyser's chain
// is made of is worked out once, and the token buffers are kept from text to
// text, so that a writer analysing one short value after another pays
// neither per value. The same tokens as Analyzer::Analyze_Into. The analyser
// must outlive the run; like the analyser, a run serves one thread at a time.
class AnalysisRun {
 public:
  explicit AnalysisRun(const Analyzer& analyzer);
  ~AnalysisRun();
  AnalysisRun(AnalysisRun&&) noexcept;
  AnalysisRun& operator=(AnalysisRun&&) noexcept;
  void Analyze_Into(std::string_view text, const AnalyzedSink& sink);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine
