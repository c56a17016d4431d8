/*
 * Encodes and decodes a term lexicon: ascending terms front-coded into blocks, each entry holding
 * a document frequency and the postings and positions spans of one or more runs, followed by the
 * block start offsets, the blocks' first ordinals when the lexicon is counted, and a footer of
 * fixed32 block and term counts. LexiconWriter writes entries straight into a block, or holds them
 * during a group and spreads them over fresh blocks at End_Group; Add_Blocks copies whole blocks
 * from a reader. LexiconReader checks the footer and tables up front, while the Iterator checks
 * each block's term count and the order between blocks as it walks. Find, Seek and At
 * binary-search the blocks and then decode forward inside one block.
 */
#include "engine/index/codec/lexicon.h"

#include <algorithm>

#include "engine/index/codec/front_coding.h"
#include "engine/util/error.h"

namespace engine::seg {

using front_coding::add_block_offset;
using front_coding::fixed32_at;
using front_coding::last_block_where;
using front_coding::put_front_coded;

namespace {

// Reads a term's doc freq and spans after its front-coded bytes; the first
// (or only) run starts at `post`, `pos`.
void read_entry(ByteReader& in, std::uint64_t post, std::uint64_t pos, TermInfo* info) {
  // The offsets are not stored per entry: the caller passes running sums, which start at the block
  // header's offsets and grow by each earlier entry's lengths.
  info->doc_freq = in.varint32();
  info->post_off = post;
  info->pos_off = pos;
  info->post_len = in.varint();
  // A nonzero postings length marks the single-run form; a zero is the marker that put_runs_head
  // writes for several runs.
  if (info->post_len != 0) {
    info->pos_len = in.varint();
    info->run_count = 1;
    info->first_freq = info->doc_freq;
    info->more = std::string_view();
    return;
  }
  // The run count must be 2 to kMaxRuns, so a one-run entry can never take the multi-run form.
  const std::uint64_t count = in.varint();
  if (count < 2 || count > kMaxRuns) in.fail();
  info->run_count = static_cast<std::uint32_t>(count);
  info->post_len = in.varint();
  info->pos_len = in.varint();
  info->first_freq = in.varint32();
  // An empty first run must be empty in both postings and positions, and only an empty run may
  // have zero documents.
  if ((info->first_freq == 0) != (info->post_len == 0) || (info->first_freq == 0 && info->pos_len != 0)) in.fail();
  std::uint64_t total = info->first_freq;
  const std::size_t start = in.position();
  // Later runs are decoded only to check that the run frequencies add up to doc_freq; the reader
  // then seeks back and keeps their bytes undecoded in `more`.
  for (std::uint64_t r = 1; r < count; ++r) total += next_run(in).doc_freq;
  if (total != info->doc_freq) in.fail();
  const std::size_t end = in.position();
  in.seek(start);
  info->more = in.raw(end - start);
}

}  // namespace

// Each run after the first carries its own offsets, because runs need not follow the block's
// running offsets.
Run next_run(ByteReader& more) {
  Run r;
  r.post_off = more.varint();
  r.post_len = more.varint();
  r.pos_off = more.varint();
  r.pos_len = more.varint();
  r.doc_freq = more.varint32();
  // Only the first run may be empty, so a later run with no documents or no postings is treated as
  // damage.
  if (r.doc_freq == 0 || r.post_len == 0) more.fail();
  return r;
}

// The first run comes from the TermInfo fields, and the rest are decoded from `more`; its
// frequency is doc_freq when there is one run, otherwise first_freq.
void runs_of(const TermInfo& info, std::vector<Run>* out, const std::string* what) {
  out->clear();
  out->push_back(Run{info.post_off, info.post_len, info.pos_off, info.pos_len,
                     info.run_count == 1 ? info.doc_freq : info.first_freq});
  ByteReader more(info.more, what);
  for (std::uint32_t r = 1; r < info.run_count; ++r) out->push_back(next_run(more));
}

// Every block starts with its own postings and positions offsets and an empty previous term, so
// its first term has nothing in common with the one before it; First_Term depends on this.
void LexiconWriter::new_block(std::uint64_t post_off, std::uint64_t pos_off) {
  add_block_offset(block_offsets_, out_.size());
  // The ordinal table is filled only for counted lexicons; the term count at this point is the new
  // block's first ordinal.
  if (counted_) add_block_offset(block_ords_, terms_);
  out_.put_varint(post_off);
  out_.put_varint(pos_off);
  in_block_ = 0;
  previous_.clear();
  block_closed_ = false;
  ++blocks_;
}

void LexiconWriter::start_entry(std::string_view term, std::uint64_t post_off, std::uint64_t pos_off, bool fresh) {
  // A block starts at the very first term, when it is full, when forced by `fresh`, or after a
  // group or copied blocks closed the block before it.
  if (fresh || block_closed_ || in_block_ == kBlockTerms || terms_ == 0) new_block(post_off, pos_off);
  put_front_coded(out_, previous_, term);
  ++in_block_;
  ++terms_;
}

void LexiconWriter::put_runs_head(ByteWriter& out, std::uint32_t doc_freq, std::uint64_t run_count,
                                   const Run& first) {
  out.put_varint(doc_freq);
  // This zero in the postings-length slot tells read_entry that a run count and first-run fields
  // follow.
  out.put_varint(0);
  out.put_varint(run_count);
  out.put_varint(first.post_len);
  out.put_varint(first.pos_len);
  out.put_varint(first.doc_freq);
}

void LexiconWriter::put_entry(ByteWriter& out, const TermInfo& info) {
  if (info.run_count > 1) {
    // The runs after the first are copied as the reader checked them.
    put_runs_head(out, info.doc_freq, info.run_count,
                  Run{info.post_off, info.post_len, info.pos_off, info.pos_len, info.first_freq});
    out.put_raw(info.more);
  } else {
    out.put_varint(info.doc_freq);
    out.put_varint(info.post_len);
    out.put_varint(info.pos_len);
  }
}

void LexiconWriter::put_runs_entry(ByteWriter& out, std::uint32_t doc_freq, const std::vector<Run>& runs) {
  put_runs_head(out, doc_freq, runs.size(), runs[0]);
  for (std::size_t r = 1; r < runs.size(); ++r) {
    out.put_varint(runs[r].post_off);
    out.put_varint(runs[r].post_len);
    out.put_varint(runs[r].pos_off);
    out.put_varint(runs[r].pos_len);
    out.put_varint(runs[r].doc_freq);
  }
}

// The term and its encoded entry are kept as ranges in two shared buffers, so End_Group can replay
// them with no extra copies.
void LexiconWriter::hold(std::string_view term, std::uint64_t post_off, std::uint64_t pos_off,
                          std::size_t entry_at) {
  pending_.push_back(Pending{pending_terms_.size(), term.size(), entry_at, pending_entries_.size() - entry_at,
                             post_off, pos_off});
  pending_terms_.append(term);
}

// Outside a group the entry goes straight to the output; the offsets matter there only when the
// term opens a new block.
void LexiconWriter::Add(std::string_view term, const TermInfo& info) {
  if (grouping_) {
    const std::size_t at = pending_entries_.size();
    put_entry(pending_entries_, info);
    hold(term, info.post_off, info.pos_off, at);
    return;
  }
  start_entry(term, info.post_off, info.pos_off);
  put_entry(out_, info);
}

// A single run is stored in the compact one-run form, and runs.at(0) throws when there are no
// runs.
void LexiconWriter::Add_Runs(std::string_view term, std::uint32_t doc_freq, const std::vector<Run>& runs) {
  const Run& first = runs.at(0);
  if (runs.size() == 1) {
    Add(term, TermInfo{doc_freq, first.post_off, first.post_len, first.pos_off, first.pos_len});
    return;
  }
  if (runs.size() > kMaxRuns) throw Error("lexicon: too many runs for one term");
  if (grouping_) {
    const std::size_t at = pending_entries_.size();
    put_runs_entry(pending_entries_, doc_freq, runs);
    hold(term, first.post_off, first.pos_off, at);
    return;
  }
  start_entry(term, first.post_off, first.pos_off);
  put_runs_entry(out_, doc_freq, runs);
}

// Groups make blocks with fewer than kBlockTerms terms, and only a counted reader can find
// ordinals in such blocks.
void LexiconWriter::Begin_Group() {
  if (!counted_) throw Error("lexicon: groups need counted blocks");
  grouping_ = true;
}

void LexiconWriter::End_Group() {
  grouping_ = false;
  const std::size_t n = pending_.size();
  if (n > 0) {
    // The held terms are spread as evenly as possible over the fewest blocks that fit them. If
    // kBlockTerms were 4 and 10 terms were held: 3 blocks, small 3, larger 1, giving blocks of 4,
    // 3 and 3.
    const std::size_t blocks = (n + kBlockTerms - 1) / kBlockTerms;
    const std::size_t small = n / blocks, larger = n % blocks;  // `larger` blocks hold small + 1
    std::size_t in_this = 0, block = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Pending& p = pending_[i];
      // Each block of the group starts fresh, with the offsets of its first held term in its
      // header.
      const bool fresh = in_this == 0;
      start_entry(std::string_view(pending_terms_).substr(p.term_at, p.term_len), p.post_off, p.pos_off, fresh);
      out_.put_raw(std::string_view(pending_entries_.buffer()).substr(p.entry_at, p.entry_len));
      if (++in_this == small + (block < larger ? 1 : 0)) {
        in_this = 0;
        ++block;
      }
    }
    // Closing the block keeps the next term added from joining the group's last block.
    block_closed_ = true;
  }
  pending_.clear();
  pending_terms_.clear();
  pending_entries_.buffer().clear();
}

