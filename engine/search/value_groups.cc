// Grouping and counting work segment by segment on ordinals, which need no
// string work per match: a segment's groups and counts are indexed by the
// ordinal of their value, and segments are joined only at the end, by
// looking each value of the other segments up in the segment with the most
// values (the main index's large segment, in practice), where values are
// sorted, so that only values missing there are hashed.
#include "engine/search/value_groups.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "engine/index/codec/sort_column.h"
#include "engine/index/segment_format.h"
#include "engine/search/match_visitor.h"
#include "engine/util/error.h"
#include "engine/util/lru_cache.h"
#include "engine/util/process_caches.h"

namespace engine {

ValueColumn::ValueColumn(const SegReader& reader, const std::string& field) : ords_(reader.Doc_Count(), seg::kNoOrd) {
  const seg::LexiconReader* lexicon = reader.Lexicon(reader.Field_Num(field));
  if (lexicon == nullptr) return;
  values_.reserve(lexicon->Size());
  constexpr std::uint32_t kBatch = 256;
  std::uint32_t docs[kBatch], freqs[kBatch];
  for (seg::LexiconReader::Iterator it = lexicon->Begin(); it.Valid(); it.Next()) {
    const auto ord = static_cast<std::uint32_t>(values_.size());
    values_.push_back(it.Term());
    seg::PostingsReader postings = reader.Postings(it.Info(), false);
    for (std::uint32_t n; (n = postings.Next_Docs(docs, freqs, kBatch)) > 0;)
      for (std::uint32_t i = 0; i < n; ++i) ords_[docs[i]] = ord;
  }
}

std::uint32_t ValueColumn::Find(std::string_view value) const {
  auto it = std::lower_bound(values_.begin(), values_.end(), value,
                             [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
  return it != values_.end() && *it == value ? static_cast<std::uint32_t>(it - values_.begin()) : seg::kNoOrd;
}

std::size_t ValueColumn::Bytes() const {
  std::size_t bytes = ords_.size() * sizeof(std::uint32_t) + values_.size() * sizeof(std::string);
  for (const std::string& v : values_) bytes += v.capacity();
  return bytes;
}

namespace {

// Columns by segment reader and field, while the reader lives. Bounded in
// entries and bytes; changes no result. One of the caches ProcessCaches owns.
class ValueColumnCache final : public ClearableCache {
 public:
  static constexpr std::size_t kMaxEntries = 64;
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

  static ValueColumnCache& Instance() {
    static auto& cache = ProcessCaches::Get().Own(std::make_unique<ValueColumnCache>());
    return cache;
  }
  std::shared_ptr<const ValueColumn> Find(const std::shared_ptr<const SegReader>& reader, const std::string& field) {
    const Key key{reader.get(), field};
    std::optional<Entry> entry = entries_.Find(key);
    if (!entry) return nullptr;
    // A reader gone may have left its address to a new one.
    if (!same_reader(entry->reader, reader)) {
      entries_.Erase(key);
      return nullptr;
    }
    return std::move(entry->column);
  }
  void Add(const std::shared_ptr<const SegReader>& reader, const std::string& field,
           std::shared_ptr<const ValueColumn> column) {
    entries_.Erase_If([](const Key&, const Entry& e) { return e.reader.expired(); });
    const std::size_t bytes = column->Bytes();
    entries_.Put(Key{reader.get(), field}, Entry{reader, std::move(column)}, bytes);
  }
  void Clear() override { entries_.Clear(); }

 private:
  struct Key {
    const SegReader* reader;
    std::string field;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::string>()(k.field) ^ (std::hash<const void*>()(k.reader) * 31);
    }
  };
  struct Entry {
    std::weak_ptr<const SegReader> reader;
    std::shared_ptr<const ValueColumn> column;
  };
  static bool same_reader(const std::weak_ptr<const SegReader>& a, const std::shared_ptr<const SegReader>& b) {
    return !a.expired() && !a.owner_before(b) && !b.owner_before(a);
  }
  LruCache<Key, Entry, KeyHash> entries_{kMaxEntries, kMaxBytes};
};

// Field rules a sort may hold, as in the collectors.
constexpr std::size_t kMaxFieldRules = 4;
constexpr std::uint32_t kNone = 0xffffffffu;

struct Candidate {
  std::uint32_t doc;  // searcher-wide number
  float score;
  std::uint32_t segment;
  std::array<std::uint32_t, kMaxFieldRules> ords;  // per FIELD rule; seg::kNoOrd when absent
};

// The order of Searcher::Hits: true when `a` ranks before `b`. Within one
// segment field ordinals decide, across segments the values behind them;
// a document without a value comes first (reversed: last); ties end in
// document order.
class Order {
 public:
  Order(const std::vector<SortRule>& rules, const std::vector<std::vector<const seg::SortColumnReader*>>& columns)
      : rules_(rules), columns_(columns) {}

  bool operator()(const Candidate& a, const Candidate& b) const {
    std::size_t v = 0;
    for (const SortRule& rule : rules_) {
      int c = 0;
      switch (rule.type) {
        case SortRule::SCORE:
          c = a.score > b.score ? -1 : a.score < b.score ? 1 : 0;
          break;
        case SortRule::FIELD:
          c = compare_field(a, b, v++);
          break;
        case SortRule::DOC_ID:
          c = a.doc < b.doc ? -1 : a.doc > b.doc ? 1 : 0;
          break;
      }
      if (rule.reverse) c = -c;
      if (c != 0) return c < 0;
    }
    return a.doc < b.doc;
  }

 private:
  int compare_field(const Candidate& a, const Candidate& b, std::size_t v) const {
    const std::uint32_t x = a.ords[v], y = b.ords[v];
    if (x == seg::kNoOrd || y == seg::kNoOrd) return x == y ? 0 : x == seg::kNoOrd ? -1 : 1;
    if (a.segment == b.segment) return x < y ? -1 : x > y ? 1 : 0;
    const int cmp = columns_[a.segment][v]->Value(x).compare(columns_[b.segment][v]->Value(y));
    return cmp < 0 ? -1 : cmp > 0 ? 1 : 0;
  }
  const std::vector<SortRule>& rules_;
  const std::vector<std::vector<const seg::SortColumnReader*>>& columns_;
};

struct Group {
  std::uint32_t slot;  // the value's ordinal in its segment's column; Value_Count() for none
  std::uint32_t count;
  Candidate best;
};

// One segment's share: its column of the field and, indexed by ordinal
// (Value_Count() standing for no value), its groups or its counts.
struct SegmentGroups {
  std::shared_ptr<const ValueColumn> column;
  std::vector<std::uint32_t> slots;  // slot -> index into groups, or kNone
  std::vector<Group> groups;
};
struct SegmentCounts {
  std::shared_ptr<const ValueColumn> column;
  std::vector<std::uint32_t> counts;  // per slot
};

// The segment with the most values, where the others' values are looked up.
template <typename Share>
std::size_t widest(const std::vector<Share>& shares) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < shares.size(); ++i)
    if (shares[i].column->Value_Count() > shares[best].column->Value_Count()) best = i;
  return best;
}

class GroupingVisitor final : public MatchVisitor {
 public:
  GroupingVisitor(const std::vector<SegmentView>& segments, const std::vector<SortRule>& rules,
                  const std::string& group_field, const std::vector<std::string>& facet_fields)
      : segments_(segments), rules_(rules), columns_(segments.size()), order_(rules_, columns_),
        score_first_(rules.front().type == SortRule::SCORE && !rules.front().reverse), group_field_(group_field),
        facet_fields_(facet_fields), facets_(facet_fields.size()) {
    for (std::size_t i = 0; i < segments.size(); ++i)
      for (const SortRule& rule : rules)
        if (rule.type == SortRule::FIELD)
          columns_[i].push_back(segments[i].reader->Sort(segments[i].reader->Field_Num(rule.field)));
  }

