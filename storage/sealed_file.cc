// Sealing and opening tree files in chunks (layout in sealed_file.h).
#include "storage/sealed_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include "storage/crypto.h"

namespace zelse {
namespace {

// Length of the random nonce each file's header holds, varied per chunk by ChunkParams.
constexpr std::size_t kNonceSize = 12;
// One full chunk on disk: ciphertext as long as its plaintext, then its tag.
constexpr std::size_t kSealedChunk = kSealChunkSize + kTagSize;
// Plaintext limit for both sealing and opening; beyond it, kCipherUpdate.
constexpr std::uint64_t kMaxSealedPlain = static_cast<std::uint64_t>(INT32_MAX) - kSealHeaderSize;

// Ciphertext is handed to the sink in batches of this size.
constexpr std::size_t kWriteBatch = std::size_t{256} << 10;

// Closes on scope exit, so each early return below releases the descriptor.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Turns exactly 2n lowercase hex digits into n bytes, "0a" giving 0x0a; anything else is false,
// possibly after some bytes were already written.
bool hex_to_bytes(std::string_view hex, unsigned char* out, std::size_t n) {
  if (hex.size() != 2 * n) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

// The per-chunk nonce and associated data, made in place for each chunk.
class ChunkParams {
 public:
  // `header` is the file's header: its fields past the key digest lead the
  // associated data, so that a changed header fails as a changed chunk.
  ChunkParams(const unsigned char* header, std::string_view binding)
      : aad_(reinterpret_cast<const char*>(header) + kSealMagicOffset, kSealHeaderSize - kSealMagicOffset) {
    std::memcpy(base_.data(), header + kSealNonceOffset, kNonceSize);
    aad_.append(binding);
    // Nine trailing bytes kept for set(): the chunk index big-endian, then a last-chunk flag.
    aad_.resize(aad_.size() + 9);
  }
  // Index 0x0102 XORs 0x02 into the nonce's last byte and 0x01 into the one before. All eight
  // index bytes and the flag enter the associated data, so a chunk moved to another place or a
  // file cut short fails to authenticate.
  void set(std::uint64_t index, bool last) {
    nonce_ = base_;
    for (int b = 0; b < 4; ++b) nonce_[kNonceSize - 1 - b] ^= static_cast<unsigned char>(index >> (8 * b));
    const std::size_t at = aad_.size() - 9;
    for (int b = 0; b < 8; ++b) aad_[at + b] = static_cast<char>(index >> (8 * (7 - b)));
    aad_[at + 8] = last ? 1 : 0;
  }
  const unsigned char* nonce() const { return nonce_.data(); }
  const unsigned char* aad() const { return reinterpret_cast<const unsigned char*>(aad_.data()); }
  int aad_size() const { return static_cast<int>(aad_.size()); }

 private:
  std::array<unsigned char, kNonceSize> base_{};
  std::array<unsigned char, kNonceSize> nonce_{};
  std::string aad_;
};

// A GCM context keyed once; each chunk only sets its nonce.
CipherCtx keyed_context(const DecodedKey& key, int direction) {
  // Null on allocation failure, a key that is not kKeySize bytes or a failed setup; direction 1
  // encrypts, 0 decrypts.
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || key.size() != kKeySize ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr, direction) != 1)
    return nullptr;
  return ctx;
}

// Opens one chunk of ciphertext `n` bytes long at `data` in place with
// `tag`; true when it authenticates.
bool open_chunk(EVP_CIPHER_CTX* ctx, ChunkParams& params, std::uint64_t index, bool last, unsigned char* data,
                std::size_t n, const unsigned char* tag) {
  // The key stays set; only the nonce is loaded per chunk. Decryption is in place, so `data` is
  // overwritten even when the tag fails.
  params.set(index, last);
  int out = 0;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, params.nonce(), 0) != 1 ||
      EVP_CipherUpdate(ctx, nullptr, &out, params.aad(), params.aad_size()) != 1 ||
      (n > 0 && EVP_CipherUpdate(ctx, data, &out, data, static_cast<int>(n)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), const_cast<unsigned char*>(tag)) != 1)
    return false;
  // GCM gives no bytes at the end; the final call only compares the tag, positive on a match.
  unsigned char rest[32];
  return EVP_CipherFinal_ex(ctx, rest, &out) > 0;
}

