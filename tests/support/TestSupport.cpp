/*
 * Sets the environment for every test process and gives the tests their helpers for files, child
 * processes and the corpus. A static RunFolder, built when the test binary loads, points the
 * runtime directory and the session bus at a private folder and clears the display variables, so
 * every child started later inherits that setting through environ. RunTool and StartProcess spawn
 * programs with that environment, while RunAs and CallAs fork and switch user first, talking to
 * the child through pipes or a pseudo-terminal. CorpusShards splits corpus folders into named
 * groups for parameterized tests. ScratchDir, EnvVar and CommaLocale each undo their change when
 * destroyed.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

// Handed to posix_spawnp and posix_spawn, so spawned tools get the environment exactly as
// RunFolder and any live EnvVar left it.
extern char** environ;

namespace tk::test {

namespace fs = std::filesystem;

namespace {

// Tests never meet the user's own windows: the windows tests show, and the
// programs they start, share a window directory of this test run, and run
// headless unless a test hands them a desktop of its own (support/Desktop.h).
//
// Nor the user's session bus: they are given one that is not there. A
// program shown on a desktop asks the session bus for the accessibility
// bus as it builds its first window; with no bus named at all, the bus
// library forks the program to start one, and the child of a sanitized
// program with threads running may hang for good on a lock that another
// thread held at the fork, before it can run anything. The program then
// waits for that child's answer and never shows its window. A bus that is
// named but missing is refused at once, without a fork.
struct RunFolder {
  fs::path path;
  // The process that built the folder; a forked copy that runs static destructors must leave alone
  // a folder its parent still uses.
  pid_t owner = ::getpid();
  RunFolder() {
    // One folder per process id, e.g. /tmp/tk-run-4321, so two live test processes never share
    // one.
    path = fs::temp_directory_path() / ("tk-run-" + std::to_string(owner));
    std::error_code ec;
    // A failure is ignored; the variables below are set either way.
    fs::create_directories(path, ec);
    ::chmod(path.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (path / "no-session-bus").string()).c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
  ~RunFolder() {
    if (::getpid() != owner) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
} g_runFolder;

}  // namespace

fs::path DataDir() {
  return fs::path(TK_SOURCE_DIR) / "tests" / "data";
}

fs::path RunDir() {
  return fs::path(TK_BINARY_DIR) / "run";
}

fs::path CorpusDir() {
  // A set but empty TK_CORPUS falls back to the folder beside the source tree.
  if (const char* env = std::getenv("TK_CORPUS"); env && *env) return env;
  return fs::path(TK_SOURCE_DIR).parent_path() / "shared" / "corpus";
}

bool CorpusAvailable() {
  return fs::is_directory(CorpusDir());
}

// Lists regular files under each folder, keeps those whose lowercased extension (with its dot,
// e.g. ".png") is listed, or all when the list is empty, sorts them and cuts them into groups of
// perShard, which must be above zero. A folder "png/suite" with 25 files and perShard 10 gives
// suite_00, suite_01 and suite_02 with 10, 10 and 5 files. A missing or empty folder gives no
// shard.
std::vector<CorpusShard> CorpusShards(const std::vector<std::string>& folders, size_t perShard,
                                      const std::vector<std::string>& extensions) {
  std::vector<CorpusShard> shards;
  for (const std::string& folder : folders) {
    const fs::path dir = CorpusDir() / folder;
    std::vector<fs::path> files;
    std::error_code ec;
    if (fs::is_directory(dir, ec))
      for (auto it = fs::recursive_directory_iterator(dir, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        // The extension from the name's bytes: every test process lists the
        // corpus, so the walk stays cheap.
        const std::string& name = it->path().native();
        // A dot at or before the name's first byte (".hidden") or inside a folder name gives no
        // extension.
        const size_t start = name.rfind('/') + 1, dot = name.rfind('.');
        std::string ext = dot != std::string::npos && dot > start ? name.substr(dot) : std::string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extensions.empty() || std::find(extensions.begin(), extensions.end(), ext) != extensions.end())
          files.push_back(it->path());
      }
    // Sorted by the bytes of their names (comparing paths part by part
    // costs more than the walk); the order keeps a shard's name on its files.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    // A test's name takes letters, digits and underscores only.
    std::string base = fs::path(folder).filename().string();
    for (char& c : base)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    // Rounds up: 25 files at 10 per shard make 3 shards.
    const size_t count = (files.size() + perShard - 1) / perShard;
    for (size_t i = 0; i < count; ++i) {
      // The first ten numbers get a leading zero ("_00" to "_09"); from ten on the number stands
      // bare ("_10").
      const std::string number = (i < 10 ? "_0" : "_") + std::to_string(i);
      const auto first = files.begin() + static_cast<std::ptrdiff_t>(i * perShard);
      const auto last =
          files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), (i + 1) * perShard));
      shards.push_back({base + number, std::make_shared<const std::vector<fs::path>>(first, last)});
    }
  }
  // A single empty "absent" shard keeps the parameterized suite from having no cases when no
  // corpus file is found.
  if (shards.empty()) shards.push_back({"absent", std::make_shared<const std::vector<fs::path>>()});
  return shards;
}

std::string CorpusShardName(const ::testing::TestParamInfo<CorpusShard>& info) {
  return info.param.name;
}

void PrintTo(const CorpusShard& shard, std::ostream* os) {
  *os << shard.name << " (" << shard.files->size() << " files)";
}

// Only the exact value "true" counts.
bool UnderCI() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

bool HaveTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    // Empty PATH entries are skipped rather than taken as the current folder.
    if (dir.empty()) continue;
    fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Returns the tool's output, its error output and its exit code, or 128 plus the signal number
// when a signal ends it (SIGKILL gives 137). The program is searched on PATH; when it cannot be
// spawned, err reads "spawn failed".
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& input) {
  ToolResult result;
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps the child from inheriting the parent's ends; only the copies duplicated
  // onto 0, 1 and 2 reach it.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    result.err = "spawn failed";
    return result;
  }
  size_t written = 0;
  if (input.empty()) {
    ::close(inPipe[1]);
    // A negative descriptor is skipped by poll, which ends the input side of the loop.
    inPipe[1] = -1;
  } else {
    // A blocking write of the whole input would wait for a tool that waits
    // in its turn for its output to be read: write what the pipe takes.
    ::fcntl(inPipe[1], F_SETFL, ::fcntl(inPipe[1], F_GETFL) | O_NONBLOCK);
  }
  pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
  // Output pipes still open; the loop runs until both are drained and the input is finished or
  // dropped.
  int open = 2;
  char buf[65536];
  while (open > 0 || fds[2].fd >= 0) {
    if (::poll(fds, 3, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        } else {
          (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
        }
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(fds[2].fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A full pipe takes nothing this round; the next poll waits until it has room.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // A hangup or error from a tool that closed its input ends the writing, and any unwritten
      // input is dropped.
      if (n <= 0 || written == input.size()) {
        ::close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

fs::path SourceDir() {
  return TK_SOURCE_DIR;
}

fs::path BuildDir() {
  return TK_BINARY_DIR;
}

User OrdinaryUser() {
  // Under root, a fixed non-root uid and gid; otherwise the current ids, so BecomeUser and GiveTo
  // change nothing.
  if (::geteuid() == 0) return {65534, 65534};
  return {::geteuid(), ::getegid()};
}

// lchown changes links themselves, not their targets, and the walk covers a directory's whole
// tree. For the current uid nothing changes, even when the group differs.
void GiveTo(const fs::path& p, User user) {
  if (user.uid == ::geteuid()) return;
  if (::lchown(p.c_str(), user.uid, user.gid) != 0) throw std::runtime_error("cannot chown " + p.string());
  if (!fs::is_directory(fs::symlink_status(p))) return;
  for (const auto& e : fs::recursive_directory_iterator(p))
    if (::lchown(e.path().c_str(), user.uid, user.gid) != 0)
      throw std::runtime_error("cannot chown " + e.path().string());
}

namespace {

// In a child after fork: becomes user, or ends the child.
void BecomeUser(User user) {
  if (user.uid == ::geteuid()) return;
  // Groups and gid go first: once setuid leaves root, the other two calls would be refused. Any
  // failure ends the child with 126.
  if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(126);
}

// The pointers point into v's strings and stay valid only while v lives unchanged.
std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

// execve does no PATH search, so argv[0] must be a path, and the child's environment is
// options.env alone. Exit 126 means the child's setup failed, 127 that execve failed, and -1 that
// the timeout killed it.
ToolResult RunAs(User user, const std::vector<std::string>& argv, const RunOptions& options) {
  ToolResult result;
  // Everything the child needs is made before the fork: after it, the
  // child only calls what is safe there.
  std::vector<char*> args = CStrings(argv), env = CStrings(options.env);
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  int master = -1;
  std::string slave;
  if (options.terminal) {
    // With a terminal, the child's input, output and errors all go through one pseudo-terminal, so
    // both output streams arrive in result.out.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
      throw std::runtime_error("no pseudo-terminal");
    slave = ::ptsname(master);
  } else if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.terminal) {
      ::setsid();
      // The first terminal a session leader opens becomes its own.
      int fd = ::open(slave.c_str(), O_RDWR);
      if (fd < 0) ::_exit(126);
      // The terminal is given to the user before privileges drop, so the program can still use it
      // afterwards.
      if (user.uid != ::geteuid() && ::fchown(fd, user.uid, user.gid) != 0) ::_exit(126);
      ::dup2(fd, 0), ::dup2(fd, 1), ::dup2(fd, 2);
      if (fd > 2) ::close(fd);
    } else {
      ::dup2(in[0], 0), ::dup2(out[1], 1), ::dup2(err[1], 2);
    }
    // The folder is entered before the user changes, with the parent's rights.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    BecomeUser(user);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  std::string input = options.input;
  // In terminal mode the second entry stays at -1, so poll ignores it.
  int writeFd = master, readFds[2] = {master, -1};
  if (!options.terminal) {
    ::close(in[0]), ::close(out[1]), ::close(err[1]);
    writeFd = in[1];
    readFds[0] = out[0];
    readFds[1] = err[0];
  }
  // A terminal takes the whole answer at once; a pipe is closed after it.
  size_t written = 0;
  // The whole input is written before any output is read; a failing write stops it short.
  while (written < input.size()) {
    ssize_t n = ::write(writeFd, input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  if (!options.terminal) ::close(in[1]);
  // The deadline covers the reading; when it passes, the child is killed and exitCode becomes -1.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
  bool killed = false;
  pollfd fds[2] = {{readFds[0], POLLIN, 0}, {readFds[1], POLLIN, 0}};
  char buf[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // A terminal whose last user went reads as EIO.
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  // Closes whatever is still open after a timeout or a failed poll.
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exitCode = killed ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Runs fn in a forked child as user and returns its string through a pipe. The parent throws when
// the child ends by a signal or with a non-zero code, which includes a failed switch of user (126)
// or a failed write (1).
std::string CallAs(User user, const std::function<std::string()>& fn) {
  int p[2];
  if (pipe2(p, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(p[0]);
    BecomeUser(user);
    const std::string r = fn();
    for (size_t done = 0; done < r.size();) {
      ssize_t n = ::write(p[1], r.data() + done, r.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(p[1]);
  std::string r;
  char buf[4096];
  // Reads until end of file, which comes only when the child's end closes at its exit, since the
  // parent's own copy of that end is already closed.
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    r.append(buf, static_cast<size_t>(n));
  }
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the child process failed");
  return r;
}

fs::path HelperDir() {
  return fs::path(TK_BINARY_DIR) / "tests" / "helpers";
}

// Copies the helper program to folder/name, with name.conf beside it when conf is given; an
// existing copy is overwritten.
fs::path StandIn(const fs::path& folder, const std::string& name, const std::string& conf) {
  fs::create_directories(folder);
  fs::path exe = folder / name;
  fs::copy_file(HelperDir() / "tk_stand_in", exe, fs::copy_options::overwrite_existing);
  if (!conf.empty()) WriteFileBytes(exe.string() + ".conf", conf);
  return exe;
}

// The helper's log beside the copy; empty when it has written none.
std::string LogOf(const fs::path& exe) {
  fs::path p = exe.string() + ".log";
  return fs::exists(p) ? ReadFileBytes(p) : std::string();
}

// Remembers the old value only when the variable was set; a null value unsets it. The destructor
// restores the old value, or unsets the variable when there was none.
EnvVar::EnvVar(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    ::setenv(name_.c_str(), value, 1);
  else
    ::unsetenv(name_.c_str());
}

EnvVar::~EnvVar() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  // Searching again from one past each match counts overlapping matches: "aa" occurs 3 times in
  // "aaaa".
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// Keeps letters and digits and joins each run of other characters into one underscore, dropping
// leading and trailing runs: "Hello, world! 2" gives "Hello_world_2".
std::string CaseName(const std::string& label) {
  std::string name;
  bool gap = false;
  for (char c : label) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      if (gap && !name.empty()) name += '_';
      name += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

// Input comes from /dev/null and errors go to errFile (truncated) when one is given; output goes
// where this process's output goes. argv[0] must be a path, and -1 means the spawn failed.
int StartProcess(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& errFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!errFile.empty())
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? static_cast<int>(pid) : -1;
}

// Polls every 10 ms. On timeout it kills and reaps the process and returns -1, as it does when pid
// is not a child of this process.
int WaitProcess(int pid, int timeoutMs) {
  for (int waited = 0;; waited += 10) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (waited >= timeoutMs) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::usleep(10 * 1000);
  }
}

bool ProcessGone(int pid) {
  // A zombie still answers signal 0, so its state is read from /proc.
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  // The state follows the last ')' because the command name in parentheses may itself hold one.
  const size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0);
}

bool TryWaitProcess(int pid, int& exitCode) {
  int status = 0;
  // A process still running is left alone and exitCode stays unchanged.
  if (::waitpid(pid, &status, WNOHANG) != pid) return false;
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

// cond is tried at least once, even with a zero timeout. The elapsed time counts only the 10 ms
// sleeps, so a slow cond stretches the real wait.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs) {
  for (int waited = 0;; waited += 10) {
    if (cond()) return true;
    if (waited >= timeoutMs) return false;
    ::usleep(10 * 1000);
  }
}

std::string ReadFileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + p.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ScratchDir::ScratchDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("tk-test-" + std::to_string(rd()));
    std::error_code ec;
    // create_directory fails on an existing name, so each folder is new; after 100 taken names the
    // constructor throws.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch folder");
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Switches the whole process's LC_NUMERIC to the first of two decimal-comma locales that is
// installed. active_ stays false when neither is, and the destructor restores the locale saved
// here.
CommaLocale::CommaLocale() {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  saved_ = old ? old : "C";
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name)) {
      active_ = true;
      break;
    }
}

CommaLocale::~CommaLocale() {
  std::setlocale(LC_NUMERIC, saved_.c_str());
}

}  // namespace tk::test
