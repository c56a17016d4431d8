// The library through its C entry points on the benchmark corpus (bench/make_corpus.py), beside the
// engine-level work it wraps:
//   library_bench <corpus dir> <zstd dictionary> [request|ingest]
// With "request" only the search request is measured, over the main index
// (the corpus in 10 batches, optimised) and a realtime index of the last
// 5,000 messages again. With "ingest" only the ingestion of part 1, with the
// thread's CPU time of each way.
// 1. ingestion: zelSE_index_realtime_RAM (commit per batch) and
//    zelSE_index_main_RAM (optimise per batch), against the engine alone;
// 2. search: zelSE_RAM_index_search, page 20, relevance and newest first,
//    against the engine's searchers plus fetching the page; then
//    zelSE_search_request with one to three words, prefix on the last word
//    and highlights, against zelSE_RAM_index_search on the same words, the
//    two called in turn on each text so that both see the same load;
// 3. stores: the main index copied to disk and back, and 20 partial indexes
//    of 10,000 messages merged, against ingesting the same messages;
// 4. the encrypted tree: save and load of the main index, in bytes per
//    second, beside `openssl speed -evp aes-256-gcm`.
#include <sys/stat.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/index/indexer.h"
#include "engine/store/ram_folder.h"
#include "library/ingestion.h"
#include "library/message_schema.h"
#include "library/query_builder.h"
#include "bench/bench_util.h"
#include "zelse.h"