// Blocks [from, to) are copied byte for byte, and their table entries are rebased: offsets onto
// this output's size, and ordinals onto terms_.
void LexiconWriter::Add_Blocks(const LexiconReader& lexicon, std::uint32_t from, std::uint32_t to) {
  if (!counted_ || grouping_) throw Error("lexicon: blocks are copied into counted blocks outside groups");
  if (from >= to) return;
  const std::size_t base = lexicon.Block_Offset(from);
  const std::uint32_t first_ord = lexicon.Block_First_Ordinal(from);
  for (std::uint32_t b = from; b < to; ++b) {
    add_block_offset(block_offsets_, out_.size() + (lexicon.Block_Offset(b) - base));
    add_block_offset(block_ords_, terms_ + (lexicon.Block_First_Ordinal(b) - first_ord));
  }
  out_.put_raw(lexicon.Block_Bytes(from, to));
  blocks_ += to - from;
  terms_ += lexicon.Block_First_Ordinal(to) - first_ord;
  // The copied blocks' running offsets and previous term belong to the source, so the next term
  // must start a new block.
  block_closed_ = true;
}

// The order of this layout must match what the LexiconReader constructor parses from the end
// backwards.
std::string LexiconWriter::Finish() {
  if (grouping_) End_Group();
  out_.put_raw(block_offsets_);
  if (counted_) out_.put_raw(block_ords_);
  out_.put_fixed32(blocks_);
  out_.put_fixed32(terms_);
  return out_.take();
}

