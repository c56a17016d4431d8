// Importing an index folder written by Apache Lucy 0.6, against ingesting
// the same messages, one way per process so that each peak RSS is its own:
//   lucy_import_bench prepare <lucy folder> <work dir> <dictionary>
//       encrypts the folder file by file into <work dir>/tree (not timed)
//   lucy_import_bench tree    <work dir> <dictionary>
//       zelSE_deserialize_main_index_from_encrypted_folders of that tree:
//       decryption, import, one commit (what an upgrading host pays once)
//   lucy_import_bench disk    <lucy folder> <dictionary>
//       zelSE_main_FS_index_to_RAM_index of the plain folder (import into a
//       RAM copy, then copied into the main index and optimised)
//   lucy_import_bench ingest  <messages.jsonl> <dictionary> [times]
//       zelSE_index_main_RAM per line (a JSON batch), the file `times` over
// Each prints messages, wall and CPU seconds, messages per second, the main
// index's bytes afterwards and the process's peak RSS. bench/lucy_import.sh
// runs them side by side.

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_util.h"
#include "bench/folder_bytes.h"
#include "engine/store/folder.h"
#include "library/runtime.h"
#include "zelse.h"

namespace {

// The fixed key the prepared tree is made under (the bytes 0x00 .. 0x1f).
constexpr const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

int usage() {
  std::fprintf(stderr,
               "usage: lucy_import_bench prepare <lucy folder> <work dir> <dictionary>\n"
               "       lucy_import_bench tree <work dir> <dictionary>\n"
               "       lucy_import_bench disk <lucy folder> <dictionary>\n"
               "       lucy_import_bench ingest <messages.jsonl> <dictionary> [times]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string mode = argv[1];
  if (mode == "prepare") {
    if (argc < 5) return usage();
    const std::string tree = std::string(argv[3]) + "/tree";
    const int32_t r = zelSE_crypto_FS_index(argv[2], tree.c_str(), kKey, 1);
    std::printf("prepared %s: %d\n", tree.c_str(), r);
    return r == 0 ? 0 : 1;
  }
  if (zelSE_init(argv[3]) != 0) {
    std::fprintf(stderr, "cannot initialise with %s\n", argv[3]);
    return 1;
  }
  const double cpu0 = (bench::process_cpu_ms() / 1e3);
  const auto t0 = bench::Clock::now();
  int32_t r = 0;
  if (mode == "tree") {
    r = zelSE_deserialize_main_index_from_encrypted_folders((std::string(argv[2]) + "/tree").c_str(), kKey);
  } else if (mode == "disk") {
    r = zelSE_main_FS_index_to_RAM_index(argv[2]);
  } else if (mode == "ingest") {
    const std::vector<std::string> batches = bench::lines_of(argv[2]);
    const int times = argc > 4 ? std::atoi(argv[4]) : 1;
    for (int k = 0; k < times && r == 0; ++k)
      for (const std::string& batch : batches)
        if ((r = zelSE_index_main_RAM(batch.c_str())) != 0) break;
  } else {
    return usage();
  }
  const double wall = bench::ms_since(t0) / 1000, cpu = (bench::process_cpu_ms() / 1e3) - cpu0;
  if (r != 0) {
    std::fprintf(stderr, "%s failed: %d %s\n", mode.c_str(), r, zelSE_last_error() ? zelSE_last_error() : "");
    return 1;
  }
  const int32_t messages = zelSE_get_main_RAM_message_count();
  const double index_mb = static_cast<double>(bench::folder_bytes(*zelse::runtime_vars.main_folder)) / 1e6;
  const double rss_mb = static_cast<double>(bench::peak_rss_kb()) / 1024;
  std::printf("%-7s %9d msgs  wall %7.2f s  cpu %7.2f s  %9.0f msgs/s  index %7.1f MB  peak RSS %7.1f MB"
              "  (2 x index + 64 = %.1f MB)\n",
              mode.c_str(), messages, wall, cpu, messages / wall, index_mb, rss_mb, 2 * index_mb + 64);
  zelSE_destroy();
  return 0;
}
