// Rows are un-inverted from the fields' lexicons and postings: each term's
// documents get its ordinal in the term's field.
#include "engine/search/value_rows.h"

#include "engine/index/segment_format.h"
#include "engine/search/segment_cache.h"
#include "engine/util/process_caches.h"

namespace engine {

ValueRows::ValueRows(const SegReader& reader, const std::vector<std::string>& fields)
    : width_(fields.size()), values_(fields.size()) {
  // The widest field's term count decides the width of the rows.
  bool narrow = true;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    const seg::LexiconReader* lexicon = reader.Lexicon(reader.Field_Num(fields[f]));
    if (lexicon != nullptr && lexicon->Size() >= 0xffffu) narrow = false;
  }
  const std::size_t cells = std::size_t{reader.Doc_Count()} * width_;
  if (narrow) narrow_.resize(cells);
  else wide_.resize(cells);
  constexpr std::uint32_t kBatch = 256;
  std::uint32_t docs[kBatch], freqs[kBatch];
  for (std::size_t f = 0; f < fields.size(); ++f) {
    std::vector<std::string>& values = values_[f];
    const seg::LexiconReader* lexicon = reader.Lexicon(reader.Field_Num(fields[f]));
    if (lexicon != nullptr) {
      values.reserve(lexicon->Size());
      for (seg::LexiconReader::Iterator it = lexicon->Begin(); it.Valid(); it.Next()) {
        // Ordinals from 1 while reading, 0 meaning none, so that the rows
        // need no filling first; shifted below.
        const auto ord = static_cast<std::uint32_t>(values.size()) + 1;
        values.push_back(it.Term());
        seg::PostingsReader postings = reader.Postings(it.Info(), false);
        for (std::uint32_t n; (n = postings.Next_Docs(docs, freqs, kBatch)) > 0;)
          for (std::uint32_t i = 0; i < n; ++i) {
            const std::size_t at = std::size_t{docs[i]} * width_ + f;
            if (narrow) narrow_[at] = static_cast<std::uint16_t>(ord);
            else wide_[at] = ord;
          }
      }
    }
    // 0 (none) becomes the value count, the others their ordinal.
    const auto none = static_cast<std::uint32_t>(values.size());
    std::vector<std::uint32_t>& totals = totals_.emplace_back(std::size_t{none} + 1, 0);
    for (std::size_t at = f; at < cells; at += width_) {
      if (narrow) narrow_[at] = static_cast<std::uint16_t>(narrow_[at] == 0 ? none : narrow_[at] - 1u);
      else wide_[at] = wide_[at] == 0 ? none : wide_[at] - 1;
      ++totals[narrow ? narrow_[at] : wide_[at]];
    }
  }
}

std::size_t ValueRows::Bytes() const {
  std::size_t bytes = narrow_.size() * sizeof(std::uint16_t) + wide_.size() * sizeof(std::uint32_t);
  for (const auto& totals : totals_) bytes += totals.size() * sizeof(std::uint32_t);
  for (const auto& values : values_) {
    bytes += values.size() * sizeof(std::string);
    for (const std::string& v : values) bytes += v.capacity();
  }
  return bytes;
}

namespace {

// Rows by segment reader and list of fields, while the reader lives.
// Bounded in entries and bytes (rows of the four fields of a chat's
// messages take 8 bytes a message, about 2% of the index: the bound leaves
// room for 30 million).
SegmentCache<ValueRows>& rows_cache() {
  static auto& cache =
      ProcessCaches::Get().Own(std::make_unique<SegmentCache<ValueRows>>(64, std::size_t{256} << 20));
  return cache;
}

}  // namespace

std::shared_ptr<const ValueRows> value_rows(const std::shared_ptr<const SegReader>& reader,
                                            const std::vector<std::string>& fields) {
  std::string key;
  for (const std::string& f : fields) key += f + '\n';
  SegmentCache<ValueRows>& cache = rows_cache();
  if (std::shared_ptr<const ValueRows> kept = cache.Find(reader, -1, key)) return kept;
  auto rows = std::make_shared<const ValueRows>(*reader, fields);
  cache.Add(reader, -1, key, rows, rows->Bytes());
  return rows;
}

}  // namespace engine
