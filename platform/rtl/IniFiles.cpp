/*
 * Reads and edits settings files so that bytes outside the edited entry stay unchanged, and writes
 * them back by atomic replacement. TIniContent keeps a file's bytes together with an index of its
 * lines that Parse rebuilds after every edit, so each edit works on offsets that match the current
 * bytes. Each TIniFile method here reads the file afresh and hands the bytes to a TIniContent.
 * Writing methods then compare the edited bytes with those read, so an unchanged file is never
 * rewritten. A changed one goes through ReplaceAtomically: a temporary file beside the target is
 * written, synced and renamed over it with termination signals held. EncodeIniValue and
 * DecodeIniValue let callers store values the line format cannot carry, and RemoveStaleTemporaries
 * clears temporaries left behind by processes that have ended.
 */
#include "platform/rtl/IniFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/rtl/Handles.h"
#include "platform/rtl/SysUtils.h"

namespace rtl {

// ---- TIniContent ------------------------------------------------------------------

TIniContent::TIniContent(std::string bytes) : bytes_(std::move(bytes)) {
  // Parsing happens here, so content built from bytes can be queried straight away.
  Parse();
}

void TIniContent::Parse() {
  // The index is rebuilt from nothing. Every Line offset refers to bytes_ as it is now, which is
  // why every edit below ends by calling Parse again.
  lines_.clear();
  size_t pos = 0;
  // A byte order mark is kept, but it must not hide the first section.
  size_t textStart = bytes_.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  // Lines before the first header stay kOther, so a "a=1" ahead of any section is never a key.
  bool inSection = false;
  while (pos < bytes_.size()) {
    Line l;
    l.begin = pos;
    size_t nl = bytes_.find('\n', pos);
    // For "a=1\r\n" at offset 0 this gives begin 0, end 3 and next 5. A last line without a break
    // has end == next == bytes_.size().
    l.next = nl == std::string::npos ? bytes_.size() : nl + 1;
    l.end = nl == std::string::npos ? bytes_.size() : nl;
    if (l.end > l.begin && bytes_[l.end - 1] == '\r') --l.end;
    // Only the first line can begin before textStart, so a file of a byte order mark followed by
    // "[S]" still yields the header "S".
    size_t from = std::max(l.begin, textStart);
    std::string t = Trim(bytes_.substr(from, l.end > from ? l.end - from : 0));
    if (!t.empty() && t[0] == '[') {
      size_t close = t.find(']');
      l.kind = kSection;
      // The name is the text between '[' and the first ']', trimmed. Without a ']' it takes the
      // rest of the line. Example: "[ Net ] x" gives "Net".
      l.name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      inSection = true;
    } else if (inSection && !t.empty() && t[0] != ';') {
      size_t eq = t.find('=');
      if (eq != std::string::npos) {
        l.name = Trim(t.substr(0, eq));
        if (!l.name.empty()) {
          l.kind = kKey;
          l.value = Trim(t.substr(eq + 1));
          // One pair of matching quotes comes off: "\"a b\"" reads as a b. A lone quote, or a pair
          // of different quotes, stays.
          if (l.value.size() >= 2 && (l.value[0] == '"' || l.value[0] == '\'') &&
              l.value.back() == l.value[0])
            l.value = l.value.substr(1, l.value.size() - 2);
        }
      }
    }
    lines_.push_back(std::move(l));
    // next is always past begin (past the '\n', or the end of bytes_), so the loop always ends.
    pos = lines_.back().next;
  }
}

std::vector<std::pair<size_t, size_t>> TIniContent::Ranges(const std::string& section) const {
  std::vector<std::pair<size_t, size_t>> r;
  std::string want = Trim(section);
  for (size_t i = 0; i < lines_.size(); ++i) {
    // Names compare trimmed and case-insensitively, so "[net]" in the file answers a request for
    // "Net".
    if (lines_[i].kind != kSection || !AnsiSameText(lines_[i].name, want)) continue;
    size_t j = i + 1;
    while (j < lines_.size() && lines_[j].kind != kSection) ++j;
    // The header itself is left out: the range is [i+1, j), running up to the next header of any
    // name or the end.
    r.emplace_back(i + 1, j);
    i = j - 1;
  }
  return r;
}

std::string TIniContent::LineBreak() const {
  size_t nl = bytes_.find('\n');
  // The first line break decides for the whole file. A file with no '\n' at all, or an empty one,
  // gets "\n".
  return nl != std::string::npos && nl > 0 && bytes_[nl - 1] == '\r' ? "\r\n" : "\n";
}

bool TIniContent::Find(const std::string& section, const std::string& key, std::string& value) const {
  // Only ranges[0] is searched: the first section of that name counts, and within it the first
  // matching key.
  auto ranges = Ranges(section);
  if (ranges.empty()) return false;
  std::string want = Trim(key);
  for (size_t i = ranges[0].first; i < ranges[0].second; ++i)
    if (lines_[i].kind == kKey && AnsiSameText(lines_[i].name, want)) {
      value = lines_[i].value;
      return true;
    }
  return false;
}

std::vector<std::string> TIniContent::Keys(const std::string& section) const {
  std::vector<std::string> keys;
  auto ranges = Ranges(section);
  if (ranges.empty()) return keys;
  for (size_t i = ranges[0].first; i < ranges[0].second; ++i)
    if (lines_[i].kind == kKey) keys.push_back(lines_[i].name);
  return keys;
}

std::vector<std::pair<std::string, std::string>> TIniContent::Values(const std::string& section) const {
  std::vector<std::pair<std::string, std::string>> values;
  auto ranges = Ranges(section);
  if (ranges.empty()) return values;
  for (size_t i = ranges[0].first; i < ranges[0].second; ++i)
    if (lines_[i].kind == kKey) values.emplace_back(lines_[i].name, lines_[i].value);
  return values;
}

std::vector<std::string> TIniContent::Sections() const {
  std::vector<std::string> names;
  for (const auto& l : lines_) {
    if (l.kind != kSection) continue;
    bool seen = false;
    // Duplicates are dropped case-insensitively with the first spelling kept: "[Net]" then "[NET]"
    // lists only "Net".
    for (const auto& n : names) seen = seen || AnsiSameText(n, l.name);
    if (!seen) names.push_back(l.name);
  }
  return names;
}

namespace {
// A CR or LF in a name or value would start another line on the next Parse.
bool HasLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

bool ValidSection(const std::string& section) {
  std::string sec = Trim(section);
  // A ']' would end the header early, so the name read back would differ from the one written.
  return !sec.empty() && !HasLineBreak(section) && sec.find(']') == std::string::npos;
}

bool ValidEntry(const std::string& key, const std::string& value) {
  std::string k = Trim(key);
  // A key holding '=' would split at that '=' when read back. One starting with '[' or ';' would
  // read as a header or a comment.
  return !k.empty() && !HasLineBreak(key) && !HasLineBreak(value) && k.find('=') == std::string::npos &&
         k[0] != '[' && k[0] != ';';
}

}  // namespace

bool TIniContent::Write(const std::string& section, const std::string& key, const std::string& value) {
  std::string sec = Trim(section), k = Trim(key);
  // A refused name or value returns before any byte of bytes_ changes.
  if (!ValidSection(section) || !ValidEntry(key, value)) return false;
  std::string eol = LineBreak();
  auto ranges = Ranges(sec);
  if (ranges.empty()) {
    std::string add;
    // When the file ends mid-line, a break is added first so the new header starts its own line.
    if (!bytes_.empty() && bytes_.back() != '\n') add += eol;
    add += "[" + sec + "]" + eol + k + "=" + value + eol;
    bytes_ += add;
    Parse();
    return true;
  }
  // The first section of that name is the one edited, the same one that Find reads.
  auto [first, last] = ranges[0];
  for (size_t i = first; i < last; ++i) {
    const Line& l = lines_[i];
    // Only the first matching line is replaced; a later duplicate of the key is left as it was.
    if (l.kind == kKey && AnsiSameText(l.name, k)) {
      // The file's own spelling of the key stays.
      bytes_.replace(l.begin, l.end - l.begin, l.name + "=" + value);
      // Only [begin, end) was replaced, so the line keeps its own CRLF or LF. "[S]\nK=old\n" with
      // value "v" becomes "[S]\nK=v\n".
      Parse();
      return true;
    }
  }
  // After the last line of the section that is not blank (the header at least).
  size_t after = first - 1;
  for (size_t i = first; i < last; ++i)
    if (!Trim(bytes_.substr(lines_[i].begin, lines_[i].end - lines_[i].begin)).empty()) after = i;
  // For "[S]\na=1\n\n[T]", the last non-blank line in the section is "a=1", with next at 8, so
  // "b=2\n" goes in before the blank line: "[S]\na=1\nb=2\n\n[T]".
  const Line& l = lines_[after];
  std::string add = k + "=" + value + eol;
  if (l.next == l.begin || bytes_[l.next - 1] != '\n') add.insert(0, eol);  // the last line had no line break
  bytes_.insert(l.next, add);
  Parse();
  return true;
}

bool TIniContent::AddSection(const std::string& section) {
  std::string sec = Trim(section);
  if (sec.empty() || HasLineBreak(section) || sec.find(']') != std::string::npos) return false;
  // A section of that name already present counts as success, and the bytes stay unchanged.
  if (!Ranges(sec).empty()) return true;
  std::string eol = LineBreak();
  if (!bytes_.empty() && bytes_.back() != '\n') bytes_ += eol;
  bytes_ += "[" + sec + "]" + eol;
  Parse();
  return true;
}

void TIniContent::DeleteKey(const std::string& section, const std::string& key) {
  std::string want = Trim(key);
  auto ranges = Ranges(section);
  // Sections are visited from last to first, and lines from last to first within each. Erasing
  // bytes at a later offset leaves the offsets of earlier lines, still to be visited, correct.
  for (auto r = ranges.rbegin(); r != ranges.rend(); ++r)
    for (size_t i = r->second; i-- > r->first;)
      if (lines_[i].kind == kKey && AnsiSameText(lines_[i].name, want))
        bytes_.erase(lines_[i].begin, lines_[i].next - lines_[i].begin);
  // Parse runs even when nothing matched; the bytes are then unchanged.
  Parse();
}

void TIniContent::EraseSection(const std::string& section) {
  auto ranges = Ranges(section);
  // Reverse order for the same reason as in DeleteKey: each erase lies beyond the ranges still to
  // be handled.
  for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
    // first - 1 is the header line, so the erase starts with the header.
    size_t from = lines_[r->first - 1].begin;
    // The erase runs up to the next header or the end of the file, taking the comments and blank
    // lines that follow the section.
    size_t to = r->second < lines_.size() ? lines_[r->second].begin : bytes_.size();
    bytes_.erase(from, to - from);
  }
  Parse();
}

