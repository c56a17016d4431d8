// vaultcheck run as a child process: verdict lines, exit statuses, argument
// handling and the key read from standard input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/library/library_fixture.h"
#include "tests/support/keys.h"

namespace zelse::testing {
namespace {

// Result of one vaultcheck run. The status stays -1 when popen fails or the child did not exit
// normally, so a crash never matches an expected status.
struct ChildRun {
  std::string out, err;
  int status = -1;
};

// Wraps `s` in single quotes for the shell. Each quote inside closes the quoting, adds an escaped
// quote and reopens it, so it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs vaultcheck with `args` (and `input` on standard input); its standard
// output, standard error and exit status.
ChildRun vaultcheck(const std::vector<std::string>& args, const std::string& input = "") {
  // Input goes through a file in the working directory, as do the child's standard error and the
  // rewritten stdin.txt. Runs must therefore follow one another. Empty input gives an empty file,
  // so a "-" key then reads end of file.
  write_file("stdin.txt", input);
  std::string command = quote(VAULTCHECK_PATH);
  for (const std::string& a : args) command += " " + quote(a);
  // Only standard output comes through the pipe. Standard error goes to a file that is read after
  // pclose, when the child has finished writing it.
  command += " < stdin.txt 2> stderr.txt";
  ChildRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int status = pclose(pipe);
  // WEXITSTATUS keeps the low 8 bits of main's return value. A library result of -105 therefore
  // shows as 256 - 105 = 151, and -2 as 254.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = read_file("stderr.txt");
  return run;
}

// Printed with no line end, so it ends the output exactly. Whether the message before it ends with
// "\n" depends on whether vaultcheck used puts or printf.
const std::string kUsage =
    "Usage: vaultcheck2.exe <index_folder> <B64_index_encryption_key> <compression_dictionary_path>";
const std::string kOkPrefix = "{\"status\":\"OK\", \"total\":";
const std::string kMismatch = "{\"status\":\"ERROR\", \"message\":\"KEY_MISMATCH\"}";
const std::string kCorrupted = "{\"status\":\"ERROR\", \"message\":\"CORRUPTED_INDEX\"}";


// The fixture builds two trees with the same key_, which is set before SetUp runs. P holds two
// messages. E is saved after the RAM index is cleared, so it holds none.
class VaultcheckTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(zelSE_index_main_RAM("[{\"messageId\":\"v1\",\"ingestionDate\":\"1700000000001\",\"text\":\"a\"},"
                                   "{\"messageId\":\"v2\",\"ingestionDate\":\"1700000000002\",\"text\":\"b\"}]"),
              0);
    ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("P", key_.c_str()), 0);
    ASSERT_EQ(zelSE_clear_main_RAM_index(), 0);
    ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders("E", key_.c_str()), 0);  // no messages
  }
  std::string key_ = new_key_text();
};

// Each expected status is the low byte of the library result noted beside it, for example -666 +
// 768 = 102 and -668 + 768 = 100. Arguments after the third are ignored.
TEST_F(VaultcheckTest, Verdicts) {
  const struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{"P/mainindex", key_, "dict.bin"}, kOkPrefix + "2}", 0},
      {{"E/mainindex", key_, "dict.bin"}, kOkPrefix + "0}", 0},
      {{"P/mainindex", key_, "dict.bin", "extra", "args"}, kOkPrefix + "2}", 0},
      {{"P/mainindex", new_key_text(), "dict.bin"}, kMismatch, 254},
      {{"missing", key_, "dict.bin"}, kCorrupted, 151},       // -105
      {{"P/mainindex", key_, "missing.bin"}, kCorrupted, 102},  // -666: no dictionary
      {{"P", key_, "dict.bin"}, kCorrupted, 100},              // -668: not a tree root
  };
  // A folder with nothing in it gets the same verdict and status as a folder that is not a tree
  // root.
  std::filesystem::create_directory("emptydir");
  for (const auto& c : cases) {
    const ChildRun run = vaultcheck(c.args);
    EXPECT_EQ(run.out, c.out) << c.args[0];
    EXPECT_EQ(run.status, c.status) << c.args[0];
  }
  const ChildRun empty = vaultcheck({"emptydir", key_, "dict.bin"});
  EXPECT_EQ(empty.out, kCorrupted);
  EXPECT_EQ(empty.status, 100);
}

