// What a host pays for the library's everyday calls, through the C entry
// points only, on the benchmark corpus (bench/make_corpus.py):
//   host_bench <corpus dir> <zstd dictionary>
// Prints: batches into the main index (one call per line of the corpus);
// one live message into main (a whole optimise) against one into realtime;
// moving realtime to main; search latency of the corpus queries over both
// indexes; the encrypted save (time, bytes, files) and the load back; peak
// RSS. Figures for the host guide come from here.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "zelse.h"

namespace {

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string live_message(int i) {
  return "[{\"messageId\":\"live" + std::to_string(i) + "\",\"ingestionDate\":\"" + std::to_string(1800000000000LL + i) +
         "\",\"text\":\"live message number " + std::to_string(i) +
         "\",\"renderingBlob\":\"<p>live message</p>\"}]";
}

// Median milliseconds of `rounds` calls of `call(i)`.
template <typename F>
double median_ms(int rounds, F call) {
  std::vector<double> v;
  for (int i = 0; i < rounds; ++i) {
    const auto t = bench::Clock::now();
    if (call(i) != 0) std::fprintf(stderr, "host_bench: a call failed: %s\n", zelSE_last_error());
    v.push_back(bench::ms_since(t));
  }
  return bench::stats_of(v).median;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: host_bench <corpus dir> <zstd dictionary>\n");
    return 2;
  }
  const std::vector<std::string> batches = lines_of(std::string(argv[1]) + "/messages.jsonl");
  const std::vector<std::string> queries = lines_of(std::string(argv[1]) + "/queries.txt");
  if (batches.empty() || zelSE_init(argv[2]) != 0) {
    std::fprintf(stderr, "host_bench: no corpus or no dictionary\n");
    return 2;
  }
  const std::filesystem::path work = std::filesystem::temp_directory_path() / "zelse-host-bench";
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);

  auto t = bench::Clock::now();
  for (const std::string& batch : batches)
    if (zelSE_index_main_RAM(batch.c_str()) != 0) std::fprintf(stderr, "host_bench: batch refused\n");
  const double ingest_ms = bench::ms_since(t);
  const int messages = zelSE_get_main_RAM_message_count();
  std::printf("main index: %d messages in %zu batches, %.0f ms (%.0f messages/s, %.1f ms a batch)\n", messages,
              batches.size(), ingest_ms, messages / (ingest_ms / 1000), ingest_ms / batches.size());

  const double one_main = median_ms(5, [](int i) { return zelSE_index_main_RAM(live_message(i).c_str()); });
  const double one_rt =
      median_ms(5, [](int i) { return zelSE_index_realtime_RAM(live_message(100 + i).c_str()); });
  std::printf("one message into main: %.1f ms; into realtime: %.2f ms (medians of 5)\n", one_main, one_rt);
  const std::string scratch = (work / "move").string();
  t = bench::Clock::now();
  const int moved = zelSE_realtime_RAM_index_to_FS_index(scratch.c_str()) ||
                    zelSE_main_FS_index_to_RAM_index(scratch.c_str()) || zelSE_clear_realtime_RAM_index() ||
                    zelSE_remove_folder(scratch.c_str());
  std::printf("realtime (5 messages) to main: %.0f ms%s\n", bench::ms_since(t), moved ? " (failed)" : "");

  std::vector<double> latencies;
  for (const std::string& q : queries) {
    t = bench::Clock::now();
    char* page = zelSE_RAM_index_search(q.c_str(), "0000000000000", "9999999999999", 0, 20, 0);
    latencies.push_back(bench::ms_since(t));
    zelSE_free_results(page);
  }
  const bench::Stats s = bench::stats_of(latencies);
  std::printf("search, 20 by relevance: median %.2f ms, p99 %.2f ms over %zu queries\n", s.median, s.p99,
              latencies.size());

  const std::string key = "q83vEjRWeJASNFZ4kBI0VniQEjRWeJASNFZ4kBI0VngA";  // a fixed key: timing only
  const std::string vault = (work / "vault").string();
  t = bench::Clock::now();
  const int saved = zelSE_serialize_main_index_to_encrypted_folders(vault.c_str(), key.c_str());
  const double save_ms = bench::ms_since(t);
  int files = 0;
  const std::uint64_t bytes = bench::tree_bytes(work / "vault" / "mainindex", &files);
  t = bench::Clock::now();
  const int loaded =
      zelSE_deserialize_main_index_from_encrypted_folders((vault + "/mainindex").c_str(), key.c_str());
  const double load_ms = bench::ms_since(t);
  std::printf("encrypted save: %.0f ms, %.1f MB in %d files (%d); load: %.0f ms (%d), %d messages\n", save_ms,
              bytes / 1e6, files, saved, load_ms, loaded, zelSE_get_main_RAM_message_count());
  std::printf("peak RSS: %.0f MB\n", bench::peak_rss_kb() / 1024.0);
  zelSE_destroy();
  std::filesystem::remove_all(work);
  return 0;
}
