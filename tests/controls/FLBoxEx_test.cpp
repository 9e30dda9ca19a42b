/*
 * Tests the extended file list boxes and their text helpers. The fixture builds a scratch folder
 * of sparse files whose sizes and modification times are set exactly. Each test lists that folder
 * through a box given a mask and checks its rows, sort orders, item details, drawn columns,
 * rescans, path rows, double-click navigation and link to a file edit. The free routines that join
 * paths, spell attributes, format times and shorten names are checked against widths measured on
 * the screen canvas.
 */
#include "controls/FLBoxEx.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateTime.h"
#include "support/TestSupport.h"

namespace controls {
namespace {

namespace fs = std::filesystem;
using tk::test::RunTool;
using tk::test::ScratchDir;
using tk::test::WriteFileBytes;

// A fixed local time: 2021-05-01 10:00:00 plus minutes.
time_t At(int minutes) {
  // The fields are offsets: 121 years after 1900, and month 4 counted from 0. Setting tm_isdst to
  // -1 lets mktime choose daylight saving, so the wall clock reads 10:00 in any zone. The minutes
  // are added as seconds after conversion, so At(30) is the base plus 1800.
  std::tm tm{};
  tm.tm_year = 121;
  tm.tm_mon = 4;
  tm.tm_mday = 1;
  tm.tm_hour = 10;
  tm.tm_isdst = -1;
  return std::mktime(&tm) + minutes * 60;
}

void SetTime(const fs::path& p, time_t t) {
  // Access and modification times both become t with zero nanoseconds. AT_SYMLINK_NOFOLLOW changes
  // a link itself rather than its target. ASSERT_EQ needs a void function, and a failure returns
  // from this helper only.
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

void MakeFile(const fs::path& p, int64_t size, time_t t) {
  { std::ofstream(p, std::ios::binary); }
  // The stream is closed in its own block above, so the empty file exists before it is grown.
  fs::resize_file(p, static_cast<uintmax_t>(size));  // sparse: no disk space
  // Times are set last because growing the file would change its modification time.
  SetTime(p, t);
}

// Copies the shown rows in order, so a whole listing can be compared with one EXPECT_EQ.
std::vector<std::string> Rows(const forms::TCustomListBox& box) {
  std::vector<std::string> v;
  for (int i = 0; i < box.Count(); ++i) v.push_back(box.Items()[i]);
  return v;
}

// Exact, case-sensitive match, and -1 when absent. The tests look rows up by text because the sort
// order decides their places.
int RowOf(const forms::TCustomListBox& box, const std::string& text) {
  for (int i = 0; i < box.Count(); ++i)
    if (box.Items()[i] == text) return i;
  return -1;
}

// A folder of known files: sizes, times, a sub-folder, hidden entries and a
// file beyond 2 GiB.
class FileListFolder : public ::testing::Test {
 protected:
  // Every sort key has ties. a.PDF and d.pdf are both 100 bytes, A.pdf and d.pdf share At(10), and
  // big.pdf at 3 GiB does not fit 32 bits. The leading dot hides .hid and .h.pdf, and README has
  // no extension.
  FileListFolder() {
    dir = scratch.path() / "in";
    fs::create_directories(dir / "sub");
    fs::create_directories(dir / ".hid");
    MakeFile(dir / "b.pdf", 300, At(20));
    MakeFile(dir / "a.PDF", 100, At(30));
    MakeFile(dir / "d.pdf", 100, At(10));
    MakeFile(dir / "A.pdf", 200, At(10));  // differs from a.PDF in case only
    MakeFile(dir / "big.pdf", int64_t{3} << 30, At(0));
    MakeFile(dir / "c.txt", 5, At(40));
    MakeFile(dir / ".h.pdf", 7, At(50));
    MakeFile(dir / "README", 9, At(60));
    SetTime(dir / "sub", At(5));
  }

  // Each box is made with owner as its owner, and the tests never delete it. The mask is set
  // before the folder is read.
  TFileListBoxEx* List(const std::string& mask) {
    auto* box = new TFileListBoxEx(&owner);
    box->SetMask(mask);
    box->SetDirectory(dir.string());
    return box;
  }

  // Members are destroyed in reverse order, so owner and its boxes go before the scratch folder.
  ScratchDir scratch;
  fs::path dir;
  rtl::TComponent owner;
};

// The cases show that matching ignores letter case (*.TXT picks c.txt). Spaces after a semicolon
// are dropped, an empty or unmatched mask leaves only folders, *.* also takes README, and hidden
// files stay out by default.
TEST_F(FileListFolder, MaskPicksFilesFoldersAlwaysFirst) {
  struct Case {
    std::string mask;
    std::vector<std::string> rows;
  } cases[] = {
      {"*.pdf", {"sub", "A.pdf", "a.PDF", "b.pdf", "big.pdf", "d.pdf"}},
      {"*.pdf; *.TXT", {"sub", "A.pdf", "a.PDF", "b.pdf", "big.pdf", "c.txt", "d.pdf"}},
      {"", {"sub"}},
      {"*.doc", {"sub"}},
      {"*.*", {"sub", "A.pdf", "a.PDF", "b.pdf", "big.pdf", "c.txt", "d.pdf", "README"}},
      {"*.pdf;*", {"sub", "A.pdf", "a.PDF", "b.pdf", "big.pdf", "c.txt", "d.pdf", "README"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mask '" + c.mask + "'");
    EXPECT_EQ(Rows(*List(c.mask)), c.rows);
  }
  // Hidden entries, folders included, only on request; the folders come
  // first whatever the sort order.
  TFileListBoxEx* box = List("*.pdf");
  // The hidden folder sorts among the folders, ahead of sub.
  box->SetShowHiddenSysFile(true);
  EXPECT_EQ(Rows(*box), (std::vector<std::string>{".hid", "sub", ".h.pdf", "A.pdf", "a.PDF", "b.pdf",
                                                  "big.pdf", "d.pdf"}));
  // With folders off, neither folder appears.
  box->SetShowDirectory(false);
  EXPECT_EQ(Rows(*box), (std::vector<std::string>{".h.pdf", "A.pdf", "a.PDF", "b.pdf", "big.pdf", "d.pdf"}));
}

// Ties are broken by name, so each order is total and the descending list is the exact mirror. For
// example, in soSize a.PDF and d.pdf (both 100 bytes) swap when reversed, while sub stays first.
TEST_F(FileListFolder, SortOrdersAreTotalAndReverse) {
  struct Case {
    TSortOrder order;
    std::vector<std::string> files;  // ascending
  } cases[] = {
      {soName, {"A.pdf", "a.PDF", "b.pdf", "big.pdf", "c.txt", "d.pdf", "README"}},
      // Equal extensions (in any case) go by name.
      {soExt, {"README", "A.pdf", "a.PDF", "b.pdf", "big.pdf", "d.pdf", "c.txt"}},
      // 3 GiB sorts above 300 bytes; equal sizes go by name.
      {soSize, {"c.txt", "README", "a.PDF", "d.pdf", "A.pdf", "b.pdf", "big.pdf"}},
      {soTime, {"big.pdf", "A.pdf", "d.pdf", "b.pdf", "a.PDF", "c.txt", "README"}},
  };
  // One box serves every case, so each change of order or direction must refill it.
  TFileListBoxEx* box = List("*.*");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    box->SetSortOrder(c.order);
    box->SetSortDirection(sdUpword);
    std::vector<std::string> want = {"sub"};
    want.insert(want.end(), c.files.begin(), c.files.end());
    EXPECT_EQ(Rows(*box), want);
    box->SetSortDirection(sdDownword);
    want.assign(c.files.rbegin(), c.files.rend());
    want.insert(want.begin(), "sub");
    EXPECT_EQ(Rows(*box), want);
  }
}

TEST_F(FileListFolder, EntriesAgreeWithTheFolder) {
  TFileListBoxEx* box = List("*.*");
  box->SetShowHiddenSysFile(true);
  for (int i = 0; i < box->Count(); ++i) {
    std::string path;
    // Start values that no real entry has, so a field left unset would show.
    int64_t size = -1;
    rtl::TDateTime time = 0;
    int attr = 0;
    box->GetItemInfo(i, path, size, time, attr);
    SCOPED_TRACE(path);
    EXPECT_EQ(path, (dir / box->Items()[i]).string());
    EXPECT_EQ(box->IsDirectory(i), fs::is_directory(path));
    EXPECT_EQ(size, box->IsDirectory(i) ? 0 : static_cast<int64_t>(fs::file_size(path)));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Compared exactly with the stat time at nanosecond precision, not rounded to seconds.
    EXPECT_EQ(time, rtl::UnixTimeToDateTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    // The hidden attribute is set exactly for names that begin with a dot.
    EXPECT_EQ((attr & rtl::faHidden) != 0, box->Items()[i][0] == '.');
  }
}

TEST_F(FileListFolder, ColumnsAsDrawn) {
  TFileListBoxEx* box = List("*.*");
  box->SetShowHiddenSysFile(true);
  box->Width = 400;
  // The date tool formats the same epoch seconds in local time, so the expected text does not come
  // from the code under test.
  auto date = [](time_t t) {
    auto r = RunTool({"date", "-d", "@" + std::to_string(t), "+%y/%m/%d %H:%M:%S"});
    return rtl::Trim(r.out);
  };
  TDrawnRow file = box->DrawItem(RowOf(*box, "b.pdf"));
  EXPECT_EQ(file.Icon, ikFile);
  EXPECT_EQ(file.IconLeft, 2);
  ASSERT_EQ(file.Cells.size(), 4u);
  EXPECT_EQ(file.Cells[0].Text, "b.pdf");
  EXPECT_EQ(file.Cells[0].Left, 20);
  EXPECT_EQ(file.Cells[1].Text, "300");
  // At width 400 the size column spans 120 to 185, right-justified. The date spans 200 to 400 and
  // the attribute letters 350 to 380.
  EXPECT_EQ(file.Cells[1].Left, 120);
  EXPECT_EQ(file.Cells[1].Right, 185);
  EXPECT_EQ(file.Cells[1].Alignment, taRightJustify);
  EXPECT_EQ(file.Cells[2].Text, date(At(20)));
  EXPECT_EQ(file.Cells[2].Left, 200);
  EXPECT_EQ(file.Cells[2].Right, 400);
  EXPECT_EQ(file.Cells[3].Text, "A");
  EXPECT_EQ(file.Cells[3].Left, 350);
  EXPECT_EQ(file.Cells[3].Right, 380);
  // The full byte count of 3 << 30 is shown, not a shortened unit.
  EXPECT_EQ(box->DrawItem(RowOf(*box, "big.pdf")).Cells[1].Text, "3221225472");
  // H for hidden comes before A for archive, in the order AttributeLetters uses.
  EXPECT_EQ(box->DrawItem(RowOf(*box, ".h.pdf")).Cells[3].Text, "HA");

  TDrawnRow folder = box->DrawItem(RowOf(*box, "sub"));
  EXPECT_EQ(folder.Icon, ikFolder);
  EXPECT_EQ(folder.Cells[1].Text, "<DIR>");
  EXPECT_EQ(folder.Cells[2].Text, date(At(5)));

  // A separate extension column; folder names keep the room of both.
  box->SetSeparateExt(true);
  // The name loses its extension to a column at 120, and the size column moves to 170.
  file = box->DrawItem(RowOf(*box, "b.pdf"));
  ASSERT_EQ(file.Cells.size(), 5u);
  EXPECT_EQ(file.Cells[0].Text, "b");
  EXPECT_EQ(file.Cells[1].Text, ".pdf");
  EXPECT_EQ(file.Cells[1].Left, 120);
  EXPECT_EQ(file.Cells[2].Left, 170);
  // A row is drawn as selected when it is the current item.
  box->SetItemIndex(RowOf(*box, "b.pdf"));
  EXPECT_TRUE(box->DrawItem(box->ItemIndex()).Selected);
}

// Two names that differ only near their end stay apart in a narrow name
// column: cut in the middle, their extension kept; each row's hint is its
// whole name (a path row's, its folder's path).
TEST_F(FileListFolder, LongNamesAreCutInTheMiddleAndWholeInTheRowsHint) {
  // The two names differ only in a trailing 0, so cutting the end would make them look alike.
  MakeFile(dir / "scan-bw-20-rc4.pdf", 1, At(0));
  MakeFile(dir / "scan-bw-20-rc40.pdf", 2, At(0));
  auto* box = new TDirFileListBox(&owner);
  box->SetMask("*.pdf");
  box->SetDirectory(dir.string());
  box->Width = 400;
  // An 80-pixel name column forces both names to be shortened, while b.pdf still fits.
  box->NameWidth = 80;
  std::vector<std::string> shown;
  for (const std::string name : {"scan-bw-20-rc4.pdf", "scan-bw-20-rc40.pdf"}) {
    SCOPED_TRACE(name);
    const TDrawnRow row = box->DrawItem(RowOf(*box, name));
    const std::string& text = row.Cells[0].Text;
    EXPECT_NE(text, name);
    EXPECT_NE(text.find(".."), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 4), ".pdf") << text;
    EXPECT_EQ(text.rfind("scan", 0), 0u) << text;
    EXPECT_EQ(row.Hint, name);
    shown.push_back(text);
  }
  EXPECT_NE(shown[0], shown[1]);
  EXPECT_EQ(box->DrawItem(RowOf(*box, "b.pdf")).Cells[0].Text, "b.pdf");
  // Row PathDepth() is the last path row, and its hint is the folder's path.
  EXPECT_EQ(box->DrawItem(box->PathDepth()).Hint, dir.string());
}

TEST_F(FileListFolder, FolderIsReadAgainOnlyWhenItChangesOrOnRescan) {
  TFileListBoxEx* box = List("*.pdf");
  int changes = 0;
  box->OnChange = [&](rtl::TComponent* s) {
    EXPECT_EQ(s, box);
    ++changes;
  };
  MakeFile(dir / "new.pdf", 1, At(0));
  fs::remove(dir / "b.pdf");
  // The same folder, however written, is not read again.
  box->SetDirectory(dir.string() + "/");
  box->SetDirectory(dir.string());
  // A trailing delimiter names the same folder, so nothing is reread. No change fires, and the
  // removed b.pdf is still listed.
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(box->Directory(), dir.string());
  EXPECT_NE(RowOf(*box, "b.pdf"), -1);
  // A refill uses what was read.
  box->SetSortDirection(sdUpword);
  // Changing the direction refills and fires OnChange, but from the listing already read, so
  // new.pdf is still missing.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(RowOf(*box, "new.pdf"), -1);
  // Only a rescan reads the folder again and picks up both changes.
  box->Rescan();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(RowOf(*box, "b.pdf"), -1);
  EXPECT_NE(RowOf(*box, "new.pdf"), -1);

  // A folder that goes away leaves an empty list and no error.
  fs::remove_all(dir);
  // A vanished folder gives zero rows without throwing, and a folder that never existed is still
  // taken as the directory.
  box->Rescan();
  EXPECT_EQ(box->Count(), 0);
  box->SetDirectory((scratch.path() / "never").string());
  EXPECT_EQ(box->Count(), 0);

  // One drive only: its root; other letters name none.
  box->SetDrive('C');
  // A drive letter other than the one root leaves the directory as it was, and so does '/', the
  // drive already in use.
  EXPECT_EQ(box->Directory(), (scratch.path() / "never").string());
  box->SetDrive('/');
  EXPECT_EQ(box->Directory(), (scratch.path() / "never").string());  // the same drive
  box->SetDirectory("relative/..");
  // A relative path resolves against the current folder, stored without a trailing delimiter.
  EXPECT_EQ(box->Directory(), rtl::ExcludeTrailingPathDelimiter(rtl::GetCurrentDir()));
}

TEST_F(FileListFolder, PathRowsAndNavigation) {
  auto* box = new TDirFileListBox(&owner);
  box->SetMask("*.pdf");
  box->SetDirectory(dir.string() + "/");
  // "/", then one row per folder of the path.
  std::vector<std::string> parts = {"/"};
  // For a folder such as /tmp/x/in, the rows are "/", "tmp", "x" and "in", and PathDepth is 3.
  for (const auto& p : dir.relative_path()) parts.push_back(p.string());
  const int depth = static_cast<int>(parts.size()) - 1;
  EXPECT_EQ(box->PathDepth(), depth);
  std::vector<std::string> rows = Rows(*box);
  ASSERT_GT(rows.size(), parts.size());
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + depth + 1), parts);
  EXPECT_EQ(rows[static_cast<size_t>(depth) + 1], "sub");

  fs::path expect = "/";
  for (int i = 0; i <= depth; ++i) {
    SCOPED_TRACE(i);
    if (i > 0) expect /= parts[static_cast<size_t>(i)];
    EXPECT_EQ(box->GetItemPath(i), expect.string());
    EXPECT_TRUE(box->IsDirectory(i));
    TDrawnRow r = box->DrawItem(i);
    EXPECT_EQ(r.Icon, ikOpenFolder);
    // Each level indents 5 pixels, so path row i draws its icon at i*5+2 and its name at i*5+20.
    // The contents sit one level below the last path row.
    EXPECT_EQ(r.IconLeft, i * 5 + 2);
    EXPECT_EQ(r.Cells[0].Left, i * 5 + 20);
    EXPECT_EQ(r.Cells[1].Text, "<DIR>");
  }
  const int content = RowOf(*box, "b.pdf");
  EXPECT_FALSE(box->IsDirectory(content));
  EXPECT_EQ(box->GetItemPath(content), (dir / "b.pdf").string());
  EXPECT_EQ(box->DrawItem(content).IconLeft, (depth + 1) * 5 + 2);

  // No current row: nothing moves.
  box->SetItemIndex(-1);
  // The handler is attached only after this double-click, so it is not counted.
  box->DblClick();
  EXPECT_EQ(box->Directory(), dir.string());
  // A file row: nothing moves; the event fires still.
  int dbl = 0;
  box->OnDblClick = [&](rtl::TComponent*) { ++dbl; };
  box->SetItemIndex(content);
  box->DblClick();
  EXPECT_EQ(box->Directory(), dir.string());
  // A folder of the contents is entered, a path row goes up.
  box->SelectFile("/elsewhere/sub");
  // Only the last part of the given path picks the row: "/elsewhere/sub" selects this folder's
  // sub.
  EXPECT_EQ(box->ItemIndex(), depth + 1);
  box->DblClick();
  EXPECT_EQ(box->Directory(), (dir / "sub").string());
  EXPECT_EQ(box->PathDepth(), depth + 1);
  box->SetItemIndex(1);
  box->DblClick();
  // Row 1 is the first folder below the root, so the path is cut back to it.
  EXPECT_EQ(box->Directory(), "/" + parts[1]);
  box->SetItemIndex(0);
  box->DblClick();
  EXPECT_EQ(box->Directory(), "/");
  EXPECT_EQ(box->PathDepth(), 0);
  EXPECT_EQ(box->Items()[0], "/");
  // Four double-clicks were counted: the one on a file and three moves.
  EXPECT_EQ(dbl, 4);
}

TEST_F(FileListFolder, ClickFillsTheFileEditUntilItGoes) {
  TFileListBoxEx* box = List("*.pdf");
  auto* edit = new forms::TEdit(&owner);
  box->SetFileEdit(edit);
  box->SelectFile("b.pdf");
  // A click writes the selected file's full path into the linked edit, and a click with no
  // selection empties it.
  box->Click();
  EXPECT_EQ(edit->Text, (dir / "b.pdf").string());
  box->SetItemIndex(-1);
  box->Click();
  EXPECT_EQ(edit->Text, "");
  // Removal notice unlinks the edit, so a later click writes nowhere.
  box->Notification(edit, opRemove);
  EXPECT_EQ(box->FileEdit(), nullptr);
  box->Click();  // no edit to write into
}

// A separator is added only when the first part lacks one.
TEST(FileListText, Routines) {
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/", "b"), "/b");
  EXPECT_EQ(AttributeLetters(0), "");
  // The letters always come in the order S, H, R, A, whatever order the flags are given in.
  EXPECT_EQ(AttributeLetters(rtl::faArchive | rtl::faReadOnly | rtl::faHidden | rtl::faSysFile), "SHRA");
  EXPECT_EQ(FormatFileTime(rtl::EncodeDate(2009, 3, 4) + rtl::EncodeTime(5, 6, 7, 0)), "09/03/04 05:06:07");
}

TEST(FileListText, ShortenTextCutsWholeCharacters) {
  graphics::TCanvas& canvas = graphics::ScreenCanvas();
  const std::string latin = "a_rather_long_scan_name_0001.pdf";
  const std::string japanese = "スキャン文書の長い名前です.pdf";
  for (const std::string& text : {latin, japanese}) {
    SCOPED_TRACE(text);
    const int full = canvas.TextWidth(text);
    EXPECT_EQ(ShortenText(canvas, text, full), text);
    // Width 0 fits nothing at all, which tests the one-character minimum.
    for (int width : {full - 1, full / 2, 25, 0}) {
      SCOPED_TRACE(width);
      std::string s = ShortenText(canvas, text, width);
      ASSERT_GE(s.size(), 3u);
      ASSERT_EQ(s.substr(s.size() - 2), "..");
      const std::string prefix = s.substr(0, s.size() - 2);
      EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0);
      // Whole characters, the longest that fit (at least one).
      size_t next = prefix.size() + rtl::CharByteLength(text, prefix.size());
      // Either the result still overflows and the prefix is a single character, or one more
      // character plus ".." would not fit.
      if (canvas.TextWidth(s) > width)
        EXPECT_EQ(prefix.size(), rtl::CharByteLength(text, 0));
      else
        EXPECT_GT(canvas.TextWidth(text.substr(0, next) + ".."), width);
      // With MB_ERR_INVALID_CHARS the conversion returns 0 on a split UTF-8 sequence. Each
      // Japanese character here takes three bytes.
      std::u16string wide(prefix.size(), 0);
      EXPECT_GT(rtl::MultiByteToWideChar(rtl::CP_UTF8, rtl::MB_ERR_INVALID_CHARS, prefix.data(),
                                         static_cast<int>(prefix.size()), wide.data(),
                                         static_cast<int>(wide.size())),
                0)
          << "cut inside a character";
    }
  }
}

// Each case gives the tail the result must keep: the extension and at least one character before
// it.
TEST(FileListText, ShortenNameCutsTheMiddleAndKeepsTheExtension) {
  graphics::TCanvas& canvas = graphics::ScreenCanvas();
  struct Case {
    const char* label;
    std::string name;
    std::string end;  // what the shortened name ends with
  } cases[] = {
      {"latin", "a_rather_long_scan_name_0001.pdf", "1.pdf"},
      {"japanese", "スキャン文書の長い名前です-第二版.pdf", "版.pdf"},
      {"no extension", "a_rather_long_scan_name_0001", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int full = canvas.TextWidth(c.name);
    EXPECT_EQ(ShortenName(canvas, c.name, full), c.name);
    for (int width : {full - 1, full * 2 / 3, full / 2}) {
      SCOPED_TRACE(width);
      const std::string s = ShortenName(canvas, c.name, width);
      // Unlike ShortenText, the middle cut always fits the width here.
      EXPECT_LE(canvas.TextWidth(s), width) << s;
      const size_t cut = s.find("..");
      ASSERT_NE(cut, std::string::npos) << s;
      ASSERT_GT(cut, 0u) << s;
      // The start and the end are the name's own, whole characters.
      EXPECT_EQ(c.name.compare(0, cut, s, 0, cut), 0) << s;
      const std::string end = s.substr(cut + 2);
      EXPECT_EQ(c.name.compare(c.name.size() - end.size(), end.size(), end), 0) << s;
      // The kept end is the name's own suffix, at least as long as the case's expected tail.
      EXPECT_GE(end.size(), c.end.size()) << s;
      EXPECT_EQ(end.compare(end.size() - c.end.size(), c.end.size(), c.end), 0) << s;
      std::u16string wide(s.size(), 0);
      EXPECT_GT(
          rtl::MultiByteToWideChar(rtl::CP_UTF8, rtl::MB_ERR_INVALID_CHARS, s.data(),
                                   static_cast<int>(s.size()), wide.data(), static_cast<int>(wide.size())),
          0)
          << "cut inside a character";
    }
  }
  // An extension too long for the width: cut as any text is.
  const std::string longExt = "scan.a_very_long_extension_indeed";
  // When the extension alone is too wide, the result is the same as cutting the text from its end.
  EXPECT_EQ(ShortenName(canvas, longExt, 30), ShortenText(canvas, longExt, 30));
}

}  // namespace
}  // namespace controls
