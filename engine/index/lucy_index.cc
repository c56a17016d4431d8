/*
 * Reads an index folder that Lucy wrote. Find lists the folder, picks the newest snapshot, leaves
 * this engine's own snapshots alone, then reads the schema and each segment's segmeta.json it
 * names. Along the way it checks document offsets and deletion bitmaps, and records the identity
 * of every file it reads. For_Each_Live_Doc must follow Find. It decodes each stored record that
 * is not deleted, segment by segment in ascending number, hands it to the callback as a Doc, and
 * drops each segment's bytes once walked. LucyCompoundFiles resolves a name either to a span of
 * cf.dat or to a real file. Check_Fits compares the gathered fields with a Schema.
 */
#include "engine/index/lucy_index.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "engine/analysis/analyzer.h"
#include "engine/store/compound_file_reader.h"
#include "engine/util/error.h"
#include "engine/util/json.h"

namespace engine {
namespace {

// How many times Find lists a folder whose newest snapshot vanished before
// it was read (see Find).
constexpr int kFindAttempts = 32;

// Base-36 numbers of Lucy's file names; 12 digits stay below 2^63.
std::optional<std::uint64_t> base36(std::string_view digits) {
  // An empty digit string, or one too long to stay below the bound, is no number.
  if (digits.empty() || digits.size() > 12) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    std::uint64_t d;
    if (c >= '0' && c <= '9') d = static_cast<std::uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'z') d = static_cast<std::uint64_t>(c - 'a' + 10);
    else return std::nullopt;
    // Only lowercase letters count as digits above 9, so "10" gives 36 and "1z" gives 1*36+35 =
    // 71; an uppercase letter makes the name no number.
    n = n * 36 + d;
  }
  return n;
}

