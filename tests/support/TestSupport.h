// Helpers shared by every test folder: where fixtures and the shared corpus
// live, scratch folders, and running outside tools as oracles.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/CodePages.h"

namespace tk::test {

// Runs fn and expects it to raise E whose message (what()) is exactly
// message; a failure names the caller's line. An exception of another type
// goes on to the test, which fails with it.
template <typename E, typename F>
void ExpectRaises(F&& fn, const std::string& message,
                  std::source_location at = std::source_location::current()) {
  try {
    std::forward<F>(fn)();
  } catch (const E& e) {
    if (e.what() != message)
      ADD_FAILURE_AT(at.file_name(), at.line())
          << "raised \"" << e.what() << "\", expected \"" << message << "\"";
    return;
  }
  ADD_FAILURE_AT(at.file_name(), at.line()) << "nothing raised, expected \"" << message << "\"";
}

// The same where the message need only hold part (the rest names a file,
// a system error or an offset that the test does not fix).
template <typename E, typename F>
void ExpectRaisesWith(F&& fn, const std::string& part,
                      std::source_location at = std::source_location::current()) {
  try {
    std::forward<F>(fn)();
  } catch (const E& e) {
    if (std::string(e.what()).find(part) == std::string::npos)
      ADD_FAILURE_AT(at.file_name(), at.line())
          << "raised \"" << e.what() << "\", without \"" << part << "\"";
    return;
  }
  ADD_FAILURE_AT(at.file_name(), at.line()) << "nothing raised, expected \"" << part << "\"";
}

// tests/data in the source tree.
std::filesystem::path DataDir();
// The build folder's run folder (executables, the imaging library).
std::filesystem::path RunDir();
// Real files from other projects' test suites. TK_CORPUS overrides the
// default, ../shared/corpus beside the checkout.
std::filesystem::path CorpusDir();
bool CorpusAvailable();

// A piece of the corpus for one test entry: CTest runs the pieces side by
// side, where one entry walking a whole folder would take minutes on a busy
// machine. Named after its folder and its place in it ("pdfjs_03"), so the
// names stay the same from one build to the next while the files do.
struct CorpusShard {
  std::string name;
  // Shared: every test of the process holds its shard, and copies of
  // the lists would cost each process's start.
  std::shared_ptr<const std::vector<std::filesystem::path>> files;
};

// The regular files of each folder of the corpus (a path below its root,
// subfolders included) whose lower-case extension is one of extensions (any
// file where that is empty), sorted, cut into shards of at most perShard
// files. Where the corpus holds none of them: one shard named "absent" and
// without files. Called while tests are registered, before main, so that the
// test list knows the shards.
std::vector<CorpusShard> CorpusShards(const std::vector<std::string>& folders, size_t perShard,
                                      const std::vector<std::string>& extensions = {});

// The shard's name as a test's name, for INSTANTIATE_TEST_SUITE_P.
std::string CorpusShardName(const ::testing::TestParamInfo<CorpusShard>& info);
// A shard as the test list shows it: its name, not its bytes.
void PrintTo(const CorpusShard& shard, std::ostream* os);

// True under CI (the CI environment variable is "true").
bool UnderCI();

// True when an outside tool is on PATH.
bool HaveTool(const std::string& name);

struct ToolResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv[0] (searched on PATH) with the arguments, no shell. stdin is
// empty; the optional input string is fed to it instead.
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& input = {});

// The source tree and the build folder.
std::filesystem::path SourceDir();
std::filesystem::path BuildDir();

// Who a program runs as where permissions matter: root may write where
// nobody else may, so under root the tests run such programs as the
// account-less user 65534; otherwise as the caller itself.
struct User {
  uid_t uid;
  gid_t gid;
};
User OrdinaryUser();
// Gives the user a file or folder and everything in it (nothing to do when
// the user is the caller).
void GiveTo(const std::filesystem::path& p, User user);

struct RunOptions {
  std::vector<std::string> env;  // the whole environment, "NAME=value" each
  std::filesystem::path cwd;
  std::string input;
  // Standard input, output and error on a new pseudo-terminal, which is the
  // program's controlling terminal; out then holds everything shown on it.
  bool terminal = false;
  int timeoutMs = 60000;
};
// Runs argv[0] (a path) as user; exit code -1 when it was killed at the
// time limit.
ToolResult RunAs(User user, const std::vector<std::string>& argv, const RunOptions& options);
// Calls fn in a child process running as user; what it returned.
std::string CallAs(User user, const std::function<std::string()>& fn);

