/*
 * Lets the windows of this process be found and messaged by other processes through a per-user
 * folder. Each window is a record file "<handle>.win" and a listening Unix socket "<handle>.sock".
 * CreateWindow binds the socket before it writes the record, so any window that can be found can
 * also be connected to. A sender writes "<msg> <wparam>\n" and waits for "ok\n". The owner must
 * call PollMessages to accept these connections and hand them to the window's handler. The
 * Win32-style calls at the end send X handles to TXDisplay and all other handles to this
 * directory.
 */
#include "platform/os/Windows.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/os/ProcessTable.h"
#include "platform/os/XWindows.h"
#include "platform/rtl/Handles.h"
#include "platform/rtl/SysUtils.h"

namespace os {

namespace fs = std::filesystem;

namespace {

// The first line of every record. ParseWindowRecord rejects a file whose first line differs, so
// other files in the folder are never taken for windows.
constexpr const char* kRecordMagic = "tarnwick-window 1";
// A message line is "<msg> <wparam>\n": two 64-bit numbers at most.
constexpr size_t kMaxMessageLine = 64;

// Keeps each text value on one line. Backslash is doubled first, so a literal backslash followed
// by 'n' cannot be confused with an escaped line break. A title with a real line break between "a"
// and "b" is written as a, backslash, n, b.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// Reverses Escape. It returns false for a lone trailing backslash or an unknown escape such as a
// backslash followed by 't', and ParseWindowRecord then rejects the whole record.
bool Unescape(const std::string& s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i >= s.size()) return false;
    if (s[i] == '\\')
      out += '\\';
    else if (s[i] == 'n')
      out += '\n';
    else if (s[i] == 'r')
      out += '\r';
    else
      return false;
  }
  return true;
}

// The whole text must be the number. "12x" fails because p stops before the end; "", " 12", a sign
// on an unsigned type and out-of-range values also fail, because from_chars takes no spaces and
// reports overflow in ec.
template <typename T>
bool ParseNumber(const std::string& s, T& v) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// Handle 42 maps to "42.win" and "42.sock". NextHandle, Find and DestroyWindow rely on this
// naming.
fs::path RecordPath(const fs::path& folder, HWND h) {
  return folder / (std::to_string(h) + ".win");
}
fs::path SocketPath(const fs::path& folder, HWND h) {
  return folder / (std::to_string(h) + ".sock");
}

// Returns false when the path and its terminating NUL do not fit in sun_path. Such a socket could
// not be bound or reached.
bool FillSockAddr(const fs::path& p, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = p.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// MSG_NOSIGNAL turns a peer that has closed its end into an EPIPE failure instead of a SIGPIPE
// that would end this process. The loop continues after partial sends.
bool SendAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Uses the steady clock, so the deadlines below do not move when the wall clock is set.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- records -----------------------------------------------------------------

std::string FormatWindowRecord(const TWindowRecord& r) {
  // Writes one key=value per line, with every line ending in '\n', which ParseWindowRecord
  // requires.
  std::string s = std::string(kRecordMagic) + "\n";
  s += "handle=" + std::to_string(r.Handle) + "\n";
  s += "pid=" + std::to_string(r.Pid) + "\n";
  s += "start=" + std::to_string(r.StartTime) + "\n";
  s += "exe=" + Escape(r.Exe) + "\n";
  s += "class=" + Escape(r.ClassName) + "\n";
  s += "title=" + Escape(r.Title) + "\n";
  s += "visible=" + std::string(r.Visible ? "1" : "0") + "\n";
  s += "parent=" + std::to_string(r.Parent) + "\n";
  s += "owner=" + std::to_string(r.Owner) + "\n";
  s += "style=" + std::to_string(r.Style) + "\n";
  s += "exstyle=" + std::to_string(r.ExStyle) + "\n";
  return s;
}

// The size cap is checked before any parsing. Keys other than handle and pid are optional and keep
// their default values. A non-zero handle and a positive pid are required.
std::optional<TWindowRecord> ParseWindowRecord(const std::string& bytes) {
  if (bytes.size() > TWindowDirectory::kMaxRecordBytes) return std::nullopt;
  TWindowRecord r;
  bool haveHandle = false, havePid = false;
  size_t pos = 0;
  bool first = true;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) return std::nullopt;  // a record ends each line
    std::string line = bytes.substr(pos, end - pos);
    pos = end + 1;
    if (first) {
      if (line != kRecordMagic) return std::nullopt;
      first = false;
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    bool ok = true;
    if (key == "handle")
      ok = haveHandle = ParseNumber(value, r.Handle) && r.Handle != 0;
    else if (key == "pid")
      ok = havePid = ParseNumber(value, r.Pid) && r.Pid > 0;
    else if (key == "start")
      ok = ParseNumber(value, r.StartTime);
    else if (key == "exe")
      ok = Unescape(value, r.Exe);
    else if (key == "class")
      ok = Unescape(value, r.ClassName);
    else if (key == "title")
      ok = Unescape(value, r.Title);
    else if (key == "visible") {
      // Only "0" and "1" are accepted; "true" or "" rejects the record.
      ok = value == "0" || value == "1";
      r.Visible = value == "1";
    } else if (key == "parent")
      ok = ParseNumber(value, r.Parent);
    else if (key == "owner")
      ok = ParseNumber(value, r.Owner);
    else if (key == "style")
      ok = ParseNumber(value, r.Style);
    else if (key == "exstyle")
      ok = ParseNumber(value, r.ExStyle);
    // Unknown keys are a later version's: skipped.
    if (!ok) return std::nullopt;
  }
  // For empty input, first is still true, so nothing is returned.
  if (first || !haveHandle || !havePid) return std::nullopt;
  return r;
}