// Reads `n` bytes at `offset` into `a` and the `m` after them into `b`;
// false when fewer came.
bool read_two(int fd, std::uint64_t offset, unsigned char* a, std::size_t n, unsigned char* b, std::size_t m) {
  // preadv may return short; each round skips the filled parts and advances into a partly filled
  // one: n=10, m=4 with 12 bytes back leaves `b` at its third byte. End of file or an error gives
  // false.
  iovec parts[2] = {{a, n}, {b, m}};
  int first = 0;
  std::size_t want = n + m;
  while (want > 0) {
    const ssize_t got = ::preadv(fd, parts + first, 2 - first, static_cast<off_t>(offset));
    if (got <= 0) return false;
    std::size_t left = static_cast<std::size_t>(got);
    want -= left;
    offset += left;
    while (first < 2 && left >= parts[first].iov_len) {
      left -= parts[first].iov_len;
      ++first;
    }
    if (first < 2) {
      parts[first].iov_base = static_cast<unsigned char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
  return true;
}

// The header of the file open at `fd`: 0, or kShortHeader / kAuthFailed /
// kKeyMismatch.
int32_t read_header(int fd, const DecodedKey& key, unsigned char header[kSealHeaderSize]) {
  if (::pread(fd, header, kSealHeaderSize, 0) != static_cast<ssize_t>(kSealHeaderSize)) return kShortHeader;
  // Where a sealed file was written, one without the magic is damaged.
  if (std::memcmp(header + kSealMagicOffset, kSealMagic.data(), kSealMagic.size()) != 0) return kAuthFailed;
  // Checked after the magic, so only a well-formed header can report another key.
  if (key.digest() == nullptr || CRYPTO_memcmp(key.digest(), header, kDigestSize) != 0) return kKeyMismatch;
  return 0;
}

}  // namespace

// -1 when no sealing yields `length`. With C = kSealChunkSize and T = kTagSize: a body of 2(C+T)
// holds 2C; a body of C+2T+5 holds C+5; a last chunk shorter than T is -1. An empty plaintext is
// the header and one tag.
int64_t sealed_plain_length(std::uint64_t length) {
  if (length < kSealHeaderSize + kTagSize) return -1;
  const std::uint64_t body = length - kSealHeaderSize;
  const std::uint64_t chunks = std::max<std::uint64_t>(1, (body + kSealedChunk - 1) / kSealedChunk);
  const std::uint64_t last = body - (chunks - 1) * kSealedChunk;
  if (last < kTagSize) return -1;
  return static_cast<int64_t>(body - chunks * kTagSize);
}

// Hands header and chunks to the sink in batches; the result is every byte written (header,
// plaintext, tags), so an empty plaintext gives the header plus kTagSize.
int32_t seal_pieces(const std::vector<std::string_view>& pieces, const DecodedKey& key, std::string_view save_id,
                    std::string_view binding, ContainerSink& sink) {
  if (key.size() != kKeySize) return kKeyLength;
  if (key.digest() == nullptr) return kDigestFailed;
  std::uint64_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  if (total > kMaxSealedPlain) return kCipherUpdate;
  unsigned char header[kSealHeaderSize];
  std::memcpy(header, key.digest(), kDigestSize);
  std::memcpy(header + kSealMagicOffset, kSealMagic.data(), kSealMagic.size());
  // `save_id` must be 32 lowercase hex digits.
  if (!hex_to_bytes(save_id, header + kSealSaveOffset, 16)) return kCipherSetup;
  // A generator failure would repeat a nonce under the same key.
  if (RAND_bytes(header + kSealNonceOffset, static_cast<int>(kNonceSize)) != 1) return kCipherSetup;
  CipherCtx ctx = keyed_context(key, 1);
  if (!ctx) return kCipherSetup;
  ChunkParams params(header, binding);
  // Nothing reaches the sink before every input check above has passed.
  if (!sink.open()) return kOutputUnwritable;

  std::vector<unsigned char> output(kWriteBatch + kSealedChunk);
  std::memcpy(output.data(), header, kSealHeaderSize);
  std::size_t filled = kSealHeaderSize;
  std::uint64_t count = kSealHeaderSize;
  bool written = true;
  // After a failed write `written` stays false and later batches are skipped, while sealing runs
  // to the end.
  auto flush = [&] {
    written = written && (filled == 0 || sink.write(output.data(), filled));
    filled = 0;
  };
  unsigned char tag[kTagSize] = {};
  std::size_t piece = 0, within = 0;
  std::uint64_t done = 0;
  // Runs at least once: an empty plaintext is one zero-byte chunk marked last, still tagged;
  // exactly 2C ends with a full chunk marked last, no empty third.
  for (std::uint64_t index = 0;; ++index) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kSealChunkSize, total - done));
    const bool last = done + size == total;
    params.set(index, last);
    int out = 0;
    if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, params.nonce(), 1) != 1 ||
        EVP_CipherUpdate(ctx.get(), nullptr, &out, params.aad(), params.aad_size()) != 1)
      return kCipherSetup;
    // The chunk's plaintext may span pieces; GCM is a stream mode, so it is
    // encrypted as it lies, piece by piece.
    std::size_t taken = 0;
    while (taken < size) {
      // Skips used-up and empty pieces.
      while (within == pieces[piece].size()) {
        ++piece;
        within = 0;
      }
      const std::size_t n = std::min(size - taken, pieces[piece].size() - within);
      if (EVP_CipherUpdate(ctx.get(), output.data() + filled, &out,
                           reinterpret_cast<const unsigned char*>(pieces[piece].data() + within),
                           static_cast<int>(n)) != 1)
        return kCipherUpdate;
      filled += static_cast<std::size_t>(out);
      within += n;
      taken += n;
    }
    if (EVP_CipherFinal_ex(ctx.get(), output.data() + filled, &out) != 1) return kCipherFinal;
    filled += static_cast<std::size_t>(out);
    // The last chunk's tag stays in `tag` after the loop and goes to sink.finish.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1)
      return kTagTransfer;
    std::memcpy(output.data() + filled, tag, kTagSize);
    filled += kTagSize;
    count += size + kTagSize;
    done += size;
    if (filled >= kWriteBatch) flush();
    if (last) break;
  }
  flush();
  // Called even after a failed write, with a null tag then, so the sink can discard its output.
  written = sink.finish(written ? tag : nullptr) && written;
  return written ? static_cast<int32_t>(count) : kOutputUnwritable;
}

