/*
 * Builds byte pieces, each a view into shared memory, and splices them into lists that act as one
 * file. That memory is an owned string, a private anonymous mapping or a growable Room.
 * extend_piece appends in place when a piece ends where its Room's written bytes end, and
 * otherwise copies into a new Room with spare capacity. PieceList keeps pieces with their start
 * offsets, joins adjacent views of one owner, and serves sub-ranges, single-piece views and flat
 * copies. part_of and unseal_pieces use these lists to cut a file and to strip and check its
 * 8-byte checksum footer.
 */
#include "engine/store/pieces.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/util/coding.h"
#include "engine/util/error.h"

namespace engine {

Piece own_piece(std::string bytes) {
  if (bytes.empty()) return Piece{};
  // A piece may be kept for long (shared by later segments): room reserved
  // beyond what was written is given back first.
  if (bytes.capacity() - bytes.size() > bytes.size() / 8 + 4096) bytes.shrink_to_fit();
  auto owner = std::make_shared<const std::string>(std::move(bytes));
  const std::string_view data(*owner);
  return Piece{owner, data, data.size()};
}

Piece lasting_piece(std::string_view bytes) {
  if (bytes.empty()) return Piece{};
  const std::size_t length = bytes.size();
  // The copy lives in its own pages, unmapped by the owner's deleter when the last holder lets go;
  // a failed mapping is reported as std::bad_alloc, as a failed allocation would be.
  void* pages = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  std::memcpy(pages, bytes.data(), length);
  std::shared_ptr<const void> owner(pages, [length](const void* p) { ::munmap(const_cast<void*>(p), length); });
  return Piece{std::move(owner), std::string_view(static_cast<const char*>(pages), length), length};
}

namespace {

// A buffer with room after its written bytes. `used` only grows; bytes
// below it never change.
struct Room {
  char* data = nullptr;
  std::size_t capacity = 0;
  // Chooses the release in the destructor: munmap for mapped rooms, operator delete for heap ones.
  bool mapped = false;
  std::atomic<std::size_t> used{0};
  // The longest check noted for bytes from the start (see CheckedPrefix);
  // segments sharing the memory may be read from different threads.
  std::mutex checked_mutex;
  CheckedPrefix checked;
  ~Room() {
    if (mapped) ::munmap(data, capacity);
    else ::operator delete(data);
  }
};

constexpr std::size_t kPage = 4096;
// Rooms from this size on are pages of their own (as lasting_piece's): kept
// across many merges, they would otherwise leave the heap unable to give
// memory back.
constexpr std::size_t kMappedRoom = std::size_t{256} << 10;

}  // namespace

Piece extend_piece(const Piece& base, std::string_view more) {
  if (more.empty()) return base;
  if (base.room) {
    auto* room = const_cast<Room*>(static_cast<const Room*>(base.room));
    // Offset of base's end within the room; it is only trusted after the bounds checks on the next
    // line.
    std::size_t end = static_cast<std::size_t>(base.data.data() + base.data.size() - room->data);
    // In-place growth needs base to end exactly at `used`; the compare-exchange lets one extender
    // win when several pieces share that end. Example: capacity 8192, used 100, base covering
    // 0..100, 50 more bytes: used goes 100 to 150 and the piece is 150 long; a second piece also
    // ending at 100 then fails and is copied.
    if (base.data.data() >= room->data && end <= room->capacity && more.size() <= room->capacity - end &&
        room->used.compare_exchange_strong(end, end + more.size())) {
      std::memcpy(room->data + end, more.data(), more.size());
      // owner_bytes is the room's used count after this append.
      return Piece{base.owner, std::string_view(base.data.data(), base.data.size() + more.size()),
                   end + more.size(), base.room};
    }
  }
  const std::size_t length = base.data.size() + more.size();
  // Room for as much again: pages never written cost no memory.
  const std::size_t capacity = (std::max<std::size_t>(2 * length, kPage) + kPage - 1) & ~(kPage - 1);
  auto room = std::make_shared<Room>();
  if (capacity < kMappedRoom) {
    // Small parts (a batch's) come and go with their segments: the heap
    // reuses their memory without a page fault.
    room->data = static_cast<char*>(::operator new(capacity));
  } else {
    // MAP_NORESERVE reserves no swap for the pages not yet written.
    void* pages = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    room->data = static_cast<char*>(pages);
    room->mapped = true;
  }
  room->capacity = capacity;
  if (!base.data.empty()) std::memcpy(room->data, base.data.data(), base.data.size());
  std::memcpy(room->data + base.data.size(), more.data(), more.size());
  // Marks the copied bytes as used, so a later extend of the returned piece can grow in place.
  room->used.store(length);
  const Room* raw = room.get();
  return Piece{std::shared_ptr<const void>(std::move(room)), std::string_view(raw->data, length), length, raw};
}

CheckedPrefix checked_prefix(const Piece& piece) {
  if (!piece.room) return {};
  auto* room = const_cast<Room*>(static_cast<const Room*>(piece.room));
  // A check covers bytes from the room's start, so it applies only to a piece starting there.
  if (piece.data.data() != room->data) return {};
  std::lock_guard<std::mutex> lock(room->checked_mutex);
  // A check longer than this piece says nothing about it, so an empty prefix is returned.
  return room->checked.bytes <= piece.data.size() ? room->checked : CheckedPrefix{};
}

void note_checked(const Piece& piece, const CheckedPrefix& check) {
  if (!piece.room || check.bytes > piece.data.size()) return;
  auto* room = const_cast<Room*>(static_cast<const Room*>(piece.room));
  if (piece.data.data() != room->data) return;
  std::lock_guard<std::mutex> lock(room->checked_mutex);
  // Only a longer check replaces the one kept.
  if (check.bytes > room->checked.bytes) room->checked = check;
}

void PieceList::Append(Piece piece) {
  if (piece.data.empty()) return;
  if (!pieces_.empty()) {
    Piece& last = pieces_.back();
    // A view continuing the last one in the same owner widens it; no new start is recorded.
    if (last.owner == piece.owner && last.data.data() + last.data.size() == piece.data.data()) {
      last.data = std::string_view(last.data.data(), last.data.size() + piece.data.size());
      size_ += piece.data.size();
      return;
    }
  }
  // starts_[i] is piece i's offset in the list; it only grows, which Find's binary search relies
  // on.
  starts_.push_back(size_);
  size_ += piece.data.size();
  pieces_.push_back(std::move(piece));
}

void PieceList::Append(const PieceList& other, std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return;
  if (offset > other.size_ || length > other.size_ - offset) throw Error("piece range past the end");
  for (std::size_t i = other.Find(offset); length > 0; ++i) {
    const Piece& p = other.pieces_[i];
    // Nonzero only for the first piece taken; later ones start at their own start.
    const auto skip = static_cast<std::size_t>(offset - other.starts_[i]);
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length, p.data.size() - skip));
    Append(Piece{p.owner, p.data.substr(skip, take), p.owner_bytes, p.room});
    offset += take;
    length -= take;
  }
}

