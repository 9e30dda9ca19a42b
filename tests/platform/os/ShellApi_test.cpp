/*
 * Tests the shell file operations: deleting through an SHFILEOPSTRUCT request, the mask matcher,
 * the double-NUL list splitter and ShellOpenDocument. Masks apply to the last path component, and
 * undoable deletes move files into a freedesktop-style Trash with .trashinfo records. Each delete
 * test builds pFrom with NulList and runs SHFileOperation. It then checks both the per-file
 * Results, with outcome, error and message, and the files left on disk. The helpers read a record
 * back: InfoValue picks one key's value, Unescape undoes its percent escapes and IsIsoDateTime
 * checks the deletion time's shape.
 */
#include "platform/os/ShellApi.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/TestSupport.h"

namespace fs = std::filesystem;
using tk::test::ReadFileBytes;
using tk::test::ScratchDir;
using tk::test::WriteFileBytes;

namespace {

// Each name ends in a NUL and one more NUL closes the list, so {"a", "b c"} gives seven bytes: a,
// NUL, b, blank, c, NUL, NUL.
std::string NulList(const std::vector<std::string>& names) {
  std::string s;
  for (const auto& n : names) s += n + '\0';
  return s + '\0';
}

// Decodes the %XX escapes of a .trashinfo Path value.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A % with at least two characters after it is a hex escape, so %20 becomes a blank and i
    // skips both digits; a % nearer the end is kept as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string InfoValue(const std::string& record, const std::string& key) {
  // The leading newline stops the key from matching inside another line, and the header line means
  // that no real key starts the record.
  size_t at = record.find("\n" + key + "=");
  // The <missing> marker can neither equal a path nor pass IsIsoDateTime, so a lost key fails
  // whichever check reads it.
  if (at == std::string::npos) return "<missing>";
  // This skips the newline and the equals sign as well as the key; for Path that is six
  // characters.
  at += key.size() + 2;
  // On a last line without a newline, find gives npos and substr takes the rest of the record.
  return record.substr(at, record.find('\n', at) - at);
}

// YYYY-MM-DDThh:mm:ss
bool IsIsoDateTime(const std::string& s) {
  const std::string shape = "dddd-dd-ddTdd:dd:dd";
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (shape[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != shape[i]) return false;
  return true;
}

// No prompts or error dialogs, undo through the Trash, and only files are deleted, so a folder
// matched by a mask is left alone.
const unsigned kConverterFlags =
    os::FOF_SILENT | os::FOF_NOCONFIRMATION | os::FOF_ALLOWUNDO | os::FOF_FILESONLY | os::FOF_NOERRORUI;

}  // namespace

// Matching ignores case, treats only * and ? as wildcards (? takes exactly one character) and must
// cover the whole name, while brackets are plain characters. The last case stacks stars against a
// name that lacks the final c, and the matcher still has to reject it.
TEST(ShellApiTest, MaskTable) {
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"a.pdf", "*.pdf", true},
      {"A.PDF", "*.pdf", true},
      {"a.pdf.bak", "*.pdf", false},
      {"$$temp$$-0.pbm", "*.pbm", true},
      {"x.pbm", "?.pbm", true},
      {"xy.pbm", "?.pbm", false},
      {"report", "*", true},
      {"", "*", true},
      {"abc", "a*c*", true},
      {"abd", "a*c", false},
      {"a[1].pdf", "a[1].pdf", true},
      {"a1.pdf", "a[1].pdf", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.mask);
    EXPECT_EQ(os::MatchesMask(c.name, c.mask), c.match);
  }
}

TEST(ShellApiTest, SplitsDoubleNulList) {
  // A lone NUL and an empty string both mean no names at all.
  EXPECT_TRUE(os::SplitNulList(std::string(1, '\0')).empty());
  EXPECT_TRUE(os::SplitNulList("").empty());
  EXPECT_EQ(os::SplitNulList(NulList({"a", "b c"})), (std::vector<std::string>{"a", "b c"}));
}