LexiconReader::LexiconReader(std::string_view bytes, const std::string* what, bool counted)
    : counted_(counted), what_(what) {
  ByteReader tail(bytes, what);
  // The footer of 8 bytes is the fixed32 block count and the fixed32 term count.
  if (bytes.size() < 8) tail.fail();
  tail.seek(bytes.size() - 8);
  blocks_ = tail.fixed32();
  terms_ = tail.fixed32();
  const std::uint64_t index_size = std::uint64_t{blocks_} * 4 * (counted ? 2 : 1);
  // The index takes 4 bytes per block, or 8 when counted. For example, 3 blocks counted need 24
  // bytes plus the 8-byte footer, and the rest in front is the terms region.
  if (index_size + 8 > bytes.size() || (blocks_ == 0) != (terms_ == 0)) tail.fail();
  const std::size_t region = bytes.size() - 8 - static_cast<std::size_t>(index_size);
  if (terms_ > region) tail.fail();  // every term takes at least a byte of the region
  terms_region_ = bytes.substr(0, region);
  table_ = BlockTable(bytes.substr(region, std::size_t{blocks_} * 4), blocks_, 4, 0, 4, region, what);
  if (counted) {
    // First ordinals: from 0, each block holding 1 to kBlockTerms terms,
    // adding up to the term count.
    ords_ = bytes.substr(region + std::size_t{blocks_} * 4, std::size_t{blocks_} * 4);
    for (std::uint32_t b = 0; b < blocks_; ++b) {
      const std::uint64_t first = fixed32_at(ords_, b);
      const std::uint64_t next = b + 1 < blocks_ ? fixed32_at(ords_, b + 1) : terms_;
      if ((b == 0 && first != 0) || next <= first || next - first > kBlockTerms) tail.fail();
    }
  }
}

