// Search benchmark on the benchmark corpus (bench/make_corpus.py), beside SQLite FTS5 on the same data
// in the same run.
//   search_bench <corpus dir> <zstd dictionary>
// Our side: a main RAM index committed per batch (several segments) plus a
// small realtime index of the last batches; every query opens its searchers
// afresh (as the library does), asks for a page of 20 under relevance (score,
// then newest) and under newest-first, within the full date window, and
// fetches the page's stored documents. FTS5: an in-memory table with the
// unicode61 tokenizer (diacritics removed) and the porter stemmer; the page
// by bm25 or by date, plus a count for the total.
#include <sqlite3.h>
#include <sys/resource.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cjson/cJSON.h>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "engine/index/index_reader.h"
#include "engine/index/indexer.h"
#include "engine/search/query_parser.h"
#include "engine/search/searcher.h"
#include "engine/store/ram_folder.h"
#include "engine/store/settled_files.h"
#include "engine/util/verified_files.h"
#include "engine/util/process_caches.h"
#include "library/ingestion.h"
#include "library/message_schema.h"
#include "bench/bench_util.h"
#include "bench/ram_indexes.h"
#include "zelse.h"

using bench::Clock;
using bench::ms_since;
using bench::peak_rss_kb;
using bench::Stats;
using bench::stats_of;

