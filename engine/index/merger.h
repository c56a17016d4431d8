// Merging segments into one without analysing anything again. The merger
// only orchestrates: each component's writer (index/codec/) adds every input
// as a whole through the input's reader and its DocMap, and the term merge
// (codec/term_merge.h) merges each field's terms in order; a large first input without deletions keeps its postings and
// positions and the others' documents are appended as runs (codec/postings.h),
// and its lexicon blocks that no other input's term falls into are copied as
// bytes (codec/lexicon.h); else postings of undeleted segments are copied
// with only their first document number rewritten; stored-document blocks
// are copied whole where nothing was deleted, and deleted documents are
// dropped.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/index/seg_reader.h"
#include "engine/index/segment_assembler.h"
#include "engine/plan/schema.h"

namespace engine {

struct MergeInput {
  std::shared_ptr<const SegReader> reader;
  std::shared_ptr<const Deletions> deletions;  // may be null
};

// The live documents of `inputs`, in input order, as one new segment named
// `name` laid out for `schema`.
SegmentFiles merge_segments(const Schema& schema, const std::vector<MergeInput>& inputs,
                            const std::string& name);

}  // namespace engine
