// Languages per message on a corpus of real text whose languages are known
// (bench/make_text_corpus.py: languages.tsv names each message's):
//   language_bench <text corpus dir> <zstd dictionary> [messages] [main]
// 1. detection: the share of messages whose detected language equals their
//    file's, per language, with the shares told as unknown and as another
//    language, the most common mistakes, and the CPU time per message;
// 2. ingestion and size side by side: the same batches into an index of the
//    message fields alone (what the library wrote before its own fields:
//    nothing of them is computed), into one of the runtime's schema (those
//    and the emoji field) and into one of every own field, rotating the
//    order batch by batch so that all see the same load, each
//    committed per batch; the thread CPU time of each way and their ratio
//    (target: the library's at least 0.85 times the rate of the message
//    fields alone); then both optimised to one segment, their bytes and
//    their ratio (target: at most 1.20).
// Only the first `messages` messages (default: all) are read. With "main",
// only 2., each batch optimised as the main index's entry point
// (zelSE_index_main_RAM) does, instead of committed.
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <cjson/cJSON.h>

#include "bench/bench_util.h"
#include "bench/folder_bytes.h"
#include "engine/index/indexer.h"
#include "engine/store/ram_folder.h"
#include "engine/util/json.h"
#include "library/ingestion.h"
#include "library/message_language.h"
#include "library/message_schema.h"
#include "library/runtime.h"
#include "zelse.h"

namespace {

struct Message {
  std::string id, text, language;
};

// The messages of the corpus's batches, with their files' languages.
std::vector<Message> read_messages(const std::vector<std::string>& batches,
                                   const std::unordered_map<std::string, std::string>& languages,
                                   std::size_t limit) {
  std::vector<Message> out;
  for (const std::string& line : batches) {
    engine::JsonPtr root(cJSON_Parse(line.c_str()));
    for (const cJSON* m = root ? root->child : nullptr; m != nullptr && out.size() < limit; m = m->next) {
      const cJSON* id = cJSON_GetObjectItemCaseSensitive(m, "messageId");
      const cJSON* text = cJSON_GetObjectItemCaseSensitive(m, "text");
      if (!cJSON_IsString(id) || !cJSON_IsString(text)) continue;
      auto l = languages.find(id->valuestring);
      out.push_back({id->valuestring, text->valuestring,
                     l == languages.end() ? "" : zelse::primary_language(l->second)});
    }
  }
  return out;
}

void detection(const std::vector<Message>& messages) {
  struct Count {
    std::size_t all = 0, right = 0, unknown = 0;
    std::map<std::string, std::size_t> wrong;
  };
  std::map<std::string, Count> by_language;
  Count total;
  // The library's settings beside the detector's earlier ones and each
  // change alone, message by message in a rotating order so that all see the
  // same load: CPU time and agreement with the files' languages.
  const zelse::DetectionSettings kept;
  const struct {
    const char* name;
    zelse::DetectionSettings settings;
  } variants[] = {
      {"library's settings", kept},
      {"before: all of it, any length, ICU", {16 * 1024, 0, false, false}},
      {"only: at most 2,048 bytes", {2048, 0, false, false}},
      {"only: at most 1,024 bytes", {1024, 0, false, false}},
      {"only: 8 letters or more", {16 * 1024, 8, false, false}},
      {"only: Latin, Cyrillic told quickly", {16 * 1024, 0, true, false}},
      {"only: Russian's own letters", {16 * 1024, 0, false, true}},
  };
  constexpr std::size_t kVariants = std::size(variants);
  std::vector<std::string> found(messages.size());
  double variant_cpu[kVariants] = {};
  std::size_t variant_right[kVariants] = {}, variant_unknown[kVariants] = {};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    for (std::size_t k = 0; k < kVariants; ++k) {
      const std::size_t v = (i + k) % kVariants;
      const double start = bench::thread_cpu_ms();
      std::string language = zelse::detect_language(messages[i].text, variants[v].settings);
      variant_cpu[v] += bench::thread_cpu_ms() - start;
      variant_right[v] += language == messages[i].language;
      variant_unknown[v] += language.empty();
      if (v == 0) found[i] = std::move(language);
    }
  }
  const double cpu = variant_cpu[0];
  const double n = static_cast<double>(std::max<std::size_t>(messages.size(), 1));
  std::printf("detector settings, side by side:\n");
  for (std::size_t v = 0; v < kVariants; ++v)
    std::printf("  %-38s %6.2f us CPU per message, right %zu (%.2f%%), unknown %zu\n", variants[v].name,
                variant_cpu[v] * 1000.0 / n, variant_right[v], 100.0 * variant_right[v] / n, variant_unknown[v]);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    for (Count* c : {&by_language[messages[i].language], &total}) {
      ++c->all;
      if (found[i] == messages[i].language) ++c->right;
      else if (found[i].empty()) ++c->unknown;
      else ++c->wrong[found[i]];
    }
  }
  std::printf("detection: %zu messages, %.2f us CPU per message\n", messages.size(),
              cpu * 1000.0 / static_cast<double>(std::max<std::size_t>(messages.size(), 1)));
  std::printf("  %-8s %9s %8s %8s %8s  most common mistakes\n", "language", "messages", "right", "unknown",
              "wrong");
  auto line = [](const std::string& name, const Count& c) {
    std::size_t wrong = 0;
    std::vector<std::pair<std::size_t, std::string>> mistakes;
    for (const auto& [l, n] : c.wrong) {
      wrong += n;
      mistakes.emplace_back(n, l);
    }
    std::sort(mistakes.rbegin(), mistakes.rend());
    std::string top;
    for (std::size_t k = 0; k < mistakes.size() && k < 4; ++k)
      top += " " + mistakes[k].second + "=" + std::to_string(mistakes[k].first);
    const double all = static_cast<double>(std::max<std::size_t>(c.all, 1));
    std::printf("  %-8s %9zu %7.1f%% %7.1f%% %7.1f%% %s\n", name.c_str(), c.all, 100.0 * c.right / all,
                100.0 * c.unknown / all, 100.0 * wrong / all, top.c_str());
  };
  for (const auto& [l, c] : by_language) line(l.empty() ? "?" : l, c);
  line("all", total);
}

