// Every kind of query the engine knows, for code that builds queries (the
// query parser, the library's query builder, tests). The stages of search
// are described in compiler.h and matcher.h, the scoring in similarity.h.
#pragma once

#include "engine/search/boolean_query.h"
#include "engine/search/compiler.h"
#include "engine/search/match_all_query.h"
#include "engine/search/phrase_query.h"
#include "engine/search/prefix_query.h"
#include "engine/search/range_query.h"
#include "engine/search/term_query.h"
