// The two RAM indexes of the search benchmarks, built from the corpus as the
// library keeps them: a main index committed per batch and a realtime index
// of the last batches.
#pragma once

#include <zstd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/index/indexer.h"
#include "engine/store/ram_folder.h"
#include "library/ingestion.h"
#include "zelse.h"

namespace bench {

// The corpus files and dictionary a search benchmark is given on its
// command line (`program` <corpus dir> <zstd dictionary>).
struct SearchCorpus {
  std::vector<std::string> batches, queries;
  ZSTD_CDict* cdict = nullptr;  // the caller frees it
};

// Prints the usage or the problem and returns false when something is missing.
inline bool load_search_corpus(int argc, char** argv, const char* program, SearchCorpus* out) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <corpus dir> <zstd dictionary>\n", program);
    return false;
  }
  const std::string dir = argv[1];
  out->batches = lines_of(dir + "/messages.jsonl");
  out->queries = lines_of(dir + "/queries.txt");
  out->cdict = zelSE_create_zstd_comp_dictionary(argv[2]);
  if (out->batches.size() < 10 || out->queries.empty() || !out->cdict) {
    std::fprintf(stderr, "%s: no corpus, queries or dictionary\n", program);
    return false;
  }
  return true;
}

struct RamIndexes {
  std::shared_ptr<engine::RAMFolder> main = std::make_shared<engine::RAMFolder>("mainindex");
  std::shared_ptr<engine::RAMFolder> realtime = std::make_shared<engine::RAMFolder>("realtimeindex");
};

// Every batch but the last `realtime_batches` goes to the main index.
inline RamIndexes build_ram_indexes(const std::shared_ptr<const engine::Schema>& schema,
                                    const std::vector<std::string>& batches, const ZSTD_CDict* cdict,
                                    std::size_t realtime_batches) {
  RamIndexes out;
  for (auto& f : {out.main, out.realtime}) {
    engine::Indexer first(schema, f, engine::Indexer::kCreate);
    first.Commit();
  }
  for (std::size_t b = 0; b < batches.size(); ++b) {
    auto& folder = b + realtime_batches >= batches.size() ? out.realtime : out.main;
    engine::Indexer indexer(schema, folder, engine::Indexer::kCreate);
    zelse::add_messages_json(indexer, batches[b].c_str(), cdict);
    indexer.Commit();
  }
  return out;
}

}  // namespace bench
