/*
 * Lists and inspects processes through a proc folder given by the caller, and kills the caller's
 * own processes that use a folder. ParseProcStat splits one stat line, and ReadProcStat reads that
 * line for one pid. TProcessSnapshot walks the proc folder once, keeps an entry for each process
 * it can still read, and sorts the entries by pid so that Find can binary-search them.
 * EndProcessesIn signals processes through pidfds, then waits on those descriptors against one
 * shared deadline.
 */
#include "platform/os/ProcessTable.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/rtl/Handles.h"
#include "platform/rtl/SysUtils.h"

namespace os {

namespace {

// Accepts only a whole, non-empty decimal number above 0, so entries such as "self" or "12a" are
// skipped.
bool ParsePid(const char* s, pid_t& pid) {
  const char* end = s;
  while (*end) ++end;
  if (s == end) return false;
  auto r = std::from_chars(s, end, pid);
  return r.ec == std::errc() && r.ptr == end && pid > 0;
}

std::string ReadLink(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  // readlink does not add a terminator, and a result that fills the buffer may be cut short, so
  // both cases count as failure and yield an empty string.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  std::string s(buf, static_cast<size_t>(n));
  // A program replaced or removed while it runs still has its old path.
  const std::string deleted = " (deleted)";
  if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0)
    s.resize(s.size() - deleted.size());
  return s;
}

bool ReadEntry(const std::string& proc, pid_t pid, TProcessEntry& e) {
  const auto stat = ReadProcStat(pid, proc);
  if (!stat) return false;
  e.Pid = pid;
  e.ParentPid = stat->ParentPid;
  e.ExePath = ReadLink(proc + "/" + rtl::IntToStr(pid) + "/exe");
  // When the exe link cannot be read, the name from the stat line is used instead.
  e.ExeFile = e.ExePath.empty() ? stat->Comm : rtl::ExtractFileName(e.ExePath);
  return true;
}

// The decimal number of a field; false for anything else.
template <typename T>
bool ParseField(std::string_view s, T& v) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

std::optional<TProcStat> ParseProcStat(std::string_view line) {
  // The name may itself hold blanks or ')', so it ends at the last ')': "12 (a) b) S 1" gives Comm
  // "a) b".
  const size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  TProcStat st;
  std::string_view pid = line.substr(0, open);
  while (!pid.empty() && pid.back() == ' ') pid.remove_suffix(1);
  // A pid field that does not parse leaves 0 rather than rejecting the line.
  if (!ParseField(pid, st.Pid)) st.Pid = 0;
  st.Comm = std::string(line.substr(open + 1, close - open - 1));
  // The fields after the name, from the state (the line's third) on, each
  // after one blank.
  std::vector<std::string_view> fields;
  // Each field begins at a blank, and the loop stops at 20 fields. fields[1] is then the line's
  // fourth field (the parent), and fields[19] is its 22nd (the start time).
  for (size_t p = close + 1; p < line.size() && line[p] == ' ' && fields.size() < 20;) {
    size_t q = line.find_first_of(" \n", p + 1);
    if (q == std::string_view::npos) q = line.size();
    fields.push_back(line.substr(p + 1, q - p - 1));
    p = q;
  }
  // Without a one-character state the line is rejected.
  if (fields.empty() || fields[0].size() != 1) return std::nullopt;
  st.State = fields[0][0];
  if (fields.size() > 1 && !ParseField(fields[1], st.ParentPid)) st.ParentPid = 0;
  uint64_t start = 0;
  // StartTime is set only when all 20 fields were split and the last one parses.
  if (fields.size() == 20 && ParseField(fields[19], start)) st.StartTime = start;
  return st;
}

std::optional<TProcStat> ReadProcStat(pid_t pid, const std::string& procFolder) {
  if (pid <= 0) return std::nullopt;
  std::string line;
  if (rtl::ReadSmallFile(procFolder + "/" + rtl::IntToStr(pid) + "/stat", kMaxProcStatBytes, line) != 0)
    return std::nullopt;
  return ParseProcStat(line);
}

TProcessSnapshot::TProcessSnapshot(const std::string& procFolder) {
  DIR* d = ::opendir(procFolder.c_str());
  if (!d) return;
  // The snapshot counts as valid once the folder opens, even when no entry can be read.
  valid_ = true;
  while (dirent* de = ::readdir(d)) {
    pid_t pid;
    if (!ParsePid(de->d_name, pid)) continue;
    TProcessEntry e;
    // A process that ended while we read is simply not listed.
    if (ReadEntry(procFolder, pid, e)) entries_.push_back(std::move(e));
  }
  ::closedir(d);
  // Find's lower_bound depends on this order.
  std::sort(entries_.begin(), entries_.end(),
            [](const TProcessEntry& a, const TProcessEntry& b) { return a.Pid < b.Pid; });
}

const TProcessEntry* TProcessSnapshot::Find(pid_t pid) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), pid,
                             [](const TProcessEntry& e, pid_t p) { return e.Pid < p; });
  return it != entries_.end() && it->Pid == pid ? &*it : nullptr;
}

