// Writing the encrypted index tree: every real file of an index folder as one
// encrypted container under <parent>/mainindex, folders mirrored, the virtual
// files of compound views left out (the cf.dat behind them is written).
//
// The tree is written whole into a fresh hidden sibling,
// ".mainindex.new-<12 hex digits>", and then put in place of "mainindex" in
// one step, so that a failure, a crash or a power cut leaves either the
// previous tree or the new one, never a mix, and no file of an earlier save
// survives to be read again. What reaches the disk, in order:
//   1. each container, synced once complete;
//   2. the manifest (tree_manifest.h), synced, and each folder of the new
//      tree, synced once its entries are written;
//   3. the swap: an atomic exchange where the system offers one, otherwise
//      the previous tree renamed aside and the new one renamed in;
//   4. `parent`, synced: from here on the new tree is the saved one;
//   5. the previous tree removed (and what interrupted saves left behind),
//      never following a link out of it.
//
// Other processes. A save holds an advisory lock (flock) on
// <parent>/.mainindex.lock from before it stages anything until it has
// cleared up; a second save of the same tree meanwhile, from this process
// or another, fails at once with kOutputUnwritable and changes nothing,
// so the tree in place stays whole. The system drops the lock with the
// process, so a saver that died blocks no later save; what it staged is
// removed by the next one. The holder removes the lock file as it lets go
// (a file left by a saver that died is taken over); a saver that locked a
// file removed meanwhile locks the one now at the path instead.
// Readers take no lock and never make a save wait: the swap in step 3 puts
// the whole new tree under the name at once, and a reader that met it
// half-way reads again (encrypted_tree.h).
#pragma once

#include <cstdint>
#include <string>

#include "engine/store/folder.h"

namespace zelse {

class DecodedKey;

// The name of a tree's root folder inside the folder it is saved under, and
// of the RAM folder a loaded tree becomes.
inline constexpr const char* kTreeRootName = "mainindex";

// Writes `index` as <parent>/mainindex under `key` (decoded once for the
// whole tree), with a manifest: a new save id binds every container, and
// the generation is one more than the highest of `floor` (what the caller
// last loaded or saved) and the generation of the tree being replaced
// (where its manifest opens under `key`); on 0 `written`, where given,
// receives it. Returns 0, or the first negative container code (nothing changed then,
// and what was staged is removed). An entry "mainindex" in `parent` that is
// not a folder gives -5 and stays as it is: a file there is not a tree, and
// a link's target lies outside `parent`, so replacing it would remove or
// leave behind files that are not ours. Throws StorageError when a path
// would pass 511 bytes and engine::IOError when the swap or the final
// sync fails; the previous tree is then still in place or, after the swap,
// left beside the new one until the next save.
// The caller holds the save lock (SaveLock) of `parent`: the clean-up in
// step 5 removes every staged tree it finds.
int32_t write_encrypted_tree(engine::Folder& index, engine::Folder& parent, const DecodedKey& key,
                             std::uint64_t floor = 0, std::uint64_t* written = nullptr);

// The advisory lock of saves under the folder `parent_path`.
inline constexpr const char* kSaveLockName = ".mainindex.lock";
class SaveLock {
 public:
  // Takes the lock without waiting; Held() tells whether it was taken.
  explicit SaveLock(const std::string& parent_path);
  ~SaveLock();
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  std::string path_;
  int fd_ = -1;
};

// True when the folder holding the tree root `root` shows a save between
// its two renames (the previous tree set aside, the new one not yet in
// place), which happens only where the system offers no atomic exchange.
bool tree_swap_under_way(const std::string& root);

}  // namespace zelse
