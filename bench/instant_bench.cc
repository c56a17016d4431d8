// Search latency where a chat client feels it, at a large main index, through
// the C entry points only (searchers opened per call, as the host does):
//   instant_bench <corpus dir> <zstd dictionary> [messages] [texts] [profile seconds]
// 1. ingestion: the corpus's batches (messages.jsonl, one JSON batch a line)
//    into the main RAM index with zelSE_index_main_RAM (optimised per batch),
//    at most `messages` messages (0 or left out: all); wall and process CPU
//    time, messages per second, peak RSS during ingestion, resident size and
//    the index's bytes after it;
// 2. whole words: the corpus's queries.txt through zelSE_RAM_index_search,
//    page of 20, relevance and newest first;
// 3. keystrokes: `texts` texts of two or more words (default 300), typed one
//    character at a time; each keystroke sends the text typed so far through
//    zelSE_search_request (the last word a prefix unless the text ends with a
//    space), page of 20, relevance and newest first.
// Per group: median, p99 and worst in wall and thread CPU ms, the 5 slowest
// texts with their totals, and a digest of every answer (total, then each
// message's id and score to 6 significant digits, in order): two builds with
// equal digests gave the same answers. Then the slowest keystroke of each
// sort again, with parts of its work left out (the page, the fields beyond
// "text", the last word), to show where its time goes. With `profile
// seconds` the slowest texts of each group are searched again in a loop for
// that long, after the line "profiling", so that a profiler attached then
// sees only them.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/folder_bytes.h"
#include "engine/store/folder.h"
#include "library/runtime.h"
#include "zelse.h"

