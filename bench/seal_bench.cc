// The cost of sealing tree files in chunks against one container per file,
// side by side in one process on the same bytes: sealing from pieces (as a
// save does) and opening a file from disk into a RAM file (as a load does),
// in CPU time, median of the rounds, and the size of each form.
//   seal_bench [MiB=64] [rounds=7]
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/store/ram_folder.h"
#include "storage/container.h"
#include "storage/crypto.h"
#include "storage/sealed_file.h"
#include "storage/tree_manifest.h"
#include "zelse.h"

namespace {

// Generates pseudorandom plaintext split into 1 MiB views, then each round times two sealers
// writing into in-memory strings through ContainerSink callbacks: encrypt_pieces for the single
// container and seal_pieces for the chunked form. It then times opening each form from a file into
// a fresh RAM folder file. Both forms use the same random key and binding. Timings are user plus
// system CPU from getrusage, and medians are printed with throughput, relative change and output
// sizes.
double cpu_seconds() {
  rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Takes a copy, sorts it and returns the element at size/2, which is the upper middle for even
// counts (4 rounds gives index 2). Needs at least one value, which rounds >= 1 ensures.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The first callback clears the string, so each round replaces the previous output. The second
// appends bytes. The last succeeds only on a non-null tag, and for the container form it
// overwrites kTagSize bytes at kTagOffset with that tag.
zelse::ContainerSink string_sink(std::string& out, bool tag_at_offset) {
  return zelse::ContainerSink{[&out] {
                                out.clear();
                                return true;
                              },
                              [&out](const unsigned char* d, std::size_t n) {
                                out.append(reinterpret_cast<const char*>(d), n);
                                return true;
                              },
                              [&out, tag_at_offset](const unsigned char* tag) {
                                if (tag != nullptr && tag_at_offset) out.replace(zelse::kTagOffset, zelse::kTagSize,
                                                                                reinterpret_cast<const char*>(tag),
                                                                                zelse::kTagSize);
                                return tag != nullptr;
                              }};
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument parses as 0 and is raised to 1, so the buffer is at least 1 MiB (64
  // gives 67108864 bytes).
  const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : 64;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  // The key goes out as base64 text and comes back decoded; both heap buffers are freed once the
  // key is built.
  unsigned char* raw = zelSE_create_random_bytes(32);
  char* key_text = zelSE_base64_encode(raw, 32);
  const zelse::DecodedKey key(key_text);
  std::free(raw);
  std::free(key_text);

  // A file held in 1 MiB pieces, as a loaded or merged index file may be.
  std::string plain(mib << 20, '\0');
  // Fills each byte from a multiplicative hash of its index, so the bytes are not one repeated
  // value.
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::vector<std::string_view> pieces;
  // The size is a whole number of MiB, so there are exactly `mib` full pieces, each a view into
  // `plain`.
  for (std::size_t at = 0; at < plain.size(); at += 1 << 20) pieces.push_back(std::string_view(plain).substr(at, 1 << 20));
  const std::string save = zelse::TreeManifest::New_Save_Id();
  // The same save id and binding are used for sealing and opening, so the load checks see matching
  // inputs.
  const std::string binding = zelse::file_binding(save, "seg_1/cf.dat");

  const std::filesystem::path work = std::filesystem::temp_directory_path() / "zelse-seal-bench";
  std::filesystem::create_directories(work);
  const std::string container_path = (work / "container").string(), sealed_path = (work / "sealed").string();
  std::string container, sealed;
  std::vector<double> seal_old, seal_new, load_old, load_new;
  for (int r = 0; r < rounds; ++r) {
    double t = cpu_seconds();
    zelse::ContainerSink a = string_sink(container, true);
    if (zelse::encrypt_pieces(pieces, key, a, binding) < 0) return 1;
    seal_old.push_back(cpu_seconds() - t);
    t = cpu_seconds();
    zelse::ContainerSink b = string_sink(sealed, false);
    if (zelse::seal_pieces(pieces, key, save, binding, b) < 0) return 1;
    seal_new.push_back(cpu_seconds() - t);
    // Only round 0 writes the files, so every load reads the first round's output.
    if (r == 0) {
      std::FILE* f = std::fopen(container_path.c_str(), "wb");
      std::fwrite(container.data(), 1, container.size(), f);
      std::fclose(f);
      f = std::fopen(sealed_path.c_str(), "wb");
      std::fwrite(sealed.data(), 1, sealed.size(), f);
      std::fclose(f);
    }
    // Form 0 opens the container and form 1 the chunked file, each into a new RAM folder.
    for (int form = 0; form < 2; ++form) {
      engine::RAMFolder folder("bench");
      auto handle = folder.Local_Open_FileHandle("f", engine::FH_WRITE_ONLY | engine::FH_CREATE);
      // The timer starts after the folder and handle are created and stops before Close, so only
      // the open is measured.
      t = cpu_seconds();
      const int32_t got =
          form == 0 ? zelse::decrypt_to_ram_file(*handle, container_path.c_str(), key, binding)
                    : zelse::decrypt_to_ram_file_with(*handle, [&](zelse::PlainSink& sink) {
                        return zelse::open_sealed_file(sealed_path.c_str(), key, binding, sink);
                      });
      (form == 0 ? load_old : load_new).push_back(cpu_seconds() - t);
      handle->Close();
      // A negative result or a wrong length ends the run with status 1.
      if (got != static_cast<int32_t>(plain.size())) {
        std::fprintf(stderr, "seal_bench: form %d opened to %d\n", form, got);
        return 1;
      }
    }
  }
  std::filesystem::remove_all(work);
  // Uses decimal megabytes, so MB/s is mb divided by the median seconds.
  const double mb = static_cast<double>(plain.size()) / 1e6;
  std::printf("%zu MiB, %d rounds, CPU time medians\n", mib, rounds);
  // Relative change is new over old minus one; for example, 100 ms versus 95 ms prints -5.00%.
  std::printf("seal: container %.1f ms (%.0f MB/s), chunks %.1f ms (%.0f MB/s), %+.2f%%\n", 1e3 * median(seal_old),
              mb / median(seal_old), 1e3 * median(seal_new), mb / median(seal_new),
              100.0 * (median(seal_new) / median(seal_old) - 1));
  std::printf("load: container %.1f ms (%.0f MB/s), chunks %.1f ms (%.0f MB/s), %+.2f%%\n", 1e3 * median(load_old),
              mb / median(load_old), 1e3 * median(load_new), mb / median(load_new),
              100.0 * (median(load_new) / median(load_old) - 1));
  // Sizes come from the last round's output strings.
  std::printf("size: container %zu, chunks %zu, %+.4f%%\n", container.size(), sealed.size(),
              100.0 * (static_cast<double>(sealed.size()) / static_cast<double>(container.size()) - 1));
  return 0;
}
