// The installed zelse program run as a child process over a small on-disk
// index and a small encrypted tree made through the library: every command,
// the errors and their exit statuses, export then import giving the same
// messages, --json against the entry point's answer, no progress on a pipe,
// and an interrupted import leaving nothing at its target.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/library/library_fixture.h"
#include "tests/support/keys.h"

namespace zelse::testing {
namespace {

const char* const kMessages = R"([
 {"messageId":"a1","ingestionDate":"1700000001000","text":"quarterly report attached","senderId":"u1",
  "threadId":"t1","tags":"finance q3","entities":[{"type":"person","name":"Ann"}],
  "attachments":[{"name":"Q3.pdf"}],"attachmentNames":"Q3.pdf","senderName":"Ann",
  "renderingBlob":"<div class=\"msg\"><p>quarterly report attached</p></div>"},
 {"messageId":"a2","ingestionDate":"1700000009000","text":"report lunch at noon","senderId":"u2","threadId":"t2"},
 {"messageId":"a3","text":"no date here","senderId":"u2"}
])";

struct ChildRun {
  std::string out, err;
  int status = -1;
};

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string command_line(const std::vector<std::string>& args, const std::string& program = ZELSE_CLI_PATH) {
  std::string command = quote(program);
  for (const std::string& a : args) command += " " + quote(a);
  return command;
}

// Runs the program with `args` and `input` on standard input; standard
// output and error go to files (pipes for the program, not terminals).
ChildRun zelse(const std::vector<std::string>& args, const std::string& input = "",
               const std::string& program = ZELSE_CLI_PATH) {
  write_file("stdin.txt", input);
  const int status =
      std::system((command_line(args, program) + " < stdin.txt > stdout.txt 2> stderr.txt").c_str());
  ChildRun run;
  run.out = read_file("stdout.txt");
  run.err = read_file("stderr.txt");
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class ZelseCliTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(zelSE_index_realtime("idx", kMessages), 0);
    ASSERT_EQ(zelSE_index_main_RAM(kMessages), 0);
    ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("tree", key_.c_str()), 0);
    ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
    write_file("key.txt", key_ + "\n");
    write_file("other.txt", other_ + "\n");
  }
  std::vector<std::string> with_dict(std::vector<std::string> args) {
    args.push_back("--dict");
    args.push_back("dict.bin");
    return args;
  }
  std::string key_ = new_key_text(), other_ = new_key_text();
};

TEST_F(ZelseCliTest, Commands) {
  std::filesystem::create_directory("empty");
  const std::string key_line = key_ + "\n";
  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;  // a part of standard output
  } cases[] = {
      {{"info", "idx"}, "", 0, "messages:    3 "},
      {{"info", "tree"}, key_line, 0, "kind:        encrypted tree"},
      {{"info", "tree"}, key_line, 0, "generation:  1\n"},
      {{"info", "tree/mainindex", "--json"}, key_line, 0, "\"kind\":\"encrypted tree\""},
      {{"search", "idx", "quarterly"}, "", 0, "quarterly report attached"},
      {{"search", "tree", "report", "--sort", "oldest", "--key-file", "key.txt"}, "", 0, "2 of 2 matches"},
      {{"search", "idx", "--sender", "u2", "--query", "text:noon"}, "", 0, "1 of 1 matches"},
      // a3 has no date: outside every search and count, as vaultcheck's total.
      {{"count", "idx"}, "", 0, "2\n"},
      {{"count", "tree", "senderId:u2"}, key_line, 0, "1\n"},
      {{"terms", "idx", "senderId"}, "", 0, "u1\nu2\n"},
      {{"terms", "tree", "tags", "fin", "--key-file", "key.txt"}, "", 0, "finance\n"},
      {{"export", "idx"}, "", 0, "\"tags\":\"finance q3\""},
      {{"check", "idx"}, "", 0, "{\"status\":\"OK\", \"total\":2}"},
      {{"check", "tree"}, key_line, 0, "{\"status\":\"OK\", \"total\":2}"},
      {{"--help"}, "", 0, "import JSONL PATH"},
      {{"export", "--help"}, "", 0, "--out FILE"},
      // Errors, with vaultcheck's statuses where the same thing happens.
      {{"info", "missing"}, "", 151, ""},
      {{"info", "empty"}, "", 100, ""},
      {{"check", "empty"}, "", 100, "CORRUPTED_INDEX"},
      {{"info", "tree"}, other_ + "\n", 254, ""},
      {{"check", "tree", "--key-file", "other.txt"}, "", 254, "KEY_MISMATCH"},
      {{"check", "tree", "--min-generation", "1"}, key_line, 0, "{\"status\":\"OK\", \"total\":2}"},
      {{"check", "tree", "--min-generation", "2"}, key_line, 99, "CORRUPTED_INDEX"},  // -669, as vaultcheck
      {{"check", "tree", "--min-generation", "x"}, key_line, 1, ""},
      {{"export", "tree", "--key-file", "other.txt"}, "", 254, ""},
      {{"info", "tree"}, "", 1, ""},  // no key given
      {{"info", "tree", "--key-file", "nothere.txt"}, "", 3, ""},
      {{"info"}, "", 1, ""},
      {{"info", "idx", "--frob"}, "", 1, ""},
      {{"frob", "idx"}, "", 1, ""},
      {{"search", "idx", "--limit", "x"}, "", 1, ""},
      {{"search", "idx", "--sort", "sideways"}, "", 1, ""},
      {{"search", "idx", "--limit"}, "", 1, ""},
      {{"import", "nothere.jsonl", "new"}, "", 3, ""},
      {{"import", "key.txt", "idx"}, "", 4, ""},
  };
  for (const auto& c : cases) {
    const ChildRun run = zelse(with_dict(c.args), c.input);
    const std::string what = command_line(c.args) + "\n" + run.err;
    EXPECT_EQ(run.status, c.status) << what;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << what << run.out;
    // Failures say why in one line; the key shows nowhere.
    if (c.status != 0) {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << what;
    }
    for (const std::string& key : {key_, other_}) {
      EXPECT_EQ(run.out.find(key), std::string::npos) << what;
      EXPECT_EQ(run.err.find(key), std::string::npos) << what;
    }
  }
}

