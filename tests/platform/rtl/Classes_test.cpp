/*
 * Tests the run-time library's stream, exception, component, format and string-list classes.
 * Memory and file streams are checked for short reads, growth past the end, positions that would
 * overflow, and open failures. rtl::Exception is checked for the errno, file and message flag that
 * each raiser sets. TComponent is checked for freeing what it owns, and Format for printf-like
 * patterns. TStringList is checked for index errors, case rules, sorting under each duplicate
 * policy, comma and delimited text with quoting, line splitting, name=value pairs, object
 * ownership and change notices. TestSupport supplies scratch folders and exception checks.
 */
#include "platform/rtl/Classes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>

#include "platform/rtl/IniFiles.h"
#include "support/TestSupport.h"

namespace {

using rtl::TMemoryStream;

// Read returns how many bytes it got: 2 of the 8 asked for, from position 1 of "abc". ReadBuffer
// treats any shortfall as an error, so 4 bytes from a 3-byte stream raise EReadError.
TEST(MemoryStream, ShortReadThenReadBufferRaises) {
  TMemoryStream m;
  m.WriteString("abc");
  m.SetPosition(1);
  char buf[8] = {};
  EXPECT_EQ(m.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "bc");
  m.SetPosition(0);
  tk::test::ExpectRaises<rtl::EReadError>([&] { m.ReadBuffer(buf, 4); }, "Stream read error");
}

// The write at position 3 of an empty stream fills positions 0 to 2 with zero bytes, so the size
// becomes 3 + 1 = 4.
TEST(MemoryStream, SeekPastEndThenWriteGrowsWithZeros) {
  TMemoryStream m;
  m.Seek(3, rtl::soBeginning);
  m.WriteString("x");
  EXPECT_EQ(m.Size(), 4);
  EXPECT_EQ(m.DataString(), std::string("\0\0\0x", 4));
}

// A position taken from a file may lie anywhere: an end past the largest
// position is refused, never wrapped to a small one, and the stream stays
// as it was.
TEST(MemoryStream, AnEndPastTheLargestPositionIsRefused) {
  constexpr int64_t kLast = INT64_MAX;
  TMemoryStream m;
  m.WriteString("abc");
  // From kLast - 1, a two-byte write would end at kLast + 1, and so would a seek of 2 from the
  // current position; both lie past INT64_MAX.
  m.Seek(kLast - 1, rtl::soBeginning);
  tk::test::ExpectRaises<rtl::EIntOverflow>([&] { m.WriteString("xy"); }, rtl::SIntOverflow);
  tk::test::ExpectRaises<rtl::EIntOverflow>([&] { m.Seek(2, rtl::soCurrent); }, rtl::SIntOverflow);
  // Both refusals leave the position and the bytes as they were.
  EXPECT_EQ(m.Position(), kLast - 1);
  EXPECT_EQ(m.DataString(), "abc");
}

// The message quotes the file name in double quotes.
TEST(FileStream, OpenMissingRaisesWithName) {
  tk::test::ExpectRaisesWith<rtl::EFOpenError>(
      [&] { rtl::TFileStream f("/nonexistent/none.pdf", rtl::fmOpenRead); },
      "Cannot open file \"/nonexistent/none.pdf\"");
}

// The inner block destroys the writer before the reader opens the file. Here, a count of 0 passed
// to CopyFrom copies all five bytes.
TEST(FileStream, CreateWriteReadBack) {
  tk::test::ScratchDir dir;
  auto path = (dir / "a.bin").string();
  {
    rtl::TFileStream f(path, rtl::fmCreate);
    f.WriteString("hello");
  }
  rtl::TFileStream f(path, rtl::fmOpenRead);
  EXPECT_EQ(f.Size(), 5);
  TMemoryStream m;
  m.CopyFrom(f, 0);
  EXPECT_EQ(m.DataString(), "hello");
}

// A failure of the system carries its errno and its file beside the
// message, for callers to decide by; the file is in the message only where
// the raiser says so.
TEST(ExceptionContext, SystemErrorAndFileAreSetWhereRaised) {
  tk::test::ScratchDir dir;
  const std::string missing = (dir / "none.pdf").string(), text = (dir / "a.txt").string();
  const std::string noFolder = (dir / "no").string(), folder = (dir / "dir.ini").string();
  // The temporary stream writes "abc" and is destroyed at the end of the statement, which leaves a
  // 3-byte file for the read-past-end case.
  rtl::TFileStream(text, rtl::fmCreate).WriteString("abc");
  // Creates a folder with an .ini name, used where a file is expected, to get EISDIR.
  rtl::ForceDirectories(folder);
  char buf[8] = {};
  // errorCode is the expected errno, 0 where no system call failed. file is the expected File
  // field. messageNamesFile tells whether Message must contain that file.
  struct Case {
    const char* name;
    std::function<void()> raise;
    int errorCode;
    std::string file;
    bool messageNamesFile;
  } cases[] = {
      {"open a missing file", [&] { rtl::TFileStream(missing, rtl::fmOpenRead); }, ENOENT, missing, true},
      {"create in a missing folder", [&] { rtl::TFileStream(noFolder + "/x", rtl::fmCreate); }, ENOENT,
       noFolder + "/x", true},
      {"open a folder", [&] { rtl::TFileStream(folder, rtl::fmOpenRead); }, EISDIR, folder, true},
      {"write to a full disk", [&] { rtl::TFileStream("/dev/full", rtl::fmOpenWrite).WriteString("x"); },
       ENOSPC, "/dev/full", false},
      // The end of the data is no system error.
      {"read past the end of a file", [&] { rtl::TFileStream(text, rtl::fmOpenRead).ReadBuffer(buf, 8); }, 0,
       text, false},
      {"read past the end of memory", [&] { rtl::TMemoryStream().ReadBuffer(buf, 1); }, 0, "", false},
      {"change to a missing folder", [&] { rtl::ChDir(noFolder); }, ENOENT, noFolder, false},
      {"read an ini file that is a folder", [&] { rtl::TIniFile(folder).Read(); }, EISDIR, folder, true},
      {"save an ini file in a missing folder",
       [&] { rtl::TIniFile(noFolder + "/s.ini").WriteString("A", "k", "v"); }, ENOENT, noFolder + "/s.ini",
       true},
  };
  // /dev/full is the Linux device whose writes fail with ENOSPC. Its open succeeds, so that case
  // expects a message without the file name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
      // ADD_FAILURE rather than FAIL, so a case that raises nothing does not end the loop.
      ADD_FAILURE() << "nothing raised";
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.ErrorCode, c.errorCode) << e.Message;
      EXPECT_EQ(e.File, c.file);
      EXPECT_EQ(e.MessageNamesFile, c.messageNamesFile);
      // Cases with no file skip this check, since every message contains the empty string.
      if (!c.file.empty()) {
        EXPECT_EQ(e.Message.find(c.file) != std::string::npos, c.messageNamesFile) << e.Message;
      }
      // No raiser here sets an object number, and -1 is the expected unset value.
      EXPECT_EQ(e.ObjectNumber, -1);
    }
  }
}