namespace {

constexpr int kPage = 20;
constexpr std::size_t kSlowest = 5;

// FNV-1a, 64 bits: enough to tell two runs' answers apart.
void mix(std::uint64_t& h, const std::string& s) {
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
  h = (h ^ 0xff) * 0x100000001b3ULL;  // ends the field
}

// The value of the member `key` found from `from` in a JSON answer, quoted or
// not; `from` moves past it. Empty when there is none.
std::string member(const char* key, const char** from) {
  const std::string needle = std::string("\"") + key + "\"";
  const char* p = std::strstr(*from, needle.c_str());
  if (!p) return {};
  p += needle.size();
  while (*p == ' ' || *p == ':') ++p;
  const bool quoted = *p == '"';
  if (quoted) ++p;
  const char* end = p;
  while (*end && (quoted ? *end != '"' : (*end != ',' && *end != '}' && *end != ' '))) ++end;
  *from = end;
  return std::string(p, end);
}

// Folds one answer into `digest` and gives its total (-1: an error answer).
long long fold_answer(const char* answer, std::uint64_t& digest) {
  if (!answer || std::strstr(answer, "\"error\"")) {
    mix(digest, "error");
    return -1;
  }
  const char* at = answer;
  const std::string total = member("total", &at);
  mix(digest, total);
  for (;;) {
    const std::string id = member("messageId", &at);
    if (id.empty()) break;
    const char* score_at = at;
    const std::string score = member("score", &score_at);
    char rounded[32];
    std::snprintf(rounded, sizeof rounded, "%.6g", std::strtod(score.c_str(), nullptr));
    mix(digest, id);
    mix(digest, rounded);
  }
  return std::atoll(total.c_str());
}

struct Sample {
  double wall = 0, cpu = 0;
  long long total = 0;
  std::string text;
};

struct Group {
  const char* name;
  std::vector<Sample> samples;
  std::uint64_t digest = 0xcbf29ce484222325ULL;
};

// One search of `text`: through the request entry point when `keystroke`,
// else the query language; newest first when `newest`.
// `limit` and `extra` (further request members, each after a comma) apply
// to requests only.
char* search(const std::string& text, bool keystroke, bool newest, int limit = kPage,
             const std::string& extra = "") {
  if (!keystroke)
    return zelSE_RAM_index_search(text.c_str(), "0000000000000", "9999999999999", 0, kPage, newest ? 1 : 0);
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  const std::string request = "{\"text\":\"" + escaped + "\",\"limit\":" + std::to_string(limit) +
                              ",\"sort\":\"" + (newest ? "newest" : "relevance") + "\"" + extra + "}";
  return zelSE_search_request(request.c_str());
}

void run(Group& group, const std::vector<std::string>& texts, bool keystroke, bool newest) {
  for (const std::string& text : texts) {
    const auto t = bench::Clock::now();
    const double c = bench::thread_cpu_ms();
    char* answer = search(text, keystroke, newest);
    Sample s;
    s.cpu = bench::thread_cpu_ms() - c;
    s.wall = bench::ms_since(t);
    s.total = fold_answer(answer, group.digest);
    s.text = text;
    zelSE_free_results(answer);
    group.samples.push_back(std::move(s));
  }
}

// The samples of the 5 slowest distinct texts of a group, by CPU time (a
// text searched more than once shows its slowest search).
std::vector<const Sample*> slowest(const Group& group) {
  std::vector<const Sample*> by_cpu;
  for (const Sample& s : group.samples) by_cpu.push_back(&s);
  std::sort(by_cpu.begin(), by_cpu.end(), [](const Sample* a, const Sample* b) { return a->cpu > b->cpu; });
  std::vector<const Sample*> worst;
  for (const Sample* s : by_cpu) {
    if (worst.size() == kSlowest) break;
    if (std::none_of(worst.begin(), worst.end(), [&](const Sample* w) { return w->text == s->text; }))
      worst.push_back(s);
  }
  return worst;
}

void report(const Group& group) {
  if (group.samples.empty()) return;
  std::vector<double> wall, cpu;
  for (const Sample& s : group.samples) {
    wall.push_back(s.wall);
    cpu.push_back(s.cpu);
  }
  const bench::Stats w = bench::stats_of(wall), c = bench::stats_of(cpu);
  std::printf("%-28s %6zu searches  median %7.2f / %7.2f  p99 %7.2f / %7.2f  worst %7.2f / %7.2f ms wall / CPU"
              "  digest %016llx\n",
              group.name, group.samples.size(), w.median, c.median, w.p99, c.p99,
              *std::max_element(wall.begin(), wall.end()), *std::max_element(cpu.begin(), cpu.end()),
              static_cast<unsigned long long>(group.digest));
  std::printf("  slowest texts (CPU ms, wall ms, total):");
  for (const Sample* s : slowest(group))
    std::printf(" \"%s\" %.1f, %.1f, %lld;", s->text.c_str(), s->cpu, s->wall, s->total);
  std::printf("\n");
  std::fflush(stdout);
}

// Where the time of a slow keystroke goes: the same request with parts of
// its work left out, each the median CPU time of a few calls.
void explain(const std::string& text, bool newest) {
  struct Variant {
    const char* name;
    std::string text;
    int limit;
    const char* extra;
  };
  const std::size_t last_space = text.find_last_of(' ');
  const std::string head = last_space == std::string::npos ? "" : text.substr(0, last_space);
  const Variant variants[] = {{"as typed", text, kPage, ""},
                              {"counts only", text, 0, ""},
                              {"\"text\" field only", text, kPage, ",\"fields\":[\"text\"]"},
                              {"\"text\" only, counts only", text, 0, ",\"fields\":[\"text\"]"},
                              {"without the last word", head, kPage, ""}};
  std::printf("  \"%s\", %s, median CPU ms of 5:", text.c_str(), newest ? "newest first" : "relevance");
  for (const Variant& v : variants) {
    std::vector<double> cpu;
    long long total = 0;
    for (int k = 0; k < 5; ++k) {
      const double c = bench::thread_cpu_ms();
      char* answer = search(v.text, true, newest, v.limit, v.extra);
      cpu.push_back(bench::thread_cpu_ms() - c);
      std::uint64_t ignored = 0;
      total = fold_answer(answer, ignored);
      zelSE_free_results(answer);
    }
    std::printf(" %s %.1f (total %lld);", v.name, bench::stats_of(cpu).median, total);
  }
  std::printf("\n");
  std::fflush(stdout);
}

// Texts of two or more words: the corpus's own first, then pairs of its
// one-word queries, until there are `wanted`.
std::vector<std::string> multiword_texts(const std::vector<std::string>& queries, std::size_t wanted) {
  std::vector<std::string> texts, single;
  for (const std::string& q : queries) {
    if (q.find(' ') != std::string::npos) {
      if (texts.size() < wanted) texts.push_back(q);
    } else {
      single.push_back(q);
    }
  }
  for (std::size_t i = 0; texts.size() < wanted && i + 1 < single.size(); i += 2)
    texts.push_back(single[i] + " " + single[i + 1]);
  return texts;
}

// Every keystroke of each text: its first 1, 2, ... characters, as typed.
std::vector<std::string> keystrokes_of(const std::vector<std::string>& texts) {
  std::vector<std::string> keys;
  for (const std::string& text : texts)
    for (std::size_t n = 1; n <= text.size(); ++n) keys.push_back(text.substr(0, n));
  return keys;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: instant_bench <corpus dir> <zstd dictionary> [messages] [texts] [profile seconds]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::size_t limit = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
  const std::size_t wanted_texts = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 300;
  const double profile_seconds = argc > 5 ? std::strtod(argv[5], nullptr) : 0;

  std::ifstream corpus(dir + "/messages.jsonl");
  const std::vector<std::string> queries = bench::lines_of(dir + "/queries.txt");
  if (!corpus || queries.empty() || zelSE_init(argv[2]) != 0) {
    std::fprintf(stderr, "instant_bench: no corpus, no queries or no dictionary\n");
    return 2;
  }

  // 1. Ingestion. Batches are read as they are indexed, outside the clocks,
  // so that the corpus adds nothing to the time or the memory figures.
  const long rss_before_kb = bench::resident_kb();
  std::size_t messages = 0;
  double wall_ms = 0, cpu_ms = 0;
  for (std::string batch; (limit == 0 || messages < limit) && std::getline(corpus, batch);) {
    if (batch.empty()) continue;
    const auto t = bench::Clock::now();
    const double c = bench::process_cpu_ms();
    if (zelSE_index_main_RAM(batch.c_str()) < 0) {
      std::fprintf(stderr, "instant_bench: a batch failed: %s\n", zelSE_last_error());
      return 1;
    }
    cpu_ms += bench::process_cpu_ms() - c;
    wall_ms += bench::ms_since(t);
    // One message object per "messageId" member at the batch's top level.
    for (std::size_t at = batch.find("{\"messageId\""); at != std::string::npos;
         at = batch.find("{\"messageId\"", at + 1))
      ++messages;
  }
  corpus.close();
  const double peak_mb = bench::peak_rss_kb() / 1024.0;
  const double resident_mb = bench::resident_kb() / 1024.0;
  const double index_mb = static_cast<double>(bench::folder_bytes(*zelse::runtime_vars.main_folder)) / 1e6;
  std::printf("ingestion: %zu messages in %.1f s wall, %.1f s CPU: %.0f msgs/s wall, %.0f msgs/s CPU\n", messages,
              wall_ms / 1e3, cpu_ms / 1e3, messages / (wall_ms / 1e3), messages / (cpu_ms / 1e3));
  std::printf("memory: peak RSS %.1f MB during ingestion, resident %.1f MB after it (%.1f MB before), index %.1f MB;"
              " peak / (resident + 64 MB) %.2f (target at most 1.3)\n",
              peak_mb, resident_mb, rss_before_kb / 1024.0, index_mb, peak_mb / (resident_mb + 64));
  std::fflush(stdout);

  // 2 and 3. Searches.
  const std::vector<std::string> texts = multiword_texts(queries, wanted_texts);
  const std::vector<std::string> keys = keystrokes_of(texts);
  std::printf("searches: %zu whole-word queries; %zu texts typed in %zu keystrokes; page of %d\n", queries.size(),
              texts.size(), keys.size(), kPage);
  Group groups[] = {{"whole word, relevance", {}}, {"whole word, newest first", {}},
                    {"keystroke, relevance", {}},  {"keystroke, newest first", {}}};
  for (int g = 0; g < 4; ++g) {
    const bool keystroke = g >= 2, newest = g % 2 == 1;
    run(groups[g], keystroke ? keys : queries, keystroke, newest);
    report(groups[g]);
  }

  // What the searches keep beside the index (the process-wide caches of
  // common terms and prefixes, bounded).
  std::printf("memory: resident %.1f MB after the searches (%.1f MB more than after ingestion)\n",
              bench::resident_kb() / 1024.0, bench::resident_kb() / 1024.0 - resident_mb);
  std::printf("the slowest keystroke of each sort again, with parts of the work left out:\n");
  for (int g = 2; g < 4; ++g)
    if (!groups[g].samples.empty()) explain(slowest(groups[g]).front()->text, g == 3);

  if (profile_seconds > 0) {
    std::printf("profiling: the slowest texts again for %.0f s\n", profile_seconds);
    std::fflush(stdout);
    const auto start = bench::Clock::now();
    while (bench::ms_since(start) < profile_seconds * 1e3)
      for (int g = 0; g < 4; ++g)
        for (const Sample* s : slowest(groups[g])) zelSE_free_results(search(s->text, g >= 2, g % 2 == 1));
  }
  zelSE_destroy();
  return 0;
}
