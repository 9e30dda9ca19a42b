/*
 * Tests TIniContent and TIniFile. TIniContent holds the text of a settings file in memory and
 * reads or edits single keys while keeping every other byte. TIniFile loads a file into that
 * content and saves edits by writing a temporary file and renaming it into place. The cases cover
 * lookup rules (case-blind names, first section and first key win), writes refused because they
 * would break the format, line endings, number and boolean parsing with defaults, and replacement
 * as seen through open readers and symlinks. They also cover limits on the kind and size of file
 * read, value encoding, batched Update, removal of stale temporaries, and signals held off during
 * a save.
 */
#include "platform/rtl/IniFiles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/TestSupport.h"

namespace {

using rtl::TIniContent;
using rtl::TIniFile;
using tk::test::ReadFileBytes;
using tk::test::ScratchDir;
using tk::test::WriteFileBytes;

// Shared sample with CR LF lines, a comment, blanks around '=' and values, and a quoted value. It
// also has two spellings of one key in [App], a line without '=', and a second [pos] section whose
// keys lookups never reach.
const char* kSample =
    "; settings\r\n"
    "[Pos]\r\n"
    "Top = 120\r\n"
    "Left=  -5  \r\n"
    "\r\n"
    "[App]\r\n"
    "Launch=\"/opt/filing/run me\"\r\n"
    "DoLaunch=yes\r\n"
    "launch=second\r\n"
    "odd line without equals\r\n"
    "[pos]\r\n"
    "Top=999\r\n"
    "Extra=only here\r\n";

TEST(IniContent, ReadsWithTheProfileRules) {
  TIniContent c(kSample);
  struct Case {
    const char* section;
    const char* key;
    bool found;
    const char* value;
  } cases[] = {
      {"Pos", "Top", true, "120"},
      {"POS", "top", true, "120"},                    // case ignored, first section wins
      {"Pos", "Left", true, "-5"},                    // blanks around the value go
      {"App", "Launch", true, "/opt/filing/run me"},  // enclosing quotes go
      {"app", "LAUNCH", true, "/opt/filing/run me"},  // first key wins
      {"Pos", "Extra", false, ""},                    // only in the second [pos]
      {"App", "odd line without equals", false, ""},
      {"Missing", "Top", false, ""},
      {"Pos", "", false, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.section) + "/" + k.key);
    std::string v;
    EXPECT_EQ(c.Find(k.section, k.key, v), k.found);
    if (k.found) {
      EXPECT_EQ(v, k.value);
    }
  }
  // Sections folds the later [pos] into Pos. Keys lists every key line of the first matching
  // section in order, duplicates included, but skips the line without '='.
  EXPECT_EQ(c.Sections(), (std::vector<std::string>{"Pos", "App"}));
  EXPECT_EQ(c.Keys("app"), (std::vector<std::string>{"Launch", "DoLaunch", "launch"}));
}