// Probe logs its Name when destroyed, so order records the destruction sequence once owner leaves
// the inner block.
TEST(Component, OwnerFreesOwnedLastFirst) {
  std::vector<std::string> order;
  struct Probe : rtl::TComponent {
    Probe(rtl::TComponent* o, std::string n, std::vector<std::string>& log) : TComponent(o), log_(log) {
      Name = n;
    }
    ~Probe() override { log_.push_back(Name); }
    std::vector<std::string>& log_;
  };
  {
    rtl::TComponent owner;
    // The results of new are not deleted here, because the owner frees them.
    new Probe(&owner, "a", order);
    auto* b = new Probe(&owner, "b", order);
    // "B" finds the component named "b", so name lookup ignores case.
    EXPECT_EQ(owner.FindComponent("B"), b);
    new Probe(&owner, "c", order);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "a"}));
}

TEST(Format, Patterns) {
  struct Case {
    std::string pattern;
    std::initializer_list<rtl::TVarRec> args;
    std::string expected;
  };
  // "%.3d" pads with zeros to 3 digits, a width of 5 right-aligns, and a leading '-' left-aligns.
  // The TVarRec arguments are built from int, const char* and double.
  const Case cases[] = {
      {"List index out of bounds (%d)", {5}, "List index out of bounds (5)"},
      {"%s-%d", {"a", -3}, "a--3"},
      {"%.3d|%5d|%-5d|", {7, 42, 42}, "007|   42|42   |"},
      {"%x %X %%", {255, 255}, "ff FF %"},
      {"%.2f", {3.14159}, "3.14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(rtl::Format(c.pattern, c.args), c.expected);
  }
  // A missing argument, or a string for %d, raises EConvertError.
  EXPECT_THROW(rtl::Format("%d", {}), rtl::EConvertError);
  EXPECT_THROW(rtl::Format("%d", {"x"}), rtl::EConvertError);
}

}  // namespace

