/*
 * Tests the runtime library's SysUtils layer: integer and float parsing and formatting, trimming
 * and case, path splitting, file operations, search masks, error texts and command-line
 * parameters. Each test calls the public functions directly and compares the results with literal
 * expectations. File tests work inside a ScratchDir. Tests that change process-wide state (the
 * current folder, the active code page through SetACP, the command line and the executable name)
 * set it back before they end, so the tests that follow see it unchanged.
 */
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/CodePages.h"
#include "support/TestSupport.h"

namespace {

using namespace rtl;
using tk::test::ReadFileBytes;
using tk::test::ScratchDir;
using tk::test::WriteFileBytes;

// Each case pairs a text with the value StrToInt must give. "$" and "0x" mark hexadecimal, and
// leading blanks are allowed. "$FFFFFFFF" gives -1 because its 32 set bits are read as a signed
// 32-bit value.
TEST(Numbers, StrToIntAcceptsDecimalAndHexadecimalSyntax) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"0", 0},
               {"42", 42},
               {"-17", -17},
               {"+5", 5},
               {"  12", 12},
               {"$FF", 255},
               {"0x10", 16},
               {"-$10", -16},
               {"2147483647", 2147483647},
               {"-2147483648", INT32_MIN},
               {"$FFFFFFFF", -1},
               {"007", 7}};
  for (const auto& c : cases) {
    // Names the text in any failure report, since one loop covers every case.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToInt(c.text), c.value);
  }
}

// Every text in bad must make StrToInt raise EConvertError with the text quoted in the message,
// and must make StrToIntDef return its default. Trailing blanks, fractions, values one past the
// 32-bit range and a bare prefix are all refused.
TEST(Numbers, StrToIntRaisesWithTheMessageAndStrToIntDefFallsBack) {
  const char* bad[] = {"",    " ", "12 ", "1.5", "abc", "2147483648", "-2147483649",
                       "--1", "$", "0x",  "1e3", "12a"};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    tk::test::ExpectRaises<EConvertError>([&] { StrToInt(b); },
                                          std::string("'") + b + "' is not a valid integer value");
    EXPECT_EQ(StrToIntDef(b, -99), -99);
  }
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  // The most negative int64 is written as -9223372036854775807 - 1 because 9223372036854775808
  // does not fit a signed 64-bit literal.
  EXPECT_EQ(IntToStr(-9223372036854775807LL - 1), "-9223372036854775808");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The width of 2 is only a minimum: -1 is formatted as a 64-bit value, so all sixteen hex digits
  // appear.
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFFFFFFFFFF");
}

