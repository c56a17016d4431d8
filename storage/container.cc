// Writing and reading encrypted containers (layout in container.h).
#include "storage/container.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/store/folder.h"
#include "engine/store/ram_folder.h"
#include "engine/util/large_buffer.h"
#include "storage/c_resources.h"
#include "storage/crypto.h"

namespace zelse {
namespace {

// Largest plaintext whose container size still fits a 32-bit signed result.
constexpr std::uint64_t kMaxPlaintext = static_cast<std::uint64_t>(INT32_MAX) - kHeaderSize;

// Header fields of a container being written: the digest of the key and a
// fresh IV. The tag slot holds the placeholder until the cipher is done.
struct Header {
  std::array<unsigned char, kDigestSize> digest{};
  std::array<unsigned char, kIvSize> iv{};
};

// Source of plaintext for the encrypting core: points `data` at the next
// bytes, at most kChunkSize of them, and returns how many (0 at the end), or
// -1 on a read error. A source that reads (a file) fills `scratch`, which
// has room for kChunkSize bytes; one that holds its bytes (memory) points
// into them and copies nothing.
using ChunkSource = std::function<long(const unsigned char** data, unsigned char* scratch)>;

// Ciphertext is gathered into batches of this size before it is handed to
// the sink: one write per batch rather than one per chunk.
constexpr std::size_t kWriteBatch = std::size_t{256} << 10;

// Streams `source` through the cipher into `sink`, header first, then has
// the sink put the tag over the placeholder. Returns the container size or a
// negative code; a write that falls short (a full disk, a size limit) is -5
// rather than a container reported whole.
int32_t encrypt_body(EVP_CIPHER_CTX* ctx, const Header& header, ContainerSink& sink,
                     const ChunkSource& source) {
  std::vector<unsigned char> scratch(kChunkSize);
  const std::size_t block = static_cast<std::size_t>(EVP_CIPHER_CTX_block_size(ctx));
  // Room for a batch plus what one more chunk (or the final step) may give.
  std::vector<unsigned char> output(kWriteBatch + block + kChunkSize);
  std::size_t filled = 0;
  bool written = true;
  auto flush = [&] {
    written = written && (filled == 0 || sink.write(output.data(), filled));
    filled = 0;
  };
  std::memcpy(output.data(), header.digest.data(), kDigestSize);
  std::memcpy(output.data() + kDigestSize, header.iv.data(), kIvSize);
  std::memset(output.data() + kDigestSize + kIvSize, kTagPlaceholder, kTagSize);
  filled = kHeaderSize;
  std::uint64_t count = kHeaderSize;
  for (;;) {
    const unsigned char* data = nullptr;
    const long n = source(&data, scratch.data());
    if (n < 0) return kInputUnreadable;
    if (n == 0) break;
    int produced = 0;
    if (EVP_CipherUpdate(ctx, output.data() + filled, &produced, data, static_cast<int>(n)) != 1)
      return kCipherUpdate;
    filled += static_cast<std::size_t>(produced);
    count += static_cast<std::uint64_t>(produced);
    if (count > static_cast<std::uint64_t>(INT32_MAX)) return kCipherUpdate;
    if (filled >= kWriteBatch) flush();
  }
  int produced = 0;
  if (EVP_CipherFinal_ex(ctx, output.data() + filled, &produced) != 1) return kCipherFinal;
  filled += static_cast<std::size_t>(produced);
  count += static_cast<std::uint64_t>(produced);
  flush();
  unsigned char tag[kTagSize];
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1)
    return kTagTransfer;
  written = sink.finish(written ? tag : nullptr) && written;
  return written ? static_cast<int32_t>(count) : kOutputUnwritable;
}

// A container written through stdio to `path`; `out` owns the file.
ContainerSink file_sink(const char* path, FilePtr& out) {
  return ContainerSink{
      [path, &out] {
        out.reset(path ? std::fopen(path, "wb") : nullptr);
        return out != nullptr;
      },
      [&out](const unsigned char* data, size_t n) { return std::fwrite(data, 1, n, out.get()) == n; },
      [&out](const unsigned char* tag) {
        bool ok = tag != nullptr && std::fflush(out.get()) == 0 &&
                  std::fseek(out.get(), static_cast<long>(kTagOffset), SEEK_SET) == 0 &&
                  std::fwrite(tag, 1, kTagSize, out.get()) == kTagSize;
        ok = std::fclose(out.release()) == 0 && ok;
        return ok;
      }};
}

// Makes the IV, takes the key digest and sets up the encrypting cipher.
// Returns 0 or -9 / -3.
int32_t prepare_encryption(const DecodedKey& key, Header& header, CipherCtx& ctx) {
  // A generator failure would repeat an IV under the same key, which breaks
  // GCM; refuse rather than write such a container.
  if (RAND_bytes(header.iv.data(), static_cast<int>(kIvSize)) != 1) return kCipherSetup;
  if (key.size() >= kKeySize) {
    if (key.digest() == nullptr) return kDigestFailed;
    std::memcpy(header.digest.data(), key.digest(), kDigestSize);
  }
  ctx.reset(create_evp_context(key.data(), key.size(), header.iv.data(), 1));
  return ctx ? 0 : kCipherSetup;
}

// The file that opening `path` with "wb" writes: symbolic links of the last
// component followed, relative ones against the link's own folder. A loop
// is left as it is (opening it fails, as "wb" would).
std::string link_target(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n <= 0) return path;
    link.resize(static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    path = link[0] == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
  }
  return path;
}

