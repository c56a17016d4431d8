// Walking several ascending document streams together: the cursors composite
// and phrase matchers keep over their parts, and the one intersection (a
// leapfrog over the cursors) that both conjunctions and phrases run.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/index/seg_reader.h"
#include "engine/search/matcher.h"

namespace engine {

// Where a cursor or matcher stands before its first move.
inline constexpr std::uint32_t kUnstarted = kNoMoreDocs - 1;

// The first candidate after `doc` (0 before the first; the end stays the end).
inline std::uint32_t after(std::uint32_t doc) {
  return doc == kUnstarted ? 0 : doc == kNoMoreDocs ? kNoMoreDocs : doc + 1;
}

// A postings cursor with its current document (kUnstarted before the first).
struct DocCursor {
  seg::PostingsReader postings;
  std::uint32_t doc = kUnstarted;
  // The first document at or above `target`, staying put when already there.
  std::uint32_t advance(std::uint32_t target) {
    while (doc == kUnstarted || doc < target) {
      if (!postings.Next()) return doc = kNoMoreDocs;
      doc = postings.Doc();
    }
    return doc;
  }
};

// A child matcher of a composite with its current document, driven by single
// steps.
struct MatcherCursor {
  std::unique_ptr<Matcher> matcher;
  std::uint32_t doc = kUnstarted;
  // The first match at or above `target`, staying put when already there.
  std::uint32_t advance(std::uint32_t target) {
    if (doc != kUnstarted && doc >= target) return doc;
    return doc = (doc == kUnstarted && target == 0) ? matcher->Next() : matcher->Advance(target);
  }
};

// The first document at or above `target` on which every cursor stands, or
// kNoMoreDocs; the cursors are left there. Each cursor moves up to the
// highest document seen so far until all agree, so no cursor walks a
// document another one has already passed. `cursors` is a non-empty range of
// DocCursor or MatcherCursor; a template, so that the loop compiles to
// direct calls for either.
template <typename Cursors>
std::uint32_t intersect(Cursors& cursors, std::uint32_t target) {
  for (;;) {
    bool aligned = true;
    for (auto& c : cursors) {
      const std::uint32_t d = c.advance(target);
      if (d == kNoMoreDocs) return kNoMoreDocs;
      if (d > target) {
        target = d;
        aligned = false;
        break;
      }
    }
    if (aligned) return target;
  }
}

}  // namespace engine