// Each text is parsed twice. lbRefused rejects any leading blank, and lbSkipped allows spaces or
// tabs before the number but not a newline. Neither mode allows trailing blanks, hex prefixes,
// exponents or a lone sign.
TEST(Numbers, TryParseDecimalTakesDigitsAndASignAndBlanksOnlyWhereTheCallerSays) {
  struct Case {
    const char* text;
    bool refused;  // with lbRefused
    bool skipped;  // with lbSkipped
    int64_t value;
  } cases[] = {
      {"0", true, true, 0},
      {"42", true, true, 42},
      {"-17", true, true, -17},
      {"+5", true, true, 5},
      {"007", true, true, 7},
      {"  12", false, true, 12},
      {"\t-3", false, true, -3},
      {" +4", false, true, 4},
      {"12 ", false, false, 0},
      {"", false, false, 0},
      {"  ", false, false, 0},
      {"+", false, false, 0},
      {"-", false, false, 0},
      {"+-1", false, false, 0},
      {"--1", false, false, 0},
      {"1 2", false, false, 0},
      {"$FF", false, false, 0},
      {"0x10", false, false, 0},
      {"1e3", false, false, 0},
      {"1.0", false, false, 0},
      {"\n5", false, false, 0},
      {"9223372036854775807", true, true, INT64_MAX},
      {"-9223372036854775808", true, true, INT64_MIN},
      {"9223372036854775808", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // v starts at 99 so the check can see that a failed parse leaves the output untouched.
    int64_t v = 99;
    EXPECT_EQ(TryParseDecimal(c.text, v, lbRefused), c.refused);
    EXPECT_EQ(v, c.refused ? c.value : 99);
    v = 99;
    EXPECT_EQ(TryParseDecimal(c.text, v, lbSkipped), c.skipped);
    EXPECT_EQ(v, c.skipped ? c.value : 99);
  }
  // The 32-bit form stops at its own range.
  int32_t v = 0;
  // The int32_t overload accepts the full 32-bit range and refuses one past either end.
  EXPECT_TRUE(TryParseDecimal("2147483647", v, lbRefused));
  EXPECT_EQ(v, INT32_MAX);
  EXPECT_TRUE(TryParseDecimal("-2147483648", v, lbRefused));
  EXPECT_EQ(v, INT32_MIN);
  EXPECT_FALSE(TryParseDecimal("2147483648", v, lbRefused));
  EXPECT_FALSE(TryParseDecimal("-2147483649", v, lbRefused));
  // v still holds INT32_MIN from the last successful parse, which shows the two refused parses did
  // not write to it.
  EXPECT_EQ(v, INT32_MIN);
}

TEST(Numbers, FloatsUseADotWhateverTheLocale) {
  // A locale with a decimal comma must not change anything.
  tk::test::CommaLocale comma;
  TK_REQUIRE_COMMA_LOCALE(comma);
  // FloatToStr gives at most 15 significant digits and drops trailing zeros. It writes exponents
  // as E with no plus sign or padding, so 1e20 becomes "1E20", and it prints negative zero as "0".
  struct Case {
    double v;
    const char* text;
  } cases[] = {{0.0, "0"},     {0.5, "0.5"},       {-1.25, "-1.25"}, {100.0, "100"},
               {1e20, "1E20"}, {1.5e-7, "1.5E-7"}, {0.1, "0.1"},     {1.0 / 3.0, "0.333333333333333"},
               {-0.0, "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FloatToStr(c.v), c.text);
  }
  EXPECT_DOUBLE_EQ(StrToFloat("3.25"), 3.25);
  // Unlike StrToInt, StrToFloat tolerates blanks on both sides, so " -1e3 " gives -1000.
  EXPECT_DOUBLE_EQ(StrToFloat(" -1e3 "), -1000.0);
  EXPECT_DOUBLE_EQ(StrToFloat("+.5"), 0.5);
  // "3,25" must fail even while the comma locale is in force, showing that only a dot separates
  // the decimals.
  for (const char* b : {"", "3,25", "abc", "1.0x", "++1"}) {
    SCOPED_TRACE(b);
    EXPECT_THROW(StrToFloat(b), EConvertError);
    EXPECT_DOUBLE_EQ(StrToFloatDef(b, 7.5), 7.5);
  }
  try {
    StrToFloat("x");
  } catch (const EConvertError& e) {
    // The message quotes the text in the same form StrToInt uses, with its own wording for floats.
    EXPECT_EQ(e.Message, "'x' is not a valid floating point value");
  }
}

TEST(Strings, TrimAndCase) {
  // Trim strips control characters as well as spaces, so TrimRight also removes the trailing \x01.
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a \x01"), "  a");
  EXPECT_EQ(Trim("   "), "");
  // UpperCase changes only ASCII letters and leaves the two UTF-8 bytes of é as they are.
  EXPECT_EQ(UpperCase("abc\xC3\xA9z"), "ABC\xC3\xA9Z");
  EXPECT_EQ(LowerCase("ABC"), "abc");
  EXPECT_TRUE(SameText("Tarn.INI", "tarn.ini"));
  EXPECT_FALSE(SameText("a", "ab"));
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_GT(CompareText("b", "A"), 0);
  EXPECT_EQ(CompareText("", ""), 0);
  EXPECT_LT(CompareText("ab", "abc"), 0);
  EXPECT_EQ(QuotedStr("it's"), "'it''s'");
}

TEST(Strings, AnsiUpperCaseLeavesDoubleByteCharactersAlone) {
  // In code page 932 the trail byte of 0x82 0x61 looks like 'a'.
  SetACP(CP_SHIFTJIS);
  // Under code page 932, 0x82 starts a two-byte character, so its trail byte 0x61 is not
  // upper-cased. Under UTF-8 the lone 0x82 does not pair with it, and the 0x61 becomes 0x41.
  EXPECT_EQ(AnsiUpperCase("a\x82\x61z"), "A\x82\x61Z");
  SetACP(CP_UTF8);
  EXPECT_EQ(AnsiUpperCase("a\x82\x61z"), "A\x82\x41Z");
}

// ExtractFileExt looks only after the last slash, so the dot in a folder such as /a.b/ never
// counts. A trailing dot is itself the extension, and ChangeFileExt replaces it, turning "scan."
// into "scan.tif".
TEST(Paths, ExtensionsOnlyInTheLastComponent) {
  struct Case {
    const char* path;
    const char* ext;
    const char* changed;  // ChangeFileExt(path, ".tif")
  } cases[] = {
      {"/a/scan.pdf", ".pdf", "/a/scan.tif"},
      {"/a.b/scan", "", "/a.b/scan.tif"},
      {"/a.b/c.d/scan.x.pdf", ".pdf", "/a.b/c.d/scan.x.tif"},
      {"scan", "", "scan.tif"},
      {"scan.", ".", "scan.tif"},
      {"/a/b.c/", "", "/a/b.c/.tif"},
      {"", "", ".tif"},
      {"/home/u/Tarnwick", "", "/home/u/Tarnwick.tif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExtractFileExt(c.path), c.ext);
    EXPECT_EQ(ChangeFileExt(c.path, ".tif"), c.changed);
  }
}

// ExtractFilePath keeps the trailing slash and ExtractFileDir drops it, except at the root, where
// "/" stays. A path ending in a slash has an empty name.
TEST(Paths, FolderAndNameParts) {
  struct Case {
    const char* path;
    const char* filePath;
    const char* fileDir;
    const char* fileName;
  } cases[] = {
      {"/a/b/c.pdf", "/a/b/", "/a/b", "c.pdf"}, {"/c.pdf", "/", "/", "c.pdf"}, {"c.pdf", "", "", "c.pdf"},
      {"/a/b/", "/a/b/", "/a/b", ""},           {"a.d/b", "a.d/", "a.d", "b"}, {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExtractFilePath(c.path), c.filePath);
    EXPECT_EQ(ExtractFileDir(c.path), c.fileDir);
    EXPECT_EQ(ExtractFileName(c.path), c.fileName);
  }
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
  // An empty path becomes "/", and ExcludeTrailingPathDelimiter never strips the root's only
  // slash.
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/"), "/a");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a"), "/a");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
}

TEST(Paths, ExpandFileNameResolvesAgainstTheCurrentFolder) {
  ScratchDir d;
  std::string old = GetCurrentDir();
  ASSERT_TRUE(SetCurrentDir(d.path().string()));
  // The folder is read back instead of using the scratch path, so the expectations use the same
  // form GetCurrentDir reports.
  std::string cwd = GetCurrentDir();
  EXPECT_EQ(ExpandFileName("x.pdf"), cwd + "/x.pdf");
  EXPECT_EQ(ExpandFileName("./a/../b.pdf"), cwd + "/b.pdf");
  // ".." removes the folder before it, a trailing slash is kept, and doubled slashes and "." are
  // collapsed.
  EXPECT_EQ(ExpandFileName("/a/b/.."), "/a");
  EXPECT_EQ(ExpandFileName("/a/b/"), "/a/b/");
  EXPECT_EQ(ExpandFileName("/a//b/./c"), "/a/b/c");
  // Restores the starting folder so later tests resolve names as before.
  ASSERT_TRUE(SetCurrentDir(old));
}

TEST(Files, CreateCopyRenameDelete) {
  ScratchDir d;
  std::string dir = (d / "x.y/deep/er").string();
  EXPECT_FALSE(DirectoryExists(dir));
  // ForceDirectories creates every missing level, accepts a trailing slash and succeeds again when
  // the folder exists. CreateDir on an existing folder fails and sets GetLastError to EEXIST.
  EXPECT_TRUE(ForceDirectories(dir + "/"));
  EXPECT_TRUE(DirectoryExists(dir));
  EXPECT_TRUE(ForceDirectories(dir));  // already there
  EXPECT_FALSE(FileExists(dir));       // a folder is no file
  EXPECT_FALSE(CreateDir(dir));
  EXPECT_EQ(GetLastError(), EEXIST);

  std::string a = dir + "/a.bin", b = dir + "/b.bin", c = dir + "/c.bin";
  // The content holds a NUL byte, seven bytes in all, so the copy is checked byte for byte and not
  // as a C string.
  WriteFileBytes(a, std::string("one\0two", 7));
  EXPECT_TRUE(FileExists(a));
  EXPECT_EQ(FileSizeOf(a), 7);
  // FileSizeOf reports -1 for a file that does not exist.
  EXPECT_EQ(FileSizeOf(b), -1);
  ::chmod(a.c_str(), 0640);

  // The copy must keep the permission bits and the modification second. FileAge of both files must
  // then agree within 1e-6 of a day.
  EXPECT_TRUE(CopyFile(a, b, true));
  EXPECT_EQ(ReadFileBytes(b), std::string("one\0two", 7));
  struct stat sa, sb;
  ::stat(a.c_str(), &sa);
  ::stat(b.c_str(), &sb);
  EXPECT_EQ(sb.st_mode & 0777, 0640u);
  EXPECT_EQ(sb.st_mtim.tv_sec, sa.st_mtim.tv_sec);
  TDateTime ta = 0, tb = 0;
  EXPECT_TRUE(FileAge(a, ta));
  EXPECT_TRUE(FileAge(b, tb));
  EXPECT_NEAR(ta, tb, 1e-6);
  EXPECT_FALSE(FileAge(c, ta));

  WriteFileBytes(c, "other");
  // With its third argument true, CopyFile refuses an existing target and leaves it unchanged.
  // With false it replaces the target, but a copy onto the file itself is still refused and the
  // source keeps its seven bytes.
  EXPECT_FALSE(CopyFile(a, c, true));  // fail if exists
  EXPECT_EQ(GetLastError(), EEXIST);
  EXPECT_EQ(ReadFileBytes(c), "other");
  EXPECT_TRUE(CopyFile(a, c, false));  // replace
  EXPECT_EQ(FileSizeOf(c), 7);
  EXPECT_FALSE(CopyFile(a, a, false));  // never onto itself
  EXPECT_EQ(FileSizeOf(a), 7);
  EXPECT_FALSE(CopyFile(dir + "/missing", c, false));
  EXPECT_EQ(GetLastError(), ENOENT);

  // RenameFile does not overwrite an existing target, so b is deleted before the rename can
  // succeed.
  EXPECT_FALSE(RenameFile(a, b));  // the target exists
  EXPECT_TRUE(FileExists(a));
  EXPECT_TRUE(DeleteFile(b));
  EXPECT_TRUE(RenameFile(a, b));
  EXPECT_FALSE(FileExists(a));
  EXPECT_TRUE(FileExists(b));
  EXPECT_FALSE(DeleteFile(a));
  EXPECT_EQ(GetLastError(), ENOENT);
  // DeleteFile refuses folders and RemoveDir refuses non-empty ones, so the files are removed
  // first.
  EXPECT_FALSE(DeleteFile(dir));  // folders are not deleted as files
  EXPECT_FALSE(RemoveDir(dir));   // not empty
  EXPECT_TRUE(DeleteFile(b));
  EXPECT_TRUE(DeleteFile(c));
  EXPECT_TRUE(RemoveDir(dir));
  EXPECT_FALSE(DirectoryExists(dir));
}

TEST(Files, ChDirRaisesAnInputOutputError) {
  std::string old = GetCurrentDir();
  // ChDir raises EInOutError with "I/O error " followed by the errno number, and the current
  // folder stays where it was.
  tk::test::ExpectRaises<EInOutError>([&] { ChDir("/nonexistent/folder"); }, "I/O error " + IntToStr(ENOENT));
  EXPECT_EQ(GetCurrentDir(), old);
  EXPECT_EQ(SysErrorMessage(ENOENT), "No such file or directory");
}

// The texts of errors are asked for on the converter's worker threads too:
// each thread gets its own number's text, an unknown number's included,
// while the others ask for theirs.
TEST(Files, SysErrorMessageIsEachThreadsOwn) {
  // Eight threads each ask 2000 times for a known code and for a code unknown to the system and
  // unique to the thread. Any mixed-up text increments wrong, which must still be zero after every
  // thread is joined.
  constexpr int kThreads = 8, kRounds = 2000;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &wrong] {
      const int unknown = 100000 + t;
      const std::string unknownText = "Unknown error " + IntToStr(unknown);
      for (int i = 0; i < kRounds; ++i) {
        if (SysErrorMessage(ENOENT) != "No such file or directory") ++wrong;
        if (SysErrorMessage(unknown) != unknownText) ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(SysErrorMessage(ENOSPC), "No space left on device");
  // A negative code also comes back as "Unknown error" followed by the number.
  EXPECT_EQ(SysErrorMessage(-1), "Unknown error -1");
}

// Collects the names in the order FindFirst and FindNext return them. FindClose runs even when
// FindFirst finds nothing.
std::vector<std::string> Listing(const std::string& pattern, int attr) {
  std::vector<std::string> names;
  TSearchRec sr;
  for (int r = FindFirst(pattern, attr, sr); r == 0; r = FindNext(sr)) names.push_back(sr.Name);
  FindClose(sr);
  return names;
}

TEST(Files, FindFirstMasks) {
  ScratchDir d;
  for (const char* n : {"a.pdf", "B.PDF", "c.pdf.bak", "d.tif", "noext", ".hidden.pdf", "x1.pdf", "x22.pdf"})
    WriteFileBytes(d / n, "x");
  ForceDirectories((d / "sub.pdf").string());
  std::string base = d.path().string() + "/";
  using V = std::vector<std::string>;
  // Listing does not sort, so the expected vectors, in byte order with "B.PDF" before "a.pdf",
  // also check the order of the search. Names match without regard to case. Hidden dot-files and
  // folders appear only when attr lets them in, and attr 0 gives plain files only.
  struct Case {
    const char* mask;
    int attr;
    V names;
  } cases[] = {
      {"*.pdf", faAnyFile & ~faDirectory & ~faHidden, V{"B.PDF", "a.pdf", "x1.pdf", "x22.pdf"}},
      {"*.pdf", faAnyFile, V{".hidden.pdf", "B.PDF", "a.pdf", "sub.pdf", "x1.pdf", "x22.pdf"}},
      {"*.PDF", 0, V{"B.PDF", "a.pdf", "x1.pdf", "x22.pdf"}},
      {"x?.pdf", 0, V{"x1.pdf"}},
      {"*", 0, V{"B.PDF", "a.pdf", "c.pdf.bak", "d.tif", "noext", "x1.pdf", "x22.pdf"}},
      {"*.*", 0, V{"B.PDF", "a.pdf", "c.pdf.bak", "d.tif", "noext", "x1.pdf", "x22.pdf"}},
      {"noext", 0, V{"noext"}},
      {"*.jpg", faAnyFile, V{}},
      {"*pdf*", 0, V{"B.PDF", "a.pdf", "c.pdf.bak", "x1.pdf", "x22.pdf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(Listing(base + c.mask, c.attr), c.names);
  }
  TSearchRec sr;
  // A search with no match returns ENOENT, and a search in a missing folder returns some nonzero
  // code.
  EXPECT_EQ(FindFirst(base + "*.jpg", faAnyFile, sr), ENOENT);
  EXPECT_NE(FindFirst(base + "missing/*.pdf", faAnyFile, sr), 0);
  ASSERT_EQ(FindFirst(base + "sub.pdf", faDirectory, sr), 0);
  EXPECT_EQ(sr.Attr & faDirectory, faDirectory);
  ASSERT_EQ(FindFirst(base + "a.pdf", 0, sr), 0);
  EXPECT_EQ(sr.Size, 1);
  EXPECT_EQ(sr.Attr & faArchive, faArchive);
  EXPECT_GT(sr.Time, 40000.0);  // a date after 2009
  FindClose(sr);
}

TEST(Files, MaskQuestionMarkTakesAWholeCharacter) {
  // "?" takes one whole character: three UTF-8 bytes here, or a lead and trail byte under code
  // page 932, never a single byte of either.
  EXPECT_TRUE(MatchesMask("\xE3\x81\x82.pdf", "?.pdf"));  // one UTF-8 character
  EXPECT_FALSE(MatchesMask("ab.pdf", "?.pdf"));
  SetACP(CP_SHIFTJIS);
  EXPECT_TRUE(MatchesMask("\x82\xA0.pdf", "?.pdf"));  // one double-byte character
  // A trail byte that looks like "a" is not matched by the letter.
  EXPECT_FALSE(MatchesMask("\x82\x61", "*a"));
  // Puts UTF-8 back for the tests that follow.
  SetACP(CP_UTF8);
}

TEST(CommandLine, ParamStrAndTheExecutable) {
  char a0[] = "prog", a1[] = "one", a2[] = "two words";
  char* argv[] = {a0, a1, a2};
  SetCommandLine(3, argv);
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(1), "one");
  EXPECT_EQ(ParamStr(2), "two words");
  // ParamStr returns "" for any index outside 1 to ParamCount.
  EXPECT_EQ(ParamStr(3), "");
  EXPECT_EQ(ParamStr(-1), "");
  // ParamStr(0) is the running executable's absolute path unless SetExecutableFileName overrides
  // it. An empty override brings the real path back.
  std::string exe = ParamStr(0);
  EXPECT_EQ(exe.front(), '/');
  EXPECT_TRUE(FileExists(exe));
  EXPECT_EQ(exe, ExecutableFileName());
  SetExecutableFileName("/opt/x/tarnwick");
  EXPECT_EQ(ParamStr(0), "/opt/x/tarnwick");
  SetExecutableFileName("");
  EXPECT_EQ(ParamStr(0), exe);
  // An empty vector leaves no parameters at all.
  SetCommandLine(std::vector<std::string>{});
  EXPECT_EQ(ParamCount(), 0);
}

}  // namespace
