// Several processes on one index and one encrypted tree, as hosts run them:
// writers commit, merge and save while readers search, count, merge from,
// describe, load, check (vaultcheck included) and export. Every reader
// checks what it read against what the writers had finished: a count that
// never shrinks, never below the finished commits nor above one more, every
// message of a finished commit present; any failure is a fault. Children are forked and
// report through their exit status (and a line on standard error).
//
// The stress runs for ZELSE_STRESS_SECONDS seconds of writing (3 unless
// set), e.g. ZELSE_STRESS_SECONDS=120 ./concurrency_test for a long run.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/library/library_fixture.h"
#include "tests/support/keys.h"

namespace zelse::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBatch = 20;  // messages per commit or save
constexpr long long kFirstDate = 1700000000000LL;
const char* const kDisk = "disk";
const char* const kTemp = "temp";
const char* const kTreeParent = "P";
const char* const kTree = "P/mainindex";

std::string batch_json(int k) {
  std::string s = "[";
  for (int j = 0; j < kBatch; ++j)
    s += std::string(j ? "," : "") + "{\"messageId\":\"" + std::to_string(k) + "-" + std::to_string(j) +
         "\",\"ingestionDate\":\"" + std::to_string(kFirstDate + k * 1000LL + j) + "\",\"text\":\"stress b" +
         std::to_string(k) + " word\"}";
  return s + "]";
}

// ---- what the processes share: small files in the working directory ----

// The number of batches a writer has finished, written whole and renamed
// into place after the commit or save returned.
int read_count(const char* name) {
  const std::string text = read_file(name);
  return text.empty() ? 0 : std::atoi(text.c_str());
}

void write_count(const char* name, int n) {
  const std::string temp = std::string(name) + ".part";
  write_file(temp, std::to_string(n));
  std::rename(temp.c_str(), name);
}

bool exists(const char* name) { return ::access(name, F_OK) == 0; }

[[noreturn]] void fail(const char* who, const std::string& what) {
  const char* why = zelSE_last_error();
  std::fprintf(stderr, "%s: %s (last error: %s)\n", who, what.c_str(), why ? why : "none");
  ::_exit(1);
}

// "total" of a result document (freed here), or fail.
int total_of(const char* who, char* result) {
  const std::string text = result ? result : "(null)";
  const int total = parse_total(result);
  if (total < 0) fail(who, "no total in " + text.substr(0, 300));
  return total;
}

// Checks `count`, read between the writer's finished counts `before` and
// `after`, against them and against `last`, the count read before it.
void check_count(const char* who, const char* what, int count, int before, int after, int* last) {
  const std::string seen = std::string(what) + " " + std::to_string(count) + " with " + std::to_string(before) +
                           ".." + std::to_string(after) + " batches finished, " + std::to_string(*last) +
                           " before";
  if (count % kBatch != 0) fail(who, "part of a commit: " + seen);
  if (count < before * kBatch) fail(who, "a finished commit is missing: " + seen);
  if (count > (after + 1) * kBatch) fail(who, "more than was written: " + seen);
  if (count < *last) fail(who, "the count went back: " + seen);
  *last = count;
}

// ---- the processes ----

void init_library(const char* who) {
  if (zelSE_init("dict.bin") != 0) fail(who, "init");
}

// Commits batch after batch to the on-disk index, every fifth one through a
// temporary index merged in (the index's own tiered merges happen as it
// grows).
void disk_writer() {
  const char* who = "disk writer";
  init_library(who);
  for (int k = 0; !exists("stop"); ++k) {
    const std::string json = batch_json(k);
    if (k % 5 == 4) {
      if (zelSE_index_realtime(kTemp, json.c_str()) != 0) fail(who, "indexing into the temporary index");
      if (zelSE_merge_temp_index(kDisk, kTemp) != 0) fail(who, "merging the temporary index");
      if (zelSE_clear_temp_index(kTemp) != 0) fail(who, "clearing the temporary index");
    } else if (zelSE_index_realtime(kDisk, json.c_str()) != 0) {
      fail(who, "indexing batch " + std::to_string(k));
    }
    write_count("disk.count", k + 1);
  }
}

