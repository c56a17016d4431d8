#include "engine/search/delete_by_query.h"

#include "engine/search/searcher.h"

namespace engine {

void Delete_By_Query(Indexer& indexer, const Query& query) {
  // Scores play no part in deleting, so no statistics are needed.
  std::unique_ptr<Compiler> compiler = compile(query, *IndexSearcher::Over(indexer.Get_Schema(), {}));
  indexer.Delete_Docs([&](const SegmentView& view, Deletions& deletions) {
    std::unique_ptr<Matcher> matcher = compiler->Make_Matcher(view);
    if (!matcher) return;
    for (std::uint32_t d = matcher->Next(); d != kNoMoreDocs; d = matcher->Next()) deletions.Set(d);
  });
}

}  // namespace engine