bool TIniContent::ReplaceSection(const std::string& section,
                                 const std::vector<std::pair<std::string, std::string>>& entries) {
  if (!ValidSection(section)) return false;
  // Every entry is checked before anything is erased, so false leaves the content exactly as it
  // was.
  for (const auto& [k, v] : entries)
    if (!ValidEntry(k, v)) return false;
  EraseSection(section);
  // The break style is taken after the erase, from whatever lines remain.
  std::string eol = LineBreak();
  std::string add;
  if (!bytes_.empty() && bytes_.back() != '\n') add += eol;
  add += "[" + Trim(section) + "]" + eol;
  // Keys are written trimmed and values as given. Duplicate keys in entries are all written, and
  // Find later reads the first.
  for (const auto& [k, v] : entries) add += Trim(k) + "=" + v + eol;
  bytes_ += add;
  Parse();
  return true;
}

// ---- values of any bytes ------------------------------------------------------------

namespace {

// -1 marks a byte that is no hexadecimal digit; DecodeIniValue takes it as a malformed escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string EncodeIniValue(const std::string& value) {
  // A value that reads back unchanged needs no encoding. "a b" stays as it is, " a" does not, and
  // neither does "'x'", which would lose its quotes.
  bool plain = (value.empty() || value[0] != '%') && Trim(value) == value &&
               !(value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]);
  // Control bytes and DEL also force encoding.
  for (unsigned char c : value) plain = plain && c >= 0x20 && c != 0x7F;
  if (plain) return value;
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    // The first byte is always escaped, so an encoded value starts with '%'. Every byte up to
    // space is escaped as well. " a" gives "%20a", "a " gives "%61%20", and "%x" gives "%25x".
    if (i == 0 || c <= 0x20 || c == 0x7F || c == '%' || c == '"' || c == '\'') {
      out += '%';
      // High nibble first, with upper-case digits: a tab (0x09) becomes "%09".
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool DecodeIniValue(const std::string& stored, std::string& value) {
  value.clear();
  // Text without a leading '%' is the value itself, so files written before encoding existed read
  // as before.
  if (stored.empty() || stored[0] != '%') {
    value = stored;
    return true;
  }
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] != '%') {
      value += stored[i];
      continue;
    }
    // Each '%' needs two more bytes; i + 2 < size makes sure both lie inside the string before
    // either is read.
    const int hi = i + 2 < stored.size() ? HexValue(stored[i + 1]) : -1;
    const int lo = hi >= 0 ? HexValue(stored[i + 2]) : -1;
    // A bad or cut-off escape, or "%00", fails with value cleared, so a caller never sees a
    // partial result.
    if (lo < 0 || (hi == 0 && lo == 0)) {
      value.clear();
      return false;
    }
    // "%25x" decodes to "%x": '2' and '5' give 0x25, and i skips past both digits.
    value += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// ---- TIniFile -------------------------------------------------------------------

