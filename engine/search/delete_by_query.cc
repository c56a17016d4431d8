// Indexer::Delete_By_Query lives with the searching code it needs, so that
// the index layer does not depend on the search layer.
#include "engine/index/indexer.h"
#include "engine/search/query.h"
#include "engine/search/searcher.h"

namespace engine {

void Indexer::Delete_By_Query(const Query& query) {
  // Scores play no part in deleting, so no statistics are needed.
  std::unique_ptr<Compiler> compiler = compile(query, *IndexSearcher::Over(schema_, {}));
  Delete_Docs([&](const SegmentView& view, Deletions& deletions) {
    std::unique_ptr<Matcher> matcher = compiler->Make_Matcher(view);
    if (!matcher) return;
    for (std::uint32_t d = matcher->Next(); d != kNoMoreDocs; d = matcher->Next()) deletions.Set(d);
  });
}

}  // namespace engine