TEST(ShellApiTest, TwoMasksGoIntoTheTrashWithRecords) {
  ScratchDir dir;
  fs::path work = dir / "cmdline";
  fs::create_directories(work / "sub.pdf");  // a folder: FOF_FILESONLY keeps it
  for (const char* f : {"a.pdf", "B.PDF", "c.tif", "keep.txt"}) WriteFileBytes(work / f, f);
  os::SHFILEOPSTRUCT op;
  op.wFunc = os::FO_DELETE;
  // Two masks go in one request, and the folder sub.pdf matches the first one.
  op.pFrom = NulList({(work / "*.pdf").string(), (work / "*.tif").string()});
  op.fFlags = kConverterFlags;
  op.TrashFolder = dir / "Trash";
  EXPECT_EQ(os::SHFileOperation(op), 0);
  EXPECT_FALSE(op.fAnyOperationsAborted);
  // There are three results, because keep.txt matches neither mask and the folder gets no entry.
  ASSERT_EQ(op.Results.size(), 3u);
  // Sorted by name within each mask, masks in order.
  EXPECT_EQ(op.Results[0].Path, (work / "B.PDF").string());
  EXPECT_EQ(op.Results[1].Path, (work / "a.pdf").string());
  EXPECT_EQ(op.Results[2].Path, (work / "c.tif").string());
  for (const auto& r : op.Results) EXPECT_EQ(r.Outcome, os::fooTrashed) << r.Path << r.Message;
  EXPECT_TRUE(fs::exists(work / "keep.txt"));
  EXPECT_TRUE(fs::is_directory(work / "sub.pdf"));
  for (const char* f : {"a.pdf", "B.PDF", "c.tif"}) {
    SCOPED_TRACE(f);
    EXPECT_FALSE(fs::exists(work / f));
    // The trashed file keeps its name and content under files, and its record sits under info as
    // the name plus .trashinfo.
    EXPECT_EQ(ReadFileBytes(dir / "Trash" / "files" / f), f);
    std::string rec = ReadFileBytes(dir / "Trash" / "info" / (std::string(f) + ".trashinfo"));
    // rfind from position 0 only checks that the record begins with the header.
    EXPECT_EQ(rec.rfind("[Trash Info]\n", 0), 0u);
    EXPECT_EQ(Unescape(InfoValue(rec, "Path")), (work / f).string());
    EXPECT_TRUE(IsIsoDateTime(InfoValue(rec, "DeletionDate"))) << rec;
  }
  // The Trash made here is its user's alone: its records say which files
  // were deleted, and from where.
  for (const fs::path& folder : {dir / "Trash", dir / "Trash" / "files", dir / "Trash" / "info"}) {
    SCOPED_TRACE(folder.string());
    // Masking with perms::all drops the special bits, so each folder must be exactly 0700.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  }
}

TEST(ShellApiTest, MaskAppliesToLastComponentOnly) {
  ScratchDir dir;
  // The directory is literally named a*, so its star must not act as a wildcard that would also
  // reach ab.
  fs::create_directories(dir / "a*");
  fs::create_directories(dir / "ab");
  WriteFileBytes(dir / "a*" / "x.pdf", "1");
  WriteFileBytes(dir / "ab" / "x.pdf", "2");
  os::SHFILEOPSTRUCT op;
  op.wFunc = os::FO_DELETE;
  // The upper-case mask still matches x.pdf.
  op.pFrom = NulList({(dir / "a*" / "*.PDF").string()});
  op.fFlags = kConverterFlags;
  op.TrashFolder = dir / "Trash";
  EXPECT_EQ(os::SHFileOperation(op), 0);
  EXPECT_FALSE(fs::exists(dir / "a*" / "x.pdf"));
  EXPECT_TRUE(fs::exists(dir / "ab" / "x.pdf"));
}

TEST(ShellApiTest, SameNameTwiceKeepsBothInTheTrash) {
  ScratchDir dir;
  os::SHFILEOPSTRUCT op;
  op.wFunc = os::FO_DELETE;
  op.fFlags = kConverterFlags;
  op.TrashFolder = dir / "Trash";
  // A name with a blank, a quote and a multi-byte character: escaped in
  // the record, restored exactly.
  const std::string name = "scan 1 \"\xE6\x97\xA5\".pdf";
  // The second delete finds a Trash entry of the same name, so it is stored as name.2 with the
  // record name.2.trashinfo, and the first entry is left untouched.
  for (const char* content : {"first", "second"}) {
    WriteFileBytes(dir / name, content);
    op.pFrom = NulList({(dir / name).string()});
    ASSERT_EQ(os::SHFileOperation(op), 0);
  }
  EXPECT_EQ(ReadFileBytes(dir / "Trash" / "files" / name), "first");
  EXPECT_EQ(ReadFileBytes(dir / "Trash" / "files" / (name + ".2")), "second");
  std::string rec = ReadFileBytes(dir / "Trash" / "info" / (name + ".2.trashinfo"));
  // The blank is percent-escaped in Path, so the raw value contains none.
  EXPECT_EQ(InfoValue(rec, "Path").find(' '), std::string::npos);
  EXPECT_EQ(Unescape(InfoValue(rec, "Path")), (dir / name).string());
}

TEST(ShellApiTest, UnusableTrashTable) {
  struct Case {
    const char* label;
    unsigned flags;
    int rc;  // 0 or nonzero
    os::TFileOpOutcome outcome;
    bool fileLeft;
  } cases[] = {
      {"no confirmation: removed and said so", kConverterFlags, 0, os::fooDeletedNoTrash, false},
      {"confirmation needed: kept", os::FOF_ALLOWUNDO | os::FOF_SILENT, 1, os::fooKept, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    // A plain file where the Trash folder belongs makes the Trash unusable.
    WriteFileBytes(dir / "Trash", "a file where the Trash folder should be");
    WriteFileBytes(dir / "t.pdf", "x");
    os::SHFILEOPSTRUCT op;
    op.wFunc = os::FO_DELETE;
    op.pFrom = NulList({(dir / "*.pdf").string()});
    op.fFlags = c.flags;
    op.TrashFolder = dir / "Trash";
    int rc = os::SHFileOperation(op);
    // Only whether rc is zero matters. When confirmation is needed, the call fails and sets
    // fAnyOperationsAborted; with FOF_NOCONFIRMATION, the file is deleted for good and the call
    // succeeds.
    EXPECT_EQ(rc != 0, c.rc != 0);
    EXPECT_EQ(op.fAnyOperationsAborted, c.rc != 0);
    ASSERT_EQ(op.Results.size(), 1u);
    EXPECT_EQ(op.Results[0].Outcome, c.outcome);
    // Either way, the message says the file was not put into the Trash.
    EXPECT_NE(op.Results[0].Message.find("not put into the Trash"), std::string::npos);
    EXPECT_EQ(fs::exists(dir / "t.pdf"), c.fileLeft);
  }
}

TEST(ShellApiTest, OtherDeviceIsNotTrashed) {
  // /dev/shm is a file system of its own on most machines.
  struct stat a {
  }, b{};
  // The test needs a writable /dev/shm on a different device from the scratch directory, compared
  // by st_dev, and is skipped otherwise.
  if (::stat("/dev/shm", &a) != 0 || ::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no writable /dev/shm";
  ScratchDir dir;
  if (::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "/dev/shm shares the scratch file system";
  // The pid in the name keeps parallel runs from sharing the file.
  fs::path f = fs::path("/dev/shm") / ("tk-shellapi-" + std::to_string(::getpid()) + ".pdf");
  WriteFileBytes(f, "x");
  os::SHFILEOPSTRUCT op;
  op.wFunc = os::FO_DELETE;
  op.pFrom = NulList({f.string()});
  op.fFlags = kConverterFlags;
  op.TrashFolder = dir / "Trash";
  EXPECT_EQ(os::SHFileOperation(op), 0);
  ASSERT_EQ(op.Results.size(), 1u);
  // A file on another device is deleted outright instead of being moved, even with FOF_ALLOWUNDO,
  // and the call still succeeds.
  EXPECT_EQ(op.Results[0].Outcome, os::fooDeletedNoTrash);
  EXPECT_NE(op.Results[0].Message.find("another file system"), std::string::npos);
  EXPECT_FALSE(fs::exists(f));
}

TEST(ShellApiTest, ErrorsAndPlainDeletes) {
  ScratchDir dir;
  WriteFileBytes(dir / "gone.pdf", "x");
  fs::create_directories(dir / "folder" / "inner");
  WriteFileBytes(dir / "folder" / "inner" / "f", "x");
  os::SHFILEOPSTRUCT op;
  op.wFunc = os::FO_DELETE;
  op.fFlags = os::FOF_SILENT | os::FOF_NOCONFIRMATION;  // no undo: for good
  op.TrashFolder = dir / "Trash";
  // The list holds a file to delete, a missing file, a mask that matches nothing and a folder; the
  // empty mask produces no result, hence three results.
  op.pFrom = NulList({(dir / "gone.pdf").string(), (dir / "missing.pdf").string(), (dir / "*.none").string(),
                      (dir / "folder").string()});
  // The missing file makes the call return ENOENT and mark the run aborted, yet the folder after
  // it is still deleted.
  EXPECT_EQ(os::SHFileOperation(op), ENOENT);
  EXPECT_TRUE(op.fAnyOperationsAborted);
  ASSERT_EQ(op.Results.size(), 3u);
  EXPECT_EQ(op.Results[0].Outcome, os::fooDeleted);
  EXPECT_EQ(op.Results[1].Outcome, os::fooFailed);
  EXPECT_EQ(op.Results[1].Error, ENOENT);
  EXPECT_EQ(op.Results[2].Outcome, os::fooDeleted);  // a named folder goes whole
  EXPECT_FALSE(fs::exists(dir / "gone.pdf"));
  EXPECT_FALSE(fs::exists(dir / "folder"));
  // Without FOF_ALLOWUNDO, no Trash folder is made at all.
  EXPECT_FALSE(fs::exists(dir / "Trash"));

  // An empty list succeeds and leaves Results empty, so the previous call's results do not carry
  // over.
  op.pFrom = std::string(1, '\0');
  EXPECT_EQ(os::SHFileOperation(op), 0);
  EXPECT_TRUE(op.Results.empty());

  WriteFileBytes(dir / "k.pdf", "x");
  op.wFunc = os::FO_COPY;
  op.pFrom = NulList({(dir / "k.pdf").string()});
  // FO_COPY is refused with ENOTSUP and the source stays where it is.
  EXPECT_EQ(os::SHFileOperation(op), ENOTSUP);
  EXPECT_TRUE(fs::exists(dir / "k.pdf"));
}

TEST(ShellApiTest, OpenDocumentHandsTheAbsoluteNameToTheOpener) {
  ScratchDir dir;
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  // The stand-in opener records each argument on a line of its own.
  WriteFileBytes(bin / "xdg-open",
                 "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.log\"\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  // A folder of the opener's name earlier on PATH is no program.
  fs::create_directories(dir / "shadow" / "xdg-open");
  // The shadow folder comes first on PATH, so the opener must be found as the executable in bin,
  // passing over the folder of the same name.
  const tk::test::EnvVar path("PATH", ((dir / "shadow").string() + ":" + bin.string()).c_str());

  // The leading dash and the blank check that the name reaches the opener as one argument that
  // cannot be read as an option.
  WriteFileBytes(dir / "-a scan.pdf", "%PDF-1.4");
  const fs::path oldCwd = fs::current_path();
  // The relative name is resolved against the current directory, which is restored before any
  // ASSERT can return early.
  fs::current_path(dir.path());
  const int started = os::ShellOpenDocument("-a scan.pdf");
  fs::current_path(oldCwd);
  ASSERT_EQ(started, 0);
  const fs::path log = bin / "xdg-open.log";
  // The opener runs on its own after ShellOpenDocument returns, so the log is polled for up to ten
  // seconds.
  ASSERT_TRUE(tk::test::WaitFor([&] { return fs::exists(log) && !ReadFileBytes(log).empty(); }, 10000));
  // The log must hold exactly one line: the absolute name, with nothing before it.
  EXPECT_EQ(ReadFileBytes(log), (dir / "-a scan.pdf").string() + "\n");

  // A missing document and a PATH without the opener both give ENOENT.
  EXPECT_EQ(os::ShellOpenDocument((dir / "missing.pdf").string()), ENOENT);
  ::setenv("PATH", (dir / "nothing").c_str(), 1);
  EXPECT_EQ(os::ShellOpenDocument((dir / "-a scan.pdf").string()), ENOENT);
}