namespace {

// Reads the whole file; false with errno when it exists but cannot be read.
// Only a regular file of a settings file's size is read: a pipe or device
// under the name must not hang the program, nor a huge file fill memory.
bool ReadAll(const std::string& fileName, std::string& bytes, bool& missing) {
  // ReadSmallFile's result is an errno value. 0 means read, and ENOENT means a missing file; both
  // count as success. Any other value is handed back through errno.
  const int error = ReadSmallFile(fileName, kMaxIniFileBytes, bytes);
  missing = error == ENOENT;
  if (error == 0 || missing) return true;
  errno = error;
  return false;
}

// Shared by every thread and atomic, so two saves in one process never pick the same number. The
// pid keeps names apart between processes.
std::atomic<unsigned> g_tempCounter{0};

// The file a save replaces: through a link, the file it points to, not the
// link.
std::string SavedPath(const std::string& target) {
  // When the link cannot be resolved, the name itself is returned, and the rename then replaces
  // the link.
  char resolved[PATH_MAX];
  struct stat lst;
  if (::lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) && ::realpath(target.c_str(), resolved))
    return resolved;
  return target;
}

// Temporary files of a save are named ".<name>.tmp<pid>-<n>" beside the file.
std::string TempPrefix(const std::string& path) {
  // The leading dot hides the file in listings. RemoveStaleTemporaries looks for exactly this
  // prefix.
  return "." + ExtractFileName(path) + ".tmp";
}

