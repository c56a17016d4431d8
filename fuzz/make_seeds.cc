// Writes the seed corpus of every fuzz target below the folder given as the
// only argument (one sub-folder per target, see make_seeds.sh). Indexes and
// trees are made by the library itself from the sample messages, so the
// seeds follow the file formats as they are written today. Containers carry
// fresh IVs, so their bytes differ from run to run.
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/indexer.h"
#include "engine/search/delete_by_query.h"
#include "fuzz/support/fuzz_env.h"
#include "fuzz/support/index_bundle.h"
#include "library/query_builder.h"
#include "library/runtime.h"
#include "zelse.h"

namespace {

using namespace zelse::fuzz;
namespace fs = std::filesystem;

// Set once in main before any seed is written; every seed path is built below it.
fs::path out_root;

// The target's sub-folder is made on first use, so a target gets a folder only if it has seeds; a
// seed whose name repeats replaces the earlier file.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(out_root / target);
  write_file((out_root / target / name).string(), bytes);
}

// ---------------------------------------------------------------- ingest

std::string ingest_input(const std::string& json, std::uint8_t options, const std::string& query) {
  // The layout matches ingest_fuzzer's input: the JSON, a NUL, one option byte, then the search
  // text up to the end.
  return json + std::string(1, '\0') + std::string(1, static_cast<char>(options)) + query;
}

void ingest_seeds() {
  seed("ingest", "batch0_main", ingest_input(sample_messages(0), 0, "design"));
  // Option 1 | 2 << 2 sets bit 0 (the realtime index) and puts 2 in bits 2-3, which picks
  // kSortOrders[2], sort 2; the next seed's 2 | 1 << 2 asks for the on-disk index and sort 1.
  seed("ingest", "batch1_realtime_oldest", ingest_input(sample_messages(1), 1 | 2 << 2, "会议"));
  seed("ingest", "batch2_disk_newest", ingest_input(sample_messages(2), 2 | 1 << 2, "\"design meeting\""));
  // Seeds with no NUL suffix are the JSON alone, so the fuzzer runs with no query, the main index
  // and sort 0.
  seed("ingest", "object_root",
       R"({"one":{"messageId":"o1","text":"object root","ingestionDate":"1700000000000"},"two":{"messageId":"o2"}})");
  seed("ingest", "escapes_and_nesting",
       ingest_input(R"([{"messageId":"e\u00e91","text":"caf\u00e9 \ud83d\ude00 tab\there","ingestionDate":"1700000000000",
  "entities":[{"a":[{"b":[{"c":[1,2.5e3,true,null,"x"]}]}]}],"attachments":{"name":"x"},
  "attachmentNames":"a.b.c/..//x.JPEG/.hidden/noext/ARCHIVE.tar.gz","tags":"  ","senderId":""}])",
                    0, "caf\xc3\xa9"));
  // The bytes \xff\xfe inside the text are not valid UTF-8.
  seed("ingest", "not_utf8", "[{\"messageId\":\"x\",\"text\":\"\xff\xfe\"}]");
  seed("ingest", "empty_array", "[]");
  seed("ingest", "scalar", "42");
}

// ---------------------------------------------------------------- query

std::string query_input(std::int32_t offset, std::int32_t num, std::int8_t sort, std::uint8_t flags,
                        const std::string& start, const std::string& end, const std::string& query) {
  // Layout: offset and num as four little-endian bytes each, then one byte each for sort and
  // flags, then start and end each behind a one-byte length (so at most 255 bytes), then the query
  // to the end. For example, offset -1 becomes ff ff ff ff.
  std::string out;
  for (std::int32_t v : {offset, num})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i)));
  out.push_back(static_cast<char>(sort));
  out.push_back(static_cast<char>(flags));
  out.push_back(static_cast<char>(start.size()));
  out += start;
  out.push_back(static_cast<char>(end.size()));
  out += end;
  return out + query;
}