struct Way {
  const char* name;
  std::shared_ptr<const engine::Schema> schema;
  std::shared_ptr<engine::RAMFolder> folder;
  double cpu_ms = 0;
};

// optimise: each batch as zelSE_index_main_RAM writes it (the main index
// optimised to one segment per call) instead of committed as a new segment.
void side_by_side(const std::vector<std::string>& batches, std::size_t limit, bool optimise) {
  const std::shared_ptr<const engine::Schema> own = zelse::make_message_schema(true);
  constexpr int kWays = 3;
  Way ways[kWays] = {
      {"message fields alone", zelse::query_fields(own), std::make_shared<engine::RAMFolder>("alone"), 0},
      {"runtime (with emoji)", zelse::make_message_schema(), std::make_shared<engine::RAMFolder>("runtime"), 0},
      {"with the own fields", own, std::make_shared<engine::RAMFolder>("own"), 0}};
  std::size_t messages = 0;
  for (std::size_t b = 0; b < batches.size() && messages < limit; ++b) {
    const std::string& json = batches[b];
    // Each way first on every third batch.
    for (int k = 0; k < kWays; ++k) {
      Way& way = ways[(b + static_cast<std::size_t>(k)) % kWays];
      const double start = bench::thread_cpu_ms();
      engine::Indexer indexer(way.schema, way.folder, engine::Indexer::kCreate);
      zelse::index_messages_json(indexer, json.c_str());
      if (optimise) indexer.Optimize();
      indexer.Commit();
      way.cpu_ms += bench::thread_cpu_ms() - start;
    }
    engine::JsonPtr root(cJSON_Parse(json.c_str()));
    messages += static_cast<std::size_t>(cJSON_GetArraySize(root.get()));
  }
  std::printf("ingestion, %zu messages %s per batch, thread CPU:\n", messages,
              optimise ? "optimised (the main index's path)" : "committed");
  for (const Way& w : ways)
    std::printf("  %-22s %8.0f ms  %8.0f msgs/s\n", w.name, w.cpu_ms, messages / (w.cpu_ms / 1000.0));
  for (int k = 1; k < kWays; ++k)
    std::printf("  rate ratio, %s: %.3f (target at least 0.85)\n", ways[k].name, ways[0].cpu_ms / ways[k].cpu_ms);

  std::uint64_t bytes[kWays];
  for (int k = 0; k < kWays; ++k) {
    engine::Indexer indexer(ways[k].schema, ways[k].folder, engine::Indexer::kCreate);
    indexer.Optimize();
    indexer.Commit();
    bytes[k] = bench::folder_bytes(*ways[k].folder);
  }
  std::printf("index, optimised: %llu bytes alone\n", static_cast<unsigned long long>(bytes[0]));
  for (int k = 1; k < kWays; ++k)
    std::printf("  %-22s %llu bytes, ratio %.3f (target at most 1.20)\n", ways[k].name,
                static_cast<unsigned long long>(bytes[k]), static_cast<double>(bytes[k]) / static_cast<double>(bytes[0]));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <text corpus dir> <zstd dictionary> [messages] [main]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::size_t limit = argc > 3 ? std::stoul(argv[3]) : SIZE_MAX;
  const bool main_path = argc > 4 && std::string(argv[4]) == "main";
  if (zelSE_init(argv[2]) != 0) {
    std::fprintf(stderr, "zelSE_init failed\n");
    return 1;
  }
  std::unordered_map<std::string, std::string> languages;
  for (const std::string& line : bench::lines_of(dir + "/languages.tsv")) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) languages[line.substr(0, tab)] = line.substr(tab + 1);
  }
  if (languages.empty()) {
    std::fprintf(stderr, "%s/languages.tsv is missing or empty (bench/make_text_corpus.py writes it)\n",
                 dir.c_str());
    return 1;
  }
  const std::vector<std::string> batches = bench::lines_of(dir + "/messages.jsonl");
  if (!main_path) detection(read_messages(batches, languages, limit));
  side_by_side(batches, limit, main_path);
  zelSE_destroy();
  return 0;
}