// Holds the termination signals off for its lifetime; one that came
// meanwhile is delivered when the scope ends.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    // Blocked for the calling thread. A signal sent to the process may still go to another thread
    // that has not blocked it.
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  // Restoring the saved mask lets a signal that arrived meanwhile be delivered at this point.
  ~TerminationSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  // The mask before blocking; restored whole, so the signals come back exactly as they were.
  sigset_t old_;
};

// Writes bytes to a new file beside target and renames it over target.
bool ReplaceAtomically(const std::string& target, const std::string& bytes) {
  const std::string path = SavedPath(target);
  // Held before the temporary file exists and released by the destructor on every return,
  // including the early ones.
  TerminationSignalsHeld held;
  struct stat st;
  // When the file exists, its mode is copied to the new file below. A new file keeps open's 0666,
  // less the umask.
  bool exists = ::stat(path.c_str(), &st) == 0;
  // The temporary file sits in the target's own directory, so the rename stays on one file system.
  std::string dir = ExtractFilePath(path);
  std::string temp;
  TFileDescriptor fd;
  // O_EXCL refuses a name already taken. On EEXIST the counter moves on, for up to 100 tries. Any
  // other error gives up at once, with errno from open.
  for (int attempt = 0; attempt < 100 && !fd.Valid(); ++attempt) {
    temp = dir + TempPrefix(path) + IntToStr(::getpid()) + "-" + IntToStr(g_tempCounter++);
    fd.Reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.Valid() && errno != EEXIST) return false;
  }
  if (!fd.Valid()) return false;
  // The first step that failed says why: what runs after it (the close, the
  // clean-up) may leave errno otherwise.
  int error = 0;
  // Only the first error is kept. A zero errno becomes EIO, so a failure never reads as success.
  auto failed = [&error](int e) {
    if (error == 0) error = e != 0 ? e : EIO;
  };
  for (size_t done = 0; error == 0 && done < bytes.size();) {
    ssize_t n = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
    // A write interrupted before writing anything is simply retried.
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 makes no progress and is taken as a full device.
    if (n <= 0)
      failed(n < 0 ? errno : ENOSPC);
    else
      done += static_cast<size_t>(n);
  }
  // Applied before the rename, so the file under the name never shows different permission bits.
  if (error == 0 && exists) ::fchmod(fd.Get(), st.st_mode & 07777);
  // Synced before the rename, so after a crash the name refers either to the old file or to the
  // complete new one.
  if (error == 0 && ::fsync(fd.Get()) != 0) failed(errno);
  // Close runs even after an error so that the descriptor is released; its own failure counts only
  // if nothing failed before.
  if (!fd.Close()) failed(errno);
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) failed(errno);
  if (error != 0) {
    ::unlink(temp.c_str());
    errno = error;
  }
  return error == 0;
}