void query_seeds() {
  struct Case {
    const char* name;
    std::int32_t offset, num;
    std::int8_t sort;
    std::uint8_t flags;
    const char *start, *end, *query;
  };
  const Case cases[] = {
      {"term", 0, 10, 0, 0, "", "", "design"},
      {"window_or", 0, 10, 1, 0, "1700000001000", "1700000005000", "meeting OR report"},
      {"phrase_paged", 1, 2, 2, 0, "", "", "\"review meeting\""},
      {"nested_all_pages", 0, -1, 0, 0, "", "", "(design AND meeting) -notes"},
      {"far_offset", 2147483647, 10, 1, 0, "", "", "text:design"},
      {"negative_offset", -1, 5, 7, 0, "", "", "senderId:u1"},
      {"delete_term", 0, 10, 0, 1, "", "", "design"},
      {"delete_null_bounds", 0, 10, 1, 1 | 4 | 8, "", "", "report"},
      {"delete_all_in_window", 0, 10, 0, 1 | 2, "1700000002000", "1700000004000", ""},
      {"cjk", 0, 10, 0, 0, "", "", "会议 かいぎ"},
      {"field_and_required", 0, 10, 0, 0, "", "", "filetype:image +café"},
      {"match_all_prefix", 0, 10, 2, 0, "", "", "*:* whatever"},
      {"unbalanced", 0, 10, 0, 1, "", "", "\"unbalanced (quote"},
      {"operators_only", 0, 10, 0, 0, "", "", "NOT AND OR ( ) \" + -"},
      {"odd_bounds", 0, 10, 2, 0, "170000000", "99999999999999", "the"},
  };
  // Each case becomes one file named after it in the query folder.
  for (const Case& c : cases)
    seed("query", c.name, query_input(c.offset, c.num, c.sort, c.flags, c.start, c.end, c.query));
}

// ---------------------------------------------------------------- request

void request_seeds() {
  const struct {
    const char *name, *request;
  } cases[] = {
      {"words_prefix_highlight", R"({"text":"design revi","highlight":true})"},
      {"every_member",
       R"({"text":"\"review meeting\" repo","prefix":"all","syntax":"words","fields":["text","tags","senderId"],)"
       R"("senderId":["u1","u2"],"threadId":"t1","chatType":"group","sendingApp":"desktop","senderType":"user",)"
       R"("hasfiles":"true","isPublic":["false"],"after":"2023-11-14T22:13:21+00:00","before":1700000005000,)"
       R"("sort":"newest","offset":1,"limit":3,"highlight":{"fields":["text","tags"],"offsets":"utf16"},)"
       R"("indexes":"ram"})"},
      {"query_syntax", R"({"text":"meeting AND -notes","syntax":"query","sort":"oldest","highlight":true})"},
      {"scripts", R"({"text":"会 かい встре café 🎉","highlight":{"offsets":"utf16"}})"},
      {"open_quote", R"({"text":"\"review meet","limit":0})"},
      {"snippet_typos", R"({"text":"meetign desgin 🎉 revi","typos":"auto","highlight":{"snippet":12,"offsets":"utf16"}})"},
      {"inside_parts", R"({"text":"garden.o www. ebo ’arb l'a","match":"inside","highlight":{"snippet":9}})"},
      {"errors", R"({"limit":1001,"after":"yesterday","fields":["nope"]})"},
      {"missing_index", R"({"indexes":["no/such/index"]})"},
      {"not_json", "{\"text\":"},
  };
  // Request seeds carry no prefix; each file is the request text as it stands, "not_json"
  // included.
  for (const auto& c : cases) seed("request", c.name, c.request);
}

// ---------------------------------------------------------------- container

std::string container_of(const std::string& plaintext) {
  // Every container reuses the same workspace file and is sealed under kKeyText, and any failure
  // aborts, so all container seeds open with that key.
  const std::string path = workspace() + "/seed.container";
  if (zelSE_encrypt_bytes_to_file(plaintext.data(), plaintext.size(), path.c_str(), kKeyText) < 0) std::abort();
  return read_file(path);
}

std::string container_input(const std::string& key, const std::string& container) {
  // The key's length travels in one byte, so only a key shorter than 256 bytes keeps its true
  // length; the fuzzer also caps that length at the bytes that follow.
  return std::string(1, static_cast<char>(key.size())) + key + container;
}

void container_seeds() {
  const std::string key = kKeyText;
  // This is the key text without its last character.
  const std::string unpadded = key.substr(0, key.size() - 1);
  std::string binary;
  // i * 7 wraps modulo 256 in the char cast, so the 300 bytes include NUL and high values; for
  // example, i = 37 gives 259, stored as 3.
  for (int i = 0; i < 300; ++i) binary.push_back(static_cast<char>(i * 7));
  const std::string small = container_of("{\"format\":1}");
  seed("container", "json", container_input(key, small));
  seed("container", "empty_plaintext", container_input(key, container_of("")));
  seed("container", "binary", container_input(key, container_of(binary)));
  seed("container", "unpadded_key", container_input(unpadded, small));
  // Any key text other than kKeyText, so this container must not open.
  seed("container", "wrong_key", container_input("BBECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", small));
  seed("container", "not_base64_key", container_input("not base64!", small));
  // 64 bytes is what a container adds to its plaintext, so this keeps just that part of a
  // container; the 40-byte seed cuts inside it.
  seed("container", "header_only", container_input(key, small.substr(0, 64)));
  seed("container", "short_header", container_input(key, small.substr(0, 40)));
}

