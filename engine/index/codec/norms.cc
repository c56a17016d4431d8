/*
 * Encodes length norms as one byte each and builds a field's column of them, one byte per document
 * in order. A reader accepts the column only when its length equals the document count.
 */
#include "engine/index/codec/norms.h"

#include <array>
#include <bit>
#include <cmath>

#include "engine/util/error.h"

namespace engine::seg {

// Float bytes with a 3-bit mantissa and a 5-bit exponent (zero point 15):
// coarse but monotonic, enough for length norms.
std::uint8_t encode_norm(float value) {
  const std::int32_t bits = std::bit_cast<std::int32_t>(value);
  // Keeps the sign, the exponent and the top 3 mantissa bits; kLow is 15 exponents below 1.0's, so
  // 1.0f (bits >> 21 = 508) encodes as 508 - 384 = 124, and 0.5f as 120.
  const std::int32_t small = bits >> (24 - 3);
  constexpr std::int32_t kLow = (63 - 15) << 3;
  // Zero and negative inputs give 0, and positive values too small give 1, so a document with
  // tokens never encodes as 0.
  if (small <= kLow) return bits <= 0 ? 0 : 1;
  if (small >= kLow + 0x100) return 255;
  return static_cast<std::uint8_t>(small - kLow);
}

float decode_norm(std::uint8_t byte) {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int b = 1; b < 256; ++b) {
      // Reverses encode_norm, so byte 124 rebuilds 1.0f; byte 0 stays 0.0f.
      std::int32_t bits = b << (24 - 3);
      bits += (63 - 15) << 24;
      t[static_cast<std::size_t>(b)] = std::bit_cast<float>(bits);
    }
    return t;
  }();
  return table[byte];
}

void NormsWriter::Set_Doc(std::uint32_t doc, std::size_t tokens) {
  Pad_To(doc + 1);
  bytes_[doc] = static_cast<char>(tokens == 0 ? 0 : encode_norm(1.0f / std::sqrt(static_cast<float>(tokens))));
}

void NormsWriter::Pad_To(std::uint32_t docs) {
  if (bytes_.size() < docs) bytes_.resize(docs, '\0');
}

void NormsWriter::Add_Segment(const std::uint8_t* norms, const DocMap& map) {
  if (!norms) {
    bytes_.append(map.live, '\0');
  } else if (!map.has_deletions) {
    bytes_.append(reinterpret_cast<const char*>(norms), map.count);
  } else {
    for (std::uint32_t d = 0; d < map.count; ++d)
      if (map.kept(d)) bytes_.push_back(static_cast<char>(norms[d]));
  }
}

const std::uint8_t* NormsReader::Open(std::string_view span, std::uint32_t doc_count, const std::string& what) {
  if (span.size() != doc_count) throw CorruptionError("bad norms in " + what);
  return reinterpret_cast<const std::uint8_t*>(span.data());
}

}  // namespace engine::seg
