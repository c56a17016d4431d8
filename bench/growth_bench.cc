// What one batch costs as the main index grows: the corpus's batches go in
// one after another through zelSE_index_main_RAM (renderings included, the
// main index optimised after every batch), and at each checkpoint the next
// few batches are timed on their own.
//   growth_bench <corpus dir> <zstd dictionary> [checkpoint ...]
// Checkpoints are message counts (default 0 100000 200000 400000 1000000);
// the run stops at the last one the corpus reaches. Per checkpoint: median
// and worst batch time over kTimed batches, the ratio of the median to the
// first checkpoint's, the index's bytes, resident and peak memory, and the
// rate of the whole run so far.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/folder_bytes.h"
#include "engine/store/folder.h"
#include "library/runtime.h"
#include "zelse.h"

namespace {

constexpr std::size_t kTimed = 5;  // batches timed at each checkpoint

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: growth_bench <corpus dir> <zstd dictionary> [checkpoint ...]\n");
    return 2;
  }
  std::vector<std::size_t> checkpoints;
  for (int i = 3; i < argc; ++i) checkpoints.push_back(std::strtoull(argv[i], nullptr, 10));
  if (checkpoints.empty()) checkpoints = {0, 100000, 200000, 400000, 1000000};
  std::sort(checkpoints.begin(), checkpoints.end());

  // Batches are read as they are indexed, so that the corpus adds nothing
  // to the memory figures.
  std::ifstream corpus(std::string(argv[1]) + "/messages.jsonl");
  std::string batch;
  auto index_next = [&](std::size_t number) {
    if (!std::getline(corpus, batch)) return false;
    if (zelSE_index_main_RAM(batch.c_str()) >= 0) return true;
    std::fprintf(stderr, "growth_bench: batch %zu failed: %s\n", number, zelSE_last_error());
    std::exit(1);
  };
  if (!corpus || zelSE_init(argv[2]) != 0) {
    std::fprintf(stderr, "growth_bench: no corpus or no dictionary\n");
    return 2;
  }
  const std::size_t per_batch = 1000;  // the corpus generator's default batch
  std::printf("%10s %10s %10s %7s %10s %9s %9s %10s\n", "messages", "median ms", "worst ms", "x first",
              "index MB", "RSS MB", "peak MB", "msgs/s");
  const auto start = bench::Clock::now();
  double first_median = 0;
  std::size_t next = 0;
  for (std::size_t checkpoint : checkpoints) {
    const std::size_t at = checkpoint / per_batch;
    bool more = true;
    for (; more && next < at; ++next) more = index_next(next);
    std::vector<double> times;
    for (std::size_t k = 0; more && k < kTimed; ++k, ++next) {
      // The line is read before the clock starts.
      if (!std::getline(corpus, batch)) {
        more = false;
        break;
      }
      const auto t = bench::Clock::now();
      if (zelSE_index_main_RAM(batch.c_str()) < 0) {
        std::fprintf(stderr, "growth_bench: batch %zu failed: %s\n", next, zelSE_last_error());
        return 1;
      }
      times.push_back(bench::ms_since(t));
    }
    if (!more) break;
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    if (first_median == 0) first_median = median;
    const double index_mb = static_cast<double>(bench::folder_bytes(*zelse::runtime_vars.main_folder)) / 1e6;
    const double elapsed = bench::ms_since(start) / 1000.0;
    std::printf("%10zu %10.1f %10.1f %7.1f %10.1f %9.1f %9.1f %10.0f\n", checkpoint, median, times.back(),
                median / first_median, index_mb, bench::resident_kb() / 1024.0, bench::peak_rss_kb() / 1024.0,
                static_cast<double>(next * per_batch) / elapsed);
    std::fflush(stdout);
  }
  zelSE_destroy();
  return 0;
}
