// Salvage of a damaged tree, through the C entry points only:
//   salvage_bench <zstd dictionary> [messages=100000] [trials=3] [seed=1]
// Generated messages are saved as a tree; each trial copies it, damages the
// copy one way at a random place and salvages it:
//   flip  one byte flipped at a random place of the tree's bytes
//   page  one 4 KiB page (4 KiB aligned) of a random file zeroed
//   cut   a random file cut at a random length
//   nomanifest  the manifest removed
// Printed per trial: messages recovered and lost, whether recovered + lost
// is the number saved (exact), and the CPU time of the salvage against a
// normal load of the whole tree.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "zelse.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string batch(int from, int to, std::mt19937_64& rng) {
  static const char* const kCommon[] = {"meeting", "report", "lunch", "design", "review", "today", "tomorrow", "call"};
  std::string out = "[";
  for (int i = from; i < to; ++i) {
    if (i > from) out += ",";
    std::string text;
    const int words = 4 + static_cast<int>(rng() % 20);
    for (int w = 0; w < words; ++w)
      text += rng() % 3 == 0 ? std::string(kCommon[rng() % 8]) + " " : "w" + std::to_string(rng() % 200000) + " ";
    out += "{\"messageId\":\"m" + std::to_string(i) + "\",\"ingestionDate\":\"" +
           std::to_string(1700000000000LL + i * 1000LL) + "\",\"senderId\":\"u" + std::to_string(rng() % 500) +
           "\",\"threadId\":\"t" + std::to_string(rng() % 5000) + "\",\"text\":\"" + text + "\"";
    if (i % 4 == 0) out += ",\"renderingBlob\":\"<div class=\\\"msg\\\"><p>" + text + "</p></div>\"";
    out += "}";
  }
  return out + "]";
}

std::vector<fs::path> files_of(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Damages the tree at `root` one way; says where.
std::string damage(const std::string& how, const fs::path& root, std::mt19937_64& rng) {
  std::vector<fs::path> files = files_of(root);
  if (how == "nomanifest") {
    fs::remove(root / "tree.manifest");
    return "tree.manifest";
  }
  std::uint64_t total = 0;
  for (const fs::path& f : files) total += fs::file_size(f);
  fs::path file;
  std::uint64_t at = 0;
  if (how == "flip") {  // a place in the tree's bytes: files by their size
    std::uint64_t pick = rng() % total;
    for (const fs::path& f : files) {
      const std::uint64_t size = fs::file_size(f);
      if (pick < size) {
        file = f;
        at = pick;
        break;
      }
      pick -= size;
    }
  } else {  // page, cut: a file by its size too (a failing disk hits the big ones)
    std::uint64_t pick = rng() % total;
    for (const fs::path& f : files) {
      const std::uint64_t size = fs::file_size(f);
      if (pick < size) {
        file = f;
        break;
      }
      pick -= size;
    }
  }
  std::string bytes = read_all(file);
  if (how == "flip") {
    bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8)));
  } else if (how == "page") {
    at = (rng() % bytes.size()) & ~std::uint64_t{4095};
    const std::size_t n = std::min<std::size_t>(4096, bytes.size() - at);
    std::memset(bytes.data() + at, 0, n);
  } else {
    at = rng() % bytes.size();
    bytes.resize(at);
  }
  write_all(file, bytes);
  return fs::relative(file, root).string() + " at " + std::to_string(at);
}

long number_after(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("\"" + key + "\":");
  if (at == std::string::npos) return -2;
  const char* p = text.c_str() + at + key.size() + 3;
  return std::strncmp(p, "null", 4) == 0 ? -1 : std::strtol(p, nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: salvage_bench <zstd dictionary> [messages] [trials] [seed]\n");
    return 2;
  }
  const int messages = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
  const int trials = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  std::mt19937_64 rng(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1);
  if (zelSE_init(argv[1]) != 0) {
    std::fprintf(stderr, "salvage_bench: no dictionary\n");
    return 2;
  }
  const fs::path work = fs::temp_directory_path() / "zelse-salvage-bench";
  fs::remove_all(work);
  fs::create_directories(work);
  fs::current_path(work);
  const char* key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

  for (int from = 0; from < messages; from += 20000)
    if (zelSE_index_main_RAM(batch(from, std::min(messages, from + 20000), rng).c_str()) != 0) return 1;
  if (zelSE_serialize_main_index_to_encrypted_folders("P", key) != 0) return 1;
  int files = 0;
  const std::uint64_t bytes = bench::tree_bytes("P/mainindex", &files);
  std::printf("%d messages, a tree of %.1f MB in %d files\n", messages, bytes / 1e6, files);

  double load_ms = 1e300;
  for (int i = 0; i < 3; ++i) {
    const double t = bench::process_cpu_ms();
    if (zelSE_deserialize_main_index_from_encrypted_folders("P/mainindex", key) != 0) return 1;
    load_ms = std::min(load_ms, bench::process_cpu_ms() - t);
  }
  std::printf("normal load: %.0f ms CPU (best of 3)\n\n", load_ms);
  std::printf("%-11s %-34s %9s %7s %6s %9s %6s\n", "damage", "where", "recovered", "lost", "exact", "ms CPU", "x load");
  for (const char* how : {"flip", "page", "cut", "nomanifest"}) {
    for (int trial = 0; trial < trials; ++trial) {
      fs::remove_all("T");
      fs::copy("P", "T", fs::copy_options::recursive);
      const std::string where = damage(how, "T/mainindex", rng);
      zelSE_clear_main_RAM_index();
      const double t = bench::process_cpu_ms();
      char* report = zelSE_salvage_main_index_from_encrypted_folders("T/mainindex", key);
      const double ms = bench::process_cpu_ms() - t;
      if (report == nullptr) {
        std::printf("%-11s %-34s salvage failed: %s\n", how, where.c_str(), zelSE_last_error());
        continue;
      }
      const std::string text = report;
      std::free(report);
      const long recovered = number_after(text, "recovered"), lost = number_after(text, "lost");
      std::printf("%-11s %-34s %9ld %7s %6s %9.0f %6.1f\n", how, where.c_str(), recovered,
                  lost < 0 ? "null" : std::to_string(lost).c_str(),
                  lost >= 0 && recovered + lost == messages ? "yes" : "no", ms, ms / load_ms);
    }
  }
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(work);
  zelSE_destroy();
  return 0;
}
