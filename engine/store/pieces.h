// A file's bytes as a list of immutable pieces, in order. A RAM folder keeps
// a segment's packed file this way, so that a merged segment can hold the
// unchanged stored-document bytes of the segment it replaces (the same
// memory, not a copy) followed by pieces of its own. Every piece is kept
// alive by its owner and never changes, so a view of it stays valid as long
// as the piece is held. The bytes of a file are the concatenation of its
// pieces: saving it writes them out in order, byte for byte what one buffer
// would hold.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/util/checksum.h"
#include "engine/util/verified_files.h"

namespace engine {

struct Piece {
  std::shared_ptr<const void> owner;
  std::string_view data;
  // How many bytes the owner keeps alive in all, so that a merge can tell
  // whether holding on to this piece would also hold much more than it.
  std::size_t owner_bytes = 0;
  // Set when the owner is a buffer with room that bytes may be appended to
  // in place (extend_piece); valid as long as `owner` is.
  const void* room = nullptr;
};

// A buffer of its own as one piece (nothing when it is empty).
Piece own_piece(std::string bytes);
// A copy of `bytes` as one piece meant to be kept for long (stored blocks
// that later segments go on sharing), in pages of its own rather than on the
// heap: pieces kept across many merges, among the large buffers every merge
// allocates and frees, would otherwise leave the heap unable to give that
// memory back.
Piece lasting_piece(std::string_view bytes);
// `base` followed by `more`, as one piece. A column that every merge extends
// at its end (norms, a sort column's regions, docs.idx) keeps its bytes this
// way: when `base` ends where the bytes written into its buffer end and the
// buffer has room, `more` is written after them in the same memory, which
// the new piece shares; pieces viewing the buffer already end before the
// new bytes, so none of them changes. The first piece to extend a buffer at
// a given end takes that place; any other, and a base without room, gets a
// new buffer (pages of its own, as lasting_piece) holding both, with as much
// room again, so that a column growing batch by batch is copied a few times
// in all rather than at every merge.
Piece extend_piece(const Piece& base, std::string_view more);

// What a reader learnt checking a piece's bytes from the start of the memory
// that holds them: memory extended in place keeps it, so that a reader of a
// longer piece of the same memory checks only the bytes after `bytes` (the
// bytes before never change). `facts` carry what the check found; their
// meaning is the reader's.
struct CheckedPrefix {
  std::size_t bytes = 0;
  std::uint64_t facts[3] = {};
};
// The check noted for `piece`'s memory when it lies inside the piece (bytes
// 0 when none: memory without room, or a piece not starting where it does).
CheckedPrefix checked_prefix(const Piece& piece);
// Notes that the whole of `piece` was checked (kept only when it is longer
// than what is noted, and `piece` starts where its memory with room does).
void note_checked(const Piece& piece, const CheckedPrefix& check);

class PieceList {
 public:
  PieceList() = default;
  explicit PieceList(Piece piece) { Append(std::move(piece)); }

  // Appends a piece; one that continues the last piece in the same owner's
  // memory extends it instead. Empty pieces are dropped.
  void Append(Piece piece);
  // Appends bytes [offset, offset + length) of `other`, sharing its pieces.
  void Append(const PieceList& other, std::uint64_t offset, std::uint64_t length);
  void Append(const PieceList& other) { Append(other, 0, other.Size()); }

  std::uint64_t Size() const { return size_; }
  std::size_t Count() const { return pieces_.size(); }
  const Piece& At(std::size_t i) const { return pieces_[i]; }
  // Where piece `i` starts in the file.
  std::uint64_t Start(std::size_t i) const { return starts_[i]; }
  // The piece holding byte `offset` (which must be below Size()).
  std::size_t Find(std::uint64_t offset) const;
  // Bytes [offset, offset + length) as their own list, sharing the pieces.
  PieceList Sub(std::uint64_t offset, std::uint64_t length) const;
  // Bytes [offset, offset + length) as one view, when they lie in one piece
  // (or are empty); false when they span pieces or run past the end.
  bool View(std::uint64_t offset, std::uint64_t length, std::string_view* out) const;
  // The same as a piece sharing the owner (and its room, see extend_piece).
  bool View(std::uint64_t offset, std::uint64_t length, Piece* out) const;
  // Bytes [offset, offset + length) as one piece: in place when they lie in
  // one piece (as View), else a copy of their own. Throws Error when they
  // run past the end.
  Piece Contiguous(std::uint64_t offset, std::uint64_t length) const;
  // All bytes in one new buffer.
  std::string Flatten() const;

 private:
  std::vector<Piece> pieces_;
  std::vector<std::uint64_t> starts_;
  std::uint64_t size_ = 0;
};

// The checksum state of bytes [begin, end) of a file, as computed when this
// process wrote them. A merged segment that keeps a prefix of an earlier
// component continues from such a state instead of reading that prefix again.
struct HashMark {
  std::uint64_t begin = 0, end = 0;
  std::shared_ptr<const StreamingChecksum> state;
};

// A file's bytes with what this process knows of them: checksum states of
// parts of it, and where they come from (util/verified_files.h; an engine
// that wrote the bytes itself from its own buffers marks them authenticated).
struct FilePieces {
  PieceList bytes;
  std::vector<HashMark> marks;
  FileIdentity identity;
};

// Bytes [offset, offset + length) of `file` as a file of their own: the
// pieces, the marks that start at `offset` and end inside it (moved to start
// at 0) and the identity of that part.
FilePieces part_of(const FilePieces& file, std::uint64_t offset, std::uint64_t length);

// unseal_known() over pieces: verifies the footer unless the identity says
// the bytes are known good, and returns the body (the footer left out).
// Throws CorruptionError naming `what`.
PieceList unseal_pieces(const FilePieces& file, const std::string& what);

}  // namespace engine