// ---- processes ---------------------------------------------------------------

uint64_t ProcessStartTime(int pid) {
  // Returns 0 when the process's stat cannot be read or has no start time. ProcessAlive treats 0
  // as "any start time".
  const auto stat = ReadProcStat(pid);
  return stat && stat->StartTime ? *stat->StartTime : 0;
}

// The start time guards against pid reuse. A record with pid 500 and start 9000, checked against a
// new process 500 that started at 12000, is reported as ended. A zombie ('Z') or dead ('X')
// process also counts as ended.
bool ProcessAlive(int pid, uint64_t startTime) {
  const auto stat = ReadProcStat(pid);
  if (!stat || !stat->StartTime) return false;
  if (stat->State == 'Z' || stat->State == 'X') return false;
  return startTime == 0 || *stat->StartTime == startTime;
}

// ---- replies -----------------------------------------------------------------

struct TReply::State {
  // Shared by every copy of a TReply. Answer sends at most once, because it resets fd afterwards.
  // The destructor answers if no one did, so a handler that drops its reply still releases the
  // sender before its timeout.
  rtl::TFileDescriptor fd;
  void Answer() {
    if (!fd.Valid()) return;
    SendAll(fd.Get(), "ok\n");
    fd.Reset();
  }
  ~State() { Answer(); }
};

// The reply takes ownership of fd and closes it once it has answered.
TReply::TReply(int fd) : state_(std::make_shared<State>()) {
  state_->fd.Reset(fd);
}

// Answers now rather than when the last copy goes away. It does nothing when state_ is empty.
void TReply::Done() {
  if (state_) state_->Answer();
}

// ---- the directory -----------------------------------------------------------

namespace {

// Function-local statics avoid static initialisation order problems. DefaultLock guards both the
// instance and the override.
std::mutex& DefaultLock() {
  static std::mutex m;
  return m;
}
std::unique_ptr<TWindowDirectory>& DefaultInstance() {
  static std::unique_ptr<TWindowDirectory> d;
  return d;
}
fs::path& DefaultOverride() {
  static fs::path p;
  return p;
}

}  // namespace

// Touches no files; the folder is made by CreateWindow through EnsureFolder.
TWindowDirectory::TWindowDirectory(fs::path folder) : folder_(std::move(folder)) {}

// The handles are collected first, because DestroyWindow erases from own_ and would otherwise
// break this loop.
TWindowDirectory::~TWindowDirectory() {
  std::vector<HWND> hs;
  for (const auto& [h, o] : own_) hs.push_back(h);
  for (HWND h : hs) DestroyWindow(h);
}

// XDG_RUNTIME_DIR is used only when it is absolute. Otherwise, for uid 1000, the folder is
// /tmp/tarnwick-windows-1000. Because /tmp is shared, EnsureFolder checks the owner.
fs::path TWindowDirectory::DefaultFolder() {
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') return fs::path(x) / "tarnwick-windows";
  return fs::path("/tmp") / ("tarnwick-windows-" + std::to_string(::getuid()));
}

