// What groups and facets cost beside the same search request without them,
// at a large main index, through the C entry points only (searchers opened
// per call, as the host does):
//   facets_bench <corpus dir> <zstd dictionary> [messages] [texts]
// 1. the corpus's batches (messages.jsonl) into the main RAM index with
//    zelSE_index_main_RAM (optimised per batch), at most `messages` messages
//    (0 or left out: all);
// 2. the first grouping request, which reads the four fields' value rows
//    (kept for later requests while the segments live), timed on its own;
// 3. requests of `texts` texts (default 300: the empty text, which matches
//    every message, then the corpus's queries.txt, each word whole), page of
//    20, by relevance and newest first, each sent as is, with "group":
//    "threadId", with "facets" over the four fields, and with both, the four
//    forms in turn for each text so that load on the machine falls on all of
//    them alike.
// Per form and sort: median, p99 and worst in wall and thread CPU ms, the
// ratios of median and p99 CPU to the plain form's, how many requests took
// more than twice the CPU of the same plain request (among those whose plain
// form took at least 1 ms, below which the clock's noise decides), and the 5
// texts with the highest ratio, with their totals; and a digest of the form's
// whole answers, byte for byte (equal digests, the same answers).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "zelse.h"

namespace {

constexpr int kPage = 20;

const char* const kForms[] = {"", R"(,"group":"threadId")",
                              R"(,"facets":["threadId","senderId","chatType","sendingApp"])",
                              R"(,"group":"threadId","facets":["threadId","senderId","chatType","sendingApp"])"};
const char* const kFormNames[] = {"plain", "group threadId", "facets (4 fields)", "group + facets"};
constexpr int kFormCount = 4;

struct Sample {
  double wall = 0, cpu = 0;
  long long total = 0;
  std::uint64_t digest = bench::kDigestStart;  // of the whole answer
};

std::string request_of(const std::string& text, bool newest, int form) {
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return "{\"text\":\"" + escaped + "\",\"prefix\":\"none\",\"limit\":" + std::to_string(kPage) + ",\"sort\":\"" +
         (newest ? "newest" : "relevance") + "\"" + kForms[form] + "}";
}

Sample timed(const std::string& request) {
  Sample s;
  const auto t = bench::Clock::now();
  const double c = bench::thread_cpu_ms();
  char* answer = zelSE_search_request(request.c_str());
  s.cpu = bench::thread_cpu_ms() - c;
  s.wall = bench::ms_since(t);
  if (answer == nullptr || std::strstr(answer, "\"error\"")) {
    std::fprintf(stderr, "facets_bench: %s answered %s\n", request.c_str(), answer ? answer : "NULL");
    std::exit(1);
  }
  const char* total = std::strstr(answer, "\"total\":");
  s.total = total ? std::atoll(total + 8) : -1;
  bench::fold_digest(s.digest, answer);
  zelSE_free_results(answer);
  return s;
}

void report(const char* sort, const std::vector<std::string>& texts, const std::vector<Sample> (&samples)[kFormCount]) {
  std::vector<double> plain_cpu;
  for (const Sample& s : samples[0]) plain_cpu.push_back(s.cpu);
  const bench::Stats plain = bench::stats_of(plain_cpu);
  for (int f = 0; f < kFormCount; ++f) {
    std::vector<double> wall, cpu;
    std::uint64_t digest = bench::kDigestStart;
    for (const Sample& s : samples[f]) {
      wall.push_back(s.wall);
      cpu.push_back(s.cpu);
      digest = (digest ^ s.digest) * 0x100000001b3ULL;
    }
    const bench::Stats w = bench::stats_of(wall), c = bench::stats_of(cpu);
    std::printf("%-10s %-18s median %7.2f / %7.2f  p99 %7.2f / %7.2f  worst %7.2f / %7.2f ms wall / CPU  digest %016llx",
                sort, kFormNames[f], w.median, c.median, w.p99, c.p99, *std::max_element(wall.begin(), wall.end()),
                *std::max_element(cpu.begin(), cpu.end()), static_cast<unsigned long long>(digest));
    if (f == 0) {
      std::printf("\n");
      continue;
    }
    std::vector<std::size_t> order;
    int over = 0, timed_enough = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (samples[0][i].cpu < 1.0) continue;
      ++timed_enough;
      if (samples[f][i].cpu > 2 * samples[0][i].cpu) ++over;
      order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return samples[f][a].cpu / samples[0][a].cpu > samples[f][b].cpu / samples[0][b].cpu;
    });
    std::printf("  CPU ratio median %.2f, p99 %.2f (target at most 2); above 2x: %d of %d\n", c.median / plain.median,
                c.p99 / plain.p99, over, timed_enough);
    std::printf("    highest ratios (ratio, CPU ms plain / this, total):");
    for (std::size_t k = 0; k < order.size() && k < 5; ++k) {
      const std::size_t i = order[k];
      std::printf(" \"%s\" %.2f, %.1f / %.1f, %lld;", texts[i].c_str(), samples[f][i].cpu / samples[0][i].cpu,
                  samples[0][i].cpu, samples[f][i].cpu, samples[0][i].total);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: facets_bench <corpus dir> <zstd dictionary> [messages] [texts]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::size_t limit = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
  const std::size_t wanted_texts = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 300;
  std::ifstream corpus(dir + "/messages.jsonl");
  const std::vector<std::string> queries = bench::lines_of(dir + "/queries.txt");
  if (!corpus || queries.empty() || zelSE_init(argv[2]) != 0) {
    std::fprintf(stderr, "facets_bench: no corpus, no queries or no dictionary\n");
    return 2;
  }

  std::size_t messages = 0;
  const auto start = bench::Clock::now();
  for (std::string batch; (limit == 0 || messages < limit) && std::getline(corpus, batch);) {
    if (batch.empty()) continue;
    if (zelSE_index_main_RAM(batch.c_str()) < 0) {
      std::fprintf(stderr, "facets_bench: a batch failed: %s\n", zelSE_last_error());
      return 1;
    }
    for (std::size_t at = batch.find("{\"messageId\""); at != std::string::npos;
         at = batch.find("{\"messageId\"", at + 1))
      ++messages;
  }
  corpus.close();
  std::printf("ingestion: %zu messages in %.1f s\n", messages, bench::ms_since(start) / 1e3);

  const Sample first = timed(request_of("", false, 3));
  const Sample again = timed(request_of("", false, 3));
  std::printf("first grouping request (every message, group + facets): %.1f ms CPU (reads the value rows);"
              " the same again %.1f ms CPU\n",
              first.cpu, again.cpu);

  std::vector<std::string> texts = {""};
  for (std::size_t i = 0; texts.size() < wanted_texts && i < queries.size(); ++i) texts.push_back(queries[i]);
  std::printf("requests: %zu texts, page of %d, each in %d forms\n", texts.size(), kPage, kFormCount);
  for (int newest = 0; newest < 2; ++newest) {
    std::vector<Sample> samples[kFormCount];
    for (const std::string& text : texts)
      for (int f = 0; f < kFormCount; ++f) samples[f].push_back(timed(request_of(text, newest == 1, f)));
    report(newest ? "newest" : "relevance", texts, samples);
  }
  zelSE_destroy();
  return 0;
}