TEST(IniContent, AWriteTouchesOnlyItsOwnLine) {
  struct Case {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      {"replace keeps the file's spelling", "[A]\nx=1\nKey = old ; c\ny=2\n", "a", "KEY", "new",
       "[A]\nx=1\nKey=new\ny=2\n"},
      {"add at the end of the section, before blank lines", "[A]\nx=1\n\n[B]\ny=2\n", "A", "z", "3",
       "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
      {"add a section at the end", "[A]\nx=1\n", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
      {"a last line without a break", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
      {"a last line ending in a lone CR", "[A]\nx=1\r", "A", "y", "2", "[A]\nx=1\r\ny=2\n"},
      {"a new section after a last line without a break", "[A]\nx=1", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
      {"CR LF files get CR LF lines", "[A]\r\nx=1\r\n", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
      {"empty file", "", "S", "k", "", "[S]\nk=\n"},
      {"only the first of duplicate keys", "[A]\nk=1\nk=2\n", "A", "k", "9", "[A]\nk=9\nk=2\n"},
      {"section with only a header", "[A]\n[B]\n", "A", "k", "1", "[A]\nk=1\n[B]\n"},
      {"a byte order mark does not hide the first section", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "2",
       "\xEF\xBB\xBF[A]\nk=2\n"},
  };
  // Each case gives the bytes before and after one Write. A replaced line is rewritten whole, so
  // its trailing comment and blanks go. In the lone CR case, "x=1\r" is completed with LF and the
  // new line ends in a plain LF.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TIniContent ini(c.before);
    // Write returns true when it accepts the edit.
    EXPECT_TRUE(ini.Write(c.section, c.key, c.value));
    EXPECT_EQ(ini.Bytes(), c.after);
  }
}

TEST(IniContent, NamesAndValuesThatWouldBreakTheFileAreRefused) {
  TIniContent ini("[A]\nk=1\n");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {{"A", "k", "1\n[B]\nx=2"}, {"A", "k=x", "1"}, {"A]", "k", "1"}, {"A", "", "1"}, {"", "k", "1"},
               {"A", "a\rb", "1"},        {"A", "[k", "1"},  {"A", ";k", "1"}};
  // Each case would add a line, a header or a comment, or break the key=value split. They are a
  // value with a line break, a key containing '=', a CR, or a leading '[' or ';', a section
  // containing ']', and an empty name. A refusal returns false and leaves the bytes unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_FALSE(ini.Write(c.section, c.key, c.value));
    EXPECT_EQ(ini.Bytes(), "[A]\nk=1\n");
  }
}

TEST(IniContent, DeleteKeyAndEraseSection) {
  TIniContent ini("[A]\nk=1\nj=2\nK=3\n[B]\nk=4\n[a]\nk=5\n");
  // The key is removed, in any spelling, from every section of that name, leaving [a] as a bare
  // header. EraseSection likewise drops every matching section with its header, and an unknown
  // name changes nothing.
  ini.DeleteKey("a", "K");
  EXPECT_EQ(ini.Bytes(), "[A]\nj=2\n[B]\nk=4\n[a]\n");
  ini.EraseSection("A");
  EXPECT_EQ(ini.Bytes(), "[B]\nk=4\n");
  ini.EraseSection("none");
  EXPECT_EQ(ini.Bytes(), "[B]\nk=4\n");
}

TEST(IniFile, MissingFileGivesDefaultsAndTheFirstWriteCreatesIt) {
  ScratchDir d;
  std::string f = (d / "tarnwick.ini").string();
  TIniFile ini(f);
  // A missing file gives every default. Deletes do not create it, and the first write creates it
  // with LF lines.
  EXPECT_EQ(ini.ReadString("PDF", "Path", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadInteger("Pos", "Top", 7), 7);
  EXPECT_TRUE(ini.ReadBool("Mode", "DD", true));
  EXPECT_FALSE(ini.SectionExists("Pos"));
  EXPECT_FALSE(rtl::FileExists(f));
  ini.DeleteKey("Pos", "Top");  // nothing to delete: no file appears
  ini.EraseSection("Pos");
  EXPECT_FALSE(rtl::FileExists(f));
  ini.WriteInteger("Pos", "Top", -3);
  EXPECT_EQ(ReadFileBytes(f), "[Pos]\nTop=-3\n");
  // Booleans are stored as 1 and 0, and the new section is appended after [Pos].
  ini.WriteBool("Mode", "DD", true);
  ini.WriteBool("Mode", "DE", false);
  EXPECT_EQ(ReadFileBytes(f), "[Pos]\nTop=-3\n[Mode]\nDD=1\nDE=0\n");
  EXPECT_EQ(ini.ReadInteger("pos", "TOP", 0), -3);
  EXPECT_TRUE(ini.ReadBool("Mode", "DD", false));
  EXPECT_FALSE(ini.ReadBool("Mode", "DE", true));
}

TEST(IniFile, IntegersFallBackToTheDefaultWhenNoNumber) {
  ScratchDir d;
  std::string f = (d / "s.ini").string();
  // ReadInteger accepts decimal, 0x and $ hex, blanks around the number, and enclosing quotes.
  // Trailing letters, an empty value, a number beyond int range and a missing key give the
  // default.
  WriteFileBytes(f, "[N]\na=12\nb=abc\nc=\nd= 0x1F \ne=$10\nf=12abc\ng=\"5\"\nh=99999999999\ni=-0\n");
  TIniFile ini(f);
  struct Case {
    const char* key;
    int value;
  } cases[] = {{"a", 12}, {"b", 0}, {"c", 0}, {"d", 31}, {"e", 16},
               {"f", 0},  {"g", 5}, {"h", 0}, {"i", 0},  {"z", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ini.ReadInteger("N", c.key, 0), c.value);
  }
  // With a default of 42, "b" shows it falls back to the default rather than parsing to 0.
  EXPECT_EQ(ini.ReadInteger("N", "b", 42), 42);
  // A nonzero number reads as true, and a value that is no number gives the default.
  EXPECT_TRUE(ini.ReadBool("N", "a", false));
  EXPECT_TRUE(ini.ReadBool("N", "b", true));  // no number: the default
}

TEST(IniFile, EveryOtherByteSurvivesAWrite) {
  ScratchDir d;
  std::string f = (d / "s.ini").string();
  // Only one value changes. The comment, the CR LF breaks, the line without '=' and both pos
  // sections stay byte for byte.
  WriteFileBytes(f, kSample);
  ::chmod(f.c_str(), 0640);
  TIniFile ini(f);
  ini.WriteString("APP", "doLaunch", "1");
  std::string expected = kSample;
  // 12 is the length of "DoLaunch=yes".
  expected.replace(expected.find("DoLaunch=yes"), 12, "DoLaunch=1");
  EXPECT_EQ(ReadFileBytes(f), expected);
  struct stat st;
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replacement keeps the permissions

  ini.WriteString("App", "DoLaunch", "1");  // same value: the file is not rewritten
  EXPECT_EQ(ReadFileBytes(f), expected);

  // No temporary file is left beside it.
  rtl::TSearchRec sr;
  int n = 0;
  // FindFirst and FindNext return 0 while they find an entry, and only the settings file should be
  // there.
  for (int r = rtl::FindFirst(d.path().string() + "/*", rtl::faAnyFile, sr); r == 0; r = rtl::FindNext(sr))
    ++n;
  EXPECT_EQ(n, 1);
}

TEST(IniFile, AWriteReplacesTheFileAtomically) {
  // A reader that opened the old file keeps seeing the old content; a link to
  // the settings file stays a link.
  ScratchDir d;
  std::string f = (d / "real.ini").string(), link = (d / "link.ini").string();
  WriteFileBytes(f, "[A]\nk=1\n");
  ASSERT_EQ(::symlink(f.c_str(), link.c_str()), 0);
  struct stat before;
  ::stat(f.c_str(), &before);
  // Opened before the write, this stream stays on the old file, which the rename unlinks but does
  // not change.
  rtl::TFileStream old(f, rtl::fmOpenRead);
  TIniFile ini(link);
  ini.WriteString("A", "k", "2");
  struct stat lst, after;
  ::lstat(link.c_str(), &lst);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  ::stat(f.c_str(), &after);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file, renamed into place
  EXPECT_EQ(ReadFileBytes(f), "[A]\nk=2\n");
  char buf[16] = {};
  // 8 bytes is all of the old content, so the open reader sees none of the new bytes.
  EXPECT_EQ(old.Read(buf, sizeof buf), 8);
  EXPECT_EQ(std::string(buf, 8), "[A]\nk=1\n");
}

TEST(IniFile, FailedWritesRaise) {
  ScratchDir d;
  TIniFile noFolder((d / "missing/s.ini").string());
  // A save into a missing folder raises, and the message names the file.
  tk::test::ExpectRaises<rtl::EIniFileException>([&] { noFolder.WriteString("A", "k", "v"); },
                                                 "Unable to write to " + noFolder.FileName);
  // A folder in place of the file: unreadable, so it must not be replaced.
  rtl::ForceDirectories((d / "dir.ini").string());
  TIniFile folder((d / "dir.ini").string());
  EXPECT_THROW(folder.WriteString("A", "k", "v"), rtl::EIniFileException);
  // The folder reads as no content, so the default comes back.
  EXPECT_EQ(folder.ReadString("A", "k", "d"), "d");
  TIniFile ok((d / "s.ini").string());
  // A value with a line break is refused by the content, and the file class turns that refusal
  // into an exception.
  EXPECT_THROW(ok.WriteString("A", "k", "two\nlines"), rtl::EIniFileException);
}

TEST(IniFile, OnlyARegularFileOfSettingsSizeIsRead) {
  ScratchDir d;
  // A pipe under the name must not block the reader waiting for a writer.
  const std::string fifo = (d / "pipe.ini").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TIniFile pipe(fifo);
  // Reading gives the default instead of blocking on a pipe that has no writer.
  EXPECT_EQ(pipe.ReadString("A", "k", "d"), "d");
  EXPECT_THROW(pipe.WriteString("A", "k", "v"), rtl::EIniFileException);
  // A file beyond the limit (sparse, so the test stays cheap) is not loaded
  // and not replaced by a write.
  const std::string big = (d / "big.ini").string();
  WriteFileBytes(big, "[A]\nk=v\n");
  // truncate extends the file to one byte over kMaxIniFileBytes without writing any data.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(rtl::kMaxIniFileBytes) + 1), 0);
  TIniFile huge(big);
  EXPECT_EQ(huge.ReadString("A", "k", "d"), "d");
  EXPECT_THROW(huge.WriteString("A", "k", "w"), rtl::EIniFileException);
  struct stat st;
  ASSERT_EQ(::stat(big.c_str(), &st), 0);
  // The size is unchanged, so the refused write did not replace the file.
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), rtl::kMaxIniFileBytes + 1);
  // Up to the limit it reads as before.
  ASSERT_EQ(::truncate(big.c_str(), 9), 0);
  // Cut back to 9 bytes (the 8-byte text plus one zero byte), the same object reads the file anew
  // and finds the key.
  EXPECT_EQ(huge.ReadString("A", "k", "d"), "v");
}

TEST(IniFile, SectionListsAndExistence) {
  ScratchDir d;
  std::string f = (d / "s.ini").string();
  WriteFileBytes(f, kSample);
  TIniFile ini(f);
  rtl::TStringList l;
  ini.ReadSections(l);
  EXPECT_EQ(l.CommaText(), "Pos,App");
  // ReadSection lists keys without values, and ReadSectionValues gives name=value pairs with
  // blanks trimmed. Both see only the first [Pos].
  ini.ReadSection("pos", l);
  EXPECT_EQ(l.CommaText(), "Top,Left");
  ini.ReadSectionValues("Pos", l);
  EXPECT_EQ(l.CommaText(), "Top=120,Left=-5");
  EXPECT_TRUE(ini.SectionExists("APP"));
  EXPECT_FALSE(ini.SectionExists("File"));
  EXPECT_TRUE(ini.ValueExists("App", "launch"));
  EXPECT_FALSE(ini.ValueExists("App", "Missing"));
  ini.DeleteKey("App", "Launch");
  EXPECT_FALSE(ini.ValueExists("App", "Launch"));  // both duplicates gone
  ini.EraseSection("pos");
  // Both [Pos] and [pos] went, with their keys and the blank line between them. The leading
  // comment and the line without '=' in [App] stay.
  EXPECT_EQ(ReadFileBytes(f), "; settings\r\n[App]\r\nDoLaunch=yes\r\nodd line without equals\r\n");
}

TEST(IniFile, LogKeysReadUntilTheFirstGap) {
  // The log is read Logs0, Logs1, ... up to the first empty value.
  ScratchDir d;
  std::string f = (d / "t.log").string();
  TIniFile log(f);
  log.WriteString("File", "Logs0", "/a.tif");
  // Logs1 is never written, so the loop stops there and never reaches Logs2.
  log.WriteString("File", "Logs2", "/c.tif");
  std::vector<std::string> read;
  for (int i = 0;; ++i) {
    std::string v = log.ReadString("File", "Logs" + rtl::IntToStr(i), "");
    if (v.empty()) break;
    read.push_back(v);
  }
  EXPECT_EQ(read, (std::vector<std::string>{"/a.tif"}));
}

}  // namespace

namespace {

TEST(IniContent, ReplaceSectionPutsOneSectionInPlaceOfAll) {
  // Every section of the name, in any case, is dropped, and one new section with the given pairs
  // is appended at the end.
  TIniContent c("[File]\nLogs0=/a\n[Other]\nX=1\n[file]\nLogs1=/b\n");
  ASSERT_TRUE(c.ReplaceSection("File", {{"Logs0", "/new"}, {"Mark0", "1:2"}}));
  EXPECT_EQ(c.Bytes(), "[Other]\nX=1\n[File]\nLogs0=/new\nMark0=1:2\n");
  EXPECT_EQ(c.Values("file"),
            (std::vector<std::pair<std::string, std::string>>{{"Logs0", "/new"}, {"Mark0", "1:2"}}));
  // One refused entry refuses them all and changes nothing.
  const std::string before = c.Bytes();
  EXPECT_FALSE(c.ReplaceSection("File", {{"Logs0", "/ok"}, {"Logs1", "two\nlines"}}));
  EXPECT_FALSE(c.ReplaceSection("Bad]", {}));
  EXPECT_EQ(c.Bytes(), before);
  // An empty list of pairs leaves just the header.
  ASSERT_TRUE(c.ReplaceSection("File", {}));
  EXPECT_EQ(c.Bytes(), "[Other]\nX=1\n[File]\n");
}

TEST(IniValue, AnyBytesReadBackOnceEncoded) {
  const std::vector<std::string> values = {
      "/plain/name.tif", "",     "two\nlines",        "cr\rhere",     " leading", "trailing ",  "\"quoted\"",
      "'single'",        "100%", "%41 looks encoded", "tab\tand\x7f", "日本語",   "\"only one",
  };
  for (const auto& v : values) {
    SCOPED_TRACE(v);
    TIniContent c;
    // The encoded text must be storable as one line, come back from Find unchanged, and decode to
    // the original value.
    const std::string stored = rtl::EncodeIniValue(v);
    ASSERT_TRUE(c.Write("A", "k", stored));
    std::string read, decoded;
    ASSERT_TRUE(c.Find("A", "k", read));
    EXPECT_EQ(read, stored);
    ASSERT_TRUE(rtl::DecodeIniValue(read, decoded));
    EXPECT_EQ(decoded, v);
  }
  // What needs no encoding is stored as it is, so older files read alike.
  EXPECT_EQ(rtl::EncodeIniValue("/plain/name.tif"), "/plain/name.tif");
  EXPECT_EQ(rtl::EncodeIniValue("\"only one"), "\"only one");
  std::string out;
  // Decoding refuses a lone or truncated %, non-hex digits, an encoded zero byte, and a trailing
  // %.
  for (const char* bad : {"%", "%4", "%zz", "%00", "%41%"})
    EXPECT_FALSE(rtl::DecodeIniValue(bad, out)) << bad;
}

TEST(IniFile, ReadTellsAMissingFileFromOneThatCannotBeRead) {
  ScratchDir d;
  // A missing file reads as empty content. A folder raises with its path and the strerror text of
  // EISDIR.
  EXPECT_EQ(TIniFile((d / "missing.ini").string()).Read().Bytes(), "");
  WriteFileBytes(d / "s.ini", "[A]\nk=v\n");
  std::string v;
  EXPECT_TRUE(TIniFile((d / "s.ini").string()).Read().Find("A", "k", v));
  EXPECT_EQ(v, "v");
  rtl::ForceDirectories((d / "dir.ini").string());
  tk::test::ExpectRaises<rtl::EIniFileException>(
      [&] { TIniFile((d / "dir.ini").string()).Read(); },
      "Unable to read " + (d / "dir.ini").string() + ": " + std::strerror(EISDIR));
}

TEST(IniFile, UpdateWritesEveryEditInOneReplacement) {
  ScratchDir d;
  const std::string f = (d / "s.ini").string();
  WriteFileBytes(f, "; keep\n[A]\nk=1\n");
  struct stat before;
  ASSERT_EQ(::stat(f.c_str(), &before), 0);
  // A reader of the old file sees the old bytes whole: one new file.
  rtl::TFileStream old(f, rtl::fmOpenRead);
  TIniFile ini(f);
  // Both edits go into one content and one save, so the file is replaced once.
  ini.Update([](TIniContent& c) {
    c.Write("A", "k", "2");
    c.Write("B", "x", "y");
  });
  EXPECT_EQ(ReadFileBytes(f), "; keep\n[A]\nk=2\n[B]\nx=y\n");
  char buf[32] = {};
  // 15 bytes is the whole old text "; keep\n[A]\nk=1\n", which the open reader still sees.
  EXPECT_EQ(old.Read(buf, sizeof buf), 15);
  // An edit that fails leaves the file as it was.
  EXPECT_THROW(ini.Update([](TIniContent&) { throw rtl::EIniFileException("no"); }), rtl::EIniFileException);
  EXPECT_EQ(ReadFileBytes(f), "; keep\n[A]\nk=2\n[B]\nx=y\n");
}

TEST(IniFile, TemporariesOfSavesThatDiedAreRemoved) {
  ScratchDir d;
  const std::string f = (d / "s.ini").string();
  WriteFileBytes(f, "[A]\nk=1\n");
  // A process that has ended, and one that runs (it may be saving now).
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  // The first child exits at once and is reaped, so its id belongs to a process that has ended.
  // The second child waits in pause until it is killed.
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const pid_t running = ::fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string dead = std::to_string(ended), live = std::to_string(running),
                    own = std::to_string(::getpid());
  // A temporary's name is '.', the file name, ".tmp", a process id, '-' and a number. Only exact
  // matches for this file whose process has ended, or is this process, are expected to go.
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {".s.ini.tmp" + dead + "-3", true},
      {".s.ini.tmp" + own + "-0", true},  // an earlier run that had our id
      {".s.ini.tmp" + live + "-1", false},
      {".s.ini.tmpabc-1", false},
      {".s.ini.tmp" + dead + "-", false},
      {".s.ini.tmp" + dead + "-2.bak", false},
      {".t.ini.tmp" + dead + "-1", false},  // another file's
      {"s.ini.tmp" + dead + "-1", false},
  };
  for (const auto& c : cases) WriteFileBytes(d / c.name, "x");
  TIniFile(f).RemoveStaleTemporaries();
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(d / c.name), !c.removed) << c.name;
  EXPECT_EQ(ReadFileBytes(f), "[A]\nk=1\n");
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
}

