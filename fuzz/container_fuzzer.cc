// Fuzz target: the encrypted container reader, its key handling and the
// container writer, through the C face.
//
// Input: u8 length + key text (Base64, cut at a NUL), then the container
// bytes. The container is decrypted to a file (_zelSE_file_decrypt) and into
// an in-memory index file through the tree loader
// (zelSE_decrypt_file_to_ram_file); the same bytes are then encrypted as
// plaintext and decrypted again.
//
// Checks: a decryption reports the plaintext length it wrote and leaves no
// file behind when it fails; a failed tree load leaves the main index as it
// was; encrypting then decrypting gives the bytes back; Base64 decoding and
// encoding agree.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/support/fuzz_env.h"
#include "zelse.h"

namespace {

using namespace zelse::fuzz;
namespace fs = std::filesystem;

std::size_t entries_in(const std::string& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

void check_base64(const char* text) {
  unsigned char* raw = nullptr;
  const std::int32_t n = zelSE_base64_decode(text, &raw);
  expect(raw != nullptr && n >= 0, "Base64 decoding gave no buffer");
  char* again = zelSE_base64_encode(raw, n);
  if (again != nullptr) {
    unsigned char* raw2 = nullptr;
    const std::int32_t n2 = zelSE_base64_decode(again, &raw2);
    expect(n2 == n && std::memcmp(raw, raw2, static_cast<std::size_t>(n)) == 0, "Base64 round trip differs");
    std::free(raw2);
    std::free(again);
  }
  std::free(raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  init_library();
  if (size == 0) return 0;
  const std::size_t key_len = std::min<std::size_t>(data[0], size - 1);
  const std::string key = text_of(data + 1, key_len);
  const std::string container(reinterpret_cast<const char*>(data + 1 + key_len), size - 1 - key_len);
  check_base64(key.c_str());

  const std::string dir = fresh_dir("container");
  const std::string in = dir + "/in.bin", out = dir + "/out.bin";
  write_file(in, container);
  const std::int32_t r = _zelSE_file_decrypt(in.c_str(), out.c_str(), key.c_str());
  if (r >= 0) {
    expect(fs::file_size(out) == static_cast<std::uintmax_t>(r), "decryption reported another length");
    expect(r + 64 == static_cast<std::int64_t>(container.size()), "plaintext length differs from the container's");
  } else {
    expect(entries_in(dir) == 1, "a failed decryption left a file behind");
  }

  // The tree loader decrypts each container into a RAM file.
  const std::string tree = fresh_dir("tree");
  write_file(tree + "/snapshot_1.json", container);
  if (zelSE_deserialize_main_index_from_encrypted_folders(tree.c_str(), key.c_str()) != 0)
    expect(zelSE_get_main_RAM_message_count() == 0, "a failed load changed the main index");

  const std::string sealed = dir + "/rt.bin", opened = dir + "/rt.out";
  const std::int32_t e = zelSE_encrypt_bytes_to_file(container.data(), container.size(), sealed.c_str(), key.c_str());
  if (e >= 0) {
    expect(e == static_cast<std::int64_t>(container.size()) + 64, "container size is not plaintext + 64");
    expect(_zelSE_file_decrypt(sealed.c_str(), opened.c_str(), key.c_str()) == static_cast<std::int32_t>(container.size()),
           "a fresh container does not decrypt");
    expect(read_file(opened) == container, "encrypt then decrypt changed the bytes");
  }
  reset_ram_indexes();
  return 0;
}