// A key that is not 32 bytes of Base64 on one line is refused before the
// tree is read, in one line saying what is wrong with it.
TEST_F(ZelseCliTest, KeysThatAreNoKeysAreRefused) {
  const struct {
    std::string key_file;  // "" for standard input
    std::string line;
    std::string why;
  } cases[] = {
      {"spaced.txt", "  " + key_ + "\n", "the key in spaced.txt is not 32 bytes of Base64: it starts with white space"},
      {"trailing.txt", key_ + " \n", "it ends with white space"},
      {"", "c2hvcnQ=\n", "the key on standard input is not 32 bytes of Base64: it is Base64 of another length"},
      {"", "not base64!!\n", "it holds white space"},
      {"", "not_base64!!\n", "it is not Base64"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"info", "check", "count", "export"}) {
      std::vector<std::string> args = {command, "tree"};
      if (!c.key_file.empty()) {
        write_file(c.key_file, c.line);
        args.insert(args.end(), {"--key-file", c.key_file});
      }
      const ChildRun run = zelse(with_dict(args), c.key_file.empty() ? c.line : "");
      EXPECT_EQ(run.status, 1) << command << ": " << run.err;
      EXPECT_EQ(run.out, "") << command;
      EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
  }
  // A key file with "\r\n" line ends holds a key.
  write_file("crlf.txt", key_ + "\r\n");
  EXPECT_EQ(zelse(with_dict({"count", "tree", "--key-file", "crlf.txt"})).out, "2\n");
}

TEST_F(ZelseCliTest, Arguments) {
  // count takes its query as several words, as search does.
  EXPECT_EQ(zelse(with_dict({"count", "idx", "senderId:u2", "AND", "noon"})).out, "1\n");
  EXPECT_EQ(zelse(with_dict({"count", "idx", "senderId:u2 AND noon"})).out, "1\n");
  // Dates alone are the start of the day in UTC (a1 and a2 fall on
  // 2023-11-14 after 22:13 UTC).
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"search", "idx", "--after", "2023-11-14"}, 0, "2 of 2 matches"},
      {{"search", "idx", "--after", "2023-11-15"}, 0, "0 of 0 matches"},
      {{"search", "idx", "--before", "2023-11-15", "--after", "2023-11-14T22:13:25Z"}, 0, "1 of 1 matches"},
      {{"search", "idx", "--after", "2023-11-14x"}, 1, ""},
      {{"search", "idx", "--after", "2023-02-30"}, 1, ""},
      {{"--version"}, 0, "zelse 1.0.0 (libzelse 1.0.0)\n"},
      {{"info", "idx", "--version"}, 0, "zelse 1.0.0"},
  };
  for (const auto& c : cases) {
    const ChildRun run = zelse(with_dict(c.args));
    EXPECT_EQ(run.status, c.status) << command_line(c.args) << "\n" << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << command_line(c.args) << "\n" << run.out;
  }
  // A folder that is no index is the PATH's fault, not that of a request
  // member the user never wrote.
  std::filesystem::create_directory("plain");
  const ChildRun count = zelse(with_dict({"count", "plain", "report"}));
  EXPECT_EQ(count.status, 100) << count.err;
  EXPECT_EQ(count.err.rfind("zelse: plain: ", 0), 0u) << count.err;
  EXPECT_EQ(count.err.find("indexes"), std::string::npos) << count.err;
}