// Created on first use under the lock.
TWindowDirectory& TWindowDirectory::Default() {
  std::lock_guard<std::mutex> lock(DefaultLock());
  auto& d = DefaultInstance();
  if (!d)
    d = std::make_unique<TWindowDirectory>(DefaultOverride().empty() ? DefaultFolder() : DefaultOverride());
  return *d;
}

// Resetting destroys the current instance and with it every window it owns. A reference taken
// earlier from Default must not be used after this call. An empty folder goes back to
// DefaultFolder.
void TWindowDirectory::SetDefaultFolder(fs::path folder) {
  std::lock_guard<std::mutex> lock(DefaultLock());
  DefaultOverride() = std::move(folder);
  DefaultInstance().reset();
}

// Errors from making the parents are ignored, because the mkdir below reports them. EEXIST is
// accepted, but lstat then rejects a link or a file under that name.
void TWindowDirectory::EnsureFolder() {
  std::error_code ec;
  if (folder_.has_parent_path()) fs::create_directories(folder_.parent_path(), ec);
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    throw rtl::WithContext(rtl::Exception("cannot create the window folder " + folder_.string() + ": " +
                                          rtl::SysErrorMessage(error)),
                           error, folder_.string(), true);
  }
  struct stat st {};
  if (::lstat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw rtl::Exception("the window folder " + folder_.string() + " is not a folder");
  // Another user's folder (or one others may write to) would let them read
  // our titles and send our windows commands.
  if (st.st_uid != ::getuid())
    throw rtl::Exception("the window folder " + folder_.string() + " belongs to another user");
  // Group and other bits are removed, for example 0755 becomes 0700. A chmod that fails throws
  // rather than using an open folder.
  if ((st.st_mode & 077) != 0 && ::chmod(folder_.c_str(), 0700) != 0)
    throw rtl::Exception("the window folder " + folder_.string() + " is open to other users");
}

// Hands out a handle that is unique across processes. flock serialises the read and update of the
// shared counter. Example: counter "41\n" gives 42; if 42.win still exists it gives 43, and "43\n"
// is stored. An unreadable counter restarts at 1 and relies on the skip loop.
HWND TWindowDirectory::NextHandle() {
  const fs::path counter = folder_ / "counter";
  rtl::TFileDescriptor fd(::open(counter.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) {
    const int error = errno;
    throw rtl::WithContext(
        rtl::Exception("cannot open " + counter.string() + ": " + rtl::SysErrorMessage(error)), error,
        counter.string(), true);
  }
  while (::flock(fd.Get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  char buf[32] = {};
  ssize_t n = ::pread(fd.Get(), buf, sizeof buf - 1, 0);
  HWND last = 0;
  if (n > 0) {
    std::string s(buf, static_cast<size_t>(n));
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    if (!ParseNumber(s, last)) last = 0;
  }
  HWND h = last + 1;
  // A lost counter must not hand out a handle that is still taken.
  struct stat st {};
  while (::lstat(RecordPath(folder_, h).c_str(), &st) == 0 ||
         ::lstat(SocketPath(folder_, h).c_str(), &st) == 0)
    ++h;
  std::string out = std::to_string(h) + "\n";
  bool ok = ::ftruncate(fd.Get(), 0) == 0 &&
            ::pwrite(fd.Get(), out.data(), out.size(), 0) == static_cast<ssize_t>(out.size());
  ::flock(fd.Get(), LOCK_UN);
  fd.Reset();
  // The counter lock was already released above, so a write failure is thrown without holding it.
  if (!ok)
    throw rtl::WithContext(rtl::Exception("cannot write " + counter.string()), 0, counter.string(), true);
  return h;
}

// Writes "<handle>.tmp" and renames it over the record. O_NOFOLLOW refuses a link planted under
// the temporary name. A short single write counts as a failure.
void TWindowDirectory::WriteRecord(const TWindowRecord& r) {
  const fs::path final = RecordPath(folder_, r.Handle);
  const fs::path tmp = folder_ / (std::to_string(r.Handle) + ".tmp");
  rtl::TFileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) {
    const int error = errno;
    throw rtl::WithContext(
        rtl::Exception("cannot write " + tmp.string() + ": " + rtl::SysErrorMessage(error)), error,
        tmp.string(), true);
  }
  const std::string s = FormatWindowRecord(r);
  bool ok = ::write(fd.Get(), s.data(), s.size()) == static_cast<ssize_t>(s.size());
  ok = fd.Close() && ok;
  // The rename makes a reader see the old record or the new one, never half.
  if (!ok || ::rename(tmp.c_str(), final.c_str()) != 0) {
    ::unlink(tmp.c_str());
    throw rtl::WithContext(rtl::Exception("cannot write " + final.string()), 0, final.string(), true);
  }
}

// Order matters. The folder is made, then the handle is taken, then the socket is bound and
// listening, and only then is the record written. Until Dismiss, any throw removes the socket. The
// socket is non-blocking, so accept in PollMessages returns at once when no one waits. Pid,
// StartTime and Exe are always filled in here, overriding info.
HWND TWindowDirectory::CreateWindow(TWindowRecord info, TMessageHandler handler) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  EnsureFolder();
  const HWND h = NextHandle();
  const fs::path sock = SocketPath(folder_, h);
  sockaddr_un addr{};
  if (!FillSockAddr(sock, addr)) throw rtl::Exception("window folder path too long: " + sock.string());
  rtl::TFileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) {
    const int error = errno;
    throw rtl::WithContext(
        rtl::Exception(std::string("cannot make a window socket: ") + rtl::SysErrorMessage(error)), error);
  }
  ::unlink(sock.c_str());
  // A window that is not made leaves no socket behind.
  rtl::TScopeGuard removeSocket([&] { ::unlink(sock.c_str()); });
  // The unlink before bind clears a stale socket file that would otherwise make bind fail with
  // EADDRINUSE.
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.Get(), 16) != 0) {
    const int error = errno;
    throw rtl::WithContext(
        rtl::Exception("cannot bind " + sock.string() + ": " + rtl::SysErrorMessage(error)), error,
        sock.string(), true);
  }
  info.Handle = h;
  info.Pid = static_cast<int>(::getpid());
  info.StartTime = ProcessStartTime(info.Pid);
  info.Exe = ExecutableOfProcess(::getpid(), true);
  WriteRecord(info);
  removeSocket.Dismiss();
  own_[h] = Own{std::move(info), std::move(handler), std::move(fd)};
  return h;
}