std::string ExecutableOfProcess(pid_t pid, bool fullPath, const std::string& procFolder) {
  if (pid <= 0) return {};
  std::string path = ReadLink(procFolder + "/" + rtl::IntToStr(pid) + "/exe");
  return fullPath ? path : rtl::ExtractFileName(path);
}

namespace {

// Whether path is folder or lies inside it (both without a trailing "/").
bool Inside(const std::string& path, const std::string& folder) {
  // With folder "/a/b", the paths "/a/b" and "/a/b/c" match but "/a/bc" does not.
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

// Whether the process under dir (its /proc folder) works in folder, holds a
// file there open or names something there among its arguments.
bool UsesFolder(const std::string& dir, const std::string& folder) {
  if (Inside(ReadLink(dir + "/cwd"), folder)) return true;
  // Every descriptor is read before the directory is closed; a match only sets the flag.
  if (DIR* fds = ::opendir((dir + "/fd").c_str())) {
    bool open = false;
    while (dirent* de = ::readdir(fds))
      if (de->d_name[0] != '.' && Inside(ReadLink(dir + "/fd/" + de->d_name), folder)) open = true;
    ::closedir(fds);
    if (open) return true;
  }
  std::ifstream in(dir + "/cmdline", std::ios::binary);
  const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Arguments are separated by NULs and compared whole, so "--out=/a/b/x" does not count, nor does
  // a relative path.
  for (size_t start = 0; start < args.size();) {
    const size_t end = std::min(args.find('\0', start), args.size());
    if (Inside(args.substr(start, end - start), folder)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

int EndProcessesIn(const std::string& folder, uint32_t waitMs, const std::string& procFolder) {
  char real[PATH_MAX];
  // The folder is resolved so that it compares with the resolved links under proc; a folder that
  // cannot be resolved ends nothing and returns 0.
  if (!::realpath(folder.c_str(), real)) return 0;
  const std::string inside = real;
  std::vector<int> ended;
  if (DIR* d = ::opendir(procFolder.c_str())) {
    while (dirent* de = ::readdir(d)) {
      pid_t pid;
      // The calling process is never signalled.
      if (!ParsePid(de->d_name, pid) || pid == ::getpid()) continue;
      const std::string dir = procFolder + "/" + de->d_name;
      // Held by its descriptor from the look to the signal: a number used
      // again meanwhile does not take the signal, and is not the one looked
      // at (its owner too).
      const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (fd < 0) continue;
      struct stat st {};
      // Only a process whose proc folder is owned by the effective user, and whose signal went
      // out, keeps its descriptor for the wait below.
      if (::stat(dir.c_str(), &st) == 0 && st.st_uid == ::geteuid() && UsesFolder(dir, inside) &&
          ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0)
        ended.push_back(fd);
      else
        ::close(fd);
    }
    ::closedir(d);
  }
  // Readable once the process has ended.
  using Clock = std::chrono::steady_clock;
  // A single deadline covers all processes, so a waitMs of 0 skips the polling and simply closes
  // each descriptor.
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(waitMs);
  for (int fd : ended) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
      // Each poll lasts at least 1 ms, and any nonzero result (readable, or an error) stops the
      // wait for that process.
      if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(1, left))) != 0) break;
    }
    ::close(fd);
  }
  // The count is of processes signalled, whether or not they ended within waitMs.
  return static_cast<int>(ended.size());
}

}  // namespace os
