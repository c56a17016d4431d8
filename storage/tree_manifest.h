// The manifest of an encrypted index tree: which save wrote the tree, its
// generation, and every file it holds. A save writes it as one more
// container, `tree.manifest` in the tree's root, and binds every container
// it writes to that save and to the container's place, so that a tree
// cannot be mixed from several saves, have files swapped, added or taken
// away, or lose its manifest, without failing to load. Trees written before
// manifests existed (and converted folders, see encrypted_tree.h) have none
// and load as they always did.
//
// The manifest's plaintext (JSON, members in this order):
//   {"format":1,"save":"<32 hex digits>","generation":<n>,
//    "files":{"<relative path>":{"size":<bytes>,"sha256":"<64 hex digits>"},...}}
// `save` is 16 random bytes made for the save; `generation` is one more
// than that of the tree the save replaced (1 for a first save); paths use
// "/" between folders; size and SHA-256 are of the plain bytes.
//
// Binding: the containers are written with associated data (container.h),
//   the manifest:   "zelse-tree-manifest"
//   any other file: "zelse-tree-file" NUL <save id> NUL <relative path>
// so a container authenticates only as the file of its save at its path.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelse {

class DecodedKey;

inline constexpr const char* kManifestName = "tree.manifest";

struct TreeManifest {
  struct File {
    std::uint64_t size = 0;
    std::string sha256;  // 64 lowercase hex digits
    bool operator==(const File&) const = default;
  };
  std::string save_id;  // 32 lowercase hex digits
  std::uint64_t generation = 0;
  std::map<std::string, File> files;

  std::string Dump() const;
  // Nothing when `text` is not a whole manifest of a known format.
  static std::optional<TreeManifest> Parse(std::string_view text);
  // 16 fresh random bytes as hex; throws std::runtime_error when the
  // generator fails (two saves must never share an id).
  static std::string New_Save_Id();
};

std::string manifest_binding();
std::string file_binding(const std::string& save_id, const std::string& relative_path);

// Reads the manifest of the tree whose root folder is `root`: 0 with `out`
// set; 0 with `out` empty when the tree has none; otherwise the negative
// container code of reading it (kKeyMismatch, kAuthFailed ...), or
// kAuthFailed for a manifest that authenticates but does not parse.
int32_t read_manifest(const std::string& root, const DecodedKey& key, std::optional<TreeManifest>* out);

// SHA-256 of bytes given in pieces, as hex.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(std::string_view bytes);
  std::string Hex_Digest();

 private:
  void* ctx_;
};

}  // namespace zelse