// Helper programs built for the tests (tests/helpers).
std::filesystem::path HelperDir();

// A copy of the stand-in helper program at folder/name (the folder made),
// with conf as its settings file when conf is not empty.
std::filesystem::path StandIn(const std::filesystem::path& folder, const std::string& name,
                              const std::string& conf);
// What a stand-in copy has logged so far; empty before its first line.
std::string LogOf(const std::filesystem::path& exe);

// Starts argv[0] (a path) without waiting, stdin from /dev/null, in cwd when
// given, standard error into errFile when given; returns the pid, or -1 when
// it could not start.
int StartProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
                 const std::filesystem::path& errFile = {});
// Waits up to timeoutMs for the process: its exit code, or -1 after
// killing it at the time limit.
int WaitProcess(int pid, int timeoutMs);
// True, with the exit code, when the process has ended; never waits.
bool TryWaitProcess(int pid, int& exitCode);

// Whether the process is gone: none of that number, or one that has ended
// and waits only to be reaped by whoever took it over.
bool ProcessGone(int pid);

// Polls cond every 10 ms for up to timeoutMs; true when it held.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs);

// The bound of a wait for what a started program does soon (shows or
// closes its window, writes a line, ends): generous, since a program's start
// alone takes seconds on a machine under a load of 20 and more. Only a
// program that hangs reaches it, and the test then fails saying so.
constexpr int kEventWaitMs = 60000;

// The bytes given by their values, as a string.
std::string Bytes(std::initializer_list<int> values);

// How many times what stands in s, overlapping places counted.
size_t Count(const std::string& s, const std::string& what);

// A case's label as the name of its test ("all pages, ORG" gives
// "all_pages_ORG"): a test's name takes letters, digits and underscores.
std::string CaseName(const std::string& label);

std::string ReadFileBytes(const std::filesystem::path& p);
void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes);

// Sets an environment variable (removes it for a null value) for the
// object's lifetime, then puts back what was there.
class EnvVar {
 public:
  EnvVar(std::string name, const char* value);
  ~EnvVar();
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Switches the system code page for the object's lifetime, then puts UTF-8,
// the code page every test starts from, back.
class SystemCodePage {
 public:
  explicit SystemCodePage(unsigned codePage) { rtl::SetACP(codePage); }
  ~SystemCodePage() { rtl::SetACP(rtl::CP_UTF8); }
  SystemCodePage(const SystemCodePage&) = delete;
  SystemCodePage& operator=(const SystemCodePage&) = delete;
};

// A fresh folder under the system's temporary folder, removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets the process's numeric locale to one whose decimal separator is a
// comma for its lifetime, and the one before at its end. Active() is false
// where no such locale is installed (`./build.sh deps` makes de_DE.UTF-8).
class CommaLocale {
 public:
  CommaLocale();
  ~CommaLocale();
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;
  bool Active() const { return active_; }

 private:
  std::string saved_;
  bool active_ = false;
};

}  // namespace tk::test

// Skips the test when no locale with a decimal comma is installed.
#define TK_REQUIRE_COMMA_LOCALE(locale)                                                     \
  do {                                                                                      \
    if (!(locale).Active())                                                                 \
      GTEST_SKIP() << "no locale with a decimal comma (./build.sh deps makes de_DE.UTF-8)"; \
  } while (0)

// Skips the test (or fails it under CI) when an oracle tool is missing.
#define TK_REQUIRE_TOOL(name)                                                     \
  do {                                                                            \
    if (!::tk::test::HaveTool(name)) {                                            \
      if (::tk::test::UnderCI()) FAIL() << "oracle missing under CI: " << (name); \
      GTEST_SKIP() << "oracle not installed: " << (name);                         \
    }                                                                             \
  } while (0)

// Skips the test with a message when the shared corpus is absent.
#define TK_REQUIRE_CORPUS()                                                                                \
  do {                                                                                                     \
    if (!::tk::test::CorpusAvailable()) GTEST_SKIP() << "corpus not found at " << ::tk::test::CorpusDir(); \
  } while (0)

// Skips the test with the same message when the corpus is absent; fails it
// when the shard has no files although the corpus is there now (it was
// absent when the tests were listed: a new build lists its shards).
#define TK_REQUIRE_CORPUS_SHARD(shard)                                                                     \
  do {                                                                                                     \
    TK_REQUIRE_CORPUS();                                                                                   \
    ASSERT_FALSE((shard).files->empty()) << "no corpus files in shard " << (shard).name << " under "       \
                                         << ::tk::test::CorpusDir() << "; build again to list the corpus"; \
  } while (0)