// Handles not owned here are ignored. Pid, StartTime and Exe keep the values set at creation,
// whatever info holds.
void TWindowDirectory::UpdateWindow(const TWindowRecord& info) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = own_.find(info.Handle);
  if (it == own_.end()) return;
  TWindowRecord r = info;
  r.Pid = it->second.record.Pid;
  r.StartTime = it->second.record.StartTime;
  r.Exe = it->second.record.Exe;
  it->second.record = r;
  WriteRecord(r);
}

// An unknown handle is ignored. The socket is closed before its file is removed.
void TWindowDirectory::DestroyWindow(HWND h) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = own_.find(h);
  if (it == own_.end()) return;
  // The record goes first: nobody finds a window whose socket is closed.
  ::unlink(RecordPath(folder_, h).c_str());
  it->second.listenFd.Reset();
  ::unlink(SocketPath(folder_, h).c_str());
  own_.erase(it);
}

// The listeners are copied under the lock and accepted without it, so handlers may call back into
// the directory. Each window's pending connections are drained until accept4 fails.
void TWindowDirectory::PollMessages() {
  std::vector<std::pair<HWND, int>> listeners;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& [h, o] : own_) listeners.emplace_back(h, o.listenFd.Get());
  }
  for (const auto& [h, lfd] : listeners) {
    for (;;) {
      int cfd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (cfd < 0) break;  // EAGAIN: nothing more waits
      HandleConnection(h, rtl::TFileDescriptor(cfd));
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      if (!own_.count(h)) break;  // the handler destroyed the window
    }
  }
}