  void Begin_Segment(std::size_t segment) override {
    segment_ = static_cast<std::uint32_t>(segment);
    base_ = segments_[segment].base;
    cols_ = &columns_[segment];
    const std::shared_ptr<const SegReader>& reader = segments_[segment].reader;
    if (!group_field_.empty()) {
      SegmentGroups& g = groups_.emplace_back();
      g.column = value_column(reader, group_field_);
      g.slots.assign(std::size_t{g.column->Value_Count()} + 1, kNone);
      current_groups_ = &g;
    }
    for (std::size_t f = 0; f < facet_fields_.size(); ++f) {
      SegmentCounts& c = facets_[f].emplace_back();
      c.column = value_column(reader, facet_fields_[f]);
      c.counts.assign(std::size_t{c.column->Value_Count()} + 1, 0);
    }
  }

  bool Wants_Scores() const override { return !group_field_.empty(); }

  void Visit(const std::uint32_t* docs, const float* scores, std::uint32_t n) override {
    if (current_groups_ != nullptr)
      for (std::uint32_t i = 0; i < n; ++i) group(docs[i], scores[i]);
    for (std::vector<SegmentCounts>& shares : facets_) {
      SegmentCounts& c = shares.back();
      const ValueColumn& column = *c.column;
      const std::uint32_t none = column.Value_Count();
      std::uint32_t* counts = c.counts.data();
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t o = column.Ord(docs[i]);
        ++counts[o == seg::kNoOrd ? none : o];
      }
    }
  }

