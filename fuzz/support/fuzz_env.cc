/*
 * Shared support for the fuzz targets: a scratch folder for the process, one-time library setup
 * with a rendering dictionary, three fixed batches of sample messages, file and text helpers, and
 * checks that abort on failure. init_library creates the workspace on first use, writes the
 * dictionary text into it, initialises the library with that file and keeps zstd dictionaries
 * built from the same file. The dictionary accessors call init_library first, so they may be
 * called before it. check_result_document validates a search answer against the page asked for and
 * returns its total, and search_prefixes runs fixed prefix queries over a folder.
 */
#include "fuzz/support/fuzz_env.h"

#include <cjson/cJSON.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "engine/search/prefix_query.h"
#include "engine/search/searcher.h"
#include "engine/util/error.h"
#include "engine/util/json.h"
#include "zelse.h"

namespace zelse::fuzz {
namespace {

namespace fs = std::filesystem;

// Owns the scratch folder; removes it at normal process exit.
class Workspace {
 public:
  // mkdtemp fills in the XXXXXX of the pattern in place, so the string then names the created
  // folder. Without the folder no target can run, so failure aborts.
  Workspace() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelse-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = fs::absolute(pattern).string();
  }
  // The error_code overload keeps removal failures from throwing out of a destructor.
  ~Workspace() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Each pointer frees its dictionary with the matching zstd function when the static holder is
// destroyed.
struct Dictionaries {
  std::unique_ptr<ZSTD_CDict, size_t (*)(ZSTD_CDict*)> cdict{nullptr, ZSTD_freeCDict};
  std::unique_ptr<ZSTD_DDict, size_t (*)(ZSTD_DDict*)> ddict{nullptr, ZSTD_freeDDict};
};

Dictionaries& dictionaries() {
  static Dictionaries d;
  return d;
}

}  // namespace

// The first call creates the folder. The static is destroyed at normal exit, which removes the
// folder and everything under it.
const std::string& workspace() {
  static Workspace w;
  return w.path();
}

// Old contents are removed first, so every call yields an empty folder, even for a name used
// before.
std::string fresh_dir(const std::string& name) {
  const std::string path = workspace() + "/" + name;
  std::error_code ignored;
  fs::remove_all(path, ignored);
  fs::create_directories(path);
  return path;
}

// Fifty copies of one HTML message shape, "User 0" to "User 49". The sample renderingBlob values
// reuse the same shape.
std::string dictionary_text() {
  std::string content;
  for (int i = 0; i < 50; ++i)
    content += "<div class=\"msg\"><span class=\"from\">User " + std::to_string(i) +
               "</span><p>hello</p></div>\n";
  return content;
}

// The lambda runs once per process. A failed init or a missing dictionary aborts rather than
// leaving the library half set up. The function returns the dictionary path.
const std::string& init_library() {
  static const std::string path = [] {
    std::string p = workspace() + "/rendering.dict";
    write_file(p, dictionary_text());
    expect(zelSE_init(p.c_str()) == 0, "zelSE_init failed");
    auto& d = dictionaries();
    d.cdict.reset(zelSE_create_zstd_comp_dictionary(p.c_str()));
    d.ddict.reset(zelSE_create_zstd_decomp_dictionary(p.c_str()));
    expect(d.cdict && d.ddict, "dictionaries not made");
    return p;
  }();
  return path;
}

const ZSTD_CDict_s* compression_dictionary() {
  init_library();
  return dictionaries().cdict.get();
}

const ZSTD_DDict_s* decompression_dictionary() {
  init_library();
  return dictionaries().ddict.get();
}

void reset_ram_indexes() {
  expect(zelSE_clear_main_RAM_index() == 0 && zelSE_clear_realtime_RAM_index() == 0, "clearing failed");
}

// Any batch other than 0 or 1 yields the third batch. The batches hold edge cases: a message
// without messageId, a numeric messageId, one without ingestionDate, an empty renderingBlob,
// non-Latin scripts and query operator words in text.
std::string sample_messages(int batch) {
  switch (batch) {
    case 0:
      return R"([
 {"messageId":"a1","threadId":"t1","senderId":"u1","senderName":"Ann","chatType":"group","sendingApp":"desktop",
  "isPublic":"false","ingestionDate":"1700000000000","text":"The design review meeting moved to tomorrow",
  "tags":"design project-x","renderingBlob":"<div class=\"msg\"><p>The design review</p></div>"},
 {"messageId":"a2","threadId":"t1","senderId":"u2","senderName":"Bob","chatType":"group","sendingApp":"mobile",
  "isPublic":"false","ingestionDate":"1700000001000","text":"I'll bring the Q3 report, report report",
  "attachments":[{"name":"Q3_report-final.PDF"}],"attachmentNames":"Q3_report-final.PDF",
  "entities":[{"type":"mention","id":"u1"}],"renderingBlob":"<p>Q3</p>"},
 {"messageId":"a3","threadId":"t2","senderId":"u3","chatType":"direct","ingestionDate":"1700000002000",
  "text":"Running late, grab me a café au lait","attachmentNames":"menu.png/photo.JPG/clip.mov",
  "attachments":[{"name":"menu.png"},{"name":"photo.JPG"}]}
])";
    case 1:
      return R"([
 {"messageId":"b1","threadId":"t3","senderId":"u4","senderName":"Dee","chatType":"channel","isPublic":"true",
  "ingestionDate":"1700000003000","text":"会议 明天 上午 十点 かいぎ は あした","tags":"ops",
  "renderingBlob":"<div class=\"msg\"><span class=\"from\">User 3</span><p>hello</p></div>"},
 {"messageId":"b2","threadId":"t3","senderId":"u5","ingestionDate":"1700000004000",
  "text":"Die Straße ist gesperrt — Привет, встреча перенесена 🎉","senderType":"bot","senderAvatar":"av.png"},
 {"threadId":"t3","text":"no id, never indexed","ingestionDate":"1700000005000"},
 {"messageId":7,"text":"an id that is not text: counted, never shown","ingestionDate":"1700000006000"}
])";
    default:
      return R"([
 {"messageId":"c1","threadId":"t1","senderId":"u1","text":"meeting notes: design, release 1.2 and the deck",
  "ingestionDate":"1700000007000","attachmentNames":"notes.key/slides.pptx","attachments":[{"name":"notes.key"}]},
 {"messageId":"c2","threadId":"t4","senderId":"u2","text":"design design design meeting"},
 {"messageId":"c3","threadId":"t4","senderId":"u6","text":"\"quoted\" (parens) +plus -minus AND OR NOT",
  "ingestionDate":"1700000009000","renderingBlob":""}
])";
  }
}