// A file beside the one `target` names that receives plaintext and is
// renamed over it only once the tag has checked out; removed otherwise. It
// stands in for opening `target` with "wb", so the host sees what that would
// give: a link keeps pointing at a file that now holds the plaintext, and an
// existing file keeps its permission bits. The staged name is short, so any
// name that fits the folder can be a target.
class StagedFile {
 public:
  explicit StagedFile(const std::string& target) : target_(link_target(target)) {}
  ~StagedFile() { discard(); }

  // False when the target is something other than a regular file or the
  // staged file cannot be made (as "wb" would fail to open it).
  bool open() {
    struct stat existing {};
    const bool exists = ::stat(target_.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) return false;
    const std::size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
      unsigned char noise[6];
      if (RAND_bytes(noise, sizeof noise) != 1) std::memset(noise, attempt, sizeof noise);
      char name[32];
      std::snprintf(name, sizeof name, ".zdec-%02x%02x%02x%02x%02x%02x", noise[0], noise[1], noise[2],
                    noise[3], noise[4], noise[5]);
      std::string staged = folder + name;
      const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return false;
      }
      if (exists && ::fchmod(fd, existing.st_mode & 0777) != 0) {
        ::close(fd);
        ::unlink(staged.c_str());
        return false;
      }
      file_.reset(fdopen(fd, "wb"));
      if (!file_) {
        ::close(fd);
        ::unlink(staged.c_str());
        return false;
      }
      staged_ = std::move(staged);
    }
    return static_cast<bool>(file_);
  }

  bool write(const unsigned char* data, std::size_t n) {
    return n == 0 || std::fwrite(data, 1, n, file_.get()) == n;
  }

  // Closes the staged file and moves it into place; false when either fails.
  bool commit() {
    std::FILE* f = file_.release();
    const bool flushed = std::fflush(f) == 0;
    const bool closed = std::fclose(f) == 0;
    if (!flushed || !closed || std::rename(staged_.c_str(), target_.c_str()) != 0) return false;
    staged_.clear();
    return true;
  }

  void discard() {
    file_.reset();
    if (!staged_.empty()) {
      ::unlink(staged_.c_str());
      staged_.clear();
    }
  }

 private:
  std::string target_;
  std::string staged_;
  FilePtr file_;
};

// Gives the cipher the associated data a container is bound to.
bool bind(EVP_CIPHER_CTX* ctx, std::string_view aad) {
  int ignored = 0;
  return aad.empty() || EVP_CipherUpdate(ctx, nullptr, &ignored, reinterpret_cast<const unsigned char*>(aad.data()),
                                         static_cast<int>(aad.size())) == 1;
}

}  // namespace

