// What "match": "inside" of zelSE_search_request costs beside "words" at a
// large main index, through the C entry points (searchers opened per call):
//   inside_bench <corpus dir> <zstd dictionary> [messages] [texts]
// 1. ingestion: the corpus's batches (messages.jsonl) into the main RAM
//    index with zelSE_index_main_RAM (optimised per batch), at most
//    `messages` messages (0 or left out: all); the index's bytes and the
//    resident size after it;
// 2. the trigram tables (engine/index/trigram_table.h) of the four default fields
//    of every segment, built once as the first search of a segment builds
//    them: time, words, bytes beside the index's, and the resident size
//    after them (the on-disk index holds no table: its size is the same with
//    and without);
// 3. keystrokes: `texts` texts of two or more words (default 300, the
//    corpus's queries as instant_bench takes them) typed one character at a
//    time, each keystroke sent with "match": "words" and "inside" (in turn
//    first), page of 20, relevance and newest first: per group the median,
//    p99 and worst in wall and thread CPU ms, the 5 slowest texts, the
//    ratios of inside's median and p99 to those of words (target: inside p99
//    at most 10 ms and at most 1.5 times words'), and how many keystrokes
//    found more messages inside than as words; per group a digest of the
//    whole answers, byte for byte (equal digests, the same answers).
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
#include "engine/index/seg_reader.h"
#include "engine/search/inside_query.h"
#include "engine/store/folder.h"
#include "library/message_schema.h"
#include "library/runtime.h"
#include "library/search.h"
#include "zelse.h"

namespace {

constexpr int kPage = 20;
constexpr std::size_t kSlowest = 5;

struct Sample {
  double wall = 0, cpu = 0;
  long long total = 0;
  std::string text;
  std::uint64_t digest = bench::kDigestStart;  // of the whole answer
};

struct Group {
  std::string name;
  std::vector<Sample> samples;
};

long long total_of(const char* answer) {
  if (!answer || std::strstr(answer, "\"error\"")) return -1;
  const char* p = std::strstr(answer, "\"total\"");
  if (!p) return -1;
  p += 7;
  while (*p == ' ' || *p == ':') ++p;
  return std::atoll(p);
}

Sample search(const std::string& text, bool inside, bool newest) {
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  const std::string request = "{\"text\":\"" + escaped + "\",\"limit\":" + std::to_string(kPage) + ",\"sort\":\"" +
                              (newest ? "newest" : "relevance") + "\",\"match\":\"" +
                              (inside ? "inside" : "words") + "\"}";
  Sample s;
  s.text = text;
  const auto t = bench::Clock::now();
  const double c = bench::thread_cpu_ms();
  char* answer = zelSE_search_request(request.c_str());
  s.cpu = bench::thread_cpu_ms() - c;
  s.wall = bench::ms_since(t);
  s.total = total_of(answer);
  bench::fold_digest(s.digest, answer);
  zelSE_free_results(answer);
  return s;
}

struct Summary {
  bench::Stats wall, cpu;
};

Summary report(const Group& group) {
  std::vector<double> wall, cpu;
  std::uint64_t digest = bench::kDigestStart;
  for (const Sample& s : group.samples) {
    wall.push_back(s.wall);
    cpu.push_back(s.cpu);
    digest = (digest ^ s.digest) * 0x100000001b3ULL;
  }
  const Summary out{bench::stats_of(wall), bench::stats_of(cpu)};
  std::printf(
      "%-28s %6zu searches  median %7.2f / %7.2f  p99 %7.2f / %7.2f  worst %7.2f / %7.2f ms wall / CPU  digest %016llx\n",
      group.name.c_str(), group.samples.size(), out.wall.median, out.cpu.median, out.wall.p99, out.cpu.p99,
      *std::max_element(wall.begin(), wall.end()), *std::max_element(cpu.begin(), cpu.end()),
      static_cast<unsigned long long>(digest));
  std::vector<const Sample*> by_cpu;
  for (const Sample& s : group.samples) by_cpu.push_back(&s);
  std::sort(by_cpu.begin(), by_cpu.end(), [](const Sample* a, const Sample* b) { return a->cpu > b->cpu; });
  std::printf("  slowest (CPU ms, wall ms, total):");
  for (std::size_t i = 0; i < by_cpu.size() && i < kSlowest; ++i)
    std::printf(" \"%s\" %.1f, %.1f, %lld;", by_cpu[i]->text.c_str(), by_cpu[i]->cpu, by_cpu[i]->wall,
                by_cpu[i]->total);
  std::printf("\n");
  std::fflush(stdout);
  return out;
}

// Texts of two or more words: the corpus's own first, then pairs of its
// one-word queries, until there are `wanted` (as instant_bench takes them).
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: inside_bench <corpus dir> <zstd dictionary> [messages] [texts]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::size_t limit = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
  const std::size_t wanted_texts = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 300;
  std::ifstream corpus(dir + "/messages.jsonl");
  const std::vector<std::string> queries = bench::lines_of(dir + "/queries.txt");
  if (!corpus || queries.empty() || zelSE_init(argv[2]) != 0) {
    std::fprintf(stderr, "inside_bench: no corpus, no queries or no dictionary\n");
    return 2;
  }