// Adds a batch to the main RAM index and saves it as the tree, again and
// again.
void tree_writer(const std::string& key) {
  const char* who = "tree writer";
  init_library(who);
  for (int k = 0; !exists("stop"); ++k) {
    if (zelSE_index_main_RAM(batch_json(k).c_str()) != 0) fail(who, "indexing batch " + std::to_string(k));
    if (zelSE_serialize_main_index_to_encrypted_folders(kTreeParent, key.c_str()) != 0)
      fail(who, "saving after batch " + std::to_string(k));
    write_count("tree.count", k + 1);
  }
}

// Searches, counts and merges from the on-disk index while it is written.
void disk_reader(int number) {
  const std::string name = "disk reader " + std::to_string(number);
  const char* who = name.c_str();
  init_library(who);
  int last_total = 0, last_merged = 0, last_described = 0, checks = 0;
  for (int i = 0;; ++i) {
    const bool final = exists("final");
    const int before = read_count("disk.count");
    if (before == 0) {
      if (final) fail(who, "nothing was written");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    const int probe = (i * 7 + number) % before;  // a finished batch
    const std::string all = "{\"indexes\":[\"disk\"],\"limit\":0}";
    const std::string one = "{\"indexes\":[\"disk\"],\"limit\":0,\"prefix\":\"none\",\"text\":\"b" +
                            std::to_string(probe) + "\"}";
    const int total = total_of(who, zelSE_search_request(all.c_str()));
    const int probed = total_of(who, zelSE_search_request(one.c_str()));
    char* newest = zelSE_get_last_message_timestamp(kDisk);
    const std::string newest_text = newest ? newest : "";
    std::free(newest);
    int after = read_count("disk.count");
    check_count(who, "search total", total, before, after, &last_total);
    if (probed != kBatch) fail(who, "batch " + std::to_string(probe) + " found " + std::to_string(probed) + " times");
    if (newest_text.size() != 13 || std::stoll(newest_text) < kFirstDate + (before - 1) * 1000LL + kBatch - 1)
      fail(who, "newest date " + newest_text + " with " + std::to_string(before) + " batches finished");
    if (i % 4 == number % 4 || final) {
      // The index as a merge's source: copied whole into the RAM index.
      const int merge_before = read_count("disk.count");
      if (zelSE_clear_main_RAM_index() != 0) fail(who, "clearing the RAM index");
      if (zelSE_main_FS_index_to_RAM_index(kDisk) != 0) fail(who, "merging the on-disk index in");
      after = read_count("disk.count");
      const int merged = zelSE_get_main_RAM_message_count();
      check_count(who, "merged count", merged, merge_before, after, &last_merged);
      // Its term list: one "b<k>" term per batch.
      LexiconResults terms{};
      if (zelSE_getLexicons(&terms, "b", "text") != 0) fail(who, "term list");
      zelSE_freeLexiconResults(terms.head);
      if (terms.count != merged / kBatch)
        fail(who, std::to_string(terms.count) + " batch terms for " + std::to_string(merged) + " messages");
    }
    if (i % 4 == (number + 2) % 4) {
      // As `zelse describe` sees it.
      const int describe_before = read_count("disk.count");
      char* description = zelSE_describe_index(kDisk, nullptr);
      const std::string text = description ? description : "";
      std::free(description);
      after = read_count("disk.count");
      const auto at = text.find("\"messages\":");
      if (at == std::string::npos) fail(who, "no description: " + text.substr(0, 300));
      check_count(who, "described count", std::atoi(text.c_str() + at + 11), describe_before, after, &last_described);
    }
    ++checks;
    if (final) {
      if (total != before * kBatch) fail(who, "final total " + std::to_string(total));
      std::fprintf(stderr, "%s: %d checks, %d messages\n", who, checks, total);
      return;
    }
  }
}

int32_t count_line(const char*, void* context) {
  ++*static_cast<int*>(context);
  return 0;
}

// The total vaultcheck prints for the tree, or fail.
int vaultcheck_total(const char* who, const std::string& key) {
  const std::string command = std::string(VAULTCHECK_PATH) + " " + kTree + " " + key + " dict.bin 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) fail(who, "cannot start vaultcheck");
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = ::pclose(pipe);
  const auto at = out.find("\"total\":");
  if (status != 0 || out.find("\"OK\"") == std::string::npos || at == std::string::npos)
    fail(who, "vaultcheck answered " + out + " with status " + std::to_string(status));
  return std::atoi(out.c_str() + at + 8);
}

// Loads, checks, exports and reads the generation of the tree while it is
// saved, each in turn.
void tree_reader(int number, const std::string& key) {
  const std::string name = "tree reader " + std::to_string(number);
  const char* who = name.c_str();
  init_library(who);
  int last = 0, checks = 0;
  long long last_generation = 0;
  for (int i = number;; ++i) {
    const bool final = exists("final");
    const int before = read_count("tree.count");
    if (before == 0) {
      if (final) fail(who, "nothing was saved");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    int count = 0;
    const char* what = "";
    switch (i % 4) {
      case 0: {
        what = "checked count";
        const int32_t r = zelSE_validate_encrypted_index_healthy(kTree, key.c_str());
        if (r != 0) fail(who, "health check gave " + std::to_string(r));
        count = zelSE_get_main_RAM_message_count();
        break;
      }
      case 1: {
        what = "loaded count";
        const int32_t r = zelSE_deserialize_main_index_from_encrypted_folders_since(kTree, key.c_str(), before);
        if (r != 0) fail(who, "load of generation " + std::to_string(before) + " or later gave " + std::to_string(r));
        count = zelSE_get_main_RAM_message_count();
        break;
      }
      case 2: {
        what = "exported count";
        const int32_t r = zelSE_export_messages(kTree, key.c_str(), count_line, &count);
        if (r != 0) fail(who, "export gave " + std::to_string(r));
        break;
      }
      default:
        what = "vaultcheck total";
        count = vaultcheck_total(who, key);
        break;
    }
    const long long generation = zelSE_encrypted_tree_generation(kTree, key.c_str());
    const int after = read_count("tree.count");
    check_count(who, what, count, before, after, &last);
    // One save makes one generation.
    if (generation < before || generation > after + 1 || generation < last_generation)
      fail(who, "generation " + std::to_string(generation) + " with " + std::to_string(before) + ".." +
                    std::to_string(after) + " saves finished");
    last_generation = generation;
    ++checks;
    if (final) {
      if (count != before * kBatch) fail(who, std::string("final ") + what + " " + std::to_string(count));
      std::fprintf(stderr, "%s: %d checks, %d messages\n", who, checks, count);
      return;
    }
  }
}

// ---- the parent ----

pid_t start(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    zelSE_destroy();
    ::_exit(0);
  }
  return pid;
}

// Waits for `pids` until `deadline`; kills those still running then. The
// exit statuses, -1 for a process killed or ended by a signal.
std::vector<int> wait_all(const std::vector<pid_t>& pids, Clock::time_point deadline) {
  std::vector<int> codes(pids.size(), -2);
  for (std::size_t done = 0; done < pids.size();) {
    for (std::size_t i = 0; i < pids.size(); ++i) {
      if (codes[i] != -2) continue;
      int status = 0;
      const pid_t r = ::waitpid(pids[i], &status, Clock::now() > deadline ? 0 : WNOHANG);
      if (r == 0) continue;
      codes[i] = r == pids[i] && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      ++done;
    }
    if (Clock::now() > deadline) {
      for (std::size_t i = 0; i < pids.size(); ++i)
        if (codes[i] == -2) ::kill(pids[i], SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return codes;
}

int stress_seconds() {
  const char* text = std::getenv("ZELSE_STRESS_SECONDS");
  const int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 3;
}

TEST(ConcurrencyTest, ReadersSeeWholeCommitsAndSavesOfWritersInOtherProcesses) {
  ScopedTempDir dir;
  write_dictionary("dict.bin");
  const std::string key = new_key_text();

  const std::vector<pid_t> writers = {start(disk_writer), start([&] { tree_writer(key); })};
  std::vector<pid_t> readers;
  for (int n = 0; n < 2; ++n) {
    readers.push_back(start([n] { disk_reader(n); }));
    readers.push_back(start([&, n] { tree_reader(n, key); }));
  }
  std::this_thread::sleep_for(std::chrono::seconds(stress_seconds()));
  write_file("stop", "");
  // Generous bounds: only a process that hangs reaches them.
  const std::vector<int> written = wait_all(writers, Clock::now() + std::chrono::seconds(120));
  write_file("final", "");
  const std::vector<int> read = wait_all(readers, Clock::now() + std::chrono::seconds(120));
  for (int code : written) EXPECT_EQ(code, 0) << "a writer failed (its line above says why)";
  for (int code : read) EXPECT_EQ(code, 0) << "a reader failed (its line above says why)";
  EXPECT_GT(read_count("disk.count"), 0);
  EXPECT_GT(read_count("tree.count"), 0);
}

// A process that holds a lock until it is killed: `take` runs in it, then
// it marks `ready` and waits.
pid_t hold_until_killed(const std::function<void()>& take, const char* ready) {
  const pid_t pid = start([&] {
    take();
    write_file(ready, "");
    for (;;) ::pause();
  });
  while (!exists(ready)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return pid;
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(ConcurrencyTest, OneWriterOfAnIndexAtATimeAndADeadOneBlocksNothing) {
  ScopedTempDir dir;
  write_dictionary("dict.bin");
  const pid_t holder = hold_until_killed(
      [] {
        init_library("holder");
        if (zelSE_index_realtime(kDisk, batch_json(0).c_str()) != 0) fail("holder", "first batch");
        if (zelSE_get_indexer(kDisk) == nullptr) fail("holder", "indexer");  // held until killed
      },
      "held");
  ASSERT_EQ(zelSE_init("dict.bin"), 0);
  EXPECT_EQ(zelSE_index_realtime(kDisk, batch_json(1).c_str()), ZEL_SE_ERR_INDEX_FAILED);
  const char* why = zelSE_last_error();
  EXPECT_NE(std::string(why ? why : "").find("index locked"), std::string::npos) << (why ? why : "");
  const std::string request = "{\"indexes\":[\"disk\"],\"limit\":0}";
  EXPECT_EQ(parse_total(zelSE_search_request(request.c_str())), kBatch);  // reading needs no lock

  // A merge reads its source without the source's lock.
  EXPECT_EQ(zelSE_merge_temp_index("merged", kDisk), 0);
  EXPECT_EQ(parse_total(zelSE_search_request("{\"indexes\":[\"merged\"],\"limit\":0}")), kBatch);

  kill_and_reap(holder);  // the system lets go of its lock
  EXPECT_EQ(zelSE_index_realtime(kDisk, batch_json(1).c_str()), 0);
  EXPECT_EQ(parse_total(zelSE_search_request(request.c_str())), 2 * kBatch);
  zelSE_destroy();
}

TEST(ConcurrencyTest, OneSaveOfATreeAtATimeAndADeadSaverBlocksNothing) {
  ScopedTempDir dir;
  write_dictionary("dict.bin");
  const std::string key = new_key_text();
  ASSERT_EQ(zelSE_init("dict.bin"), 0);
  ASSERT_EQ(zelSE_index_main_RAM(batch_json(0).c_str()), 0);
  ASSERT_EQ(zelSE_serialize_main_index_to_encrypted_folders(kTreeParent, key.c_str()), 0);

  // A save under way in another process holds the save lock.
  const pid_t saver = hold_until_killed(
      [] {
        const int fd = ::open("P/.mainindex.lock", O_RDWR | O_CREAT, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(3);
      },
      "held");
  ASSERT_EQ(zelSE_index_main_RAM(batch_json(1).c_str()), 0);
  EXPECT_EQ(zelSE_serialize_main_index_to_encrypted_folders(kTreeParent, key.c_str()), -5);
  const char* why = zelSE_last_error();
  EXPECT_NE(std::string(why ? why : "").find("held by another save"), std::string::npos) << (why ? why : "");
  EXPECT_EQ(zelSE_encrypted_tree_generation(kTree, key.c_str()), 1);  // the tree in place is untouched
  kill_and_reap(saver);
  EXPECT_EQ(zelSE_serialize_main_index_to_encrypted_folders(kTreeParent, key.c_str()), 0);
  EXPECT_EQ(zelSE_encrypted_tree_generation(kTree, key.c_str()), 2);

  // A saver killed at any moment of its save: the next save succeeds, the
  // tree loads whole, and nothing of the dead save stays beside it.
  for (int round = 0; round < 3; ++round) {
    const pid_t doomed = start([&] {
      for (;;)
        if (zelSE_serialize_main_index_to_encrypted_folders(kTreeParent, key.c_str()) != 0) ::_exit(4);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
    kill_and_reap(doomed);
    EXPECT_EQ(zelSE_serialize_main_index_to_encrypted_folders(kTreeParent, key.c_str()), 0);
    EXPECT_EQ(zelSE_validate_encrypted_index_healthy(kTree, key.c_str()), 0);
    EXPECT_EQ(zelSE_get_main_RAM_message_count(), 2 * kBatch);
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(kTreeParent)) beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"mainindex"});
  }
  zelSE_destroy();
}

}  // namespace
}  // namespace zelse::testing
