#include "engine/analysis/snowball_stemmer.h"

#include <libstemmer.h>
#include <xxhash.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/analysis/analyzer_support.h"
#include "engine/util/error.h"

namespace engine {

using analysis_support::typed;

namespace {

// Stems already made, for words of up to kMaxWord bytes, in one flat table
// probed linearly: a lookup reads one 64-byte slot, where a node-based map
// reads a bucket, a node and often the key's own buffer, each a cache miss
// once the vocabulary outgrows the caches. The table is made at the first
// stem and starts small (an analyser read with an index for one query stems
// a few words), doubles as it fills, and is emptied when it reaches its
// limit. It changes no result.
class StemCache {
 public:
  static constexpr std::size_t kMaxWord = 30;
  // The cached stem of `word`, or false.
  bool Find(std::string_view word, std::string& stem) const {
    if (!slots_ || word.size() > kMaxWord || word.empty()) return false;
    for (std::size_t i = XXH3_64bits(word.data(), word.size()) & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.word_len == 0) return false;
      if (slot.word_len == word.size() && std::memcmp(slot.word, word.data(), word.size()) == 0) {
        stem.assign(slot.stem, slot.stem_len);
        return true;
      }
    }
  }
  void Prefetch(std::string_view word) const {
    if (!slots_ || word.size() > kMaxWord || word.empty()) return;
    __builtin_prefetch(&slots_[XXH3_64bits(word.data(), word.size()) & mask_]);
  }
  void Put(std::string_view word, std::string_view stem) {
    if (word.size() > kMaxWord || word.empty() || stem.size() > kMaxWord) return;
    if (!slots_) reset(kFirstSlots);
    if (used_ + 1 > (mask_ + 1) / 4 * 3) {
      if (mask_ + 1 >= kMaxSlots) reset(kFirstSlots);
      else grow();
    }
    place(word, stem);
  }

 private:
  struct Slot {
    std::uint8_t word_len, stem_len;
    char word[kMaxWord + 1], stem[kMaxWord + 1];
  };
  static_assert(sizeof(Slot) == 64);
  static constexpr std::size_t kFirstSlots = 1 << 10, kMaxSlots = 1 << 17;
  struct FreeSlots {
    void operator()(Slot* p) const { std::free(p); }
  };
  void reset(std::size_t slots) {
    // calloc: a large table's pages stay untouched until slots are used.
    slots_.reset(static_cast<Slot*>(std::calloc(slots, sizeof(Slot))));
    if (!slots_) throw std::bad_alloc();
    mask_ = slots - 1;
    used_ = 0;
  }
  void grow() {
    std::unique_ptr<Slot[], FreeSlots> old = std::move(slots_);
    const std::size_t old_slots = mask_ + 1;
    reset(old_slots * 2);
    for (std::size_t i = 0; i < old_slots; ++i)
      if (old[i].word_len != 0)
        place(std::string_view(old[i].word, old[i].word_len), std::string_view(old[i].stem, old[i].stem_len));
  }
  void place(std::string_view word, std::string_view stem) {
    std::size_t i = XXH3_64bits(word.data(), word.size()) & mask_;
    while (slots_[i].word_len != 0) {
      if (slots_[i].word_len == word.size() && std::memcmp(slots_[i].word, word.data(), word.size()) == 0) return;
      i = (i + 1) & mask_;
    }
    Slot& slot = slots_[i];
    slot.word_len = static_cast<std::uint8_t>(word.size());
    std::memcpy(slot.word, word.data(), word.size());
    slot.stem_len = static_cast<std::uint8_t>(stem.size());
    std::memcpy(slot.stem, stem.data(), stem.size());
    ++used_;
  }
  std::unique_ptr<Slot[], FreeSlots> slots_;
  std::size_t mask_ = 0, used_ = 0;
};

}  // namespace

struct SnowballStemmer::Impl {
  sb_stemmer* stemmer = nullptr;
  StemCache cache;
  ~Impl() {
    if (stemmer) sb_stemmer_delete(stemmer);
  }
};

SnowballStemmer::SnowballStemmer(std::string language)
    : language_(std::move(language)), impl_(std::make_unique<Impl>()) {
  static const struct {
    const char* iso;
    const char* name;
  } kNames[] = {{"da", "danish"},  {"de", "german"},   {"en", "english"},   {"es", "spanish"},
                {"fi", "finnish"}, {"fr", "french"},   {"hu", "hungarian"}, {"it", "italian"},
                {"nl", "dutch"},   {"no", "norwegian"}, {"pt", "portuguese"}, {"ro", "romanian"},
                {"ru", "russian"}, {"sv", "swedish"},  {"tr", "turkish"}};
  impl_->stemmer = sb_stemmer_new(language_.c_str(), "UTF_8");
  for (const auto& n : kNames)
    if (!impl_->stemmer && language_ == n.iso) impl_->stemmer = sb_stemmer_new(n.name, "UTF_8");
  if (!impl_->stemmer) throw InvalidArgument("no Snowball stemmer for language " + language_);
}

SnowballStemmer::~SnowballStemmer() = default;

void SnowballStemmer::Transform(std::vector<Token>& tokens) const {
  for (Token& token : tokens) Stem(token.text);
}

void SnowballStemmer::Prefetch(std::string_view word) const { impl_->cache.Prefetch(word); }

void SnowballStemmer::Stem(std::string& word) const {
  if (impl_->cache.Find(word, word)) return;
  const sb_symbol* stem = sb_stemmer_stem(impl_->stemmer, reinterpret_cast<const sb_symbol*>(word.data()),
                                          static_cast<int>(word.size()));
  if (stem == nullptr) throw std::bad_alloc();
  const std::string_view stemmed(reinterpret_cast<const char*>(stem),
                                 static_cast<size_t>(sb_stemmer_length(impl_->stemmer)));
  impl_->cache.Put(word, stemmed);
  word.assign(stemmed);
}

cJSON* SnowballStemmer::Dump() const {
  cJSON* j = typed("snowball_stemmer");
  cJSON_AddStringToObject(j, "language", language_.c_str());
  return j;
}

}  // namespace engine