  // The groups ranked [offset, offset + limit), and how many there are.
  std::vector<MatchGroup> Groups(std::uint32_t offset, std::uint32_t limit, std::uint32_t* total) {
    std::vector<Group> merged;
    std::vector<const ValueColumn*> value_of;  // the column of each merged group's slot
    if (!groups_.empty()) {
      const std::size_t wide = widest(groups_);
      SegmentGroups& base = groups_[wide];
      merged = base.groups;
      value_of.assign(merged.size(), base.column.get());
      const std::uint32_t base_none = base.column->Value_Count();
      std::unordered_map<std::string_view, std::uint32_t> elsewhere;  // values missing in `base`
      for (std::size_t s = 0; s < groups_.size(); ++s) {
        if (s == wide) continue;
        const ValueColumn& column = *groups_[s].column;
        for (const Group& g : groups_[s].groups) {
          std::uint32_t* at = nullptr;
          if (g.slot == column.Value_Count()) {
            at = &base.slots[base_none];
          } else {
            const std::string& value = column.Value(g.slot);
            const std::uint32_t ord = base.column->Find(value);
            at = ord != seg::kNoOrd ? &base.slots[ord] : &elsewhere.try_emplace(value, kNone).first->second;
          }
          if (*at == kNone) {
            *at = static_cast<std::uint32_t>(merged.size());
            merged.push_back(g);
            value_of.push_back(&column);
            continue;
          }
          Group& into = merged[*at];
          into.count += g.count;
          if (order_(g.best, into.best)) into.best = g.best;
        }
      }
    }
    *total = static_cast<std::uint32_t>(merged.size());
    std::vector<std::uint32_t> rank(merged.size());
    for (std::uint32_t i = 0; i < rank.size(); ++i) rank[i] = i;
    // Only the groups up to the page's end are put in order.
    const std::size_t end = std::min<std::uint64_t>(std::uint64_t{offset} + limit, rank.size());
    std::partial_sort(rank.begin(), rank.begin() + static_cast<std::ptrdiff_t>(end), rank.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return order_(merged[a].best, merged[b].best); });
    std::vector<MatchGroup> out;
    for (std::size_t r = std::min<std::size_t>(offset, end); r < end; ++r) {
      const std::uint32_t i = rank[r];
      const Group& g = merged[i];
      MatchGroup m;
      m.has_value = g.slot != value_of[i]->Value_Count();
      if (m.has_value) m.value = value_of[i]->Value(g.slot);
      m.count = g.count;
      m.best = ScoredDoc{g.best.doc, g.best.score};
      out.push_back(std::move(m));
    }
    return out;
  }

  std::vector<ValueCount> Facet(std::size_t f, std::size_t size) {
    std::vector<SegmentCounts>& shares = facets_[f];
    if (shares.empty()) return {};
    const std::size_t wide = widest(shares);
    SegmentCounts& base = shares[wide];
    std::unordered_map<std::string_view, std::uint32_t> elsewhere;
    for (std::size_t s = 0; s < shares.size(); ++s) {
      if (s == wide) continue;
      const ValueColumn& column = *shares[s].column;
      for (std::uint32_t o = 0; o < column.Value_Count(); ++o) {
        const std::uint32_t count = shares[s].counts[o];
        if (count == 0) continue;
        const std::uint32_t ord = base.column->Find(column.Value(o));
        if (ord != seg::kNoOrd) base.counts[ord] += count;
        else elsewhere[column.Value(o)] += count;
      }
    }
    std::vector<std::pair<std::string_view, std::uint32_t>> all;
    for (std::uint32_t o = 0; o < base.column->Value_Count(); ++o)
      if (base.counts[o] > 0) all.emplace_back(base.column->Value(o), base.counts[o]);
    for (const auto& [value, count] : elsewhere) all.emplace_back(value, count);
    const auto first = [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; };
    const std::size_t kept = std::min(size, all.size());
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end(), first);
    std::vector<ValueCount> out;
    for (std::size_t i = 0; i < kept; ++i) out.push_back(ValueCount{std::string(all[i].first), all[i].second});
    return out;
  }

 private:
  void group(std::uint32_t d, float score) {
    SegmentGroups& g = *current_groups_;
    const std::uint32_t o = g.column->Ord(d);
    const std::uint32_t slot = o == seg::kNoOrd ? g.column->Value_Count() : o;
    std::uint32_t& at = g.slots[slot];
    if (at == kNone) {
      at = static_cast<std::uint32_t>(g.groups.size());
      g.groups.push_back(Group{slot, 1, candidate(d, score)});
      return;
    }
    Group& into = g.groups[at];
    ++into.count;
    // Highest score first: a lower score never ranks first, whatever follows.
    if (score_first_ && score < into.best.score) return;
    const Candidate c = candidate(d, score);
    if (order_(c, into.best)) into.best = c;
  }
  Candidate candidate(std::uint32_t d, float score) const {
    Candidate c{base_ + d, score, segment_, {}};
    for (std::size_t i = 0; i < cols_->size(); ++i) c.ords[i] = (*cols_)[i] ? (*cols_)[i]->Ord(d) : seg::kNoOrd;
    return c;
  }

  const std::vector<SegmentView>& segments_;
  const std::vector<SortRule>& rules_;
  std::vector<std::vector<const seg::SortColumnReader*>> columns_;  // per segment, per FIELD rule; null when absent
  Order order_;
  bool score_first_;
  const std::string& group_field_;
  const std::vector<std::string>& facet_fields_;
  std::vector<SegmentGroups> groups_;                // per segment visited
  std::vector<std::vector<SegmentCounts>> facets_;  // per facet field, per segment visited
  SegmentGroups* current_groups_ = nullptr;
  std::uint32_t segment_ = 0, base_ = 0;
  const std::vector<const seg::SortColumnReader*>* cols_ = nullptr;
};

}  // namespace