const char* container_code_text(int32_t code) {
  switch (code) {
    case kShortHeader: return "container header too short";
    case kKeyMismatch: return "the key does not match the container's key digest";
    case kCipherSetup: return "cipher set-up failed";
    case kInputUnreadable: return "input not readable";
    case kOutputUnwritable: return "output not writable";
    case kCipherUpdate: return "cipher update failed, or a size of 2 GiB or more";
    case kTagTransfer: return "authentication tag not transferred";
    case kAuthFailed: return "authentication failed: the container is damaged";
    case kDigestFailed: return "key digest failed";
    case kCipherFinal: return "cipher final step failed";
    case kNullBytes: return "no bytes given";
    case kKeyLength: return "the key is not 32 bytes of Base64";
    default: return "container operation failed";
  }
}

int32_t decrypt_container(const char* container_path, const DecodedKey& key, PlainSink& sink, std::string_view aad) {
  if (container_path == nullptr) return kInputUnreadable;
  FilePtr in(std::fopen(container_path, "rb"));
  if (!in) return kInputUnreadable;
  return decrypt_stream(in.get(), key, sink, aad);
}

int32_t decrypt_bytes(std::string_view container, const DecodedKey& key, PlainSink& sink, std::string_view aad) {
  // A stream over the bytes, so that they take the same checks as a file.
  FilePtr in(container.empty() ? nullptr : fmemopen(const_cast<char*>(container.data()), container.size(), "rb"));
  if (!in) return container.empty() ? kShortHeader : kInputUnreadable;
  return decrypt_stream(in.get(), key, sink, aad);
}

int32_t decrypt_stream(std::FILE* file, const DecodedKey& key, PlainSink& sink, std::string_view aad) {
  struct Borrowed {
    std::FILE* f;
    std::FILE* get() const { return f; }
  } in{file};

  unsigned char digest[kDigestSize];
  unsigned char iv[kIvSize];
  unsigned char tag[kTagSize];
  if (std::fread(digest, 1, kDigestSize, in.get()) != kDigestSize ||
      std::fread(iv, 1, kIvSize, in.get()) != kIvSize ||
      std::fread(tag, 1, kTagSize, in.get()) != kTagSize)
    return kShortHeader;

  if (key.digest() == nullptr || CRYPTO_memcmp(key.digest(), digest, kDigestSize) != 0) return kKeyMismatch;

  CipherCtx ctx(create_evp_context(key.data(), key.size(), iv, 0));
  if (!ctx || !bind(ctx.get(), aad)) return kCipherSetup;

  struct stat st {};
  std::uint64_t announced = 0;
  if (fstat(fileno(in.get()), &st) == 0) {
    if (static_cast<std::uint64_t>(st.st_size) > kMaxPlaintext + kHeaderSize) return kCipherUpdate;
    announced = static_cast<std::uint64_t>(st.st_size) - kHeaderSize;
  }

  if (const int32_t opened = sink.open(announced); opened < 0) return opened;

  std::uint64_t count = 0;
  if (unsigned char* room = sink.place && announced > 0 ? sink.place(announced) : nullptr) {
    // Read into the sink's memory and decrypt in place (GCM is a stream
    // mode: what comes out is as long as what goes in), a step at a time
    // so that the bytes are still in cache when the cipher passes.
    constexpr std::size_t kInPlaceStep = std::size_t{256} << 10;
    while (count < announced) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kInPlaceStep, announced - count));
      const std::size_t n = std::fread(room + count, 1, want, in.get());
      if (n == 0) break;
      int produced = 0;
      if (EVP_CipherUpdate(ctx.get(), room + count, &produced, room + count, static_cast<int>(n)) != 1 ||
          static_cast<std::size_t>(produced) != n) {
        sink.finish(false);
        return kCipherUpdate;
      }
      count += n;
    }
    // The file shrank while it was read: the room is not all plaintext.
    if (count < announced) {
      sink.finish(false);
      return kInputUnreadable;
    }
  }

  std::vector<unsigned char> input(kChunkSize);
  std::vector<unsigned char> output(static_cast<size_t>(EVP_CIPHER_CTX_block_size(ctx.get())) +
                                    kChunkSize - 1);
  bool wrote_all = true;
  for (;;) {
    const size_t n = std::fread(input.data(), 1, kChunkSize, in.get());
    if (n == 0) break;
    int produced = 0;
    if (EVP_CipherUpdate(ctx.get(), output.data(), &produced, input.data(),
                         static_cast<int>(n)) != 1) {
      sink.finish(false);
      return kCipherUpdate;
    }
    wrote_all = sink.write(output.data(), static_cast<size_t>(produced)) && wrote_all;
    count += static_cast<std::uint64_t>(produced);
    if (count > kMaxPlaintext) {
      sink.finish(false);
      return kCipherUpdate;
    }
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 0) {
    sink.finish(false);
    return kTagTransfer;
  }
  int produced = 0;
  const int final_ok = EVP_CipherFinal_ex(ctx.get(), output.data(), &produced);
  if (final_ok > 0 && produced > 0) {
    wrote_all = sink.write(output.data(), static_cast<size_t>(produced)) && wrote_all;
    count += static_cast<std::uint64_t>(produced);
  }
  if (final_ok <= 0) {
    sink.finish(false);
    return kAuthFailed;
  }
  if (!wrote_all) {
    sink.finish(false);
    return kOutputUnwritable;
  }
  if (const int32_t finished = sink.finish(true); finished < 0) return finished;
  return static_cast<int32_t>(count);
}

