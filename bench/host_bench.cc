// What a host pays for the library's everyday calls, through the C entry
// points only, on the benchmark corpus (bench/make_corpus.py):
//   host_bench <corpus dir> <zstd dictionary>
// Prints: batches into the main index (one call per line of the corpus);
// one live message into main (a whole optimise) against one into realtime;
// moving realtime to main; search latency of the corpus queries over both
// indexes; the encrypted save (bytes, files) and the load back; peak RSS.
// Each time is given as wall time and as the process's CPU time: on a shared
// machine the CPU time is what the call costs a core of its own.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "zelse.h"

namespace {

// Wall and CPU milliseconds from its start.
struct Span {
  bench::Clock::time_point wall = bench::Clock::now();
  double cpu = bench::process_cpu_ms();
  double wall_ms() const { return bench::ms_since(wall); }
  double cpu_spent() const { return bench::process_cpu_ms() - cpu; }
};

std::string live_message(int i) {
  return "[{\"messageId\":\"live" + std::to_string(i) + "\",\"ingestionDate\":\"" +
         std::to_string(1800000000000LL + i) + "\",\"text\":\"live message number " + std::to_string(i) +
         "\",\"renderingBlob\":\"<p>live message</p>\"}]";
}

void check(int result, const char* what) {
  if (result != 0) std::fprintf(stderr, "host_bench: %s failed (%d): %s\n", what, result, zelSE_last_error());
}

// Medians (wall, CPU) of `rounds` calls of `call(i)`, printed.
template <typename F>
void median_of(const char* what, int rounds, F call) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < rounds; ++i) {
    const Span s;
    check(call(i), what);
    wall.push_back(s.wall_ms());
    cpu.push_back(s.cpu_spent());
  }
  std::printf("%s: median %.2f ms (CPU %.2f ms) of %d\n", what, bench::stats_of(wall).median,
              bench::stats_of(cpu).median, rounds);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // lines show as they come
  if (argc != 3) {
    std::fprintf(stderr, "usage: host_bench <corpus dir> <zstd dictionary>\n");
    return 2;
  }
  const std::vector<std::string> batches = bench::lines_of(std::string(argv[1]) + "/messages.jsonl");
  const std::vector<std::string> queries = bench::lines_of(std::string(argv[1]) + "/queries.txt");
  if (batches.empty() || zelSE_init(argv[2]) != 0) {
    std::fprintf(stderr, "host_bench: no corpus or no dictionary\n");
    return 2;
  }
  const std::filesystem::path work = std::filesystem::temp_directory_path() / "zelse-host-bench";
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);

  Span s;
  for (const std::string& batch : batches) check(zelSE_index_main_RAM(batch.c_str()), "a batch into main");
  const int messages = zelSE_get_main_RAM_message_count();
  std::printf("main index: %d messages in %zu batches, %.0f ms (CPU %.0f ms), last batch included\n", messages,
              batches.size(), s.wall_ms(), s.cpu_spent());
  s = Span();
  check(zelSE_index_main_RAM(batches.back().c_str()), "one more batch");
  std::printf("one more batch of %d into the full main index: %.0f ms (CPU %.0f ms)\n",
              messages / static_cast<int>(batches.size()), s.wall_ms(), s.cpu_spent());

  median_of("one message into main", 5, [](int i) { return zelSE_index_main_RAM(live_message(i).c_str()); });
  median_of("one message into realtime", 5,
            [](int i) { return zelSE_index_realtime_RAM(live_message(100 + i).c_str()); });
  const std::string scratch = (work / "move").string();
  s = Span();
  check(zelSE_realtime_RAM_index_to_FS_index(scratch.c_str()), "realtime to disk");
  check(zelSE_main_FS_index_to_RAM_index(scratch.c_str()), "disk to main");
  check(zelSE_clear_realtime_RAM_index(), "clearing realtime");
  check(zelSE_remove_folder(scratch.c_str()), "removing the copy");
  std::printf("realtime (5 messages) to main: %.0f ms (CPU %.0f ms)\n", s.wall_ms(), s.cpu_spent());

  std::vector<double> wall, cpu;
  for (const std::string& q : queries) {
    const Span one;
    char* page = zelSE_RAM_index_search(q.c_str(), "0000000000000", "9999999999999", 0, 20, 0);
    wall.push_back(one.wall_ms());
    cpu.push_back(one.cpu_spent());
    zelSE_free_results(page);
  }
  const bench::Stats w = bench::stats_of(wall), c = bench::stats_of(cpu);
  std::printf("search, 20 by relevance: median %.2f ms, p99 %.2f ms (CPU %.2f / %.2f ms) over %zu queries\n",
              w.median, w.p99, c.median, c.p99, wall.size());

  unsigned char* raw = zelSE_create_random_bytes(32);
  char* key_text = zelSE_base64_encode(raw, 32);
  const std::string key = key_text ? key_text : "";
  std::free(raw);
  std::free(key_text);
  const std::string vault = (work / "vault").string();
  s = Span();
  const int saved = zelSE_serialize_main_index_to_encrypted_folders(vault.c_str(), key.c_str());
  const double save_wall = s.wall_ms(), save_cpu = s.cpu_spent();
  if (saved != 0) {
    check(saved, "the encrypted save");
    return 1;
  }
  int files = 0;
  const std::uint64_t bytes = bench::tree_bytes(work / "vault" / "mainindex", &files);
  std::printf("encrypted save: %.0f ms (CPU %.0f ms), %.1f MB in %d files\n", save_wall, save_cpu, bytes / 1e6,
              files);
  s = Span();
  check(zelSE_deserialize_main_index_from_encrypted_folders((vault + "/mainindex").c_str(), key.c_str()),
        "the load");
  std::printf("encrypted load: %.0f ms (CPU %.0f ms), %d messages\n", s.wall_ms(), s.cpu_spent(),
              zelSE_get_main_RAM_message_count());
  std::printf("peak RSS: %.0f MB\n", bench::peak_rss_kb() / 1024.0);
  zelSE_destroy();
  std::filesystem::remove_all(work);
  return 0;
}
