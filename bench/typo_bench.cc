// Forgiving typos at a large main index:
//   typo_bench <corpus dir> <zstd dictionary> [messages] [words]
// 1. the corpus's batches (messages.jsonl) into the main RAM index with
//    zelSE_index_main_RAM (optimised per batch), at most `messages` messages
//    (0 or left out: all);
// 2. mistyped words: the corpus's query words of 5 or more letters, each
//    mistyped once by a rule taken in turn (two neighbours swapped, a letter
//    left out, one replaced, one added; never the first letter), `words` of
//    them (default 1000);
// 3. the typo lookup alone (read_typo over the four default fields, a RAM
//    searcher opened once, as a request's query is built): per word median,
//    p99 and worst in wall and thread CPU ms, how many words were read as
//    something and the words read per word;
// 4. requests through zelSE_search_request, page of 20, relevance: each
//    mistyped word after a correct one ("<word> <typo> "), with "typos":
//    "auto" and without, alternating so that both meet the same caches, and
//    the same request with the word typed right ("<word> <meant> "); and
//    the correct words alone both ways (the price of the check on words
//    that match). Median, p99 and worst, and the ratios of the medians and
//    p99s.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "engine/search/word_query.h"
#include "library/runtime.h"
#include "library/search.h"
#include "zelse.h"