// ---------------------------------------------------------------- trees and on-disk indexes

// The same loose files as a segment written before word lists existed has.
IndexFiles without_word_lists(IndexFiles files) {
  // erase returns the following element, so the iterator moves on by hand only when nothing was
  // erased.
  for (auto it = files.begin(); it != files.end();) {
    const std::string& path = it->first;
    const std::string name = "/words.dat";
    // The path must be strictly longer than "/words.dat", so this matches that file inside any
    // folder but never a bare "/words.dat".
    const bool words = path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0;
    it = words ? files.erase(it) : std::next(it);
  }
  return files;
}

// The plaintext files of the main RAM index as a saved tree holds them.
IndexFiles saved_tree() {
  // The main RAM index is saved under kKeyText and then decrypted into a plain folder, aborting if
  // either step fails; the result therefore mirrors whatever the main index holds when this is
  // called.
  const std::string saved = fresh_dir("seed-saved");
  const std::string plain = fresh_dir("seed-plain") + "/tree";
  if (zelSE_serialize_main_index_to_encrypted_folders(saved.c_str(), kKeyText) != 0 ||
      zelSE_crypto_FS_index((saved + "/mainindex").c_str(), plain.c_str(), kKeyText, 0) != 0)
    std::abort();
  return read_index_files(plain);
}

std::string bundle_input(std::uint8_t flags, const IndexFiles& files) {
  // The first byte is the target's flag byte and the serialised bundle follows it.
  return std::string(1, static_cast<char>(flags)) + write_bundle(files);
}

// A tree seed, and the salvage target's seeds made of it: the same bundle
// after salvage's prefix, undamaged and damaged in each way (see
// salvage_fuzzer.cc).
void tree_seed(const std::string& name, const std::string& input) {
  seed("tree", name, input);
  const struct {
    std::uint8_t flags, damage, file;
    std::uint32_t at;
  } variants[] = {{0, 0, 0, 0},     {0, 1, 3, 5000},   {2, 0, 0, 0},    {0, 2, 3, 70000},
                  {0, 3, 3, 1000},  {2, 3, 3, 66000},  {0, 1, 0, 10}};
  int n = 0;
  for (const auto& v : variants) {
    // The salvage prefix is eight bytes: the tree's flag byte ORed with the variant's flags,
    // damage, file, a zero, then "at" as four little-endian bytes. For example, 70000 (0x11170)
    // becomes 70 11 01 00.
    std::string prefix(8, '\0');
    prefix[0] = static_cast<char>(static_cast<std::uint8_t>(input[0]) | v.flags);
    prefix[1] = static_cast<char>(v.damage);
    prefix[2] = static_cast<char>(v.file);
    for (int i = 0; i < 4; ++i) prefix[4 + i] = static_cast<char>(v.at >> (8 * i));
    // input.substr(1) drops the tree's own flag byte, since the prefix's first byte already
    // carries it.
    seed("salvage", name + "_" + std::to_string(n++), prefix + input.substr(1));
  }
}

void tree_seeds() {
  // The main index is cleared first so that the first tree is made from an empty index; later
  // saved_tree calls see every batch indexed so far.
  zelSE_clear_main_RAM_index();
  tree_seed("empty_index", bundle_input(0, saved_tree()));
  zelSE_index_main_RAM(sample_messages(0).c_str());
  zelSE_index_main_RAM(sample_messages(1).c_str());
  zelSE_index_main_RAM(sample_messages(2).c_str());
  IndexFiles files = saved_tree();
  tree_seed("samples_as_saved", bundle_input(1, files));
  // This unpacks the segments in place, so both loose seeds below come from the unpacked files,
  // while samples_as_saved keeps the files as saved.
  unpack_segments(files);
  tree_seed("samples_loose", bundle_input(0, files));
  tree_seed("samples_loose_without_word_lists", bundle_input(0, without_word_lists(files)));
  zelSE_clear_main_RAM_index();
  zelSE_index_main_RAM(R"([{"messageId":"only","text":"one message","ingestionDate":"1700000000000"}])");
  files = saved_tree();
  unpack_segments(files);
  tree_seed("one_message_loose", bundle_input(0, files));
  // This leaves the main index empty for the seeds that follow.
  zelSE_clear_main_RAM_index();
}