int main(int argc, char** argv) {
  bench::SearchCorpus corpus;
  if (!bench::load_search_corpus(argc, argv, "search_bench", &corpus)) return 2;
  const std::vector<std::string>& batches = corpus.batches;
  const std::vector<std::string>& queries = corpus.queries;
  ZSTD_CDict* cdict = corpus.cdict;
  auto schema = zelse::make_message_schema();
  const std::size_t realtime_batches = 5;

  // ---- our engine: ingest
  auto t0 = Clock::now();
  const bench::RamIndexes indexes = bench::build_ram_indexes(schema, batches, cdict, realtime_batches);
  const auto& main_folder = indexes.main;
  const auto& rt_folder = indexes.realtime;
  const double ingest_ms = ms_since(t0);
  const std::uint32_t docs = engine::IndexReader::Open(main_folder)->Doc_Count() +
                             engine::IndexReader::Open(rt_folder)->Doc_Count();
  const std::size_t segments = engine::IndexReader::Open(main_folder)->Segments().size();

  // ---- our engine: search
  engine::QueryParser parser(schema);
  parser.Set_Heed_Colons(true);
  engine::SortSpec relevance{{engine::SortRule{engine::SortRule::SCORE, "", false},
                              engine::SortRule{engine::SortRule::FIELD, zelse::field::kIngestionDate, true}}};
  engine::SortSpec newest{{engine::SortRule{engine::SortRule::FIELD, zelse::field::kIngestionDate, true}}};
  auto run_ours = [&](const engine::SortSpec& sort, std::uint64_t* total_hits) {
    std::vector<double> lat;
    for (const std::string& text : queries) {
      const auto t = Clock::now();
      auto searcher = engine::PolySearcher::Open(
          schema, {engine::IndexSearcher::Open(main_folder, schema), engine::IndexSearcher::Open(rt_folder, schema)});
      engine::ANDQuery query({parser.Parse(text),
                              std::make_shared<engine::RangeQuery>(zelse::field::kIngestionDate, "0000000000000",
                                                                   "9999999999999", true, false)});
      engine::Hits hits = searcher->Hits(query, 0, 20, &sort);
      *total_hits += hits.Total_Hits();
      while (auto hit = hits.Next()) {
      }
      lat.push_back(ms_since(t));
    }
    return stats_of(lat);
  };
  std::uint64_t ours_total = 0;
  const Stats ours_rel = run_ours(relevance, &ours_total);
  const Stats ours_new = run_ours(newest, &ours_total);

  // ---- SQLite FTS5
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db,
               "CREATE VIRTUAL TABLE m USING fts5(messageId UNINDEXED, ingestionDate UNINDEXED, text, tags, "
               "tokenize='porter unicode61 remove_diacritics 2')",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO m(messageId, ingestionDate, text, tags) VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
  t0 = Clock::now();
  for (const std::string& batch : batches) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    cJSON* root = cJSON_Parse(batch.c_str());
    for (const cJSON* m = root ? root->child : nullptr; m; m = m->next) {
      auto text_of = [&](const char* key) {
        const cJSON* v = cJSON_GetObjectItem(m, key);
        return cJSON_IsString(v) ? v->valuestring : "";
      };
      sqlite3_bind_text(insert, 1, text_of("messageId"), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, text_of("ingestionDate"), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, text_of("text"), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, text_of("tags"), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    cJSON_Delete(root);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  const double fts_ingest_ms = ms_since(t0);
  sqlite3_stmt *by_rank = nullptr, *by_date = nullptr, *count = nullptr;
  sqlite3_prepare_v2(db, "SELECT messageId, text FROM m WHERE m MATCH ? ORDER BY rank LIMIT 20", -1, &by_rank, nullptr);
  sqlite3_prepare_v2(db, "SELECT messageId, text FROM m WHERE m MATCH ? ORDER BY ingestionDate DESC LIMIT 20", -1,
                     &by_date, nullptr);
  sqlite3_prepare_v2(db, "SELECT count(*) FROM m WHERE m MATCH ?", -1, &count, nullptr);
  auto fts_query = [](const std::string& text) {
    std::string q;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) q += (q.empty() ? "\"" : " OR \"") + text.substr(start, end - start) + "\"";
      start = end + 1;
    }
    return q;
  };
  auto run_fts = [&](sqlite3_stmt* page) {
    std::vector<double> lat;
    for (const std::string& text : queries) {
      const std::string q = fts_query(text);
      const auto t = Clock::now();
      for (sqlite3_stmt* st : {page, count}) {
        sqlite3_bind_text(st, 1, q.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
        }
        sqlite3_reset(st);
      }
      lat.push_back(ms_since(t));
    }
    return stats_of(lat);
  };
  const Stats fts_rel = run_fts(by_rank);
  const Stats fts_new = run_fts(by_date);

  const double ours_rate = docs / (ingest_ms / 1000.0), fts_rate = docs / (fts_ingest_ms / 1000.0);
  std::printf("%u messages, main index in %zu segments + realtime index; %zu queries, page 20\n\n", docs,
              segments, queries.size());
  std::printf("%-34s %12s %12s %8s\n", "", "ours", "FTS5", "ratio");
  std::printf("%-34s %12.0f %12.0f %8.2f\n", "ingestion, msgs/s (commit/batch)", ours_rate, fts_rate, ours_rate / fts_rate);
  std::printf("%-34s %12.3f %12.3f %8.2f\n", "relevance median, ms", ours_rel.median, fts_rel.median, ours_rel.median / fts_rel.median);
  std::printf("%-34s %12.3f %12.3f %8.2f\n", "relevance p99, ms", ours_rel.p99, fts_rel.p99, ours_rel.p99 / fts_rel.p99);
  std::printf("%-34s %12.3f %12.3f %8.2f\n", "newest-first median, ms", ours_new.median, fts_new.median, ours_new.median / fts_new.median);
  std::printf("%-34s %12.3f %12.3f %8.2f\n", "newest-first p99, ms", ours_new.p99, fts_new.p99, ours_new.p99 / fts_new.p99);
  std::printf("%-34s %12.1f\n", "peak RSS, MB (both engines)", peak_rss_kb() / 1e3);
  std::printf("\ntargets: median <= 1.5 ms, p99 <= 5 ms, newest-first no slower than relevance\n");

  // ---- one optimised index on disk, a searcher opened from its path per
  // query (as the library's on-disk searches do), beside the same index in
  // RAM; the two alternate query by query. The files are left to settle
  // first, as any index searched later than it was written has (only then
  // is a file's checksum remembered as verified).
  {
    const std::string disk = (std::filesystem::temp_directory_path() / "zelse-search-bench-disk").string();
    std::filesystem::remove_all(disk);
    auto optimised = std::make_shared<engine::RAMFolder>("optimised");
    for (auto target : {std::pair<engine::FolderPtr, std::string>{optimised, ""}, {nullptr, disk}}) {
      auto indexer = target.first ? std::make_unique<engine::Indexer>(schema, target.first, engine::Indexer::kCreate)
                                  : std::make_unique<engine::Indexer>(schema, target.second, engine::Indexer::kCreate);
      indexer->Add_Index(main_folder);
      indexer->Optimize();
      indexer->Commit();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(engine::kSettledSeconds * 1000 + 200));
    // Three in turn per query: on disk with the records of verified and
    // kept files forgotten first (every open reads and checksums its files,
    // as before those records existed), on disk as it is, and in RAM. The
    // same query run right after itself on another way runs faster (the
    // branch predictors and caches were trained by the same work), so each
    // way goes first, second and third in turn rather than always in the
    // same place.
    for (const auto* sort : {&relevance, &newest}) {
      std::vector<double> lat[3];
      std::uint64_t totals[3] = {0, 0, 0};
      for (std::size_t q = 0; q < queries.size(); ++q) {
        const std::string& text = queries[q];
        for (std::size_t step = 0; step < 3; ++step) {
          const std::size_t way = (q + step) % 3;
          if (way == 0) {
            engine::ProcessCaches::Get().Clear();
          }
          const auto t = Clock::now();
          auto searcher = way < 2 ? engine::IndexSearcher::Open(disk, schema)
                                  : engine::IndexSearcher::Open(optimised, schema);
          engine::ANDQuery query({parser.Parse(text),
                                  std::make_shared<engine::RangeQuery>(zelse::field::kIngestionDate, "0000000000000",
                                                                       "9999999999999", true, false)});
          engine::Hits hits = searcher->Hits(query, 0, 20, sort);
          totals[way] += hits.Total_Hits();
          while (auto hit = hits.Next()) {
          }
          lat[way].push_back(ms_since(t));
        }
      }
      const Stats checked = stats_of(lat[0]), disk_stats = stats_of(lat[1]), ram = stats_of(lat[2]);
      std::printf("optimised, %-10s disk checksummed per open %.3f / %.3f ms (%.2fx) | disk %.3f / %.3f ms (%.2fx) | "
                  "RAM %.3f / %.3f ms (median / p99)%s\n",
                  sort == &relevance ? "relevance:" : "newest:", checked.median, checked.p99,
                  checked.median / ram.median, disk_stats.median, disk_stats.p99, disk_stats.median / ram.median,
                  ram.median, ram.p99, totals[0] == totals[2] && totals[1] == totals[2] ? "" : "  (totals differ!)");
    }
    std::printf("target: on disk, fresh searcher, median <= 1.5x RAM\n");
    std::filesystem::remove_all(disk);
  }
  for (sqlite3_stmt* st : {insert, by_rank, by_date, count}) sqlite3_finalize(st);
  sqlite3_close(db);
  ZSTD_freeCDict(cdict);
  return 0;
}