  // 1. Ingestion, batches read outside the clock.
  std::size_t messages = 0;
  double wall_ms = 0;
  for (std::string batch; (limit == 0 || messages < limit) && std::getline(corpus, batch);) {
    if (batch.empty()) continue;
    const auto t = bench::Clock::now();
    if (zelSE_index_main_RAM(batch.c_str()) < 0) {
      std::fprintf(stderr, "inside_bench: a batch failed: %s\n", zelSE_last_error());
      return 1;
    }
    wall_ms += bench::ms_since(t);
    for (std::size_t at = batch.find("{\"messageId\""); at != std::string::npos;
         at = batch.find("{\"messageId\"", at + 1))
      ++messages;
  }
  corpus.close();
  const double resident_mb = bench::resident_kb() / 1024.0;
  const double index_mb = static_cast<double>(bench::folder_bytes(*zelse::runtime_vars.main_folder)) / 1e6;
  std::printf("ingestion: %zu messages in %.1f s wall; index %.1f MB, resident %.1f MB (no table built)\n",
              messages, wall_ms / 1e3, index_mb, resident_mb);
  std::fflush(stdout);

  // 2. The trigram tables, built as a first search builds them.
  {
    const std::shared_ptr<const engine::Searcher> searcher = zelse::open_ram_searcher();
    std::size_t segments = 0, words = 0, bytes = 0;
    const auto t = bench::Clock::now();
    for (const engine::SegmentView& seg : searcher->Segments()) {
      ++segments;
      for (const char* field : {zelse::field::kText, zelse::field::kTags, zelse::field::kFilename,
                                zelse::field::kFiletype}) {
        const int num = seg.reader->Field_Num(field);
        if (num < 0) continue;
        if (auto grams = engine::trigram_table_of(seg.reader, num)) {
          words += grams->Word_Count();
          bytes += grams->Bytes();
        }
      }
    }
    const double build_ms = bench::ms_since(t);
    const double after_mb = bench::resident_kb() / 1024.0;
    std::printf("trigram tables: %zu segments, %zu words, %.1f MB (%.1f%% of the index) built in %.0f ms; resident "
                "%.1f MB after them (+%.1f MB); the on-disk index is the same size with and without\n",
                segments, words, bytes / 1e6, 100.0 * static_cast<double>(bytes) / 1e6 / index_mb, build_ms,
                after_mb, after_mb - resident_mb);
    std::fflush(stdout);
  }

  // 3. Keystrokes, each sent as words then inside.
  const std::vector<std::string> texts = multiword_texts(queries, wanted_texts);
  std::vector<std::string> keys;
  for (const std::string& text : texts)
    for (std::size_t n = 1; n <= text.size(); ++n) keys.push_back(text.substr(0, n));
  std::printf("keystrokes: %zu texts typed in %zu keystrokes; page of %d\n", texts.size(), keys.size(), kPage);
  for (bool newest : {false, true}) {
    const char* sort = newest ? "newest first" : "relevance";
    Group words{std::string("words, ") + sort, {}}, inside{std::string("inside, ") + sort, {}};
    std::size_t more = 0;
    // Each mode goes first on every other keystroke, so that neither is the
    // only one to meet what the other left in the caches.
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (k % 2 == 0) {
        words.samples.push_back(search(keys[k], false, newest));
        inside.samples.push_back(search(keys[k], true, newest));
      } else {
        inside.samples.push_back(search(keys[k], true, newest));
        words.samples.push_back(search(keys[k], false, newest));
      }
      more += inside.samples.back().total > words.samples.back().total;
    }
    const Summary w = report(words), i = report(inside);
    std::printf("  inside / words: median %.2f / %.2f, p99 %.2f / %.2f (wall / CPU; target p99 at most 1.5, "
                "inside p99 at most 10 ms); %zu keystrokes found more inside\n",
                i.wall.median / w.wall.median, i.cpu.median / w.cpu.median, i.wall.p99 / w.wall.p99,
                i.cpu.p99 / w.cpu.p99, more);
    std::fflush(stdout);
  }
  zelSE_destroy();
  return 0;
}