// Reads one line until '\n', until more than kMaxMessageLine bytes arrive, or until kReadTimeoutMs
// passes, so a silent client cannot hold PollMessages for long. "16 0\n" gives msg 16 and wparam
// 0. Bytes after the first line are ignored.
void TWindowDirectory::HandleConnection(HWND h, rtl::TFileDescriptor fd) {
  std::string line;
  const int64_t deadline = NowMs() + kReadTimeoutMs;
  while (line.find('\n') == std::string::npos && line.size() <= kMaxMessageLine) {
    int64_t left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{fd.Get(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[kMaxMessageLine + 1];
    ssize_t n = ::recv(fd.Get(), buf, sizeof buf, 0);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  size_t nl = line.find('\n');
  size_t sp = line.find(' ');
  uint32_t msg = 0;
  uint64_t wparam = 0;
  if (nl == std::string::npos || sp == std::string::npos || sp > nl ||
      !ParseNumber(line.substr(0, sp), msg) || !ParseNumber(line.substr(sp + 1, nl - sp - 1), wparam)) {
    return;  // not a message of ours: closed without an answer
  }
  // The handler is copied under the lock and called outside it. The connection is answered when
  // the reply calls Done or when its last copy is destroyed, so a handler that keeps the reply
  // defers the answer.
  TMessageHandler handler;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = own_.find(h);
    if (it != own_.end()) handler = it->second.handler;
  }
  TReply reply(fd.Release());
  if (handler) handler(msg, wparam, reply);
}

// Collects names ending in ".win" that are longer than the suffix, and reads each through Find,
// which also clears records of ended processes. Returns an empty list when the folder is missing.
// The result is sorted by handle.
std::vector<TWindowRecord> TWindowDirectory::EnumWindows() {
  std::vector<TWindowRecord> out;
  DIR* d = ::opendir(folder_.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".win") == 0) names.push_back(n);
  }
  ::closedir(d);
  for (const auto& n : names) {
    HWND h = 0;
    if (!ParseNumber(n.substr(0, n.size() - 4), h) || h == 0) continue;
    if (auto r = Find(h)) out.push_back(std::move(*r));
  }
  std::sort(out.begin(), out.end(),
            [](const TWindowRecord& a, const TWindowRecord& b) { return a.Handle < b.Handle; });
  return out;
}

// Windows owned here come from memory. Otherwise the record is read size-capped without following
// links, its handle must match the file name, and its process must still be alive.
std::optional<TWindowRecord> TWindowDirectory::Find(HWND h) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = own_.find(h);
    if (it != own_.end()) return it->second.record;
  }
  std::string bytes;
  // A record is ours to write only: a link under its name is not followed.
  if (rtl::ReadSmallFile(RecordPath(folder_, h), kMaxRecordBytes, bytes, !rtl::kFollowLinks) != 0)
    return std::nullopt;
  auto r = ParseWindowRecord(bytes);
  if (!r || r->Handle != h) return std::nullopt;
  if (!ProcessAlive(r->Pid, r->StartTime)) {
    // The process ended without taking its window away: clear it.
    ::unlink(RecordPath(folder_, h).c_str());
    ::unlink(SocketPath(folder_, h).c_str());
    return std::nullopt;
  }
  return r;
}

// A window owned here gets its handler called synchronously with a default TReply, and the call
// returns true. For others, it connects, sends the line, and waits for "ok\n". It is also true
// when the receiver closes without a word or its process ends while waiting. A timeout, a failed
// connect or any other first line gives false. With timeoutMs <= 0 the message is sent and false
// is returned.
bool TWindowDirectory::SendMessage(HWND h, uint32_t msg, uint64_t wparam, int timeoutMs) {
  TMessageHandler local;
  bool isLocal = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = own_.find(h);
    if (it != own_.end()) {
      isLocal = true;
      local = it->second.handler;
    }
  }
  if (isLocal) {
    if (local) local(msg, wparam, TReply());
    return true;
  }
  auto rec = Find(h);
  if (!rec) return false;
  sockaddr_un addr{};
  if (!FillSockAddr(SocketPath(folder_, h), addr)) return false;
  rtl::TFileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return false;
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      !SendAll(fd.Get(), std::to_string(msg) + " " + std::to_string(wparam) + "\n"))
    return false;
  const int64_t deadline = NowMs() + timeoutMs;
  std::string got;
  bool answered = false;
  for (;;) {
    int64_t left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{fd.Get(), POLLIN, 0};
    // Wake now and then: a receiver that died without closing is noticed.
    int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 200)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) {
      if (!ProcessAlive(rec->Pid, rec->StartTime)) {
        answered = true;
        break;
      }
      continue;
    }
    char buf[16];
    ssize_t n = ::recv(fd.Get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Closed without a word: the receiver took the message and ended.
      answered = true;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
    if (got.find('\n') != std::string::npos) {
      // rfind at position 0 tests whether got starts with "ok\n".
      answered = got.rfind("ok\n", 0) == 0;
      break;
    }
  }
  return answered;
}