int32_t file_encrypt(const char* plain_path, const char* container_path, const DecodedKey& key) {
  Header header;
  CipherCtx ctx;
  if (const int32_t prepared = prepare_encryption(key, header, ctx); prepared < 0) return prepared;
  FilePtr in(plain_path ? std::fopen(plain_path, "rb") : nullptr);
  if (!in) return kInputUnreadable;
  struct stat st {};
  if (fstat(fileno(in.get()), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kMaxPlaintext)
    return kCipherUpdate;
  FilePtr out;
  ContainerSink sink = file_sink(container_path, out);
  if (!sink.open()) return kOutputUnwritable;
  return encrypt_body(ctx.get(), header, sink, [&](const unsigned char** data, unsigned char* scratch) -> long {
    const size_t n = std::fread(scratch, 1, kChunkSize, in.get());
    if (n == 0 && std::ferror(in.get())) return -1;
    *data = scratch;
    return static_cast<long>(n);
  });
}

int32_t encrypt_bytes(const void* bytes, std::uint64_t count, const DecodedKey& key,
                      ContainerSink& sink) {
  if (bytes == nullptr) return kNullBytes;
  return encrypt_pieces({std::string_view(static_cast<const char*>(bytes), static_cast<std::size_t>(count))}, key,
                        sink);
}

int32_t encrypt_pieces(const std::vector<std::string_view>& pieces, const DecodedKey& key,
                       ContainerSink& sink, std::string_view aad) {
  if (key.size() != kKeySize) return kKeyLength;
  std::uint64_t count = 0;
  for (std::string_view piece : pieces) count += piece.size();
  Header header;
  CipherCtx ctx;
  if (const int32_t prepared = prepare_encryption(key, header, ctx); prepared < 0) return prepared;
  if (!bind(ctx.get(), aad)) return kCipherSetup;
  if (count > kMaxPlaintext) return kCipherUpdate;
  if (!sink.open()) return kOutputUnwritable;
  std::size_t piece = 0, within = 0;
  return encrypt_body(ctx.get(), header, sink, [&](const unsigned char** data, unsigned char*) -> long {
    // Straight from the pieces, a chunk never spanning two: GCM is a stream
    // mode, so where the chunks end does not change the container.
    while (piece < pieces.size() && within == pieces[piece].size()) {
      ++piece;
      within = 0;
    }
    if (piece == pieces.size()) return 0;
    const std::size_t take = std::min<std::size_t>(kChunkSize, pieces[piece].size() - within);
    *data = reinterpret_cast<const unsigned char*>(pieces[piece].data() + within);
    within += take;
    return static_cast<long>(take);
  });
}

int32_t encrypt_bytes_to_file(const void* bytes, std::uint64_t count, const char* container_path,
                              const DecodedKey& key) {
  FilePtr out;
  ContainerSink sink = file_sink(container_path, out);
  return encrypt_bytes(bytes, count, key, sink);
}

int32_t file_decrypt(const char* container_path, const char* plain_path, const DecodedKey& key,
                     std::string_view aad) {
  return file_decrypt_with(
      [&](PlainSink& sink) { return decrypt_container(container_path, key, sink, aad); }, plain_path);
}

int32_t file_decrypt_with(const std::function<int32_t(PlainSink&)>& decrypt, const char* plain_path) {
  StagedFile staged(plain_path ? plain_path : "");
  PlainSink sink{
      [&](std::uint64_t) -> int32_t { return plain_path && staged.open() ? 0 : kOutputUnwritable; },
      [&](const unsigned char* p, size_t n) { return staged.write(p, n); },
      [&](bool authenticated) -> int32_t {
        if (!authenticated) {
          staged.discard();
          return 0;
        }
        return staged.commit() ? 0 : kOutputUnwritable;
      },
      nullptr};
  return decrypt(sink);
}

int32_t decrypt_to_ram_file(engine::RAMFileHandle& handle, const char* container_path, const DecodedKey& key,
                            std::string_view aad) {
  return decrypt_to_ram_file_with(
      handle, [&](PlainSink& sink) { return decrypt_container(container_path, key, sink, aad); });
}

int32_t decrypt_to_ram_file_with(engine::RAMFileHandle& handle,
                                 const std::function<int32_t(PlainSink&)>& decrypt) {
  // Plaintext goes straight into the in-memory file; on a failure the
  // caller discards the folder it belongs to.
  bool was_empty = false;
  // A large file filled from empty is decrypted into pages of its own that
  // become the file's bytes at the end: nothing is written to them before
  // the plaintext (a string would be zero-filled first), and they are zero
  // wherever a failed read left them unwritten, as a string's room is.
  engine::FreshPages fresh;
  std::uint64_t fresh_size = 0;
  std::string beyond;  // plaintext past the announced size (a file that grew)
  PlainSink sink{[&](std::uint64_t expected) {
                   std::string& contents = handle.Get_File()->Get_Contents();
                   was_empty = contents.empty();
                   if (was_empty && expected >= engine::kLargeBufferBytes) {
                     fresh = engine::fresh_pages(static_cast<std::size_t>(expected));
                     fresh_size = expected;
                     return int32_t{0};
                   }
                   // One allocation for the whole file.
                   engine::reserve_large(contents, contents.size() + static_cast<std::size_t>(expected));
                   return int32_t{0};
                 },
                 [&](const unsigned char* p, size_t n) {
                   if (!fresh.owner) return handle.Write(p, n);
                   beyond.append(reinterpret_cast<const char*>(p), n);
                   return true;
                 },
                 [&](bool authenticated) {
                   if (fresh.owner) {
                     engine::FilePieces pieces;
                     pieces.bytes.Append(engine::Piece{fresh.owner, std::string_view(fresh.data, fresh_size),
                                                       static_cast<std::size_t>(fresh_size)});
                     pieces.bytes.Append(engine::own_piece(std::move(beyond)));
                     pieces.identity.authenticated = authenticated;
                     handle.Get_File()->Set_Pieces(std::move(pieces));
                     return int32_t{0};
                   }
                   // The tag covers every byte of a file filled from empty:
                   // its readers need not checksum it again.
                   if (authenticated && was_empty) handle.Get_File()->Mark_Authenticated();
                   return int32_t{0};
                 },
                 [&](std::uint64_t expected) {
                   if (fresh.owner) return reinterpret_cast<unsigned char*>(fresh.data);
                   // Plaintext is decrypted straight into the file's buffer.
                   std::string& contents = handle.Get_File()->Get_Contents();
                   const std::size_t at = contents.size();
                   contents.resize(at + static_cast<std::size_t>(expected));
                   return reinterpret_cast<unsigned char*>(contents.data() + at);
                 }};
  return decrypt(sink);
}

}  // namespace zelse