std::size_t PieceList::Find(std::uint64_t offset) const {
  // The last piece starting at or before `offset`.
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
  // Example: starts {0, 10, 25}: offset 10 gives 1, offset 9 gives 0.
  return it == starts_.begin() ? 0 : static_cast<std::size_t>(it - starts_.begin() - 1);
}

PieceList PieceList::Sub(std::uint64_t offset, std::uint64_t length) const {
  PieceList out;
  out.Append(*this, offset, length);
  return out;
}

bool PieceList::View(std::uint64_t offset, std::uint64_t length, std::string_view* out) const {
  if (offset > size_ || length > size_ - offset) return false;
  if (length == 0) {
    *out = std::string_view();
    return true;
  }
  const std::size_t i = Find(offset);
  const std::uint64_t skip = offset - starts_[i];
  // The range spans pieces, so no single view exists.
  if (skip + length > pieces_[i].data.size()) return false;
  *out = pieces_[i].data.substr(static_cast<std::size_t>(skip), static_cast<std::size_t>(length));
  return true;
}

bool PieceList::View(std::uint64_t offset, std::uint64_t length, Piece* out) const {
  std::string_view data;
  if (!View(offset, length, &data)) return false;
  if (length == 0) {
    *out = Piece{};
    return true;
  }
  const Piece& p = pieces_[Find(offset)];
  *out = Piece{p.owner, data, p.owner_bytes, p.room};
  return true;
}

Piece PieceList::Contiguous(std::uint64_t offset, std::uint64_t length) const {
  Piece out;
  if (View(offset, length, &out)) return out;
  // Falls back to copying the range into one owned string.
  return own_piece(Sub(offset, length).Flatten());
}

std::string PieceList::Flatten() const {
  std::string out;
  out.reserve(static_cast<std::size_t>(size_));
  for (const Piece& p : pieces_) out.append(p.data);
  return out;
}

FilePieces part_of(const FilePieces& file, std::uint64_t offset, std::uint64_t length) {
  FilePieces part;
  part.bytes = file.bytes.Sub(offset, length);
  // A mark is kept only if it starts at the cut and ends within it, rebased to start at 0.
  for (const HashMark& mark : file.marks)
    if (mark.begin == offset && mark.end >= mark.begin && mark.end - offset <= length)
      part.marks.push_back(HashMark{0, mark.end - offset, mark.state});
  part.identity = part_of(file.identity, offset, length);
  return part;
}

PieceList unseal_pieces(const FilePieces& file, const std::string& what) {
  const PieceList& bytes = file.bytes;
  std::string_view whole;
  // A file held in one piece (or empty) is checked through its identity by unseal_known.
  if (bytes.View(0, bytes.Size(), &whole)) {
    const std::string_view body = unseal_known(whole, file.identity, what);
    return bytes.Sub(0, body.size());
  }
  // Only RAM files span pieces: no file identity to remember them by.
  if (bytes.Size() < 8) throw CorruptionError("file too short: " + what);
  // The last 8 bytes are the footer; the checksum covers everything before them.
  const std::uint64_t body = bytes.Size() - 8;
  // An authenticated identity skips the checksum, and the skip is counted.
  if (file.identity.authenticated) {
    count_skipped_checksum();
    return bytes.Sub(0, body);
  }
  StreamingChecksum sum;
  for (std::size_t i = 0; i < bytes.Count(); ++i) {
    const std::uint64_t start = bytes.Start(i);
    if (start >= body) break;
    const std::string_view data = bytes.At(i).data;
    // The piece holding the footer's start is cut at the body's end.
    sum.Update(data.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), body - start))));
  }
  // The footer may straddle pieces, so it is flattened before being read.
  const std::string footer = bytes.Sub(body, 8).Flatten();
  ByteReader in(footer, &what);
  if (in.fixed64() != sum.Digest()) throw CorruptionError("checksum mismatch in " + what);
  return bytes.Sub(0, body);
}

}  // namespace engine