namespace {

struct Timings {
  std::vector<double> wall, cpu;
  void add(double w, double c) {
    wall.push_back(w);
    cpu.push_back(c);
  }
  bench::Stats wall_stats() const { return bench::stats_of(wall); }
  void report(const char* name) const {
    if (wall.empty()) return;
    const bench::Stats w = bench::stats_of(wall), c = bench::stats_of(cpu);
    std::printf("%-34s %6zu  median %7.3f / %7.3f  p99 %7.3f / %7.3f  worst %7.3f / %7.3f ms wall / CPU\n", name,
                wall.size(), w.median, c.median, w.p99, c.p99, *std::max_element(wall.begin(), wall.end()),
                *std::max_element(cpu.begin(), cpu.end()));
    std::fflush(stdout);
  }
};

// `word` (ASCII letters) mistyped by rule `rule` at a place after the first letter.
std::string mistype(const std::string& word, std::size_t rule, std::size_t seed) {
  std::string w = word;
  const std::size_t at = 1 + seed % (w.size() - 2);
  switch (rule % 4) {
    case 0: std::swap(w[at], w[at + 1]); break;
    case 1: w.erase(at, 1); break;
    case 2: w[at] = w[at] == 'q' ? 'x' : 'q'; break;
    default: w.insert(at, 1, 'k'); break;
  }
  return w;
}

std::string request(const std::string& text, bool typos) {
  return "{\"text\":\"" + text + "\",\"limit\":20" + (typos ? ",\"typos\":\"auto\"" : "") + "}";
}

void time_request(const std::string& text, bool typos, Timings& t, std::size_t* corrected = nullptr) {
  const std::string r = request(text, typos);
  const auto start = bench::Clock::now();
  const double c = bench::thread_cpu_ms();
  char* answer = zelSE_search_request(r.c_str());
  t.add(bench::ms_since(start), bench::thread_cpu_ms() - c);
  if (corrected && answer && std::strstr(answer, "\"corrected\"")) ++*corrected;
  zelSE_free_results(answer);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: typo_bench <corpus dir> <zstd dictionary> [messages] [words]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::size_t limit = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
  const std::size_t wanted = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1000;
  std::ifstream corpus(dir + "/messages.jsonl");
  const std::vector<std::string> queries = bench::lines_of(dir + "/queries.txt");
  if (!corpus || queries.empty() || zelSE_init(argv[2]) != 0) {
    std::fprintf(stderr, "typo_bench: no corpus, no queries or no dictionary\n");
    return 2;
  }

  std::size_t messages = 0;
  const auto ingest_start = bench::Clock::now();
  for (std::string batch; (limit == 0 || messages < limit) && std::getline(corpus, batch);) {
    if (batch.empty()) continue;
    if (zelSE_index_main_RAM(batch.c_str()) < 0) {
      std::fprintf(stderr, "typo_bench: a batch failed: %s\n", zelSE_last_error());
      return 1;
    }
    for (std::size_t at = batch.find("{\"messageId\""); at != std::string::npos;
         at = batch.find("{\"messageId\"", at + 1))
      ++messages;
  }
  std::printf("ingestion: %zu messages in %.1f s wall\n", messages, bench::ms_since(ingest_start) / 1e3);

  // Correct words of 5 or more letters, each once, and their mistyped forms.
  std::vector<std::string> words, typos, meant;
  std::set<std::string> seen;
  for (const std::string& q : queries) {
    std::size_t from = 0;
    while (from < q.size()) {
      const std::size_t end = std::min(q.find(' ', from), q.size());
      const std::string w = q.substr(from, end - from);
      from = end + 1;
      const bool letters = std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; });
      if (letters && w.size() >= 5 && seen.insert(w).second) words.push_back(w);
    }
  }
  for (std::size_t i = 0; typos.size() < wanted && !words.empty(); ++i) {
    if (i >= wanted * 4) break;
    typos.push_back(mistype(words[i % words.size()], i, i * 7 + i / words.size()));
    meant.push_back(words[i % words.size()]);
  }
  std::printf("words: %zu correct words of 5 or more letters, %zu mistyped\n", words.size(), typos.size());

  // The lookup alone.
  const std::shared_ptr<const engine::Searcher> searcher = zelse::open_ram_searcher();
  const engine::Schema& schema = *zelse::runtime_vars.schema;
  const std::vector<std::string> fields = {"text", "tags", "filename", "filetype"};
  Timings lookup;
  std::size_t read = 0, read_words = 0;
  for (const std::string& typo : typos) {
    const auto start = bench::Clock::now();
    const double c = bench::thread_cpu_ms();
    const engine::TypoReading r = engine::read_typo(*searcher, schema, fields, typo);
    lookup.add(bench::ms_since(start), bench::thread_cpu_ms() - c);
    if (!r.words.empty()) ++read;
    read_words += r.words.size();
  }
  lookup.report("typo lookup (read_typo)");
  std::printf("  read as something: %zu of %zu; words read per word: %.2f\n", read, typos.size(),
              typos.empty() ? 0.0 : static_cast<double>(read_words) / static_cast<double>(typos.size()));

  // Requests, with and without typos, alternating.
  Timings with, without, typed_right, exact_with, exact_without;
  std::size_t corrected = 0;
  for (std::size_t i = 0; i < typos.size(); ++i) {
    const std::string text = words[(i + 1) % words.size()] + " " + typos[i] + " ";
    time_request(text, true, with, &corrected);
    time_request(text, false, without);
    time_request(words[(i + 1) % words.size()] + " " + meant[i] + " ", false, typed_right);
  }
  for (std::size_t i = 0; i < typos.size(); ++i) {
    const std::string text = words[i % words.size()] + " ";
    time_request(text, true, exact_with);
    time_request(text, false, exact_without);
  }
  with.report("request \"<word> <typo> \", auto");
  without.report("request \"<word> <typo> \", off");
  typed_right.report("request \"<word> <meant> \", off");
  exact_with.report("request \"<word> \", auto");
  exact_without.report("request \"<word> \", off");
  auto ratio = [](const Timings& a, const Timings& b) {
    const bench::Stats x = a.wall_stats(), y = b.wall_stats();
    std::printf("  ratio of wall times: median %.2f, p99 %.2f\n", x.median / y.median, x.p99 / y.p99);
  };
  std::printf("mistyped: %zu of %zu answers say what was read\n", corrected, typos.size());
  ratio(with, without);
  std::printf("  against the word typed right:");
  ratio(with, typed_right);
  std::printf("correct words:\n");
  ratio(exact_with, exact_without);
  zelSE_destroy();
  return 0;
}