// A failed check ends the process, so the fuzzer records the input as a crash.
void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

long check_result_document(const char* document, std::int32_t offset, std::int32_t num_wanted) {
  expect(document != nullptr, "search answered NULL while initialised");
  engine::JsonPtr root(cJSON_Parse(document));
  expect(cJSON_IsObject(root.get()), "result is not a JSON object");
  const cJSON* total = cJSON_GetObjectItemCaseSensitive(root.get(), "total");
  const cJSON* returned = cJSON_GetObjectItemCaseSensitive(root.get(), "returned");
  const cJSON* more = cJSON_GetObjectItemCaseSensitive(root.get(), "more");
  const cJSON* messages = cJSON_GetObjectItemCaseSensitive(root.get(), "messages");
  expect(cJSON_IsNumber(total) && cJSON_IsNumber(returned) && cJSON_IsNumber(more) && cJSON_IsArray(messages),
         "result lacks total, returned, more or messages");
  const long n_total = static_cast<long>(total->valuedouble);
  const long n_returned = static_cast<long>(returned->valuedouble);
  expect(n_total >= 0 && n_returned >= 0, "negative total or returned");
  expect(n_returned == cJSON_GetArraySize(messages), "returned differs from the messages listed");
  // Offsets and page sizes are taken as unsigned 32-bit numbers.
  const std::uint64_t first = static_cast<std::uint32_t>(offset);
  const std::uint64_t page = static_cast<std::uint32_t>(num_wanted);
  const std::uint64_t available = static_cast<std::uint64_t>(n_total) > first ? n_total - first : 0;
  expect(static_cast<std::uint64_t>(n_returned) <= std::min(page, available), "more messages than the page holds");
  // "more" must be 1 exactly when total exceeds returned, and 0 otherwise.
  expect(more->valuedouble == (n_total > n_returned ? 1 : 0), "\"more\" disagrees with total and returned");
  for (const cJSON* m = messages->child; m != nullptr; m = m->next) {
    expect(cJSON_IsString(cJSON_GetObjectItemCaseSensitive(m, "messageId")), "message without messageId");
    expect(cJSON_IsString(cJSON_GetObjectItemCaseSensitive(m, "score")), "message without score");
  }
  // Callers compare this total before and after deleting.
  return n_total;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  expect(static_cast<bool>(out), "cannot write a scratch file");
}

std::string text_of(const std::uint8_t* data, std::size_t size) {
  const auto* p = reinterpret_cast<const char*>(data);
  // strnlen stops at the first NUL or at size, so an embedded NUL ends the text: "ab\0cd" gives
  // "ab".
  return std::string(p, strnlen(p, size));
}

// Opens a searcher on the folder and drains every hit of each prefix so that stored data is read.
// Only engine::Error is swallowed; other exceptions propagate.
void search_prefixes(const std::shared_ptr<engine::Folder>& folder) {
  try {
    auto searcher = engine::IndexSearcher::Open(folder);
    for (const char* prefix : {"m", "meeti", "report", "e-ma", "встре", "会"}) {
      engine::Hits hits = searcher->Hits(engine::PrefixQuery("text", prefix), 0, 20);
      while (hits.Next()) {
      }
    }
  } catch (const engine::Error&) {
  }
}

}  // namespace zelse::fuzz
