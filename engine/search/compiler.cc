#include "engine/search/compiler.h"

#include <cmath>

namespace engine {

std::unique_ptr<Compiler> compile(const Query& query, const Searcher& searcher) {
  std::unique_ptr<Compiler> compiler = query.Make_Compiler(searcher);
  const float sum = compiler->Sum_Of_Squared_Weights();
  compiler->Normalize(sum > 0.0f && std::isfinite(sum) ? 1.0f / std::sqrt(sum) : 1.0f);
  return compiler;
}

}  // namespace engine