// Block b's start in the terms region; b equal to blocks_ gives the region's end, which
// Block_Bytes and the Iterator use as an end bound.
std::size_t LexiconReader::Block_Offset(std::uint32_t b) const {
  return static_cast<std::size_t>(table_.Start(b));
}

std::uint32_t LexiconReader::Block_First_Ordinal(std::uint32_t b) const {
  // One past the last block gives the term count, so that callers can take differences for whole
  // ranges.
  if (b >= blocks_) return terms_;
  return counted_ ? static_cast<std::uint32_t>(fixed32_at(ords_, b)) : static_cast<std::uint32_t>(b * kBlockTerms);
}

// Without counts every block holds exactly kBlockTerms terms, so division finds the block.
std::uint32_t LexiconReader::Block_Of(std::uint32_t ord) const {
  if (!counted_) return static_cast<std::uint32_t>(ord / kBlockTerms);
  return last_block_where(blocks_, [&](std::uint32_t b) { return fixed32_at(ords_, b) <= ord; });
}

std::string_view LexiconReader::Block_Bytes(std::uint32_t from, std::uint32_t to) const {
  const std::size_t begin = Block_Offset(from);
  const std::size_t end = Block_Offset(to);
  return terms_region_.substr(begin, end - begin);
}

std::string_view LexiconReader::First_Term(std::uint32_t b) const {
  ByteReader in(terms_region_, what_);
  in.seek(Block_Offset(b));
  in.varint();
  in.varint();
  // A block's first term is stored whole, so a nonzero shared length is corruption.
  if (in.varint() != 0) in.fail();
  return in.bytes();
}

// When the term sorts before every block's first term, this still returns block 0.
std::uint32_t LexiconReader::Block_At_Or_Before(std::string_view term) const {
  if (blocks_ == 0) return 0;
  return last_block_where(blocks_, [&](std::uint32_t b) { return First_Term(b) <= term; });
}

void LexiconReader::Iterator::start_block(std::uint32_t block) {
  block_ = block;
  if (block >= lex_->blocks_) {
    valid_ = false;
    return;
  }
  in_.seek(lex_->Block_Offset(block));
  block_end_ = lex_->Block_Offset(block + 1);
  post_next_ = in_.varint();
  pos_next_ = in_.varint();
  term_.clear();
  next_ord_ = lex_->Block_First_Ordinal(block);
  // Without counts, the last block's limit is capped at the term count.
  block_limit_ = lex_->counted_ ? lex_->Block_First_Ordinal(block + 1)
                                : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                      std::uint64_t{next_ord_} + kBlockTerms, lex_->terms_));
  valid_ = true;
  Next();
}

