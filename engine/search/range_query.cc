// A range's compiler turns the bounds into a span of sort ordinals per
// segment; its matcher walks the documents whose ordinal lies in the span.
#include "engine/search/range_query.h"

#include "engine/search/match_all_query.h"
#include "engine/search/searcher.h"

namespace engine {
namespace {

class RangeMatcher final : public AllMatcher {
 public:
  RangeMatcher(const seg::SortColumnReader* col, std::uint32_t doc_count, std::uint32_t lo, std::uint32_t hi)
      : AllMatcher(doc_count), col_(col), lo_(lo), hi_(hi) {
    all_ = false;
  }
  std::uint32_t Next() override { return find(after(doc_)); }
  std::uint32_t Advance(std::uint32_t target) override {
    return find(std::max(target, after(doc_)));
  }

 private:
  std::uint32_t find(std::uint32_t target) {
    for (; target < count_; ++target) {
      const std::uint32_t ord = col_->Ord(target);
      if (ord != seg::kNoOrd && ord >= lo_ && ord < hi_) return doc_ = target;
    }
    return doc_ = kNoMoreDocs;
  }
  const seg::SortColumnReader* col_;
  std::uint32_t lo_, hi_;
};

class RangeCompiler final : public Compiler {
 public:
  RangeCompiler(std::string field, std::optional<std::string> lower, std::optional<std::string> upper,
                bool include_lower, bool include_upper)
      : field_(std::move(field)), lower_(std::move(lower)), upper_(std::move(upper)),
        include_lower_(include_lower), include_upper_(include_upper) {}
  // Weighs 1 in the query norm although it adds nothing to a score: every
  // search carries the date window, and the host's scores are those of an
  // engine that counts the window so.
  float Sum_Of_Squared_Weights() const override { return 1.0f; }
  std::unique_ptr<Matcher> Make_Matcher(const SegmentView& seg) const override {
    const seg::SortColumnReader* col = seg.reader->Sort(seg.reader->Field_Num(field_));
    if (!col) return nullptr;
    // Ordinals [lo, hi) of the values inside the bounds.
    std::uint32_t lo = 0, hi = col->Value_Count();
    if (lower_) {
      lo = col->Lower_Bound(*lower_);
      if (!include_lower_ && lo < hi && col->Value(lo) == *lower_) ++lo;
    }
    if (upper_) {
      hi = col->Lower_Bound(*upper_);
      if (include_upper_ && hi < col->Value_Count() && col->Value(hi) == *upper_) ++hi;
    }
    if (lo >= hi) return nullptr;
    // Every document has a value inside the bounds: a plain walk, which a
    // conjunction can drop.
    if (lo == 0 && hi == col->Value_Count() && !col->Has_Missing())
      return std::make_unique<AllMatcher>(seg.reader->Doc_Count());
    return std::make_unique<RangeMatcher>(col, seg.reader->Doc_Count(), lo, hi);
  }

 private:
  std::string field_;
  std::optional<std::string> lower_, upper_;
  bool include_lower_, include_upper_;
};

}  // namespace

std::unique_ptr<Compiler> RangeQuery::Make_Compiler(const Searcher&) const {
  return std::make_unique<RangeCompiler>(field_, lower_, upper_, include_lower_, include_upper_);
}

std::string RangeQuery::To_String() const {
  return field_ + ":" + (include_lower_ ? "[" : "{") + (lower_ ? *lower_ : "*") + " TO " +
         (upper_ ? *upper_ : "*") + (include_upper_ ? "]" : "}");
}

}  // namespace engine
