/*
 * Holds the out-of-line parts of the postings cursor and the postings writer. The cursor moves on
 * to a term's further runs. After Start_Term, the writer takes new documents, whole merge inputs
 * or a cursor's documents, each written as a delta from the last document written. Finish_Term
 * then either records the term's spans or takes its bytes back.
 */
#include "engine/index/codec/postings.h"

#include "engine/index/codec/lexicon.h"
#include "engine/util/error.h"
#include "engine/util/large_buffer.h"

namespace engine::seg {

void PostingsReader::damaged() const { post_.fail(); }

bool PostingsReader::next_run() {
  if (runs_left_ == 0) return false;
  skip_positions();  // the last document's, in the run being left
  --runs_left_;
  const seg::Run run = seg::next_run(runs_);
  std::string_view postings, positions;
  // A run that claims more documents than the segment holds, or whose spans lie outside the
  // component, is damage. Positions of later runs are viewed only when asked for; otherwise
  // has_positions_ turns false.
  if (run.doc_freq > doc_count_ || !files_->postings.View(run.post_off, run.post_len, &postings) ||
      (want_positions_ && !files_->positions.View(run.pos_off, run.pos_len, &positions)))
    damaged();
  has_positions_ = !positions.empty();
  post_ = ByteReader(postings, what_);
  pos_ = ByteReader(positions, what_);
  left_ = run.doc_freq;
  // A run's first entry is an absolute document number; next_min_ stays, so
  // documents still ascend strictly across runs.
  doc_ = 0;
  return true;
}

void PostingsWriter::Reserve(std::size_t postings, std::size_t positions) {
  reserve_large(postings_, postings);
  reserve_large(positions_, positions);
}

void PostingsWriter::Start_Term(bool with_positions) {
  with_positions_ = with_positions;
  post_start_ = postings_.size();
  pos_start_ = positions_.size();
  doc_freq_ = 0;
  last_doc_ = 0;
}

void PostingsWriter::Add_Segment_Term(const SegmentPostings& in, const seg::TermInfo& info, const DocMap& map,
                                      bool need_last) {
  if (!map.has_deletions) {
    // Rewrite the first entry against the previous input's last document,
    // copy the rest; walk it once to learn the last document when asked.
    // The bytes copied unread are checked whenever the merged segment is read.
    ByteReader post(in.postings, in.what);
    // The first entry holds the input-local document and the freq-is-1 bit: with base 100, local
    // document 3 and a previous last of 90, the delta is 13, written as 13 << 1 with the bit kept.
    const std::uint64_t first = post.varint();
    if ((first >> 1) >= in.doc_count || info.doc_freq == 0) post.fail();
    const std::uint32_t first_doc = map.base + static_cast<std::uint32_t>(first >> 1);
    const std::uint32_t delta = doc_freq_ == 0 ? first_doc : first_doc - last_doc_;
    append_varint(postings_, (std::uint64_t{delta} << 1) | (first & 1));
    const std::size_t rest = post.position();
    // Without need_last this stays the first document, so last_doc_ holds the true last document
    // only after the walk.
    std::uint64_t last = first >> 1;
    if (need_last) {
      if (!(first & 1)) post.varint();
      for (std::uint32_t i = 1; i < info.doc_freq; ++i) {
        const std::uint64_t v = post.varint();
        last += v >> 1;
        if ((v >> 1) == 0 || last >= in.doc_count) post.fail();
        if (!(v & 1)) post.varint();
      }
    }
    postings_.append(in.postings.substr(rest));
    // Positions count from 0 within each document, so they are copied without change.
    if (with_positions_) positions_.append(in.positions);
    doc_freq_ += info.doc_freq;
    last_doc_ = map.base + static_cast<std::uint32_t>(last);
    return;
  }
  if (info.doc_freq > in.doc_count) throw CorruptionError("bad document frequency in " + *in.what);
  PostingsReader cursor(in.postings, with_positions_ ? in.positions : std::string_view(), info.doc_freq,
                        in.doc_count, in.what);
  Add_Cursor(cursor, map);
}

void PostingsWriter::Add_Cursor(PostingsReader& cursor, const DocMap& map) {
  while (cursor.Next()) {
    if (!map.kept(cursor.Doc())) continue;
    const std::uint32_t doc = map.map(cursor.Doc());
    const std::uint32_t freq = cursor.Freq();
    // A frequency of 1 is folded into the low bit instead of taking a second varint.
    append_varint(postings_, (std::uint64_t{doc_freq_ == 0 ? doc : doc - last_doc_} << 1) | (freq == 1 ? 1 : 0));
    if (freq != 1) append_varint(postings_, freq);
    if (with_positions_) positions_.append(cursor.Raw_Positions());
    last_doc_ = doc;
    ++doc_freq_;
  }
}

bool PostingsWriter::Finish_Term(seg::TermInfo* info) {
  if (doc_freq_ == 0) {
    // Truncating to the starts recorded by Start_Term drops every byte the term wrote.
    postings_.resize(post_start_);
    positions_.resize(pos_start_);
    return false;
  }
  info->doc_freq = doc_freq_;
  // Offsets are absolute in the finished components: a base of 1000 and a start of 40 give 1040.
  info->post_off = post_base_ + post_start_;
  info->pos_off = pos_base_ + pos_start_;
  info->post_len = postings_.size() - post_start_;
  info->pos_len = positions_.size() - pos_start_;
  return true;
}

}  // namespace engine::seg