// The dictionary is found beside the program in the build tree as in the
// install, and is needed only by the commands that read or write stored
// renderings.
TEST_F(ZelseCliTest, DictionaryOnlyWhereRenderingsAreRead) {
  // The build tree's program, no --dict: an import and its export give the
  // renderings back, so both used the same dictionary.
  const ChildRun exported = zelse(with_dict({"export", "idx", "--out", "idx.jsonl"}));
  ASSERT_EQ(exported.status, 0) << exported.err;
  ASSERT_EQ(zelse({"import", "idx.jsonl", "rebuilt"}, "", ZELSE_BUILD_CLI_PATH).status, 0);
  EXPECT_EQ(zelse({"export", "rebuilt"}, "", ZELSE_BUILD_CLI_PATH).out, read_file("idx.jsonl"));
  EXPECT_EQ(zelse({"count", "rebuilt"}, "", ZELSE_BUILD_CLI_PATH).out, "2\n");
  // A copy with no dictionary beside it.
  std::filesystem::create_directory("solo");
  std::filesystem::copy_file(ZELSE_BUILD_CLI_PATH, "solo/zelse");
  std::filesystem::permissions("solo/zelse", std::filesystem::perms::owner_all);
  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
  } cases[] = {
      {{"info", "idx"}, "", 0, "messages:    3 "},
      {{"count", "tree"}, key_ + "\n", 0, "2\n"},
      {{"terms", "idx", "senderId"}, "", 0, "u1\nu2\n"},
      {{"search", "idx", "quarterly"}, "", 0, "quarterly report attached"},
      {{"export", "idx"}, "", 102, ""},
      {{"check", "idx"}, "", 102, ""},
      {{"search", "idx", "quarterly", "--json"}, "", 102, ""},
  };
  for (const auto& c : cases) {
    const ChildRun run = zelse(c.args, c.input, "solo/zelse");
    EXPECT_EQ(run.status, c.status) << command_line(c.args) << "\n" << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << command_line(c.args) << "\n" << run.out;
    if (c.status != 0) {
      EXPECT_NE(run.err.find("no compression dictionary"), std::string::npos) << run.err;
    }
  }
}

TEST_F(ZelseCliTest, DamagedFileIsNamed) {
  std::filesystem::copy("tree", "broken", std::filesystem::copy_options::recursive);
  std::filesystem::copy("idx", "broken_idx", std::filesystem::copy_options::recursive);
  for (const char* file : {"broken/mainindex/seg_1/cf.dat", "broken_idx/seg_1/cf.dat"}) {
    std::string bytes = read_file(file);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    write_file(file, bytes);
  }
  const ChildRun tree = zelse(with_dict({"check", "broken", "--key-file", "key.txt"}));
  EXPECT_EQ(tree.status, 248) << tree.err;  // -8, as vaultcheck
  EXPECT_NE(tree.out.find("CORRUPTED_INDEX"), std::string::npos);
  EXPECT_NE(tree.err.find("broken/mainindex/seg_1/cf.dat"), std::string::npos) << tree.err;
  const ChildRun index = zelse(with_dict({"check", "broken_idx"}));
  EXPECT_EQ(index.status, 100) << index.err;
  EXPECT_NE(index.err.find("broken_idx/seg_1/"), std::string::npos) << index.err;
  // The file on disk, not a component packed in it.
  EXPECT_NE(index.err.find("(packed in broken_idx/seg_1/cf.dat)"), std::string::npos) << index.err;
}

