// Prefix-query benchmark on the benchmark corpus (bench/make_corpus.py).
//   prefix_bench <corpus dir> <zstd dictionary>
// A main RAM index committed per batch and then optimised to one segment,
// plus a realtime index of the last batches, as the library keeps them.
// Prefixes are the first 1, 2, 3 and 5 letters of the queries' last words
// (folded as typed), and the whole last word; each query opens its searchers afresh, asks for a page
// of 20 by relevance within the full date window, ANDed with the query's
// other words, and fetches the page. The same queries with the whole last
// word as a term run alternately with them, as a baseline. Wall and
// thread CPU times are given per query. Also prints the
// bytes of the word lists beside the whole optimised index.
#include <zstd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/ram_indexes.h"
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
  bench::SearchCorpus corpus;
  if (!bench::load_search_corpus(argc, argv, "prefix_bench", &corpus)) return 2;
  const std::vector<std::string>& batches = corpus.batches;
  const std::vector<std::string>& queries = corpus.queries;
  ZSTD_CDict* cdict = corpus.cdict;
  auto schema = zelse::make_message_schema();
  const std::size_t realtime_batches = 5;
  auto t0 = Clock::now();
  const bench::RamIndexes indexes = bench::build_ram_indexes(schema, batches, cdict, realtime_batches);
  const auto& main_folder = indexes.main;
  const auto& rt_folder = indexes.realtime;
  {
    engine::Indexer indexer(schema, main_folder, engine::Indexer::kCreate);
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
  parser.Set_Heed_Colons(true);
  const auto date = std::make_shared<engine::RangeQuery>(zelse::field::kIngestionDate, "0000000000000",
                                                         "9999999999999", true, false);
  engine::SortSpec relevance{{engine::SortRule{engine::SortRule::SCORE, "", false},
                              engine::SortRule{engine::SortRule::FIELD, zelse::field::kIngestionDate, true}}};
  // Wall time per query, and the thread's CPU time beside it (steadier
  // than wall time on a shared machine).
  std::vector<double>* cpu_out = nullptr;
  auto run = [&](const engine::Query& q, std::uint64_t* hits_total) {
    const double cpu0 = bench::thread_cpu_ms();
    const auto t = Clock::now();
    auto searcher = engine::PolySearcher::Open(
        schema, {engine::IndexSearcher::Open(main_folder, schema), engine::IndexSearcher::Open(rt_folder, schema)});
    engine::Hits hits = searcher->Hits(q, 0, 20, &relevance);
    *hits_total += hits.Total_Hits();
    while (auto hit = hits.Next()) {
    }
    const double wall = ms_since(t);
    cpu_out->push_back(bench::thread_cpu_ms() - cpu0);
    return wall;
  };
  std::printf("%-6s %7s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "prefix", "queries", "med ms", "p99 ms",
              "cpu med", "cpu p99", "avg hits", "term med", "term p99", "cpu med", "cpu p99");
  // 0: the whole last word as the prefix (what a request with the default
  // prefix mode does for a completed word).
  // 100 + n: a two-word query as one prefix, the word before and the first
  // n letters of the last ("review m"), a phrase ending in a prefix; its
  // baseline is the two words as a phrase.
  for (std::size_t mode : {1, 2, 3, 5, 0, 101, 103}) {
    const bool phrase = mode > 100;
    const std::size_t letters = phrase ? mode - 100 : mode;
    std::vector<double> lat, term_lat, cpu, term_cpu;
    std::uint64_t hits = 0, term_hits = 0;
    for (const std::string& text : queries) {
      std::istringstream in(text);
      std::vector<std::string> words_of;
      for (std::string w; in >> w;) words_of.push_back(w);
      if (words_of.empty() || words_of.back().size() < letters || (phrase && words_of.size() < 2)) continue;
      const std::string last = words_of.back();
      const std::string prefix = letters == 0 ? last : last.substr(0, letters);
      std::string rest;
      for (std::size_t i = 0; i + 1 < words_of.size(); ++i) rest += words_of[i] + " ";
      const std::string before = words_of.size() > 1 ? words_of[words_of.size() - 2] : "";
      std::vector<engine::QueryPtr> with_prefix{date, std::make_shared<engine::PrefixQuery>(
                                                          zelse::field::kText, phrase ? before + " " + prefix : prefix)};
      std::vector<engine::QueryPtr> with_term{date, parser.Parse(phrase ? "text:\"" + before + " " + last + "\"" : last)};
      if (!rest.empty() && !phrase) {
        with_prefix.push_back(parser.Parse(rest));
        with_term.push_back(parser.Parse(rest));
      }
      cpu_out = &cpu;
      lat.push_back(run(engine::ANDQuery(with_prefix), &hits));
      cpu_out = &term_cpu;
      term_lat.push_back(run(engine::ANDQuery(with_term), &term_hits));
    }
    const Stats s = stats_of(lat), t = stats_of(term_lat), c = stats_of(cpu), tc = stats_of(term_cpu);
    std::printf("%-6s %7zu %9.3f %9.3f %9.3f %9.3f %9.0f %9.3f %9.3f %9.3f %9.3f\n",
                letters == 0 ? "word" : ((phrase ? "w+" : "") + std::to_string(letters)).c_str(), lat.size(), s.median, s.p99, c.median,
                c.p99, lat.empty() ? 0.0 : static_cast<double>(hits) / lat.size(), t.median, t.p99, tc.median,
                tc.p99);
  }
  ZSTD_freeCDict(cdict);
  return 0;
}