std::shared_ptr<const ValueColumn> value_column(const std::shared_ptr<const SegReader>& reader,
                                                const std::string& field) {
  ValueColumnCache& cache = ValueColumnCache::Instance();
  if (std::shared_ptr<const ValueColumn> kept = cache.Find(reader, field)) return kept;
  auto column = std::make_shared<const ValueColumn>(*reader, field);
  cache.Add(reader, field, column);
  return column;
}

GroupedMatches Group_Matches(const Searcher& searcher, const Query& query, const GroupRequest& request) {
  static const std::vector<SortRule> kRelevance = {SortRule{SortRule::SCORE, "", false}};
  const std::vector<SortRule>& sort = request.rules.empty() ? kRelevance : request.rules;
  if (std::count_if(sort.begin(), sort.end(), [](const SortRule& r) { return r.type == SortRule::FIELD; }) >
      static_cast<std::ptrdiff_t>(kMaxFieldRules))
    throw InvalidArgument("too many field rules in one sort");
  GroupingVisitor visitor(searcher.Segments(), sort, request.group_field, request.facet_fields);
  GroupedMatches out;
  if (request.page) {
    VisitedPage page = Visit_Matches_Paged(searcher, query, sort, request.offset, request.num_wanted, visitor);
    out.total = page.total;
    out.page = std::move(page.page);
  } else {
    out.total = Visit_Matches(searcher, query, visitor);
  }
  if (!request.group_field.empty())
    out.groups = visitor.Groups(request.group_offset, request.group_limit, &out.groups_total);
  for (std::size_t f = 0; f < request.facet_fields.size(); ++f)
    out.facets.push_back(visitor.Facet(f, request.facet_size));
  return out;
}

}  // namespace engine