// Why a check failed goes to standard error, the verdict line staying as it
// was: a key text that is no key is still KEY_MISMATCH, the folder the save
// was given still CORRUPTED_INDEX.
TEST_F(VaultcheckTest, SaysWhyOnStandardError) {
  const struct {
    std::vector<std::string> args;
    std::string input, out;
    int status;
    std::string why;  // a part of standard error
  } cases[] = {
      {{"P/mainindex", key_ + "\n", "dict.bin"}, "", kMismatch, 254, "the key text ends with a line break"},
      {{"P/mainindex", "c2hvcnQ=", "dict.bin"}, "", kMismatch, 254, "the key text is Base64 of 5 bytes, not 32"},
      {{"P/mainindex", "not base64!!", "dict.bin"}, "", kMismatch, 254, "the key text holds white space"},
      {{"P/mainindex", "-", "dict.bin"}, "  " + key_ + "\n", kMismatch, 254, "the key text starts with white space"},
      {{"P", key_, "dict.bin"}, "", kCorrupted, 100, "\"P\": this folder holds a tree: load P/mainindex"},
      {{"P/mainindex", key_, "missing.bin"}, "", kCorrupted, 102, "compression dictionary missing.bin"},
  };
  // Each failure must explain itself on standard error with the "vaultcheck: " prefix. The key
  // text must never appear there.
  for (const auto& c : cases) {
    const ChildRun run = vaultcheck(c.args, c.input);
    EXPECT_EQ(run.out, c.out) << c.why;
    EXPECT_EQ(run.status, c.status) << c.why;
    EXPECT_NE(run.err.find("vaultcheck: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(key_), std::string::npos) << run.err;
  }
  // A check that passes writes nothing to standard error.
  EXPECT_EQ(vaultcheck({"P/mainindex", key_, "dict.bin"}).err, "");
}

// The key message has no line end because vaultcheck prints it with printf, not puts. Every
// missing-argument case exits with 1.
TEST_F(VaultcheckTest, MissingArguments) {
  EXPECT_EQ(vaultcheck({}).out, "folder argument is missing\n" + kUsage);
  EXPECT_EQ(vaultcheck({"P"}).out, "Base64 encoded index encryption key is not provided" + kUsage);
  EXPECT_EQ(vaultcheck({"P", key_}).out, "Compression dictionary path is not entered\n" + kUsage);
  for (const auto& args : {std::vector<std::string>{}, {"P"}, {"P", key_}}) EXPECT_EQ(vaultcheck(args).status, 1);
}

// Each argument is one byte past its buffer once the terminator is counted. The folder limit is
// 511 bytes, the key 127 and the dictionary 511. Each is refused as -101, which shows as 155.
TEST_F(VaultcheckTest, LongArgumentsAreRefused) {
  const ChildRun long_folder = vaultcheck({std::string(600, 'f'), key_, "dict.bin"});
  EXPECT_EQ(long_folder.out, kCorrupted);
  EXPECT_EQ(long_folder.status, 155);  // -101
  const ChildRun long_key = vaultcheck({"P/mainindex", std::string(128, 'k'), "dict.bin"});
  EXPECT_EQ(long_key.out, kCorrupted);
  EXPECT_EQ(long_key.status, 155);
  EXPECT_EQ(vaultcheck({"P/mainindex", key_, std::string(512, 'd')}).status, 155);
}

TEST_F(VaultcheckTest, KeyFromStandardInput) {
  EXPECT_EQ(vaultcheck({"P/mainindex", "-", "dict.bin"}, key_ + "\n").out, kOkPrefix + "2}");
  EXPECT_EQ(vaultcheck({"P/mainindex", "-", "dict.bin"}, key_).out, kOkPrefix + "2}");  // no line end
  EXPECT_EQ(vaultcheck({"P/mainindex", "-", "dict.bin"}, new_key_text() + "\n").out, kMismatch);
  // A line of 200 characters does not fit the line buffer, so reading stops early and the key is
  // refused.
  EXPECT_EQ(vaultcheck({"P/mainindex", "-", "dict.bin"}, std::string(200, 'k') + "\n").status, 155);
  // The longest key that fits (127 characters) reads the same either way;
  // one more is refused either way.
  for (const char* line_end : {"\n", "\r\n", ""}) {
    // 127 characters is the longest key that fits. It is no valid key, so it reads as
    // KEY_MISMATCH, and the command line must give the same status.
    const std::string longest(127, 'k');
    const ChildRun from_input = vaultcheck({"P/mainindex", "-", "dict.bin"}, longest + line_end);
    EXPECT_EQ(from_input.out, kMismatch);
    EXPECT_EQ(from_input.status, vaultcheck({"P/mainindex", longest, "dict.bin"}).status);
    EXPECT_EQ(vaultcheck({"P/mainindex", "-", "dict.bin"}, longest + "k" + line_end).status, 155);
  }
}

TEST_F(VaultcheckTest, DamagedContainerIsCorruptionNotAnotherKey) {
  // F is a copy of P in which the first bit of every snapshot_ file is flipped. A damaged
  // container must give -8, shown as 248, not KEY_MISMATCH.
  std::filesystem::copy("P", "F", std::filesystem::copy_options::recursive);
  for (const auto& e : std::filesystem::recursive_directory_iterator("F/mainindex")) {
    if (!e.is_regular_file() || e.path().filename().string().rfind("snapshot_", 0) != 0) continue;
    std::string bytes = read_file(e.path());
    bytes[0] = static_cast<char>(bytes[0] ^ 0x01);
    write_file(e.path(), bytes);
  }
  const ChildRun run = vaultcheck({"F/mainindex", key_, "dict.bin"});
  EXPECT_EQ(run.out, kCorrupted);
  EXPECT_EQ(run.status, 248);  // -8
  // A 32-byte key's Base64 ends with one padding character. The test expects the key without it to
  // still open P.
  std::string bare = key_;
  bare.pop_back();
  EXPECT_EQ(vaultcheck({"P/mainindex", bare, "dict.bin"}).out, kOkPrefix + "2}");
}

}  // namespace
}  // namespace zelse::testing
