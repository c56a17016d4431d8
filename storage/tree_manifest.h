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
//   {"format":2,"save":"<32 hex digits>","generation":<n>,
//    "files":{"<relative path>":{"size":<bytes>,"tag":"<32 hex digits>"},...}}
// `format` 2: the files are sealed in chunks (sealed_file.h); 1: each is
// one container (container.h), as trees were saved before chunks, and as
// they still load. `save` is 16 random bytes made for the save; `generation` is one more
// than that of the tree the save replaced (1 for a first save); paths use
// "/" between folders; `size` is of the plain bytes, `tag` the GCM tag of
// the file's container (of a sealed file: its last chunk's tag). The tag authenticates the plain bytes under the key
// (and, with the binding below, the path and the save) as a digest of them
// would, and costs nothing more than the encryption: a SHA-256 of every
// byte saved would take about as long again as the cipher.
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
// The manifest format of trees whose files are sealed in chunks.
inline constexpr std::uint64_t kSealedFormat = 2;

struct TreeManifest {
  struct File {
    std::uint64_t size = 0;
    std::string tag;  // 32 lowercase hex digits
    bool operator==(const File&) const = default;
  };
  std::uint64_t format = 1;  // kSealedFormat for a tree of sealed files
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
// The same for the manifest's container held in memory.
int32_t open_manifest(std::string_view container, const DecodedKey& key, std::optional<TreeManifest>* out);

// Bytes as lowercase hex digits.
std::string hex_of(const unsigned char* bytes, std::size_t n);

}  // namespace zelse