// The base-36 number of `name` between `prefix` and `suffix`.
std::optional<std::uint64_t> numbered(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // The name must be strictly longer than prefix plus suffix, so at least one digit lies between
  // them; numbered("snapshot_a.json", "snapshot_", ".json") gives 10, and "snapshot_.json" gives
  // nothing.
  if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix)
    return std::nullopt;
  return base36(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// An empty string passes, as std::all_of is true on an empty range.
bool all_decimal(std::string_view digits) {
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True for the text of this engine's own snapshot, which ends with its
// checksum member (see snapshot.h); such a snapshot is never Lucy's.
bool is_own_snapshot(std::string_view text) {
  constexpr std::string_view kChecksum = ",\"checksum\":\"";
  const std::size_t at = text.rfind(kChecksum);
  // The marker must sit exactly 16 characters plus the closing quote and brace before the end, so
  // only a checksum member placed last matches.
  return at != std::string_view::npos && at + kChecksum.size() + 16 + 2 == text.size();
}

// Lucy writes its integers as JSON strings of digits; numbers are taken too.
std::optional<std::uint64_t> lucy_number(const cJSON* item, std::uint64_t max) {
  if (cJSON_IsNumber(item)) return json_count(item, max);
  if (!cJSON_IsString(item) || item->valuestring == nullptr) return std::nullopt;
  const std::string_view text = item->valuestring;
  // At most 18 digits, so n*10 cannot overflow 64 bits before the bound is checked; leading zeros
  // are accepted, "007" giving 7.
  if (text.empty() || text.size() > 18 || !all_decimal(text)) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  if (n > max) return std::nullopt;
  return n;
}

const cJSON* member(const cJSON* object, const char* name) {
  // A non-object or an absent member gives null, so chained lookups such as member(member(meta,
  // "documents"), "format") end in null rather than reading a non-object.
  return cJSON_IsObject(object) ? cJSON_GetObjectItemCaseSensitive(object, name) : nullptr;
}

JsonPtr parse_json(std::string_view text) {
  // Text cJSON cannot parse gives a null root; member then finds nothing, so a parse failure
  // surfaces as a missing or malformed member.
  return JsonPtr(cJSON_ParseWithLength(text.data(), text.size()));
}

// Decodes one stored record; every read is checked against its end.
class RecordCursor {
 public:
  // what_ is held by reference, so the string passed must outlive the cursor; For_Each_Live_Doc's
  // `what` lives through each record's decoding.
  RecordCursor(std::string_view bytes, const std::string& what)
      : p_(reinterpret_cast<const unsigned char*>(bytes.data())), end_(p_ + bytes.size()), what_(what) {}

  // A C32: at most five bytes, a value below 2^32.
  std::uint32_t c32() {
    // Seven bits per byte, most significant group first; a byte below 0x80 ends the number. Bytes
    // 0x81 0x00 give (1<<7)|0 = 128.
    std::uint64_t v = 0;
    for (int i = 0; i < 5; ++i) {
      if (p_ == end_) fail("truncated number");
      const unsigned char b = *p_++;
      v = (v << 7) | (b & 0x7f);
      if (b < 0x80) {
        // Five groups give up to 35 bits, so a value past 32 bits is refused here.
        if (v > 0xffffffffu) fail("number out of range");
        return static_cast<std::uint32_t>(v);
      }
    }
    // Reached only when all five bytes had their high bit set.
    fail("number of more than five bytes");
  }
  std::string_view bytes(std::uint32_t n) {
    // Checked against the bytes left before the pointer moves, so a failed read leaves the cursor
    // unchanged; n of zero gives an empty view.
    if (n > static_cast<std::size_t>(end_ - p_)) fail("length past the record's end");
    std::string_view out(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return out;
  }
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  [[noreturn]] void fail(const std::string& why) const { throw CorruptionError(what_ + ": " + why); }

 private:
  const unsigned char* p_;
  const unsigned char* end_;
  const std::string& what_;
};

std::uint64_t big_endian64(const char* p) {
  std::uint64_t v = 0;
  // Most significant byte first; the caller must ensure eight bytes lie at p.
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// A segment folder's files: packed into cf.dat where cfmeta.json lists them,
// real files otherwise.
class LucyCompoundFiles {
 public:
  LucyCompoundFiles(FolderPtr folder, const std::string& where) : folder_(std::move(folder)), where_(where) {
    // Without cfmeta.json spans_ stays empty and every Open reads a real file.
    if (!folder_->Local_Exists("cfmeta.json")) return;
    meta_ = folder_->Local_Open_In("cfmeta.json");
    JsonPtr root = parse_json(meta_.data);
    const cJSON* files = member(root.get(), "files");
    const std::optional<std::uint64_t> format = lucy_number(member(root.get(), "format"), 1000);
    if (!cJSON_IsObject(files) || !format) throw CorruptionError("malformed cfmeta.json in " + where_);
    if (*format < 1 || *format > 2) throw CorruptionError("unsupported compound-file format in " + where_);
    data_ = folder_->Local_Open_In("cf.dat");
    const std::uint64_t size = data_.data.size();
    for (const cJSON* item = files->child; item != nullptr; item = item->next) {
      // The offset is bounded by cf.dat's size and the length by what remains after it, so each
      // substr stays inside cf.dat; with 100 bytes and offset 90 the length can be at most 10.
      const std::optional<std::uint64_t> offset = lucy_number(member(item, "offset"), size);
      const std::optional<std::uint64_t> length = offset ? lucy_number(member(item, "length"), size - *offset)
                                                         : std::nullopt;
      if (item->string == nullptr || !length) throw CorruptionError("malformed cfmeta.json in " + where_);
      std::string name = item->string;
      // Format 1 named the files with their segment folder in front.
      if (const std::size_t slash = name.rfind('/'); *format == 1 && slash != std::string::npos)
        name = name.substr(slash + 1);
      // A name listed twice keeps its last span.
      spans_[name] = data_.data.substr(*offset, *length);
    }
  }

  // The bytes of `name`, kept alive by `owner`; the identity of each real
  // file opened is added to `read`.
  std::string_view Open(const std::string& name, FileBytes* owner, std::vector<FileIdentity>* read) const {
    if (auto it = spans_.find(name); it != spans_.end()) {
      *owner = data_;
      return it->second;
    }
    if (!folder_->Local_Exists(name)) throw CorruptionError("missing " + name + " in " + where_);
    *owner = folder_->Local_Open_In(name);
    read->push_back(owner->identity);
    return owner->data;
  }
  // The identities of cfmeta.json and cf.dat, when there are such files.
  void Add_Identities(std::vector<FileIdentity>* read) const {
    // Pushes both identities when cfmeta.json listed spans or was read with a known identity.
    if (!spans_.empty() || meta_.identity.known) {
      read->push_back(meta_.identity);
      read->push_back(data_.identity);
    }
  }

 private:
  FolderPtr folder_;
  std::string where_;
  FileBytes meta_, data_;
  std::map<std::string, std::string_view> spans_;
};

}  // namespace

bool LucyIndex::Is_Lucy_Entry(const DirEntry& entry) {
  // Directories count only as seg_<base-36>, files only as snapshot_ or schema_ <base-36>.json;
  // Find takes the highest number among them all.
  if (entry.is_dir) return numbered(entry.name, "seg_", "").has_value();
  return numbered(entry.name, "snapshot_", ".json") || numbered(entry.name, "schema_", ".json");
}

std::optional<LucyIndex> LucyIndex::Find(FolderPtr folder) {
  std::uint64_t newest = 0;
  std::string snapshot_name;
  std::uint64_t highest = 0;
  FileBytes snapshot_bytes;
  // The newest snapshot listed can be gone when it is read: a commit of
  // this engine in another process put a newer one in place and removed
  // it. The folder is listed again then (each time needs another commit).
  for (int attempt = 1;; ++attempt) {
    snapshot_name.clear();
    highest = 0;
    for (const DirEntry& e : folder->Local_List()) {
      if (Is_Lucy_Entry(e)) {
        // Every Lucy entry has '_'; its number runs to the first '.' after it, or to the name's
        // end for a folder, since substr clamps npos. Is_Lucy_Entry already parsed it, so the
        // dereference holds. With seg_z and snapshot_10.json listed, highest is max(35, 36) = 36.
        const std::size_t cut = e.name.find('_') + 1;
        const std::size_t end = e.name.find('.', cut);
        highest = std::max(highest, *base36(std::string_view(e.name).substr(cut, end - cut)));
      }
      const std::optional<std::uint64_t> gen = e.is_dir ? std::nullopt : numbered(e.name, "snapshot_", ".json");
      if (gen && (snapshot_name.empty() || *gen > newest)) {
        newest = *gen;
        snapshot_name = e.name;
      }
    }
    // No numbered snapshot at all means the folder holds no Lucy index.
    if (snapshot_name.empty()) return std::nullopt;
    try {
      snapshot_bytes = folder->Local_Open_In(snapshot_name);
      break;
    } catch (const NotFound&) {
      // Errors other than NotFound, and NotFound on the last attempt, reach the caller.
      if (attempt >= kFindAttempts) throw;
    }
  }
  const std::string where = folder->Get_Path();
  // This engine's own snapshot makes the folder no Lucy index.
  if (is_own_snapshot(snapshot_bytes.data)) return std::nullopt;
  JsonPtr snapshot = parse_json(snapshot_bytes.data);
  const cJSON* entries = member(snapshot.get(), "entries");
  if (!cJSON_IsArray(entries)) {
    // This engine names its snapshots in decimal and reports a damaged one
    // itself; any other name is Lucy's.
    if (all_decimal(snapshot_name.substr(9, snapshot_name.size() - 14))) return std::nullopt;
    throw CorruptionError("damaged Lucy snapshot " + where + "/" + snapshot_name);
  }

  LucyIndex index;
  index.where_ = where;
  // The generation and highest number let the indexer name its commit and segments above every
  // Lucy name.
  index.generation_ = newest;
  index.highest_number_ = highest;
  index.files_read_.push_back(snapshot_bytes.identity);
  const std::string snapshot_what = "Lucy snapshot " + where + "/" + snapshot_name;
  const std::optional<std::uint64_t> format = lucy_number(member(snapshot.get(), "format"), 1000);
  const cJSON* sub = member(snapshot.get(), "subformat");
  // A missing subformat counts as 0; one present but not a number is malformed. Formats 1.0, 1.1,
  // 2.0 and 2.1 are accepted.
  const std::optional<std::uint64_t> subformat = sub ? lucy_number(sub, 1000) : std::optional<std::uint64_t>(0);
  if (!format || !subformat) throw CorruptionError("malformed " + snapshot_what);
  if (*format < 1 || *format > 2 || *subformat > 1)
    throw CorruptionError("unsupported format " + std::to_string(*format) + "." + std::to_string(*subformat) +
                          " of " + snapshot_what);

  // The schema named by the snapshot (the highest, should it name several),
  // and its segments in ascending number. Entries of older formats that name
  // files inside segment folders are not segments.
  std::string schema_name;
  std::uint64_t schema_gen = 0;
  std::map<std::uint64_t, std::string> segment_names;
  for (const cJSON* e = entries->child; e != nullptr; e = e->next) {
    if (!cJSON_IsString(e) || e->valuestring == nullptr) throw CorruptionError("malformed " + snapshot_what);
    const std::string name = e->valuestring;
    // An entry such as "seg_1/documents.dat" matches neither pattern, as '/' is no base-36 digit,
    // and is skipped.
    if (auto g = numbered(name, "schema_", ".json"); g && (schema_name.empty() || *g > schema_gen)) {
      schema_name = name;
      schema_gen = *g;
    } else if (auto n = numbered(name, "seg_", "")) {
      // Two entries with the same number, such as "seg_1" twice or "seg_01" beside "seg_1", are
      // refused.
      if (!segment_names.emplace(*n, name).second) throw CorruptionError("malformed " + snapshot_what);
    }
  }
  if (schema_name.empty()) throw CorruptionError(snapshot_what + " names no schema");

  // Field types. Numeric fields hold values this engine's schema has no
  // type for, so such an index is refused rather than imported in part.
  {
    const std::string what = "Lucy schema " + where + "/" + schema_name;
    if (!folder->Local_Exists(schema_name)) throw CorruptionError("missing " + what);
    const FileBytes bytes = folder->Local_Open_In(schema_name);
    index.files_read_.push_back(bytes.identity);
    JsonPtr schema = parse_json(bytes.data);
    const cJSON* fields = member(schema.get(), "fields");
    if (!cJSON_IsObject(fields)) throw CorruptionError("malformed " + what);
    for (const cJSON* f = fields->child; f != nullptr; f = f->next) {
      const cJSON* type = member(f, "type");
      // Each field needs a non-empty name.
      if (f->string == nullptr || f->string[0] == '\0') throw CorruptionError("malformed " + what);
      Field field{f->string, ValueKind::kText};
      // A field with no type but a _class string is taken as numeric and refused.
      if (!type && cJSON_IsString(member(f, "_class")))
        throw CorruptionError(what + ": field " + field.name + " has a numeric type, which cannot be imported");
      if (!cJSON_IsString(type)) throw CorruptionError("malformed " + what);
      const std::string_view kind = type->valuestring;
      // "blob" maps to kBlob; "string" and "fulltext" stay kText.
      if (kind == "blob") field.kind = ValueKind::kBlob;
      else if (kind != "string" && kind != "fulltext")
        throw CorruptionError(what + ": field " + field.name + " has the unknown type " + std::string(kind));
      index.fields_.push_back(std::move(field));
    }
  }

  // Each segment's metadata; deletion files are gathered by the segment
  // that holds them and resolved once every segment is known.
  struct Held {
    // The number of the segment listing the deletion file, and the count of deletions it claims.
    std::uint64_t holder;
    std::uint32_t count;
  };
  std::map<std::string, std::vector<Held>> held;  // target segment -> holders
  std::map<std::uint64_t, std::shared_ptr<LucyCompoundFiles>> files;
  for (const auto& [number, name] : segment_names) {
    const std::string what = where + "/" + name;
    FolderPtr seg = folder->Local_Find_Folder(name);
    if (!seg) throw CorruptionError("missing Lucy segment " + what);
    // A compound segment is unwrapped so LucyCompoundFiles reads cfmeta.json and cf.dat itself.
    if (seg->Is_Compound()) seg = static_cast<CompoundFileReader*>(seg.get())->Real_Folder();
    if (!seg->Local_Exists("segmeta.json")) throw CorruptionError("missing segmeta.json in Lucy segment " + what);
    const FileBytes meta_bytes = seg->Local_Open_In("segmeta.json");
    JsonPtr meta = parse_json(meta_bytes.data);
    const cJSON* segmeta = member(meta.get(), "segmeta");
    const std::optional<std::uint64_t> count = lucy_number(member(segmeta, "count"), 0x7fffffff);
    const std::optional<std::uint64_t> seg_format = lucy_number(member(segmeta, "format"), 1000);
    const cJSON* own_name = member(segmeta, "name");
    // segmeta's own name is optional, but when present must equal the folder's name.
    if (!count || !seg_format || (own_name && (!cJSON_IsString(own_name) || name != own_name->valuestring)))
      throw CorruptionError("malformed segmeta.json in Lucy segment " + what);
    if (*seg_format != 1) throw CorruptionError("unsupported segment format in Lucy segment " + what);
    index.files_read_.push_back(meta_bytes.identity);
    Segment s;
    s.name = name;
    s.number = number;
    s.count = static_cast<std::uint32_t>(*count);
    auto seg_files = std::make_shared<LucyCompoundFiles>(seg, "Lucy segment " + what);
    // An empty segment opens no document files, so For_Each_Live_Doc walks nothing there.
    if (s.count > 0) {
      const std::optional<std::uint64_t> doc_format = lucy_number(member(member(meta.get(), "documents"), "format"), 1000);
      if (!doc_format) throw CorruptionError("malformed segmeta.json in Lucy segment " + what);
      if (*doc_format != 2) throw CorruptionError("unsupported stored-document format in Lucy segment " + what);
      const std::string_view ix = seg_files->Open("documents.ix", &s.ix, &index.files_read_);
      const std::string_view dat = seg_files->Open("documents.dat", &s.dat, &index.files_read_);
      // The views are narrowed to each file's own bytes, so offsets below count from the file's
      // start even inside cf.dat.
      s.ix.data = ix;
      s.dat.data = dat;
      // count + 2 offsets: a placeholder, one per document, and the end.
      if (ix.size() != (std::uint64_t{s.count} + 2) * 8 || big_endian64(ix.data() + 8) != 0 ||
          big_endian64(ix.data() + ix.size() - 8) != dat.size())
        throw CorruptionError("documents.ix does not match documents.dat in Lucy segment " + what);
    }
    if (const cJSON* deletions = member(meta.get(), "deletions")) {
      const std::optional<std::uint64_t> del_format = lucy_number(member(deletions, "format"), 1000);
      const cJSON* del_files = member(deletions, "files");
      if (!del_format || !cJSON_IsObject(del_files)) throw CorruptionError("malformed deletions in Lucy segment " + what);
      if (*del_format != 1) throw CorruptionError("unsupported deletions format in Lucy segment " + what);
      for (const cJSON* f = del_files->child; f != nullptr; f = f->next) {
        const std::optional<std::uint64_t> del_count = lucy_number(member(f, "count"), 0x7fffffff);
        const cJSON* filename = member(f, "filename");
        // The key names the target segment, and the filename must be
        // "<holder>/deletions-<target>.bv".
        if (f->string == nullptr || !del_count || !cJSON_IsString(filename) ||
            std::string(filename->valuestring) != name + "/deletions-" + f->string + ".bv")
          throw CorruptionError("malformed deletions in Lucy segment " + what);
        held[f->string].push_back(Held{number, static_cast<std::uint32_t>(*del_count)});
      }
    }
    seg_files->Add_Identities(&index.files_read_);
    files[number] = std::move(seg_files);
    index.segments_.push_back(std::move(s));
  }

  // The valid deletions of a segment are those of its newest holder; older
  // holders' files for it are stale, and holders naming a segment that is
  // no longer listed are ignored.
  std::uint64_t live = 0;
  for (Segment& s : index.segments_) {
    std::uint32_t deleted = 0;
    if (auto it = held.find(s.name); it != held.end()) {
      // The holder with the highest segment number wins; segment_names and files always hold it,
      // as holders come from listed segments.
      const Held& newest_holder = *std::max_element(it->second.begin(), it->second.end(),
                                                     [](const Held& a, const Held& b) { return a.holder < b.holder; });
      const std::string file = "deletions-" + s.name + ".bv";
      const std::string what = where + "/" + segment_names[newest_holder.holder] + "/" + file;
      FileBytes owner;
      const std::string_view bits = files[newest_holder.holder]->Open(file, &owner, &index.files_read_);
      // Bits past the file's end are documents not deleted; a bit for no
      // document (0, or past the count) is damage.
      if (bits.size() > (std::uint64_t{s.count} + 8) / 8) throw CorruptionError("oversized Lucy deletions " + what);
      s.deleted.assign(bits.begin(), bits.end());
      for (std::size_t i = 0; i < s.deleted.size(); ++i) {
        for (int b = 0; b < 8; ++b) {
          if (!(s.deleted[i] & (1u << b))) continue;
          // Bit b of byte i stands for document i*8+b, least significant first; byte 0 of 0x02
          // marks document 1.
          const std::uint64_t doc = i * 8 + static_cast<std::uint64_t>(b);
          if (doc == 0 || doc > s.count) throw CorruptionError("Lucy deletions name no document: " + what);
          ++deleted;
        }
      }
      if (deleted != newest_holder.count)
        throw CorruptionError("Lucy deletions count " + std::to_string(newest_holder.count) + " but mark " +
                              std::to_string(deleted) + ": " + what);
    }
    // Each marked bit is a distinct document in 1..count, so deleted never exceeds count.
    live += s.count - deleted;
  }
  // The total must fit a signed 32-bit count.
  if (live > 0x7fffffff) throw CorruptionError("too many documents in Lucy index " + where);
  index.live_count_ = static_cast<std::uint32_t>(live);
  return index;
}

void LucyIndex::Check_Fits(const Schema& schema) const {
  for (const Field& f : fields_) {
    // Only Lucy's fields are checked; schema fields Lucy lacks are allowed, and any non-blob kind
    // accepts a text field.
    const int num = schema.Field_Num(f.name);
    if (num < 0)
      throw CorruptionError("Lucy index " + where_ + " has the field " + f.name + ", which the schema lacks");
    const bool blob = schema.Type_At(num).Kind() == engine::FieldKind::kBlob;
    if (blob != (f.kind == ValueKind::kBlob))
      throw CorruptionError("Lucy index " + where_ + " holds another kind of value in the field " + f.name);
  }
}

void LucyIndex::For_Each_Live_Doc(const std::function<void(Doc&)>& take) {
  // Keys view the names in fields_, which must not change during the walk.
  std::map<std::string_view, ValueKind> kinds;
  for (const Field& f : fields_) kinds.emplace(f.name, f.kind);
  for (Segment& s : segments_) {
    const std::string what_dat = where_ + "/" + s.name + "/documents.dat";
    const char* ix = s.ix.data.data();
    for (std::uint32_t d = 1; d <= s.count; ++d) {
      // Same bit layout as in Find; documents past the bitmap's end are live.
      if ((d >> 3) < s.deleted.size() && (s.deleted[d >> 3] & (1u << (d & 7)))) continue;
      // Find checked ix holds (count+2)*8 bytes, so both reads stay in range.
      const std::uint64_t begin = big_endian64(ix + std::size_t{d} * 8);
      const std::uint64_t end = big_endian64(ix + (std::size_t{d} + 1) * 8);
      // Damage is found only when its document is reached, after earlier documents were already
      // given to take.
      if (begin > end || end > s.dat.data.size())
        throw CorruptionError("Lucy document " + std::to_string(d) + " lies outside " + what_dat);
      const std::string what = "Lucy document " + std::to_string(d) + " of " + what_dat;
      RecordCursor record(s.dat.data.substr(begin, end - begin), what);
      const std::uint32_t fields = record.c32();
      // Each field takes at least one byte for its name's length, so more fields than bytes left
      // is damage and the loop stays bounded.
      if (fields > record.left()) record.fail("more fields than bytes");
      Doc doc;
      for (std::uint32_t i = 0; i < fields; ++i) {
        const std::string_view name = record.bytes(record.c32());
        auto kind = kinds.find(name);
        if (kind == kinds.end()) record.fail("field " + std::string(name) + " is not in the schema");
        const std::string field(name);
        // A field stored twice in one record is refused rather than overwritten.
        if (doc.Extract(field) != nullptr) record.fail("field " + field + " stored twice");
        const std::string_view value = record.bytes(record.c32());
        if (kind->second == ValueKind::kBlob) {
          doc.Store_Blob(field, std::string(value));
        } else {
          // Text values must be valid UTF-8; blobs are kept as raw bytes.
          if (!valid_utf8(value)) record.fail("field " + field + " is not UTF-8");
          doc.Store_Trusted(field, std::string(value));
        }
      }
      // The record must end exactly after its last field.
      if (record.left() != 0) record.fail("bytes after the last field");
      take(doc);
    }
    // Releasing the bytes frees each segment once walked; the zero count makes a second walk yield
    // nothing.
    s.ix = FileBytes{};
    s.dat = FileBytes{};
    s.count = 0;
  }
}

}  // namespace engine