// Returns the plaintext length. The total comes from the file size, so a file cut after a full
// chunk passes the size check, but its new last chunk was sealed unflagged and fails as
// kAuthFailed.
int32_t open_sealed_file(const char* path, const DecodedKey& key, std::string_view binding, PlainSink& sink) {
  if (path == nullptr) return kInputUnreadable;
  Fd in{::open(path, O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return kInputUnreadable;
  unsigned char header[kSealHeaderSize];
  if (const int32_t r = read_header(in.fd, key, header); r < 0) return r;
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return kInputUnreadable;
  const int64_t plain = sealed_plain_length(static_cast<std::uint64_t>(st.st_size));
  if (plain < 0) return kAuthFailed;
  if (static_cast<std::uint64_t>(plain) > kMaxSealedPlain) return kCipherUpdate;
  CipherCtx ctx = keyed_context(key, 0);
  if (!ctx) return kCipherSetup;
  ChunkParams params(header, binding);
  const std::uint64_t total = static_cast<std::uint64_t>(plain);
  // A negative result of the sink's open is returned as it is, before any chunk is read.
  if (const int32_t opened = sink.open(total); opened < 0) return opened;

  // The plaintext goes where the sink holds it, decrypted in place, or
  // through a buffer of one chunk.
  unsigned char* room = sink.place && total > 0 ? sink.place(total) : nullptr;
  // With `place`, chunks decrypt straight into the sink's memory at their offset; otherwise one
  // reused chunk buffer feeds write.
  std::vector<unsigned char> buffer(room ? 0 : kSealChunkSize);
  unsigned char tag[kTagSize];
  std::uint64_t done = 0;
  bool wrote_all = true;
  for (std::uint64_t index = 0;; ++index) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kSealChunkSize, total - done));
    const bool last = done + size == total;
    unsigned char* data = room ? room + done : buffer.data();
    // Chunk `index` lies at the header's end plus index times (C+T); a short read ends the whole
    // open.
    if (!read_two(in.fd, kSealHeaderSize + index * kSealedChunk, data, size, tag, kTagSize)) {
      sink.finish(false);
      return kInputUnreadable;
    }
    if (!open_chunk(ctx.get(), params, index, last, data, size, tag)) {
      sink.finish(false);
      return kAuthFailed;
    }
    // write runs before the &&, so chunks after a failed write are still checked;
    // kOutputUnwritable comes only once all have authenticated.
    if (!room && size > 0) wrote_all = sink.write(data, size) && wrote_all;
    done += size;
    if (last) break;
  }
  if (!wrote_all) {
    sink.finish(false);
    return kOutputUnwritable;
  }
  if (const int32_t finished = sink.finish(true); finished < 0) return finished;
  return static_cast<int32_t>(total);
}