#include "platform/rtl/CodePages.h"

namespace {

using rtl::TStringList;

// Copies the whole list into a vector, so one EXPECT_EQ can compare all of its contents.
std::vector<std::string> All(const TStringList& l) {
  std::vector<std::string> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l.Strings(i));
  return v;
}

// For a one-entry list, -1, 1 (equal to Count) and 100 are all out of range for reading, deleting
// and fetching objects. The message carries the index.
TEST(StringList, IndexErrorsCarryTheIndex) {
  TStringList l;
  l.Add("a");
  struct Case {
    int index;
  } cases[] = {{-1}, {1}, {100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    tk::test::ExpectRaises<rtl::EStringListError>(
        [&] { (void)l.Strings(c.index); }, "List index out of bounds (" + std::to_string(c.index) + ")");
    EXPECT_THROW(l.Delete(c.index), rtl::EStringListError);
    EXPECT_THROW(l.Objects(c.index), rtl::EStringListError);
  }
  // Insert accepts positions 0 through Count, so 2 is refused but 1, the end, is accepted.
  EXPECT_THROW(l.Insert(2, "x"), rtl::EStringListError);
  l.Insert(1, "z");  // at the end is allowed
  EXPECT_EQ(All(l), (std::vector<std::string>{"a", "z"}));
}

TEST(StringList, IndexOfIgnoresCaseUnlessAsked) {
  TStringList l;
  l.Add("Alpha");
  l.Add("beta");
  l.Add("ALPHA");
  // IndexOf returns the first match, so "alpha" finds index 0 before the "ALPHA" at 2. Once
  // CaseSensitive is set, only the exact spelling matches.
  EXPECT_EQ(l.IndexOf("alpha"), 0);
  EXPECT_EQ(l.IndexOf("BETA"), 1);
  EXPECT_EQ(l.IndexOf("gamma"), -1);
  l.CaseSensitive = true;
  EXPECT_EQ(l.IndexOf("ALPHA"), 2);
  EXPECT_EQ(l.IndexOf("alpha"), -1);
}

TEST(StringList, SortedListsAndDuplicates) {
  TStringList l;
  for (const char* s : {"pear", "Apple", "fig", "apple2", "banana"}) l.Add(s);
  // Sort ignores case, so "Apple" and "apple2" come before "banana".
  l.Sort();
  EXPECT_EQ(All(l), (std::vector<std::string>{"Apple", "apple2", "banana", "fig", "pear"}));

  TStringList s;
  s.SetSorted(true);
  // On a sorted list, Add returns the position where the entry lands. "m" goes to 0, "c" goes to 0
  // ahead of "m", and "x" goes to 2. "C" equals "c" when case is ignored, so nothing is added.
  EXPECT_EQ(s.Add("m"), 0);
  EXPECT_EQ(s.Add("c"), 0);
  EXPECT_EQ(s.Add("x"), 2);
  EXPECT_EQ(s.Add("C"), 0);  // dupIgnore: the index of the one already there
  EXPECT_EQ(s.Count(), 3);
  EXPECT_EQ(s.IndexOf("X"), 2);
  // Insert at a chosen index is refused on a sorted list.
  EXPECT_THROW(s.Insert(0, "a"), rtl::EStringListError);
  s.Duplicates = rtl::dupError;
  tk::test::ExpectRaises<rtl::EStringListError>([&] { s.Add("m"); }, "String list does not allow duplicates");
  // With dupAccept, the second "m" goes in beside the first.
  s.Duplicates = rtl::dupAccept;
  s.Add("m");
  EXPECT_EQ(All(s), (std::vector<std::string>{"c", "m", "m", "x"}));
}

// Each case round-trips: the strings produce the text, and the text parses back to the same
// strings. Entries holding a blank, quote, comma or tab are quoted, with inner quotes doubled. An
// empty entry among others is written bare, but a lone empty entry is quoted so it does not read
// back as an empty list.
TEST(StringList, CommaTextQuoting) {
  using V = std::vector<std::string>;
  struct Case {
    V strings;
    const char* text;
  } cases[] = {
      {V{"a", "b"}, "a,b"},
      {V{"a b", "c"}, "\"a b\",c"},
      {V{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {V{"x,y"}, "\"x,y\""},
      {V{""}, "\"\""},
      {V{"a", "", "b"}, "a,,b"},
      {V{}, ""},
      {V{"tab\there"}, "\"tab\there\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TStringList l;
    for (const auto& s : c.strings) l.Add(s);
    EXPECT_EQ(l.CommaText(), c.text);
    TStringList back;
    back.SetCommaText(c.text);
    EXPECT_EQ(All(back), c.strings);
  }
}

// Blanks outside quotes split like commas, and blanks around entries are dropped. A trailing comma
// adds an empty entry. An unterminated quote runs to the end. Text after a closing quote starts a
// new entry. Leading NUL bytes are skipped like blanks.
TEST(StringList, SettingCommaTextSplitsAtBlanksOutsideQuotes) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V strings;
  } cases[] = {
      {"a b,c", V{"a", "b", "c"}},           {"  a ,  b  ", V{"a", "b"}},    {"a,", V{"a", ""}},
      {"\"unterminated", V{"unterminated"}}, {"\"q\"x,y", V{"q", "x", "y"}}, {",", V{"", ""}},
      {std::string("\0\0=", 3), V{"="}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TStringList l;
    l.SetCommaText(c.text);
    EXPECT_EQ(All(l), c.strings);
  }
  TStringList d;
  d.Delimiter = ';';
  // Single quotes are not the QuoteChar yet, so 'x' keeps them as ordinary characters.
  d.SetDelimitedText("a;b c;'x'");
  EXPECT_EQ(All(d), (V{"a", "b", "c", "'x'"}));
  // Once QuoteChar is a single quote, an entry holding the delimiter is enclosed in it.
  d.QuoteChar = '\'';
  d.Clear();
  d.Add("p;q");
  d.Add("r");
  EXPECT_EQ(d.DelimitedText(), "'p;q';r");
}

TEST(StringList, DoubleByteTrailBytesDoNotEndAQuotedString) {
  // 0x8E 0x7C is one character of code page 932 whose trail byte is "|".
  rtl::SetACP(rtl::CP_SHIFTJIS);
  TStringList l;
  l.Delimiter = '|';
  l.Add("\x8E\x7C");
  l.Add("b");
  // The trail byte is not taken as the delimiter, so the entry needs no quoting, and the text
  // splits back into the same two entries.
  EXPECT_EQ(l.DelimitedText(), "\x8E\x7C|b");
  TStringList back;
  back.Delimiter = '|';
  back.SetDelimitedText("\x8E\x7C|b");
  EXPECT_EQ(All(back), (std::vector<std::string>{"\x8E\x7C", "b"}));
  rtl::SetACP(rtl::CP_UTF8);
}

TEST(StringList, TextLinesAndFiles) {
  TStringList l;
  // SetText splits at CR LF, LF or a lone CR. Text joins with LF and ends the last line with one
  // too.
  l.SetText("one\r\ntwo\nthree\rfour");
  EXPECT_EQ(All(l), (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(l.Text(), "one\ntwo\nthree\nfour\n");
  // A trailing break adds no empty last entry, while an empty line in the middle stays.
  l.SetText("a\n\nb\n");
  EXPECT_EQ(All(l), (std::vector<std::string>{"a", "", "b"}));

  tk::test::ScratchDir d;
  std::string f = (d / "list.txt").string();
  l.SaveToFile(f);
  EXPECT_EQ(tk::test::ReadFileBytes(f), "a\n\nb\n");
  TStringList r;
  r.LoadFromFile(f);
  EXPECT_EQ(All(r), All(l));
  // Loading a missing file raises EFOpenError.
  EXPECT_THROW(r.LoadFromFile((d / "missing.txt").string()), rtl::EFOpenError);
}

TEST(StringList, NamesAndValues) {
  TStringList l;
  l.Add("Top=10");
  l.Add("noequals");
  l.Add("left=a=b");
  // Names are matched ignoring case, and an entry is split at its first '=', so "left=a=b" has the
  // value "a=b". An entry without '=' has an empty name.
  EXPECT_EQ(l.Values("TOP"), "10");
  EXPECT_EQ(l.Values("Left"), "a=b");
  EXPECT_EQ(l.Values("none"), "");
  EXPECT_EQ(l.Names(0), "Top");
  EXPECT_EQ(l.Names(1), "");
  EXPECT_EQ(l.IndexOfName("left"), 2);
  // SetValues writes the entry with the caller's spelling of the name, and appends name=value when
  // the name is missing. An empty value deletes the entry, or adds nothing when the name is
  // absent.
  l.SetValues("top", "20");
  EXPECT_EQ(l.Strings(0), "top=20");
  l.SetValues("new", "x");
  EXPECT_EQ(l.Strings(3), "new=x");
  l.SetValues("noequals", "");  // no such name: nothing happens
  l.SetValues("left", "");
  EXPECT_EQ(All(l), (std::vector<std::string>{"top=20", "noequals", "new=x"}));
}

// Counts itself up in the shared counter when built and down when destroyed, so the counter tells
// how many are alive.
struct Counted : rtl::TObject {
  explicit Counted(int* c) : count(c) { ++*count; }
  ~Counted() override { --*count; }
  int* count;
};

TEST(StringList, OwnedObjectsAreFreedWithTheirEntries) {
  int alive = 0;
  {
    // true makes the list own, and so free, its objects.
    TStringList l(true);
    l.AddObject("a", new Counted(&alive));
    l.AddObject("b", new Counted(&alive));
    l.AddObject("c", new Counted(&alive));
    EXPECT_EQ(alive, 3);
    // Deleting an owned entry frees its object.
    l.Delete(0);
    EXPECT_EQ(alive, 2);
    // On an owning list, PutObject frees the object it replaces, so the count stays at 2.
    l.PutObject(0, new Counted(&alive));
    EXPECT_EQ(alive, 2);
    TStringList copy(l);  // a copy borrows
    EXPECT_FALSE(copy.OwnsObjects);
    EXPECT_EQ(copy.Objects(1), l.Objects(1));
  }
  // The owning list freed all the objects it held when it left the block.
  EXPECT_EQ(alive, 0);
  // keep lives on the stack. The count of 1 afterwards shows the non-owning list did not free it.
  Counted keep(&alive);
  {
    TStringList borrowed;
    borrowed.AddObject("k", &keep);
    EXPECT_EQ(borrowed.IndexOfObject(&keep), 0);
  }
  EXPECT_EQ(alive, 1);
}

// OnChange fires once per Add and once for a whole SetCommaText. Edits between BeginUpdate and
// EndUpdate give a single notice at EndUpdate.
TEST(StringList, OnChangeFiresOncePerUpdate) {
  TStringList l;
  int changes = 0;
  l.OnChange = [&](TStringList&) { ++changes; };
  l.Add("a");
  EXPECT_EQ(changes, 1);
  l.SetCommaText("x,y,z");
  EXPECT_EQ(changes, 2);
  l.BeginUpdate();
  l.Add("1");
  l.Add("2");
  l.EndUpdate();
  EXPECT_EQ(changes, 3);
}

}  // namespace
