// Ingestion benchmark of the engine on the benchmark corpus (messages.jsonl from
// bench/make_corpus.py: one JSON batch per line).
//   engine_bench <corpus dir> <zstd dictionary> [commit|optimize]
// Prints messages/s for a RAM index committed per batch and for one
// optimised after every batch (as the main index is), the RAM index's bytes
// and the peak RSS. With "commit" or "optimize" only that run is made (for
// profiling one path), and the process's CPU time is printed with it.
#include <sys/resource.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/index/index_reader.h"
#include "engine/index/indexer.h"
#include "engine/store/compound_file_reader.h"
#include "engine/store/ram_folder.h"
#include "engine/util/checksum.h"
#include "library/ingestion.h"
#include "library/message_schema.h"
#include "bench/bench_util.h"
#include "zelse.h"
#include "storage/codec.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::uint64_t folder_bytes(engine::Folder& f) {
  std::uint64_t total = 0;
  for (const engine::DirEntry& e : f.Local_List()) {
    engine::FolderPtr sub = f.Local_Find_Folder(e.name);
    if (sub && sub->Is_Compound()) sub = static_cast<engine::CompoundFileReader*>(sub.get())->Real_Folder();
    if (sub) total += folder_bytes(*sub);
    else total += f.Local_Open_Pieces(e.name).bytes.Size();
  }
  return total;
}

// One checksum over the names and bytes of every file under `f`, in name
// order: equal digests from two builds mean they wrote the same index.
void folder_digest(engine::Folder& f, const std::string& prefix, engine::StreamingChecksum& sum) {
  std::vector<engine::DirEntry> entries = f.Local_List();
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const engine::DirEntry& e : entries) {
    const std::string path = prefix + e.name;
    engine::FolderPtr sub = f.Local_Find_Folder(e.name);
    if (sub && sub->Is_Compound()) sub = static_cast<engine::CompoundFileReader*>(sub.get())->Real_Folder();
    sum.Update(path);
    sum.Update(std::string_view("\0", 1));
    if (sub) {
      folder_digest(*sub, path + "/", sum);
      continue;
    }
    const engine::PieceList bytes = f.Local_Open_Pieces(e.name).bytes;
    for (std::size_t i = 0; i < bytes.Count(); ++i) sum.Update(bytes.At(i).data);
  }
}

// CPU time of the process so far (user and system), in seconds.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: engine_bench <corpus dir> <zstd dictionary> [commit|optimize]\n");
    return 2;
  }
  const std::vector<std::string> batches = bench::lines_of(std::string(argv[1]) + "/messages.jsonl");
  ZSTD_CDict* cdict = zelSE_create_zstd_comp_dictionary(argv[2]);
  if (batches.empty() || !cdict) {
    std::fprintf(stderr, "engine_bench: no corpus or no dictionary\n");
    return 2;
  }
  auto schema = zelse::make_message_schema();
  auto run = [&](bool optimize, std::uint64_t* bytes) {
    auto folder = std::make_shared<engine::RAMFolder>("mainindex");
    { engine::Indexer first(schema, folder, engine::Indexer::kCreate); first.Commit(); }
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    for (const std::string& batch : batches) {
      engine::Indexer indexer(schema, folder, engine::Indexer::kCreate);
      zelse::add_messages_json(indexer, batch.c_str(), cdict);
      if (optimize) indexer.Optimize();
      indexer.Commit();
    }
    const double secs = seconds_since(start);
    const double cpu = cpu_seconds() - cpu_start;
    auto reader = engine::IndexReader::Open(folder);
    *bytes = folder_bytes(*folder);
    engine::StreamingChecksum digest;
    folder_digest(*folder, "", digest);
    std::printf("  %zu documents in %zu segments, %.2f s wall, %.2f s CPU (%.0f msgs per CPU second)\n",
                static_cast<std::size_t>(reader->Doc_Count()), reader->Segments().size(), secs, cpu,
                reader->Doc_Count() / cpu);
    std::printf("  index digest %016llx\n", static_cast<unsigned long long>(digest.Digest()));
    return reader->Doc_Count() / secs;
  };
  const std::string only = argc > 3 ? argv[3] : "";
  std::uint64_t bytes_commit = 0, bytes_optimize = 0;
  double rate_commit = 0, rate_optimize = 0;
  if (only != "optimize") {
    std::printf("ingestion, commit per batch:\n");
    rate_commit = run(false, &bytes_commit);
  }
  if (only != "commit") {
    std::printf("ingestion, optimise per batch:\n");
    rate_optimize = run(true, &bytes_optimize);
  }
  if (only != "optimize") {
    std::printf("\n%-40s %12.0f msgs/s (target >= 65000)\n", "RAM, commit per batch", rate_commit);
    std::printf("%-40s %12.1f MB\n", "RAM index bytes (per-batch segments)", bytes_commit / 1e6);
  }
  if (only != "commit") {
    std::printf("%-40s %12.0f msgs/s (target >= 7000)\n", "RAM, optimise per batch", rate_optimize);
    std::printf("%-40s %12.1f MB (target <= 60)\n", "RAM index bytes (optimised)", bytes_optimize / 1e6);
  }
  std::printf("%-40s %12.1f MB\n", "peak RSS", bench::peak_rss_kb() / 1e3);
  ZSTD_freeCDict(cdict);
  return 0;
}
