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
    const seg::SortColumnReader* col = nullptr;
    std::uint32_t lo = 0, hi = 0;
    if (!span(seg, &col, &lo, &hi)) return nullptr;
    // Every document has a value inside the bounds: a plain walk, which a
    // conjunction can drop.
    if (lo == 0 && hi == col->Value_Count() && !col->Has_Missing())
      return std::make_unique<AllMatcher>(seg.reader->Doc_Count());
    return std::make_unique<RangeMatcher>(col, seg.reader->Doc_Count(), lo, hi);
  }
  // Where the column rises with the document number (messages by date) the
  // documents inside the bounds are one stretch, found by halving; else each
  // document's ordinal is read.
  MatchSet Make_Match_Set(const SegmentView& seg, const MatchSetNeeds& needs) const override {
    const std::uint32_t count = seg.reader->Doc_Count();
    MatchSet out(count);
    const seg::SortColumnReader* col = nullptr;
    std::uint32_t lo = 0, hi = 0;
    if (span(seg, &col, &lo, &hi)) {
      out.has_matcher = true;
      if (lo == 0 && hi == col->Value_Count() && !col->Has_Missing()) {
        out.all = out.matcher_all = true;
      } else if (col->Ascending()) {
        // Documents without a value count as lowest, before every ordinal.
        auto first_at_least = [&](std::uint32_t ord) {
          std::uint32_t a = 0, b = count;
          while (a < b) {
            const std::uint32_t mid = a + (b - a) / 2;
            const std::uint32_t o = col->Ord(mid);
            if (o != seg::kNoOrd && o >= ord) b = mid;
            else a = mid + 1;
          }
          return a;
        };
        out.docs.Set_Range(first_at_least(lo), first_at_least(hi));
      } else {
        for (std::uint32_t d = 0; d < count; ++d) {
          const std::uint32_t o = col->Ord(d);
          if (o != seg::kNoOrd && o >= lo && o < hi) out.docs.Set(d);
        }
      }
    }
    if (needs.bounds) out.Constant_Bounds(0.0f);
    if (needs.scorer) out.scorer = std::make_unique<ConstantScorer>(0.0f);
    return out;
  }

 private:
  // The column and the ordinals [lo, hi) of the values inside the bounds;
  // false when no document can be inside.
  bool span(const SegmentView& seg, const seg::SortColumnReader** col, std::uint32_t* lo_out,
            std::uint32_t* hi_out) const {
    *col = seg.reader->Sort(seg.reader->Field_Num(field_));
    if (!*col) return false;
    std::uint32_t lo = 0, hi = (*col)->Value_Count();
    if (lower_) {
      lo = (*col)->Lower_Bound(*lower_);
      if (!include_lower_ && lo < hi && (*col)->Value(lo) == *lower_) ++lo;
    }
    if (upper_) {
      hi = (*col)->Lower_Bound(*upper_);
      if (include_upper_ && hi < (*col)->Value_Count() && (*col)->Value(hi) == *upper_) ++hi;
    }
    *lo_out = lo;
    *hi_out = hi;
    return lo < hi;
  }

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