// The error of a save that failed, errno saying why.
EIniFileException WriteError(const std::string& fileName, int error) {
  // The errno value and the file name go with the exception; a refused name passes 0 instead.
  return WithContext(EIniFileException(Format(SIniFileWriteError, {fileName})), error, fileName, true);
}

}  // namespace

TIniContent TIniFile::Read() const {
  std::string bytes;
  bool missing;
  if (!ReadAll(FileName, bytes, missing)) {
    // errno is copied at once, because Format and SysErrorMessage may change it.
    const int error = errno;
    throw WithContext(EIniFileException(Format(SIniFileReadError, {FileName, SysErrorMessage(error)})), error,
                      FileName, true);
  }
  return TIniContent(std::move(bytes));
}

void TIniFile::Update(const std::function<void(TIniContent&)>& edit) {
  std::string bytes;
  bool missing;
  // A file that exists but cannot be read is never replaced by an edited empty one.
  if (!ReadAll(FileName, bytes, missing)) throw WriteError(FileName, errno);
  TIniContent content(bytes);
  // The edit works only on the in-memory copy; the disk is not touched until Save.
  edit(content);
  // Save compares with the bytes read, so an edit that changes nothing writes nothing.
  Save(content, bytes);
}

void TIniFile::RemoveStaleTemporaries() const {
  // Resolved the same way as in ReplaceAtomically, so temporaries beside a link's target are found
  // where saves put them.
  const std::string path = SavedPath(FileName);
  const std::string dir = ExtractFilePath(path), prefix = TempPrefix(path);
  // A name without a directory part is looked for in the current directory.
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // "<pid>-<n>" and nothing else: another file of a similar name is not ours.
    size_t dash = name.find('-', prefix.size());
    // The pid and the counter each need at least one character: ".a.ini.tmp123-4" gives "123" and
    // "4".
    if (dash == std::string::npos || dash == prefix.size() || dash + 1 == name.size()) continue;
    std::string pidText = name.substr(prefix.size(), dash - prefix.size()), counter = name.substr(dash + 1);
    // No more than 9 digits are accepted, so std::stol cannot overflow and the result fits a
    // pid_t.
    if (pidText.find_first_not_of("0123456789") != std::string::npos ||
        counter.find_first_not_of("0123456789") != std::string::npos || pidText.size() > 9)
      continue;
    // kill with signal 0 only tests the process. ESRCH means it is gone; any other failure, such
    // as EPERM, means it exists, and its file is kept.
    const pid_t pid = static_cast<pid_t>(std::stol(pidText));
    // Our own pid: a run before us that had it; saves of ours run to their
    // end before anything else. Any other living process may be saving now.
    if (pid != ::getpid() && !(::kill(pid, 0) != 0 && errno == ESRCH)) continue;
    stale.push_back(dir + name);
  }
  ::closedir(d);
  for (const auto& f : stale) {
    struct stat st;
    // lstat with S_ISREG removes only regular files; a link or folder with a matching name stays.
    if (::lstat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(f.c_str());
  }
}

