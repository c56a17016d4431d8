// Small helpers shared by the benchmark programs.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// CPU time of the calling thread (what one search costs, whatever else the
// machine runs) and of the whole process, in ms.
inline double clock_ms(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
inline double thread_cpu_ms() { return clock_ms(CLOCK_THREAD_CPUTIME_ID); }
inline double process_cpu_ms() { return clock_ms(CLOCK_PROCESS_CPUTIME_ID); }

struct Stats {
  double median = 0, p99 = 0;
};

inline Stats stats_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// The process's resident memory now, in KiB (Linux: /proc/self/statm, in
// pages of 4 KiB); 0 where it cannot be read.
inline long resident_kb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long pages = 0, resident = 0;
  const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return n == 2 ? resident * 4 : 0;
}

inline long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Bytes of the regular files below `root`; their number in `files` if given.
inline std::uint64_t tree_bytes(const std::filesystem::path& root, int* files = nullptr) {
  std::uint64_t total = 0;
  int count = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) {
      total += e.file_size();
      ++count;
    }
  if (files) *files = count;
  return total;
}

// The non-empty lines of a corpus file (one JSON batch, or one query, each).
inline std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Folds `text` (a whole answer, null for none) into a 64-bit FNV-1a
// digest: equal digests over a run, the same answers byte for byte.
inline constexpr std::uint64_t kDigestStart = 0xcbf29ce484222325ULL;
inline void fold_digest(std::uint64_t& digest, const char* text) {
  if (text == nullptr) text = "(none)";
  for (; *text; ++text) digest = (digest ^ static_cast<unsigned char>(*text)) * 0x100000001b3ULL;
  digest = (digest ^ 0xffu) * 0x100000001b3ULL;  // ends the answer
}

}  // namespace bench