void LexiconReader::Iterator::Next() {
  if (!valid_) return;
  if (in_.position() >= block_end_) {
    if (block_ + 1 >= lex_->blocks_) {
      // A counted last block holds exactly the terms its place leaves.
      if (lex_->counted_ && next_ord_ != lex_->terms_) in_.fail();
      valid_ = false;
      return;
    }
    // A block holds the terms its place says (kBlockTerms when not counted).
    if (next_ord_ != lex_->Block_First_Ordinal(block_ + 1)) in_.fail();
    // Blocks copied by merges are not decoded there: their order is checked here.
    if (lex_->counted_ && !(lex_->First_Term(block_ + 1) > std::string_view(term_))) in_.fail();
    start_block(block_ + 1);
    return;
  }
  // A block that holds more entries than its ordinal range allows is corruption.
  if (next_ord_ >= block_limit_) in_.fail();
  ord_ = next_ord_++;
  const std::uint64_t shared = in_.varint();
  // A term cannot share more bytes than the previous term in its block has.
  if (shared > term_.size()) in_.fail();
  term_.resize(static_cast<std::size_t>(shared));
  term_.append(in_.bytes());
  read_entry(in_, post_next_, pos_next_, &info_);
  post_next_ += info_.post_len;
  pos_next_ += info_.pos_len;
}

LexiconReader::Iterator LexiconReader::Begin() const { return Block_Begin(0); }

LexiconReader::Iterator LexiconReader::Block_Begin(std::uint32_t b) const {
  Iterator it;
  it.lex_ = this;
  it.in_ = ByteReader(terms_region_, what_);
  it.start_block(b);
  return it;
}

// The scan may run on into later blocks and ends invalid when no term is at least `target`.
LexiconReader::Iterator LexiconReader::Seek(std::string_view target) const {
  Iterator it;
  it.lex_ = this;
  it.in_ = ByteReader(terms_region_, what_);
  if (blocks_ == 0) return it;
  // Last block whose first term is <= target.
  it.start_block(Block_At_Or_Before(target));
  while (it.Valid() && std::string_view(it.Term()) < target) it.Next();
  return it;
}

LexiconReader::Iterator LexiconReader::At(std::uint32_t ord) const {
  Iterator it;
  it.lex_ = this;
  it.in_ = ByteReader(terms_region_, what_);
  // An ordinal past the end gives an iterator that is not valid, with no error.
  if (ord >= terms_) return it;
  if (!Ordinals_Consistent()) it.in_.fail();
  it.start_block(Block_Of(ord));
  while (it.Valid() && it.Ordinal() < ord) it.Next();
  // If the walk does not stop exactly at `ord`, the blocks' counts disagree with their contents.
  if (!it.Valid() || it.Ordinal() != ord) it.in_.fail();
  return it;
}

bool LexiconReader::Find(std::string_view term, TermInfo* info) const {
  if (blocks_ == 0) return false;
  // The hot path of every query: binary search on the blocks' first terms,
  // then a scan of one block, rebuilding terms in a reused buffer.
  const std::uint32_t lo = Block_At_Or_Before(term);
  // The buffer is reused on each thread so that lookups avoid allocation; it holds the term
  // rebuilt from its front-coded bytes.
  thread_local std::string current;
  ByteReader in(terms_region_, what_);
  in.seek(Block_Offset(lo));
  const std::size_t end = Block_Offset(lo + 1);
  std::uint64_t post = in.varint(), pos = in.varint();
  current.clear();
  while (in.position() < end) {
    const std::uint64_t shared = in.varint();
    if (shared > current.size()) in.fail();
    current.resize(static_cast<std::size_t>(shared));
    current.append(in.bytes());
    TermInfo entry;
    read_entry(in, post, pos, &entry);
    const int cmp = std::string_view(current).compare(term);
    if (cmp == 0) {
      *info = entry;
      return true;
    }
    // Terms ascend, so passing the target proves it is absent. If the scan runs off the block's
    // end, the next block's first term is above the target because of the block search.
    if (cmp > 0) return false;
    post += entry.post_len;
    pos += entry.pos_len;
  }
  return false;
}

}  // namespace engine::seg