// ---- the window system's calls ----------------------------------------------

namespace {

// Handle 0 is never a window. X handles are looked up on the display, all others in the directory.
std::optional<TWindowRecord> Rec(HWND h) {
  if (!h) return std::nullopt;
  if (IsXWindowHandle(h)) return TXDisplay::Default().Find(h);
  return TWindowDirectory::Default().Find(h);
}

// An X client that is one of our own windows, shown: its directory record
// stands for it (the close that waits for an answer goes there).
bool InDirectory(const TWindowRecord& x, const std::vector<TWindowRecord>& own, TXDisplay& display) {
  // An X client stands for one of our windows when it has the same pid and title, or when the
  // display maps it to a handle in own.
  for (const auto& r : own)
    if (r.Pid == x.Pid && r.Title == x.Title) return true;
  if (HWND named = display.DirectoryHandleOf(x.Handle))
    for (const auto& r : own)
      if (r.Handle == named) return true;
  return false;
}

}  // namespace

bool IsWindow(HWND h) {
  return Rec(h).has_value();
}
bool IsWindowVisible(HWND h) {
  auto r = Rec(h);
  return r && r->Visible;
}
std::string GetWindowText(HWND h) {
  auto r = Rec(h);
  return r ? r->Title : std::string();
}
std::string GetClassName(HWND h) {
  auto r = Rec(h);
  return r ? r->ClassName : std::string();
}
uint32_t GetWindowLong(HWND h, int index) {
  auto r = Rec(h);
  if (!r) return 0;
  switch (index) {
    case GWL_STYLE:
      return r->Style;
    case GWL_EXSTYLE:
      return r->ExStyle;
    // The owner handle is truncated to 32 bits.
    case GWL_HWNDPARENT:
      return static_cast<uint32_t>(r->Owner);
    default:
      return 0;
  }
}
// Returns the parent, else the owner, else 0.
HWND GetParent(HWND h) {
  auto r = Rec(h);
  return r ? (r->Parent ? r->Parent : r->Owner) : 0;
}
HWND GetOwner(HWND h) {
  auto r = Rec(h);
  return r ? r->Owner : 0;
}
// No popups are tracked: an existing window is its own last active popup.
HWND GetLastActivePopup(HWND h) {
  return IsWindow(h) ? h : 0;
}
// The pid is given both through the optional pointer and as the result, and is 0 for an unknown
// window.
uint32_t GetWindowThreadProcessId(HWND h, uint32_t* pid) {
  auto r = Rec(h);
  uint32_t p = r ? static_cast<uint32_t>(r->Pid) : 0;
  if (pid) *pid = p;
  return p;
}
// Directory windows come first, sorted by handle, then X clients that none of them stands for.
// ours copies only the first own entries, so X clients appended during the loop are never matched
// against.
std::vector<TWindowRecord> AllWindows() {
  std::vector<TWindowRecord> all = TWindowDirectory::Default().EnumWindows();
  const size_t own = all.size();
  TXDisplay& display = TXDisplay::Default();
  for (auto& x : display.ClientWindows()) {
    std::vector<TWindowRecord> ours(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(own));
    if (!InDirectory(x, ours, display)) all.push_back(std::move(x));
  }
  return all;
}

// The list is a snapshot taken before fn runs; fn returning false stops the walk.
void EnumWindows(const std::function<bool(HWND)>& fn) {
  for (const auto& r : AllWindows())
    if (!fn(r.Handle)) break;
}

// Non-X handles go to the directory with any message. X handles accept only WM_CLOSE or SC_CLOSE,
// passed to CloseWindow; every other message gives false.
bool SendMessage(HWND h, uint32_t msg, uint64_t wparam, int timeoutMs) {
  if (!IsXWindowHandle(h)) return TWindowDirectory::Default().SendMessage(h, msg, wparam, timeoutMs);
  // Another program's window takes one message of ours: the close.
  if (msg == WM_CLOSE || (msg == WM_SYSCOMMAND && wparam == SC_CLOSE))
    return TXDisplay::Default().CloseWindow(h, timeoutMs);
  return false;
}

}  // namespace os
