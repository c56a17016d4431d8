// Deleting by query: marks every document of an index that a query matches,
// through the indexer that holds the index's lock. It lives with the
// searching code it needs, so that the index layer does not depend on the
// search layer.
#pragma once

#include "engine/index/indexer.h"
#include "engine/search/query.h"

namespace engine {

// Marks every document of `indexer`'s committed segments (and of indexes
// added so far) that `query` matches deleted at the next commit; scores play
// no part.
void Delete_By_Query(Indexer& indexer, const Query& query);

}  // namespace engine