TIniContent TIniFile::Load() const {
  std::string bytes;
  bool missing;
  // Every reader below calls this, so each call reads and parses the file again.
  ReadAll(FileName, bytes, missing);
  return TIniContent(std::move(bytes));
}

void TIniFile::Save(const TIniContent& content, const std::string& original) {
  // Unchanged content is not saved at all, so the file and its modification time stay as they
  // were.
  if (content.Bytes() == original) return;
  // errno still holds the first failure recorded by ReplaceAtomically.
  if (!ReplaceAtomically(FileName, content.Bytes())) throw WriteError(FileName, errno);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
  std::string v;
  // The value is trimmed and unquoted. The default also comes back when the file is missing.
  return Load().Find(section, key, v) ? v : defaultValue;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int defaultValue) const {
  std::string v;
  if (!Load().Find(section, key, v)) return defaultValue;
  // A value that is no integer also yields the default: "0x10" reads as 16, "ten" as defaultValue.
  return StrToIntDef(v, defaultValue);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool defaultValue) const {
  // Any nonzero integer is true. "yes" is no integer, so it yields the default.
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  std::string bytes;
  bool missing;
  // A file that exists but cannot be read must not be replaced by one key.
  if (!ReadAll(FileName, bytes, missing)) throw WriteError(FileName, errno);
  TIniContent content(bytes);
  // A refused name or value raises with error code 0, and the file is left untouched.
  if (!content.Write(section, key, value))
    throw WithContext(EIniFileException(Format(SIniFileBadName, {FileName, "[" + section + "] " + key})), 0,
                      FileName, true);
  Save(content, bytes);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, IntToStr(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::ReadSection(const std::string& section, TStringList& strings) const {
  // Clear and the Adds all run between BeginUpdate and EndUpdate.
  strings.BeginUpdate();
  strings.Clear();
  // Keys come in file order, a duplicate key listed as often as it appears.
  for (const auto& k : Load().Keys(section)) strings.Add(k);
  strings.EndUpdate();
}

void TIniFile::ReadSections(TStringList& strings) const {
  strings.BeginUpdate();
  strings.Clear();
  for (const auto& s : Load().Sections()) strings.Add(s);
  strings.EndUpdate();
}

void TIniFile::ReadSectionValues(const std::string& section, TStringList& strings) const {
  // Loaded once, so every key and value comes from the same reading of the file.
  TIniContent c = Load();
  strings.BeginUpdate();
  strings.Clear();
  for (const auto& k : c.Keys(section)) {
    std::string v;
    c.Find(section, k, v);
    strings.Add(k + "=" + v);
  }
  strings.EndUpdate();
}

bool TIniFile::SectionExists(const std::string& section) const {
  // A header without keys reads as absent: "[S]\n" alone gives false.
  return !Load().Keys(section).empty();
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
  std::string v;
  return Load().Find(section, key, v);
}

void TIniFile::EraseSection(const std::string& section) {
  std::string bytes;
  bool missing;
  if (!ReadAll(FileName, bytes, missing)) throw WriteError(FileName, errno);
  // A missing file has nothing to erase, and returning here keeps it from being created.
  if (missing) return;
  TIniContent content(bytes);
  content.EraseSection(section);
  Save(content, bytes);
}

void TIniFile::AddSection(const std::string& section) {
  std::string bytes;
  bool missing;
  if (!ReadAll(FileName, bytes, missing)) throw WriteError(FileName, errno);
  TIniContent content(bytes);
  // False only for a refused name; a section that already exists succeeds without any change.
  if (!content.AddSection(section))
    throw WithContext(EIniFileException(Format(SIniFileBadName, {FileName, "[" + section + "]"})), 0,
                      FileName, true);
  Save(content, bytes);
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
  std::string bytes;
  bool missing;
  if (!ReadAll(FileName, bytes, missing)) throw WriteError(FileName, errno);
  // As in EraseSection: a missing file is not created just to delete from it.
  if (missing) return;
  TIniContent content(bytes);
  content.DeleteKey(section, key);
  Save(content, bytes);
}

}  // namespace rtl