IndexFiles disk_index(const std::string& path) {
  IndexFiles files = read_index_files(path);
  for (auto it = files.begin(); it != files.end();)
    it = it->first.rfind("locks/", 0) == 0 ? files.erase(it) : std::next(it);
  return files;
}

void disk_seeds() {
  const std::string path = fresh_dir("seed-disk") + "/index";
  for (int batch = 0; batch < kSampleBatches; ++batch)
    if (zelSE_index_realtime(path.c_str(), sample_messages(batch).c_str()) != 0) std::abort();
  {
    // Deletions kept beside their segments: a commit without optimising.
    const auto& schema = zelse::runtime_vars.schema;
    // The block scope destroys the indexer before the folder is read below.
    engine::Indexer indexer(schema, path, engine::Indexer::kCreate);
    // The delete for "notes" is committed with no optimise step, so the deletions stay beside
    // their segments, as the comment above says.
    engine::Delete_By_Query(indexer, *zelse::get_query(schema, "notes", nullptr, nullptr));
    indexer.Commit();
  }
  IndexFiles files = disk_index(path);
  seed("disk_index", "segments_with_deletions_packed", bundle_input(0, files));
  unpack_segments(files);
  // For disk_index_fuzzer, bit 0 clear means the files are re-sealed, and bits 1-2 pick the query:
  // 1 << 1 is "\"review meeting\"", 3 << 1 is "senderId:u1 会议" and 2 << 1 is "text:meeting
  // -report".
  seed("disk_index", "segments_with_deletions_loose", bundle_input(1 << 1, files));
  seed("disk_index", "segments_without_word_lists_loose", bundle_input(3 << 1, without_word_lists(files)));
  if (zelSE_delete_messages(path.c_str(), "report", nullptr, nullptr) != 0) std::abort();
  // The files are read again after the library's delete, and that state gives the optimised seeds.
  files = disk_index(path);
  unpack_segments(files);
  seed("disk_index", "optimised_loose", bundle_input(2 << 1, files));
  // 1 | 3 << 1 also sets bit 0, so this seed keeps its checksums as they are.
  seed("disk_index", "optimised_stale_checksums", bundle_input(1 | 3 << 1, files));
}

// ---------------------------------------------------------------- codec

void codec_seeds() {
  // The three texts are markup, an empty text, and a long repeated run followed by multibyte
  // UTF-8.
  const std::string texts[] = {
      "<div class=\"msg\"><span class=\"from\">User 3</span><p>hello</p></div>",
      "",
      std::string(2000, 'a') + " caf\xc3\xa9 \xe4\xbc\x9a\xe8\xae\xae",
  };
  int i = 0;
  for (const std::string& text : texts) {
    unsigned char* frame = nullptr;
    // The library's own compressor with the shared dictionary; a zero size means failure and
    // aborts the run.
    const std::size_t n = zelSE_compressData(text.c_str(), &frame, compression_dictionary());
    if (n == 0) std::abort();
    seed("codec", "frame" + std::to_string(i++), std::string(reinterpret_cast<char*>(frame), n));
    std::free(frame);
  }
  // A frame as frames were written before they carried a content checksum.
  const std::string legacy = texts[0] + std::string(1, '\0');
  // ZSTD_compressBound sizes the buffer so compression cannot run out of room; the string is cut
  // to n afterwards.
  std::string frame(ZSTD_compressBound(legacy.size()), '\0');
  // The context is freed through ZSTD_freeCCtx when the pointer goes out of scope; it is created
  // with zstd's defaults, which leave out the content checksum.
  std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)> ctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  const std::size_t n = ZSTD_compress_usingCDict(ctx.get(), frame.data(), frame.size(), legacy.data(), legacy.size(),
                                                 compression_dictionary());
  if (ZSTD_isError(n)) std::abort();
  seed("codec", "frame_without_checksum", frame.substr(0, n));
  // These bytes are not a zstd frame at all.
  seed("codec", "plain_text", "hello, not a frame");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  out_root = argv[1];
  // The library is set up before any seed function runs, because containers, trees and indexes are
  // all made through it.
  init_library();
  ingest_seeds();
  query_seeds();
  request_seeds();
  container_seeds();
  // tree_seeds must finish with the main index cleared, as it does, so nothing that runs after it
  // sees its messages.
  tree_seeds();
  disk_seeds();
  codec_seeds();
  return 0;
}
