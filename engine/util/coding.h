// Integer encodings of the engine's binary files and the two stream types
// over them. All multi-byte integers are little-endian.
//   varint:  7 bits per byte, low group first, high bit set on all but the last
//   fixed32 / fixed64: 4 / 8 bytes
// ByteReader checks every read against its span and throws CorruptionError,
// so a truncated or damaged file can never be read past its end.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/util/error.h"

namespace engine {

// Appends a varint to a plain string buffer (the hot loops of inversion and
// merging write straight into their output strings). Encoded into a local
// buffer and appended once: a push_back per byte costs a capacity check and
// a terminator write each.
inline void append_varint(std::string& out, std::uint64_t v) {
  if (v < 0x80) {
    out.push_back(static_cast<char>(v));
    return;
  }
  char b[10];
  std::size_t n = 0;
  while (v >= 0x80) {
    b[n++] = static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  b[n++] = static_cast<char>(v);
  out.append(b, n);
}

class ByteWriter {
 public:
  void put_u8(std::uint8_t v) { buf_.push_back(static_cast<char>(v)); }
  void put_fixed32(std::uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    buf_.append(b, 4);
  }
  void put_fixed64(std::uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
    buf_.append(b, 8);
  }
  void put_varint(std::uint64_t v) { append_varint(buf_, v); }
  // Length-prefixed bytes.
  void put_bytes(std::string_view s) {
    put_varint(s.size());
    buf_.append(s.data(), s.size());
  }
  void put_raw(std::string_view s) { buf_.append(s.data(), s.size()); }

  std::size_t size() const { return buf_.size(); }
  std::string& buffer() { return buf_; }
  std::string take() { return std::move(buf_); }

 private:
  std::string buf_;
};

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(std::string_view data, const std::string* what = nullptr)
      : p_(reinterpret_cast<const std::uint8_t*>(data.data())),
        end_(p_ + data.size()),
        begin_(p_),
        what_(what) {}

  bool done() const { return p_ >= end_; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  std::size_t position() const { return static_cast<std::size_t>(p_ - begin_); }
  void seek(std::size_t pos) {
    if (pos > static_cast<std::size_t>(end_ - begin_)) fail();
    p_ = begin_ + pos;
  }

  std::uint8_t u8() {
    if (p_ >= end_) fail();
    return *p_++;
  }
  std::uint32_t fixed32() {
    if (remaining() < 4) fail();
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p_[i]) << (8 * i);
    p_ += 4;
    return v;
  }
  std::uint64_t fixed64() {
    if (remaining() < 8) fail();
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p_[i]) << (8 * i);
    p_ += 8;
    return v;
  }
  std::uint64_t varint() {
    if (p_ < end_ && *p_ < 0x80) return *p_++;  // the common one-byte case
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ >= end_) fail();
      const std::uint8_t b = *p_++;
      v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (b < 0x80) return v;
    }
    fail();
  }
  std::uint32_t varint32() {
    const std::uint64_t v = varint();
    if (v > 0xffffffffull) fail();
    return static_cast<std::uint32_t>(v);
  }
  std::string_view bytes() {
    const std::uint64_t n = varint();
    return raw(n);
  }
  std::string_view raw(std::uint64_t n) {
    if (n > remaining()) fail();
    std::string_view s(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(n));
    p_ += n;
    return s;
  }

  [[noreturn]] void fail() const {
    throw CorruptionError("truncated or damaged data" + (what_ ? " in " + *what_ : std::string()));
  }

 private:
  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  const std::uint8_t* begin_ = nullptr;
  const std::string* what_ = nullptr;
};

}  // namespace engine
