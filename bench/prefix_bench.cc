// Prefix-query benchmark on the benchmark corpus (bench/make_corpus.py).
//   prefix_bench <corpus dir> <zstd dictionary>
// A main RAM index committed per batch and then optimised to one segment,
// plus a realtime index of the last batches, as the library keeps them.
// Prefixes are the first 1, 2, 3 and 5 letters of the queries' last words
// (folded as typed); each query opens its searchers afresh, asks for a page
// of 20 by relevance within the full date window, ANDed with the query's
// other words, and fetches the page. The same queries with the whole last
// word as a term run alternately with them, as a baseline. Also prints the
// bytes of the word lists beside the whole optimised index.
#include <zstd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/index/index_reader.h"
#include "engine/index/indexer.h"
#include "engine/search/query.h"
#include "engine/search/query_parser.h"
#include "engine/search/searcher.h"
#include "engine/store/compound_file_reader.h"
#include "engine/store/ram_folder.h"
#include "library/ingestion.h"
#include "library/message_schema.h"
#include "zelse.h"

using bench::Clock;
using bench::ms_since;
using bench::Stats;
using bench::stats_of;

namespace {

// Bytes of every file below `f` (segment folders as stored, cf.dat whole),
// and of the word-list components packed in them.
void folder_bytes(engine::Folder& f, std::uint64_t* total, std::uint64_t* words) {
  for (const engine::DirEntry& e : f.Local_List()) {
    engine::FolderPtr sub = f.Local_Find_Folder(e.name);
    if (sub && sub->Is_Compound()) {
      if (sub->Local_Exists(engine::seg::kWords)) *words += sub->Local_Open_In(engine::seg::kWords).data.size();
      sub = static_cast<engine::CompoundFileReader*>(sub.get())->Real_Folder();
    }
    if (sub) folder_bytes(*sub, total, words);
    else *total += f.Local_Open_In(e.name).data.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: prefix_bench <corpus dir> <zstd dictionary>\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<std::string> batches = bench::lines_of(dir + "/messages.jsonl");
  const std::vector<std::string> queries = bench::lines_of(dir + "/queries.txt");
  ZSTD_CDict* cdict = zelSE_create_zstd_comp_dictionary(argv[2]);
  if (batches.size() < 10 || queries.empty() || !cdict) {
    std::fprintf(stderr, "prefix_bench: no corpus, queries or dictionary\n");
    return 2;
  }
  auto schema = zelse::make_message_schema();
  const std::size_t realtime_batches = 5;
  auto main_folder = std::make_shared<engine::RAMFolder>("mainindex");
  auto rt_folder = std::make_shared<engine::RAMFolder>("realtimeindex");
  for (auto& f : {main_folder, rt_folder}) {
    engine::Indexer first(schema, f, engine::Indexer::CREATE);
    first.Commit();
  }
  auto t0 = Clock::now();
  for (std::size_t b = 0; b < batches.size(); ++b) {
    auto& folder = b + realtime_batches >= batches.size() ? rt_folder : main_folder;
    engine::Indexer indexer(schema, folder, engine::Indexer::CREATE);
    zelse::add_messages_json(indexer, batches[b].c_str(), cdict);
    indexer.Commit();
  }
  {
    engine::Indexer indexer(schema, main_folder, engine::Indexer::CREATE);
    indexer.Optimize();
    indexer.Commit();
  }
  const double build_ms = ms_since(t0);
  std::uint64_t total = 0, words = 0;
  folder_bytes(*main_folder, &total, &words);
  std::printf("main index: %u messages in %zu segment(s), built in %.0f ms\n",
              engine::IndexReader::Open(main_folder)->Doc_Count(),
              engine::IndexReader::Open(main_folder)->Segments().size(), build_ms);
  std::printf("index bytes %.2f MB, of which word lists %.3f MB: %.2f%% over the index without them\n\n",
              total / 1e6, words / 1e6, 100.0 * words / static_cast<double>(total - words));

  engine::QueryParser parser(schema);
  const auto date = std::make_shared<engine::RangeQuery>(zelse::field::kIngestionDate, "0000000000000",
                                                         "9999999999999", true, false);
  engine::SortSpec relevance{{engine::SortRule{engine::SortRule::SCORE, "", false},
                              engine::SortRule{engine::SortRule::FIELD, zelse::field::kIngestionDate, true}}};
  auto run = [&](const engine::Query& q, std::uint64_t* hits_total) {
    const auto t = Clock::now();
    auto searcher = engine::PolySearcher::Open(
        schema, {engine::IndexSearcher::Open(main_folder, schema), engine::IndexSearcher::Open(rt_folder, schema)});
    engine::Hits hits = searcher->Hits(q, 0, 20, &relevance);
    *hits_total += hits.Total_Hits();
    while (auto hit = hits.Next()) {
    }
    return ms_since(t);
  };
  std::printf("%-10s %8s %10s %10s %12s %10s %10s\n", "prefix", "queries", "median ms", "p99 ms", "avg hits",
              "term med", "term p99");
  for (std::size_t letters : {1, 2, 3, 5}) {
    std::vector<double> lat, term_lat;
    std::uint64_t hits = 0, term_hits = 0;
    for (const std::string& text : queries) {
      std::istringstream in(text);
      std::vector<std::string> words_of;
      for (std::string w; in >> w;) words_of.push_back(w);
      if (words_of.empty() || words_of.back().size() < letters) continue;
      const std::string last = words_of.back();
      std::string rest;
      for (std::size_t i = 0; i + 1 < words_of.size(); ++i) rest += words_of[i] + " ";
      std::vector<engine::QueryPtr> with_prefix{date, std::make_shared<engine::PrefixQuery>(
                                                          zelse::field::kText, last.substr(0, letters))};
      std::vector<engine::QueryPtr> with_term{date, parser.Parse(last)};
      if (!rest.empty()) {
        with_prefix.push_back(parser.Parse(rest));
        with_term.push_back(parser.Parse(rest));
      }
      lat.push_back(run(engine::ANDQuery(with_prefix), &hits));
      term_lat.push_back(run(engine::ANDQuery(with_term), &term_hits));
    }
    const Stats s = stats_of(lat), t = stats_of(term_lat);
    std::printf("%-10zu %8zu %10.3f %10.3f %12.0f %10.3f %10.3f\n", letters, lat.size(), s.median, s.p99,
                lat.empty() ? 0.0 : static_cast<double>(hits) / lat.size(), t.median, t.p99);
  }
  ZSTD_freeCDict(cdict);
  return 0;
}