TEST(IniFile, TerminationSignalsAreHeldOffWhileASaveRuns) {
  // Another thread watches the saving thread's mask of blocked signals; a
  // signal that came while they are held would end the program only once
  // the file is in place, never between the temporary file and the rename.
  ScratchDir d;
  const std::string f = (d / "s.ini").string();
  // A 256 KiB value makes each save long enough for the watcher to sample the mask during it.
  const std::string big(1 << 18, 'v');
  // The status file of this, the saving, thread, whose SigBlk line the watcher reads.
  const std::string status = "/proc/self/task/" + std::to_string(::gettid()) + "/status";
  std::atomic<bool> seen{false}, done{false};
  std::thread watcher([&] {
    while (!done && !seen) {
      const std::string s = ReadFileBytes(status);
      size_t at = s.find("SigBlk:");
      if (at == std::string::npos) continue;
      // SigBlk is a hex bitmask in which signal n is bit n - 1.
      const unsigned long long mask = std::strtoull(s.c_str() + at + 7, nullptr, 16);
      const unsigned long long want =
          (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1)) | (1ull << (SIGINT - 1));
      if ((mask & want) == want) seen = true;
    }
  });
  TIniFile ini(f);
  // Values alternate with n % 2, so each write changes the file and a save really runs. The loop
  // stops as soon as the mask has been seen, or after 300 writes.
  for (int n = 0; n < 300 && !seen; ++n) ini.WriteString("A", "k", big + std::to_string(n % 2));
  done = true;
  watcher.join();
  EXPECT_TRUE(seen);
  // And given back afterwards.
  sigset_t now;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
  EXPECT_FALSE(sigismember(&now, SIGTERM));
}

}  // namespace
