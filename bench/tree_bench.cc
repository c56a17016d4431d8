// The encrypted tree on a large main index: repeated saves and loads, in
// bytes of the tree per second, through the C entry points only (so the same
// file builds against any version of the library):
//   tree_bench <corpus dir> <zstd dictionary> [copies=3] [rounds=5]
// The corpus is ingested `copies` times (message ids distinct per copy) into
// the main RAM index. Each round saves to a folder that already holds the
// previous round's tree (the replacing case) and loads it back.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "zelse.h"

namespace {

double secs(bench::Clock::time_point t) {
  return std::chrono::duration<double>(bench::Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tree_bench <corpus dir> <zstd dictionary> [copies] [rounds]\n");
    return 2;
  }
  const int copies = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  std::vector<std::string> batches;
  {
    std::ifstream in(std::string(argv[1]) + "/messages.jsonl");
    for (std::string line; std::getline(in, line);)
      if (line.size() > 2) batches.push_back(line);
  }
  if (batches.empty() || zelSE_init(argv[2]) != 0) {
    std::fprintf(stderr, "tree_bench: no corpus or no dictionary\n");
    return 2;
  }
  const std::filesystem::path work = std::filesystem::temp_directory_path() / "zelse-tree-bench";
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);

  // Twenty batches per call: the main index is optimised after every call.
  const std::string id_key = "\"messageId\":\"m";
  for (int c = 0; c < copies; ++c) {
    std::string joined;
    for (std::size_t b = 0; b < batches.size(); ++b) {
      std::string body = batches[b].substr(1, batches[b].size() - 2);
      for (std::size_t at = body.find(id_key); at != std::string::npos; at = body.find(id_key, at + 1))
        body[at + id_key.size() - 1] = static_cast<char>('m' + c);
      joined += (joined.empty() ? "[" : ",") + body;
      if ((b + 1) % 20 == 0 || b + 1 == batches.size()) {
        if (zelSE_index_main_RAM((joined + "]").c_str()) != 0) {
          std::fprintf(stderr, "tree_bench: ingestion failed\n");
          return 1;
        }
        joined.clear();
      }
    }
  }

  unsigned char* raw = zelSE_create_random_bytes(32);
  char* key = zelSE_base64_encode(raw, 32);
  std::vector<double> save, load;
  std::uint64_t bytes = 0;
  int files = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t = bench::Clock::now();
    const int32_t saved = zelSE_serialize_main_index_to_encrypted_folders("vault", key);
    save.push_back(secs(t));
    bytes = bench::tree_bytes("vault/mainindex", &files);
    t = bench::Clock::now();
    const int32_t loaded = zelSE_deserialize_main_index_from_encrypted_folders("vault/mainindex", key);
    load.push_back(secs(t));
    if (saved != 0 || loaded != 0) {
      std::fprintf(stderr, "tree_bench: save %d, load %d\n", saved, loaded);
      return 1;
    }
  }
  std::sort(save.begin(), save.end());
  std::sort(load.begin(), load.end());
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("tree: %.1f MB in %d files, %d messages, %d rounds\n", mb, files,
              static_cast<int>(zelSE_get_main_RAM_message_count()), rounds);
  std::printf("save  best %6.2f GB/s  median %6.2f GB/s\n", mb / 1e3 / save.front(), mb / 1e3 / save[save.size() / 2]);
  std::printf("load  best %6.2f GB/s  median %6.2f GB/s\n", mb / 1e3 / load.front(), mb / 1e3 / load[load.size() / 2]);
  std::free(raw);
  std::free(key);
  zelSE_destroy();
  std::filesystem::current_path("/");
  std::filesystem::remove_all(work);
  return 0;
}
