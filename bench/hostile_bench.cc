// Cost of hostile inputs through the C entry points: what a pasted query or
// one oversized message costs the host. One scenario per process, so that the
// peak RSS printed belongs to that scenario alone.
//   hostile_bench queries <corpus dir> <zstd dictionary> [messages]
//     ingests the first `messages` (default 100,000) of the corpus into the
//     main RAM index, then times zelSE_RAM_index_search (page 20, relevance)
//     for: a 6 KB text of one common word repeated, 6 KB of distinct corpus
//     words, 100,000 nested parentheses, and an ordinary 3-word query;
//   hostile_bench huge <zstd dictionary> <megabytes> [text|rendering]
//     indexes one message whose "text" (or "renderingBlob") holds that many
//     megabytes of words into the main RAM index, and prints the time, the
//     peak RSS and the peak above the RSS before the call.
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "zelse.h"

using bench::Clock;
using bench::ms_since;
using bench::peak_rss_kb;

namespace {

long current_rss_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Best of three runs of one search, in milliseconds.
double time_search(const std::string& text, int* total) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto t = Clock::now();
    char* r = zelSE_RAM_index_search(text.c_str(), "0000000000000", "9999999999999", 0, 20, 0);
    best = std::min(best, ms_since(t));
    const char* at = r ? std::strstr(r, "\"total\":") : nullptr;
    *total = at ? std::atoi(at + 9) : -1;
    zelSE_free_results(r);
  }
  return best;
}

int queries(const char* dir, const char* dict, std::size_t wanted) {
  if (zelSE_init(dict) != 0) return 2;
  std::ifstream in(std::string(dir) + "/messages.jsonl");
  std::size_t messages = 0;
  std::set<std::string> vocabulary;
  for (std::string line; messages < wanted && std::getline(in, line);) {
    if (zelSE_index_main_RAM(line.c_str()) != 0) return 2;
    messages += 1000;
  }
  std::ifstream q(std::string(dir) + "/queries.txt");
  for (std::string line; std::getline(q, line);) {
    std::size_t start = 0;
    while (start < line.size()) {
      std::size_t end = line.find(' ', start);
      if (end == std::string::npos) end = line.size();
      if (end > start) vocabulary.insert(line.substr(start, end - start));
      start = end + 1;
    }
  }
  std::string repeated, distinct, nested;
  while (repeated.size() < 6000) repeated += "the ";
  for (const std::string& w : vocabulary) {
    if (distinct.size() >= 6000) break;
    distinct += w + " ";
  }
  nested = std::string(100000, '(') + "meeting";
  std::printf("%zu messages in the main RAM index\n\n", messages);
  std::printf("%-44s %10s %8s\n", "query", "ms", "total");
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"ordinary: 3 words", "the meeting tomorrow"},
      {"6 KB: \"the\" repeated", repeated},
      {"6 KB: distinct corpus words", distinct},
      {"100,000 '(' then a word", nested},
  };
  for (const auto& c : cases) {
    int total = 0;
    const double ms = time_search(c.text, &total);
    std::printf("%-44s %10.1f %8d\n", c.name, ms, total);
  }
  std::printf("\npeak RSS %.1f MB\n", peak_rss_kb() / 1e3);
  zelSE_destroy();
  return 0;
}

int huge(const char* dict, double megabytes, bool rendering) {
  if (zelSE_init(dict) != 0) return 2;
  const std::size_t bytes = static_cast<std::size_t>(megabytes * 1e6);
  std::mt19937 rng(7);
  std::vector<std::string> words;
  for (int i = 0; i < 20000; ++i) {
    std::string w;
    for (int k = 3 + static_cast<int>(rng() % 8); k > 0; --k) w += static_cast<char>('a' + rng() % 26);
    words.push_back(w);
  }
  std::string json = "[{\"messageId\":\"big\",\"ingestionDate\":\"1700000000000\",\"";
  json += rendering ? "renderingBlob" : "text";
  json += "\":\"";
  json.reserve(json.size() + bytes + 64);
  const std::size_t start = json.size();
  while (json.size() - start < bytes) json += words[rng() % words.size()] + ' ';
  json += "\"}]";
  const long before = current_rss_kb();
  const auto t = Clock::now();
  const int32_t result = zelSE_index_main_RAM(json.c_str());
  const double ms = ms_since(t);
  const int32_t count = zelSE_get_main_RAM_message_count();
  std::printf("one message, %.1f MB of %s: result %d, count %d\n", bytes / 1e6, rendering ? "rendering" : "text",
              result, count);
  std::printf("time %.0f ms; RSS before %.1f MB (the JSON text included), peak %.1f MB, peak above before %.1f MB"
              " (%.1fx the message)\n",
              ms, before / 1e3, peak_rss_kb() / 1e3, (peak_rss_kb() - before) / 1e3,
              (peak_rss_kb() - before) * 1e3 / static_cast<double>(bytes));
  zelSE_destroy();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "queries") == 0)
    return queries(argv[2], argv[3], argc >= 5 ? std::strtoul(argv[4], nullptr, 10) : 100000);
  if (argc >= 4 && std::strcmp(argv[1], "huge") == 0)
    return huge(argv[2], std::atof(argv[3]), argc >= 5 && std::strcmp(argv[4], "rendering") == 0);
  std::fprintf(stderr,
               "usage: hostile_bench queries <corpus dir> <zstd dictionary> [messages]\n"
               "       hostile_bench huge <zstd dictionary> <megabytes> [text|rendering]\n");
  return 2;
}