// Opens each chunk alone and hands every one, good or damaged, to `chunk`; header failures are
// returned, damaged chunks only counted, with 0.
int32_t salvage_sealed_file(const char* path, const DecodedKey& key, std::string_view binding,
                            const std::function<void(const SalvagedChunk&)>& chunk, SalvageSummary* summary) {
  *summary = SalvageSummary{};
  if (path == nullptr) return kInputUnreadable;
  Fd in{::open(path, O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return kInputUnreadable;
  unsigned char header[kSealHeaderSize];
  if (const int32_t r = read_header(in.fd, key, header); r < 0) return r;
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return kInputUnreadable;
  CipherCtx ctx = keyed_context(key, 0);
  if (!ctx) return kCipherSetup;
  ChunkParams params(header, binding);
  const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  // No size check as when opening: any body, even an empty one, is at least one chunk.
  const std::uint64_t body = length > kSealHeaderSize ? length - kSealHeaderSize : 0;
  summary->chunks = std::max<std::uint64_t>(1, (body + kSealedChunk - 1) / kSealedChunk);
  std::vector<unsigned char> data(kSealedChunk);
  for (std::uint64_t index = 0; index < summary->chunks; ++index) {
    const std::uint64_t at = index * kSealedChunk;
    // Below T (an empty body or a tail shorter than a tag) the chunk cannot open and counts as
    // damaged.
    const std::size_t stored = static_cast<std::size_t>(std::min<std::uint64_t>(kSealedChunk, body - std::min(body, at)));
    SalvagedChunk c;
    c.index = index;
    c.offset = index * kSealChunkSize;
    bool good = false;
    if (stored >= kTagSize &&
        ::pread(in.fd, data.data(), stored, static_cast<off_t>(kSealHeaderSize + at)) == static_cast<ssize_t>(stored)) {
      const std::size_t size = stored - kTagSize;
      // The chunk at the end of the file was sealed as the last one,
      // unless the file was cut at a chunk's end.
      const bool at_end = index + 1 == summary->chunks;
      std::vector<unsigned char> copy;
      // Decryption is in place, so the ciphertext is kept for a second try.
      if (at_end) copy.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(stored));
      good = open_chunk(ctx.get(), params, index, at_end, data.data(), size, data.data() + size);
      if (good && at_end) summary->last_seen = true;
      // A full end chunk may come from a file cut at a chunk boundary: it is retried as not last,
      // last_seen then staying false.
      if (!good && at_end && size == kSealChunkSize) {
        std::memcpy(data.data(), copy.data(), stored);
        good = open_chunk(ctx.get(), params, index, false, data.data(), size, data.data() + size);
      }
      if (good) {
        // Points into the reused buffer, valid only during the callback.
        c.plain = data.data();
        c.size = size;
      }
    }
    if (!good) ++summary->damaged;
    // The furthest good end: chunks 0 and 2 good of three gives 2C plus chunk 2's size.
    if (good) summary->plain_length = std::max<std::uint64_t>(summary->plain_length, c.offset + c.size);
    chunk(c);
  }
  return 0;
}

// Needs no key: only the magic is checked, and the 16 save-id bytes come back as 32 lowercase hex
// digits, as seal_pieces takes them.
bool sealed_file_save_id(const char* path, std::string* save_id) {
  Fd in{path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1};
  if (in.fd < 0) return false;
  unsigned char header[kSealHeaderSize];
  if (::pread(in.fd, header, kSealHeaderSize, 0) != static_cast<ssize_t>(kSealHeaderSize) ||
      std::memcmp(header + kSealMagicOffset, kSealMagic.data(), kSealMagic.size()) != 0)
    return false;
  static const char kDigits[] = "0123456789abcdef";
  save_id->clear();
  for (std::size_t i = 0; i < 16; ++i) {
    save_id->push_back(kDigits[header[kSealSaveOffset + i] >> 4]);
    save_id->push_back(kDigits[header[kSealSaveOffset + i] & 15]);
  }
  return true;
}

}  // namespace zelse