// salvage: a new tree of what authenticates, the report on standard
// error, exit status 5 when messages were lost; check points to it.
TEST_F(ZelseCliTest, SalvageMakesANewTreeAndSaysWhatWasLost) {
  namespace fs = std::filesystem;
  fs::copy("tree", "no_manifest", fs::copy_options::recursive);
  fs::remove("no_manifest/mainindex/tree.manifest");
  const ChildRun whole = zelse({"salvage", "no_manifest", "saved", "--key-file", "key.txt"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_NE(whole.err.find("\"recovered\":3,\"lost\":0"), std::string::npos) << whole.err;
  EXPECT_NE(whole.err.find("tree.manifest"), std::string::npos) << whole.err;
  const ChildRun check = zelse(with_dict({"check", "saved", "--key-file", "key.txt"}));
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "{\"status\":\"OK\", \"total\":2}\n");
  EXPECT_EQ(zelse({"salvage", "no_manifest", "saved", "--key-file", "key.txt"}).status, 4);
  const ChildRun wrong_key = zelse({"salvage", "no_manifest", "other", "--key-file", "other.txt"});
  EXPECT_EQ(wrong_key.status, 254) << wrong_key.err;
  EXPECT_FALSE(fs::exists("other"));

  fs::copy("tree", "broken", fs::copy_options::recursive);
  std::string bytes = read_file("broken/mainindex/seg_1/cf.dat");
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
  write_file("broken/mainindex/seg_1/cf.dat", bytes);
  const ChildRun damaged = zelse(with_dict({"check", "broken", "--key-file", "key.txt"}));
  EXPECT_EQ(damaged.status, 248);
  EXPECT_NE(damaged.err.find("salvage would recover 0 messages (3 lost)"), std::string::npos) << damaged.err;
  const ChildRun lost = zelse({"salvage", "broken", "index_out", "--index", "--key-file", "key.txt"});
  EXPECT_EQ(lost.status, 5) << lost.err;
  EXPECT_NE(lost.err.find("\"lost\":3"), std::string::npos) << lost.err;
  EXPECT_TRUE(fs::exists("index_out"));
}

TEST_F(ZelseCliTest, ExportThenImportGivesTheSameMessages) {
  const ChildRun exported = zelse(with_dict({"export", "idx", "--out", "idx.jsonl"}));
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.err, "");  // no progress on a pipe
  const std::string lines = read_file("idx.jsonl");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
  EXPECT_NE(lines.find("\"renderingBlob\":\"<div class=\\\"msg\\\">"), std::string::npos) << lines;

  const ChildRun tree_export = zelse(with_dict({"export", "tree", "--key-file", "key.txt"}));
  EXPECT_EQ(tree_export.out, lines);

  const ChildRun imported = zelse(with_dict({"import", "idx.jsonl", "copy", "--batch", "2"}));
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.err, "");
  EXPECT_EQ(stored("copy"), stored("idx"));
  EXPECT_EQ(zelse(with_dict({"export", "copy"})).out, lines);

  const ChildRun to_tree = zelse(with_dict({"import", "idx.jsonl", "tree2", "--encrypted", "--key-file", "key.txt"}));
  ASSERT_EQ(to_tree.status, 0) << to_tree.err;
  EXPECT_EQ(zelse(with_dict({"export", "tree2"}), key_ + "\n").out, lines);
  // Nothing is left beside the targets.
  for (const auto& e : std::filesystem::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().find("zelse-import"), std::string::npos) << e.path();

  // A line that is not a JSON object stops the import and makes nothing.
  write_file("bad.jsonl", lines + "{not json\n");
  const ChildRun bad = zelse(with_dict({"import", "bad.jsonl", "bad"}));
  EXPECT_EQ(bad.status, 3);
  EXPECT_NE(bad.err.find("line 4"), std::string::npos) << bad.err;
  EXPECT_FALSE(std::filesystem::exists("bad"));
}

TEST_F(ZelseCliTest, JsonIsTheEntryPointsAnswer) {
  const ChildRun run = zelse(with_dict({"search", "idx", "report", "--limit", "5", "--sort", "newest", "--highlight",
                                   "--after", "1700000000000", "--json"}));
  ASSERT_EQ(run.status, 0) << run.err;
  char* answer = zelSE_search_request(
      R"({"text":"report","limit":5,"sort":"newest","highlight":true,"after":"1700000000000","indexes":["idx"]})");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(run.out, std::string(answer) + "\n");
  zelSE_free_results(answer);
  // A whole request, its members overridden by the options given.
  const ChildRun request = zelse(with_dict({"search", "idx", "--request", R"({"text":"noon","limit":1})", "--json"}));
  EXPECT_NE(request.out.find("\"total\":1"), std::string::npos) << request.out << request.err;
}

// Ctrl-C during an import: either it stopped (130) and nothing is at the
// target, or it had finished and the index there is whole.
TEST_F(ZelseCliTest, InterruptedImportLeavesNoIndex) {
  constexpr int kLines = 20000;
  std::string lines;
  for (int i = 0; i < kLines; ++i)
    lines += "{\"messageId\":\"m" + std::to_string(i) + "\",\"ingestionDate\":\"1700000000000\",\"text\":\"word " +
             std::to_string(i) + "\"}\n";
  write_file("many.jsonl", lines);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    freopen("/dev/null", "w", stderr);
    execl(ZELSE_CLI_PATH, "zelse", "import", "many.jsonl", "target", "--batch", "100", "--dict", "dict.bin",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Once the import has begun building, interrupt it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool building = false;
  while (!building && std::chrono::steady_clock::now() < deadline) {
    for (const auto& e : std::filesystem::directory_iterator("."))
      building = building || e.path().filename().string().rfind("target.zelse-import", 0) == 0;
    if (!building) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 130) {
    EXPECT_FALSE(std::filesystem::exists("target"));
  } else {
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(parse_total(zelSE_search("target", nullptr, "*:*", "0000000000000", "9999999999999", 0, 1, 1)),
              kLines);
  }
  for (const auto& e : std::filesystem::directory_iterator("."))
    EXPECT_EQ(e.path().filename().string().find("zelse-import"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace zelse::testing