namespace {

using Clock = std::chrono::steady_clock;
double secs(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using bench::Stats;
using bench::stats_of;

// AES-256-GCM bytes per second for 16 KiB blocks, from `openssl speed`.
double openssl_gcm_rate() {
  FILE* p = popen("openssl speed -seconds 2 -bytes 16384 -evp aes-256-gcm 2>/dev/null", "r");
  if (!p) return 0;
  char line[512];
  double rate = 0;
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    if (s.rfind("AES-256-GCM", 0) == 0 || s.rfind("aes-256-gcm", 0) == 0) {
      const auto k = s.rfind(' ', s.find_last_not_of(" \nk") + 1);
      rate = std::stod(s.substr(k)) * 1000.0;  // printed in thousands of bytes per second
    }
  }
  pclose(p);
  return rate;
}

// The words of the corpus's queries, in order.
std::vector<std::string> words_of(const std::vector<std::string>& queries) {
  std::vector<std::string> words;
  for (const std::string& q : queries) {
    std::size_t i = 0;
    while (i < q.size()) {
      const std::size_t j = std::min(q.find(' ', i), q.size());
      if (j > i) words.push_back(q.substr(i, j - i));
      i = j + 1;
    }
  }
  return words;
}

// zelSE_search_request with prefix on the last word and highlights against
// zelSE_RAM_index_search on the same one to three words, alternating per
// text; wall and thread CPU time per call.
void compare_request(const std::vector<std::string>& queries) {
  const std::vector<std::string> words = words_of(queries);
  std::vector<double> req_wall, req_cpu, old_wall, old_cpu;
  std::vector<std::pair<double, std::string>> slowest;  // request CPU ms, text
  for (std::size_t i = 0; i + 3 <= words.size(); ++i) {
    std::string text;
    for (std::size_t k = 0; k < 1 + i % 3; ++k) text += (k ? " " : "") + words[i + k];
    const std::string request = "{\"text\":\"" + text + "\",\"highlight\":true}";
    for (int which = 0; which < 2; ++which) {
      const bool req = (which == 0) == (i % 2 == 0);  // alternate which goes first
      const double c = bench::thread_cpu_ms();
      const auto t = Clock::now();
      char* r = req ? zelSE_search_request(request.c_str())
                    : zelSE_RAM_index_search(text.c_str(), "0000000000000", "9999999999999", 0, 20, 0);
      const double wall = secs(t) * 1000, cpu = bench::thread_cpu_ms() - c;
      (req ? req_wall : old_wall).push_back(wall);
      (req ? req_cpu : old_cpu).push_back(cpu);
      if (req) slowest.emplace_back(cpu, text);
      zelSE_free_results(r);
    }
  }
  const Stats rw = stats_of(req_wall), rc = stats_of(req_cpu), ow = stats_of(old_wall), oc = stats_of(old_cpu);
  std::printf("%zu texts of 1 to 3 words, page 20, relevance\n", req_wall.size());
  std::printf("%-46s %9.3f / %6.3f ms wall, %6.3f / %6.3f ms CPU\n", "zelSE_RAM_index_search median/p99", ow.median,
              ow.p99, oc.median, oc.p99);
  std::printf("%-46s %9.3f / %6.3f ms wall, %6.3f / %6.3f ms CPU\n", "zelSE_search_request median/p99", rw.median,
              rw.p99, rc.median, rc.p99);
  std::printf("%-46s %9.2fx wall, %.2fx CPU (target <= 1.5x; p99 target <= 10 ms)\n",
              "search request / RAM search, medians", rw.median / ow.median, rc.median / oc.median);
  std::sort(slowest.rbegin(), slowest.rend());
  std::printf("slowest requests (CPU ms):");
  for (std::size_t k = 0; k < std::min<std::size_t>(8, slowest.size()); ++k)
    std::printf(" \"%s\" %.1f;", slowest[k].second.c_str(), slowest[k].first);
  std::printf("\n");
  // Where the slowest text's time goes: the same request without
  // highlights, without the prefix, and with neither.
  if (slowest.empty()) return;
  const std::string& worst = slowest[0].second;
  for (const char* extra : {",\"highlight\":true", "", ",\"highlight\":true,\"prefix\":\"none\"",
                            ",\"prefix\":\"none\""}) {
    const std::string request = "{\"text\":\"" + worst + "\"" + extra + "}";
    std::vector<double> cpu;
    for (int k = 0; k < 21; ++k) {
      const double c = bench::thread_cpu_ms();
      zelSE_free_results(zelSE_search_request(request.c_str()));
      cpu.push_back(bench::thread_cpu_ms() - c);
    }
    std::printf("  %-60s median %.2f ms CPU\n", request.c_str(), stats_of(cpu).median);
  }
}

// Only the search request: main from the corpus in 10 optimised batches,
// realtime from its last 5,000 messages.
int request_only(const std::vector<std::string>& batches, const std::vector<std::string>& queries) {
  const std::size_t per_call = (batches.size() + 9) / 10;
  for (std::size_t b = 0; b < batches.size(); b += per_call) {
    std::string joined = "[";
    for (std::size_t k = b; k < std::min(batches.size(), b + per_call); ++k) {
      const std::string& batch = batches[k];
      const std::size_t open = batch.find('['), close = batch.rfind(']');
      if (joined.size() > 1) joined += ",";
      joined += batch.substr(open + 1, close - open - 1);
    }
    zelSE_index_main_RAM((joined + "]").c_str());
  }
  for (std::size_t b = batches.size() - 5; b < batches.size(); ++b) zelSE_index_realtime_RAM(batches[b].c_str());
  std::printf("%d messages in main, 5,000 in realtime\n", zelSE_get_main_RAM_message_count());
  compare_request(queries);
  zelSE_destroy();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: library_bench <corpus dir> <zstd dictionary>\n");
    return 2;
  }
  const std::vector<std::string> batches = bench::lines_of(std::string(argv[1]) + "/messages.jsonl");
  const std::vector<std::string> queries = bench::lines_of(std::string(argv[1]) + "/queries.txt");
  ZSTD_CDict* cdict = zelSE_create_zstd_comp_dictionary(argv[2]);
  if (batches.size() < 20 || !cdict || zelSE_init(argv[2]) != 0) {
    std::fprintf(stderr, "library_bench: no corpus or no dictionary\n");
    return 2;
  }
  if (argc > 3 && std::string(argv[3]) == "request") {
    ZSTD_freeCDict(cdict);
    return request_only(batches, queries);
  }
  const std::filesystem::path work = std::filesystem::temp_directory_path() / "zelse-library-bench";
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);
  const double messages = 1000.0 * static_cast<double>(batches.size());

  // ---- 1. ingestion
  auto schema = zelse::make_message_schema();
  // Engine and C face alternate, twice each, best of each: the machine is
  // shared and one run alone says little.
  double engine_ingest = 1e9, c_ingest = 1e9, engine_cpu = 1e9, c_cpu = 1e9;
  for (int round = 0; round < 2; ++round) {
    auto t = Clock::now();
    double c0 = bench::thread_cpu_ms();
    {
      auto folder = std::make_shared<engine::RAMFolder>("x");
      for (const std::string& b : batches) {
        engine::Indexer ix(schema, folder, engine::Indexer::kCreate);
        zelse::add_messages_json(ix, b.c_str(), cdict);
        ix.Commit();
      }
    }
    engine_ingest = std::min(engine_ingest, secs(t));
    engine_cpu = std::min(engine_cpu, (bench::thread_cpu_ms() - c0) / 1e3);
    zelSE_clear_realtime_RAM_index();
    t = Clock::now();
    c0 = bench::thread_cpu_ms();
    for (const std::string& b : batches) zelSE_index_realtime_RAM(b.c_str());
    c_ingest = std::min(c_ingest, secs(t));
    c_cpu = std::min(c_cpu, (bench::thread_cpu_ms() - c0) / 1e3);
  }
  auto t = Clock::now();
  double c0 = bench::thread_cpu_ms();
  for (const std::string& b : batches) zelSE_index_main_RAM(b.c_str());
  const double c_main_ingest = secs(t), c_main_cpu = (bench::thread_cpu_ms() - c0) / 1e3;
  if (argc > 3 && std::string(argv[3]) == "ingest") {
    std::printf("%-46s %10.0f msgs/s  %8.0f msgs per CPU s\n", "engine ingestion, commit per batch",
                messages / engine_ingest, messages / engine_cpu);
    std::printf("%-46s %10.0f msgs/s  %8.0f msgs per CPU s\n", "C face, zelSE_index_realtime_RAM",
                messages / c_ingest, messages / c_cpu);
    std::printf("%-46s %10.0f msgs/s  %8.0f msgs per CPU s\n", "C face, zelSE_index_main_RAM (optimise)",
                messages / c_main_ingest, messages / c_main_cpu);
    zelSE_destroy();
    ZSTD_freeCDict(cdict);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(work);
    return 0;
  }

  // ---- 2. search (main index optimised, realtime index per batch)
  auto c_search = [&](int sort_order) {
    std::vector<double> lat;
    for (const std::string& q : queries) {
      const auto s = Clock::now();
      char* r = zelSE_RAM_index_search(q.c_str(), "0000000000000", "9999999999999", 0, 20, sort_order);
      lat.push_back(secs(s) * 1000);
      zelSE_free_results(r);
    }
    return stats_of(lat);
  };
  const Stats c_rel = c_search(0), c_new = c_search(1);
  std::printf("main index %d messages (optimised), realtime index one segment per batch\n",
              zelSE_get_main_RAM_message_count());
  compare_request(queries);

  // ---- 3. stores
  t = Clock::now();
  zelSE_main_RAM_index_to_FS_index("ondisk");
  const double to_disk = secs(t);
  zelSE_clear_main_RAM_index();
  t = Clock::now();
  zelSE_main_FS_index_to_RAM_index("ondisk");
  const double to_ram = secs(t);
  const std::size_t per_partial = batches.size() / 20;
  for (int p = 0; p < 20; ++p) {
    const std::string path = "parts/p" + std::to_string(p);
    _zel_se_mkdir("parts");
    for (std::size_t b = 0; b < per_partial; ++b) zelSE_index_realtime(path.c_str(), batches[p * per_partial + b].c_str());
  }
  t = Clock::now();
  zelSE_merge_partial_index("merged", "parts");
  const double merge = secs(t);

  // ---- 4. encrypted tree
  unsigned char* raw = zelSE_create_random_bytes(32);
  char* key = zelSE_base64_encode(raw, 32);
  t = Clock::now();
  const int32_t saved = zelSE_serialize_main_index_to_encrypted_folders("vault", key);
  const double save = secs(t);
  if (saved != 0) {
    const char* why = zelSE_last_error();
    std::fprintf(stderr, "encrypted save failed: %d %s\n", saved, why != nullptr ? why : "");
    return 1;
  }
  const double bytes = static_cast<double>(bench::tree_bytes("vault/mainindex"));
  t = Clock::now();
  const int32_t loaded = zelSE_deserialize_main_index_from_encrypted_folders("vault/mainindex", key);
  const double load = secs(t);
  const double gcm = openssl_gcm_rate();

  std::printf("%.0f messages, %zu queries\n\n", messages, queries.size());
  std::printf("%-46s %12.0f msgs/s\n", "engine ingestion, commit per batch", messages / engine_ingest);
  std::printf("%-46s %12.0f msgs/s  (C face cost %+.0f%%, target <= +30%%)\n", "C face, zelSE_index_realtime_RAM",
              messages / c_ingest, (c_ingest / engine_ingest - 1) * 100);
  std::printf("%-46s %12.0f msgs/s\n", "C face, zelSE_index_main_RAM (optimise)", messages / c_main_ingest);
  std::printf("%-46s %9.3f / %6.3f ms\n", "zelSE_RAM_index_search relevance median/p99", c_rel.median, c_rel.p99);
  std::printf("%-46s %9.3f / %6.3f ms\n", "zelSE_RAM_index_search newest median/p99", c_new.median, c_new.p99);
  std::printf("%-46s %12.2f s  (%.1fx faster than ingesting, target >= 5x)\n", "main RAM index to disk", to_disk,
              c_ingest / to_disk);
  std::printf("%-46s %12.2f s  (%.1fx)\n", "disk index to main RAM index", to_ram, c_ingest / to_ram);
  std::printf("%-46s %12.2f s  (%.1fx)\n", "merge 20 partial indexes", merge, c_ingest / merge);
  std::printf("%-46s %12.2f GB/s (%d; %.1f MB)\n", "encrypted tree save", bytes / save / 1e9, saved, bytes / 1e6);
  std::printf("%-46s %12.2f GB/s (%d; target >= 1 GB/s)\n", "encrypted tree load", bytes / load / 1e9, loaded);
  std::printf("%-46s %12.2f GB/s (save at %.0f%%, load at %.0f%% of it)\n", "openssl speed aes-256-gcm 16 KiB",
              gcm / 1e9, gcm > 0 ? 100 * bytes / save / gcm : 0.0, gcm > 0 ? 100 * bytes / load / gcm : 0.0);
  std::free(raw);
  std::free(key);
  ZSTD_freeCDict(cdict);
  zelSE_destroy();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(work);
  return 0;
}
