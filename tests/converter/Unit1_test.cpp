/*
 * Tests for the converter's main form and a few free functions it relies on. Each form test starts
 * the form through the fixture's Start, often swaps its page loader for TNoPages so that batches
 * record the documents they load without converting them, and replaces the Handover's clock, sleep
 * and process start so that waits run without real time. The tests cover what a start does to
 * settings, the work root and the TIFFs named in the last run's log, what Close writes back, and
 * how batches from the chooser, a drop or the command line run, fail, refuse one another and hand
 * their TIFFs on. The global Settings is shared by the form and the tests, which read it back
 * after clicks and restarts.
 */
#include "converter/Unit1.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "ConverterFixture.h"
#include "pdf/PdfFixture.h"
#include "pdf/kvPDFDoc.h"
#include "platform/os/DragDrop.h"
#include "platform/rtl/IniFiles.h"
#include "support/TiffStrips.h"

namespace tk::test::converter {
namespace {

using ::converter::Settings;
using ::converter::TForm1;

// Copies a string list into a vector so that EXPECT_EQ can compare the whole list and print both
// sides when they differ.
std::vector<std::string> Lines(const rtl::TStrings& list) {
  std::vector<std::string> v;
  for (int i = 0; i < list.Count(); ++i) v.push_back(list[i]);
  return v;
}

// Drops are delivered to the page control, cast to its TWinControl base, which is the form's drop
// target in these tests.
os::TDropWindow DropWindow(TForm1* f) {
  return static_cast<forms::TWinControl*>(f->PageControl1);
}

class Form1 : public ConverterFixture {
 protected:
  // Gives the form a TNoPages as its page loader and keeps a raw pointer to it; the form owns the
  // object, so the pointer is only good while that form lives.
  TNoPages* UseNoPages(TForm1* f) {
    auto p = std::make_unique<TNoPages>();
    TNoPages* raw = p.get();
    f->Pages = std::move(p);
    return raw;
  }
};

// With no settings file the form keeps its built-in size of 304 by 281 at 0,0 with all four boxes
// clear, and Settings.Path is the program's folder with a trailing slash.
TEST_F(Form1, FirstStartWithoutSettings) {
  TForm1* f = Start();
  EXPECT_EQ(f->Caption(), ::converter::kMainCaption);
  EXPECT_EQ(f->ClientWidth(), 304);
  EXPECT_EQ(f->ClientHeight(), 281);
  EXPECT_EQ(f->Top, 0);
  EXPECT_EQ(f->Left, 0);
  EXPECT_EQ(f->PageControl1->ActivePage(), f->TabSheet1);
  for (auto* c : {f->CheckBox1, f->CheckBox2, f->CheckBox3, f->CheckBox4}) EXPECT_FALSE(c->Checked());
  EXPECT_EQ(Settings.Path, run.string() + "/");
  EXPECT_TRUE(fs::is_directory(Work()));  // made when missing
  EXPECT_EQ(f->LabelFile->Caption(), "");
  EXPECT_EQ(f->LabelState->Caption(), "");
  EXPECT_FALSE(fs::exists(scratch.path() / "inbox"));
}

// TRG=2 still checks CheckBox4, so any nonzero value counts as checked, and ORG=0 leaves CheckBox3
// clear.
TEST_F(Form1, SettingsReachTheControls) {
  Ini("[Pos]\nTop=30\nLeft=40\n[Mode]\nDD=1\n[App]\nDoLaunch=1\nLaunch=/opt/app\n[NoDel]\nORG=0\nTRG=2\n");
  TForm1* f = Start();
  EXPECT_EQ(f->Top, 30);
  EXPECT_EQ(f->Left, 40);
  EXPECT_TRUE(f->CheckBox1->Checked());
  EXPECT_TRUE(f->CheckBox2->Checked());
  EXPECT_FALSE(f->CheckBox3->Checked());
  EXPECT_TRUE(f->CheckBox4->Checked());
  EXPECT_EQ(f->EditLApp->Text, "/opt/app");
  // The click handler stored the box's state back: 1 or 0.
  EXPECT_EQ(Settings.TRG, 1);
}

// Each box flips its setting on every click, starting from the default of 0; the table pairs boxes
// and settings in the order the settings file maps them.
TEST_F(Form1, CheckBoxesStoreOneOrZero) {
  TForm1* f = Start();
  struct Case {
    forms::TCheckBox* box;
    int* setting;
  } cases[] = {{f->CheckBox1, &Settings.DD},
               {f->CheckBox2, &Settings.DoLaunch},
               {f->CheckBox3, &Settings.ORG},
               {f->CheckBox4, &Settings.TRG}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box->Name);
    c.box->Click();
    EXPECT_EQ(*c.setting, 1);
    c.box->Click();
    EXPECT_EQ(*c.setting, 0);
  }
}

// Loose files with the extensions listed go, and so does $$temp$$.tif; a name without extension,
// .txt, .pgm and a folder named like a PDF all stay.
TEST_F(Form1, StartClearsTheWorkRootOfLooseWorkFiles) {
  // Left there by converters before each had a work folder of its own.
  fs::create_directories(WorkRoot());
  // A .tif here still goes, even though TIFFs outside the work root are handled through the log
  // instead.
  for (const char* n : {"a.pdf", "b.tif", "c.bmp", "d.jpg", "e.pbm", "f.ppm", "$$temp$$.tif"})
    WriteFileBytes(WorkRoot() / n, "x");
  for (const char* n : {"pdfimages", "notes.txt", "keep.pgm"}) WriteFileBytes(WorkRoot() / n, "x");
  fs::create_directories(WorkRoot() / "sub.pdf");
  Start();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(WorkRoot())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  const std::string own = Work().filename().string();
  // The form's own work folder, made by this start, is the only new entry left.
  EXPECT_EQ(left, (std::vector<std::string>{own, "keep.pgm", "notes.txt", "pdfimages", "sub.pdf"}));
  // Into this test's Trash, where they can be restored from.
  EXPECT_TRUE(fs::exists(scratch.path() / "data" / "Trash" / "files" / "a.pdf"));
  // The work folder goes with the program.
  Stop();
  // own was read before Stop, since the folder is gone afterwards.
  EXPECT_FALSE(fs::exists(WorkRoot() / own));
}

// A log entry as a run writes it: the file's path and its mark.
std::string LogEntry(int i, const fs::path& p) {
  // The mark is taken when the line is built, so a later change to the file makes the stored mark
  // differ from the file's.
  return "Logs" + std::to_string(i) + "=" + p.string() + "\nMark" + std::to_string(i) + "=" +
         ::converter::FileMark(p.string()) + "\n";
}

// Only an absolute .tif that is a regular file outside the program's folder, not reached through a
// link, and whose mark still matches is deleted; an entry already gone counts as done. Every other
// entry is dropped from the log and counted in the note.
TEST_F(Form1, StartDeletesOnlyLoggedTiffsThatAreStillTheFilesItMade) {
  fs::create_directories(docs / "sub");
  struct Case {
    const char* label;
    // Makes what the entry names and returns the log lines of entry i.
    std::function<std::string(int i)> make;
    fs::path file;  // what must be deleted, or stay
    bool deleted;   // not there afterwards
    bool noted;     // counted in the start's note
  } cases[] = {
      {"the TIFF as made",
       [&](int i) {
         // Left as made, so the logged mark still matches at the start.
         WriteFileBytes(docs / "made.tif", "x");
         return LogEntry(i, docs / "made.tif");
       },
       docs / "made.tif", true, false},
      {"gone already",
       [&](int i) { return "Logs" + std::to_string(i) + "=" + (docs / "gone.tif").string() + "\n"; },
       docs / "gone.tif", true, false},
      {"another file under the name since",
       [&](int i) {
         // Old and new contents are both 3 bytes long, so the mark must tell the two files apart
         // by more than their size.
         WriteFileBytes(docs / "replaced.tif", "old");
         std::string line = LogEntry(i, docs / "replaced.tif");
         fs::remove(docs / "replaced.tif");
         WriteFileBytes(docs / "new", "new");
         fs::rename(docs / "new", docs / "replaced.tif");
         return line;
       },
       docs / "replaced.tif", false, true},
      {"changed since",
       [&](int i) {
         // The file grows from 1 byte to 2 after its mark is taken.
         WriteFileBytes(docs / "grown.tif", "x");
         std::string line = LogEntry(i, docs / "grown.tif");
         WriteFileBytes(docs / "grown.tif", "xx");
         return line;
       },
       docs / "grown.tif", false, true},
      {"an older log without marks",
       [&](int i) {
         WriteFileBytes(docs / "unmarked.tif", "x");
         return "Logs" + std::to_string(i) + "=" + (docs / "unmarked.tif").string() + "\n";
       },
       docs / "unmarked.tif", false, true},
      {"not a TIFF's name",
       [&](int i) {
         WriteFileBytes(docs / "scan.pdf", "x");
         return LogEntry(i, docs / "scan.pdf");
       },
       docs / "scan.pdf", false, true},
      {"a relative name",
       [&](int i) {
         WriteFileBytes(docs / "rel.tif", "x");
         // The mark is the real file's, so only the name being relative keeps it from deletion.
         return "Logs" + std::to_string(i) + "=rel.tif\nMark" + std::to_string(i) + "=" +
                ::converter::FileMark((docs / "rel.tif").string()) + "\n";
       },
       docs / "rel.tif", false, true},
      {"a link",
       [&](int i) {
         // The link is refused even though the mark matches what it points to, and the target
         // stays.
         WriteFileBytes(docs / "target.tif", "x");
         fs::create_symlink(docs / "target.tif", docs / "link.tif");
         // The mark of what the link points to, which lstat would not give.
         return "Logs" + std::to_string(i) + "=" + (docs / "link.tif").string() + "\nMark" +
                std::to_string(i) + "=" + ::converter::FileMark((docs / "target.tif").string()) + "\n";
       },
       docs / "target.tif", false, true},
      {"inside the program's folder",
       [&](int i) {
         WriteFileBytes(run / "own.tif", "x");
         return LogEntry(i, run / "own.tif");
       },
       run / "own.tif", false, true},
      {"into the program's folder by a link",
       [&](int i) {
         // The name lies outside the program's folder until the link is resolved.
         fs::create_directory_symlink(run, docs / "runlink");
         WriteFileBytes(run / "via.tif", "x");
         return LogEntry(i, docs / "runlink" / "via.tif");
       },
       run / "via.tif", false, true},
      {"a folder",
       [&](int i) {
         // A folder is kept even with a .tif name and a matching mark.
         fs::create_directories(docs / "dir.tif");
         return LogEntry(i, docs / "dir.tif");
       },
       docs / "dir.tif", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case writes a log holding only entry 0, so earlier cases leave nothing behind in it.
    WriteFileBytes(run / "tarnwick.log", "[File]\n" + c.make(0));
    TForm1* f = Start();
    EXPECT_EQ(fs::exists(c.file), !c.deleted);
    // Each kept case drops exactly one entry, so the note is formatted with 1; deleted or vanished
    // entries add no note.
    EXPECT_EQ(f->LabelState->Caption(), c.noted ? rtl::Format(::converter::kLogDroppedNote, {1}) : "");
    // Every entry is done with: the next start finds none.
    EXPECT_TRUE(::converter::ReadLog().empty());
    Stop();
  }
}

// A TIFF of the last run named on the command line is refused as a source
// later; the start must not delete it first, by whichever name it is given.
TEST_F(Form1, LoggedTiffNamedOnTheCommandLineStaysAtTheStart) {
  struct Case {
    const char* label;
    std::function<std::string()> name;
  } cases[] = {
      {"its own name", [&] { return (docs / "made.tif").string(); }},
      {"a second link to it",
       [&] {
         fs::create_hard_link(docs / "made.tif", docs / "again.tif");
         return (docs / "again.tif").string();
       }},
      {"a link to it",
       [&] {
         fs::create_symlink(docs / "made.tif", docs / "link.pdf");
         return (docs / "link.pdf").string();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileBytes(docs / "made.tif", "x");
    WriteFileBytes(docs / "other.tif", "y");
    WriteFileBytes(run / "tarnwick.log",
                   "[File]\n" + LogEntry(0, docs / "made.tif") + LogEntry(1, docs / "other.tif"));
    Start({c.name()});
    EXPECT_TRUE(fs::exists(docs / "made.tif"));
    EXPECT_FALSE(fs::exists(docs / "other.tif"));
    Stop();
    // The links are removed so that creating them again in the next case does not fail on an
    // existing name.
    for (const char* n : {"made.tif", "again.tif", "link.pdf"}) fs::remove(docs / n);
  }
}

// Entries are read in index order and reading stops at the first missing one: with no entry 1,
// c.tif under entry 2 is never seen.
TEST_F(Form1, LogWithAGapDeletesOnlyUpToTheGap) {
  WriteFileBytes(docs / "a.tif", "x");
  WriteFileBytes(docs / "c.tif", "x");
  WriteFileBytes(run / "tarnwick.log",
                 "[File]\n" + LogEntry(0, docs / "a.tif") + LogEntry(2, docs / "c.tif"));
  Start();
  EXPECT_FALSE(fs::exists(docs / "a.tif"));
  EXPECT_TRUE(fs::exists(docs / "c.tif"));
}

// The middle name holds a line break; it is read back whole, in order, and deleted by the next
// start like the other two.
TEST_F(Form1, AFileNameWithALineBreakIsLoggedBesideTheOthers) {
  const std::vector<fs::path> tifs = {docs / "one.tif", docs / "two\nlines.tif", docs / "three.tif"};
  TForm1* f = Start();
  for (const auto& t : tifs) {
    WriteFileBytes(t, "x");
    // AddProduced is called after each file is written, so each is logged with the mark of its
    // current contents.
    f->AddProduced(t.string());
  }
  f->Close();
  std::vector<std::string> want;
  for (const auto& t : tifs) want.push_back(t.string());
  EXPECT_EQ(::converter::ReadLog(), want);
  Stop();
  Start();
  for (const auto& t : tifs) EXPECT_FALSE(fs::exists(t)) << t;
}

// Close rereads the log written meanwhile and appends this form's entries after it, so neither
// converter's TIFFs are lost.
TEST_F(Form1, CloseKeepsWhatConvertersBesideItLoggedMeanwhile) {
  WriteFileBytes(docs / "mine.tif", "x");
  WriteFileBytes(docs / "theirs.tif", "y");
  TForm1* f = Start();
  f->AddProduced((docs / "mine.tif").string());
  // Another converter closed after our start.
  ::converter::WriteLog(
      {{(docs / "theirs.tif").string(), ::converter::FileMark((docs / "theirs.tif").string())}});
  f->Close();
  EXPECT_EQ(::converter::ReadLog(),
            (std::vector<std::string>{(docs / "theirs.tif").string(), (docs / "mine.tif").string()}));
  Stop();
  // The next start deletes both.
  Start();
  EXPECT_FALSE(fs::exists(docs / "mine.tif"));
  EXPECT_FALSE(fs::exists(docs / "theirs.tif"));
}

// Only the settings and log temporaries, named after a process id and a counter, are cleared; a
// temporary of another name stays.
TEST_F(Form1, StartRemovesTemporariesOfSavesThatWereKilled) {
  // Our own id stands for a process that is gone: it is not saving now.
  const std::string own = std::to_string(::getpid());
  WriteFileBytes(run / (".tarnwick.ini.tmp" + own + "-0"), "[Pos]\nTop=");
  WriteFileBytes(run / (".tarnwick.log.tmp" + own + "-4"), "[File]\nLogs0=");
  WriteFileBytes(run / ".notes.tmp1-1", "x");
  Start();
  EXPECT_FALSE(fs::exists(run / (".tarnwick.ini.tmp" + own + "-0")));
  EXPECT_FALSE(fs::exists(run / (".tarnwick.log.tmp" + own + "-4")));
  EXPECT_TRUE(fs::exists(run / ".notes.tmp1-1"));
}

// The Sleep hook moves the clock the Handover reads forward by each step, so the wait reaches its
// limit at once; Start returns 0 as if the program had been launched, but no window ever appears.
TEST_F(Form1, AFilingWaitThatExpiresFailsTheCommandLineBatchAndKeepsTheTiff) {
  TK_REQUIRE_TOOL("pdfimages");
  WriteFileBytes(docs / "lumora_filing", "");
  WriteFileBytes(docs / "a.pdf", ImagePdf());
  WriteFileBytes(docs / "b.pdf", ImagePdf());
  Ini("[App]\nDoLaunch=1\nLaunch=" + (docs / "lumora_filing").string() + "\n");
  TForm1* f = Start({(docs / "a.pdf").string(), (docs / "b.pdf").string()});
  int64_t now = 0;
  // These hooks are set after Start but before app->Run, which is when the command-line batch
  // begins.
  f->Handover->NowMs = [&] { return now; };
  f->Handover->Sleep = [&](int ms) { now += ms; };
  f->Handover->Start = [](const std::string&, const std::vector<std::string>&, const std::string&) {
    return 0;
  };
  // The window stays open after the error; the user closes it.
  app->AddPoller([&] {
    if (!presenter->Messages.empty() && !f->Closed()) f->Close();
  });
  app->Run();
  EXPECT_EQ(app->ExitCode, 1);
  ASSERT_EQ(presenter->Messages.size(), 1u);
  // About the TIFF nobody got, and the scan not reached below it.
  EXPECT_EQ(presenter->Messages[0].Text, (docs / "a.tif").string() + ": " + ::converter::kFilingWaitExpired +
                                             ".\n" + (docs / "b.pdf").string() + ": " +
                                             ::converter::kNotReached);
  // The status line said that it waited, until it gave up.
  EXPECT_TRUE(std::any_of(
      presenter->StatusLines.begin(), presenter->StatusLines.end(),
      [](const std::string& l) { return l.find(::converter::kFilingWaiting) != std::string::npos; }));
  EXPECT_EQ(f->LabelState->Caption(), ::converter::kFilingWaitExpired);
  // The first scan is in its TIFF, which nobody got: it is not logged for
  // deletion. The second was not converted.
  EXPECT_FALSE(fs::exists(docs / "a.pdf"));
  EXPECT_TRUE(fs::exists(docs / "a.tif"));
  EXPECT_TRUE(fs::exists(docs / "b.pdf"));
  EXPECT_TRUE(::converter::ReadLog().empty());
  Stop();
  // A second start, with an empty log, leaves the TIFF alone.
  Start();
  EXPECT_TRUE(fs::exists(docs / "a.tif"));
}

// The program is closed while it waits for the filing application's window
// (its window closed by the user, or a termination signal): the wait ends
// there, and the TIFF, whose source is gone and which nobody got, is neither
// logged for deletion nor deleted at the next start.
TEST_F(Form1, AProgramClosedDuringTheFilingWaitEndsItAndKeepsTheTiff) {
  // Every Sleep step both moves the clock and closes the program, so the wait ends on its first
  // step, well before the limit.
  TK_REQUIRE_TOOL("pdfimages");
  struct Case {
    const char* name;
    std::function<void(TForm1*)> close;
  };
  const Case cases[] = {
      {"window closed", [](TForm1* f) { f->Close(); }},
      {"signal", [](TForm1*) { forms::TApplication::RequestCloseFromSignal(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's TIFF so each case converts to a free name.
    fs::remove(docs / "a.tif");
    WriteFileBytes(docs / "lumora_filing", "");
    WriteFileBytes(docs / "a.pdf", ImagePdf());
    Ini("[App]\nDoLaunch=1\nLaunch=" + (docs / "lumora_filing").string() + "\n");
    TForm1* f = Start({(docs / "a.pdf").string()});
    int64_t now = 0;
    f->Handover->NowMs = [&] { return now; };
    f->Handover->Sleep = [&](int ms) {
      now += ms;
      c.close(f);
    };
    f->Handover->Start = [](const std::string&, const std::vector<std::string>&, const std::string&) {
      return 0;
    };
    app->Run();
    EXPECT_LT(now, ::converter::kFilingWaitLimitMs);
    EXPECT_TRUE(f->Closed());
    EXPECT_EQ(app->ExitCode, 1);
    EXPECT_FALSE(fs::exists(docs / "a.pdf"));
    EXPECT_TRUE(fs::exists(docs / "a.tif"));
    EXPECT_TRUE(::converter::ReadLog().empty());
    Stop();
    Start();
    EXPECT_TRUE(fs::exists(docs / "a.tif"));
    Stop();
  }
}

// The TIFF of the last batch, whose source is gone, is itself dropped on
// the window (from a file manager; by another name of it, a second link):
// the new batch refuses it, and does not delete it first as one of the
// last batch's TIFFs.
TEST_F(Form1, ABatchGivenTheLastBatchsTiffKeepsIt) {
  // The TIFF is logged as the last batch's through AddProduced, then given to a new batch, which
  // must refuse it before deleting anything.
  struct Case {
    const char* name;
    std::string given;
  };
  const Case cases[] = {
      {"its own name", (docs / "a.tif").string()},
      {"another link to it", (docs / "link.tif").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(docs / "a.tif", "the only copy of a scan");
    // The old link is removed first because creating a hard link onto an existing name fails.
    fs::remove(docs / "link.tif");
    fs::create_hard_link(docs / "a.tif", docs / "link.tif");
    TForm1* f = Start();
    UseNoPages(f);
    f->AddProduced((docs / "a.tif").string());
    // The refusal ends the batch with an exception; the content check below shows the file was not
    // touched first.
    EXPECT_ANY_THROW(f->RunBatch({c.given}, false));
    EXPECT_EQ(ReadFileBytes(docs / "a.tif"), "the only copy of a scan");
    Stop();
  }
}

// The start fails at once and leaves every file as it found it: no load, the source and the logged
// TIFF kept, the log byte for byte the same.
TEST_F(Form1, UnreadableSettingsEndTheProgramBeforeItTouchesAnyFile) {
  // A folder stands for every kind of settings file that cannot be read.
  fs::create_directories(run / "tarnwick.ini");
  WriteFileBytes(docs / "scan.pdf", "x");
  WriteFileBytes(docs / "made.tif", "x");
  WriteFileBytes(run / "tarnwick.log", "[File]\n" + LogEntry(0, docs / "made.tif"));
  const std::string log = ReadFileBytes(run / "tarnwick.log");
  TForm1* f = Start({(docs / "scan.pdf").string()});
  TNoPages* pages = UseNoPages(f);
  EXPECT_TRUE(f->StartFailed());
  ASSERT_EQ(presenter->Messages.size(), 1u);
  // rfind at position 0 only checks that the message starts with this text; the error text after
  // the colon is not pinned.
  EXPECT_EQ(presenter->Messages[0].Text.rfind("Unable to read " + (run / "tarnwick.ini").string() + ": ", 0),
            0u)
      << presenter->Messages[0].Text;
  app->Run();
  EXPECT_TRUE(pages->Loads.empty());
  EXPECT_EQ(app->ExitCode, 1);
  EXPECT_TRUE(fs::exists(docs / "scan.pdf"));
  EXPECT_TRUE(fs::exists(docs / "made.tif"));
  EXPECT_EQ(ReadFileBytes(run / "tarnwick.log"), log);
  EXPECT_TRUE(fs::is_directory(run / "tarnwick.ini"));
}

// A page image whose JPEG data is cut short loads as far as it goes, and
// the reader's warning comes up as a warning box.
TEST_F(Form1, WarningOfAPageImageIsShown) {
  // The tool makes a 16 by 8 gradient as a JPEG-compressed TIFF in a single strip of 8 rows.
  TK_REQUIRE_TOOL("convert-im6.q16");
  TForm1* f = Start();
  const fs::path page = scratch.path() / "page.tif";
  const ToolResult made = RunTool({"convert-im6.q16", "-size", "16x8", "gradient:red-blue", "-compress",
                                   "jpeg", "-define", "tiff:rows-per-strip=8", page.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  std::string tiff = ReadFileBytes(page);
  const TiffStrips strips = ReadTiffStrips(tiff);
  ASSERT_EQ(strips.strips.size(), 1u);
  // Halve the strip's byte count where the directory holds it.
  const uint32_t count = strips.Tag(279);
  // Searches for the count as a little-endian 32-bit value below 65536, past the 8-byte header;
  // the test only works for a count under that size.
  const size_t at = tiff.find(std::string{static_cast<char>(count), static_cast<char>(count >> 8), 0, 0}, 8);
  ASSERT_NE(at, std::string::npos);
  // Only the low two bytes are rewritten, which is enough while the count is below 65536; a count
  // of 600, say, would become 300, bytes 0x2C and 0x01.
  tiff[at] = static_cast<char>((count / 2) & 0xFF);
  tiff[at + 1] = static_cast<char>((count / 2) >> 8);
  WriteFileBytes(page, tiff);

  // The image still loads at its full width of 16 from the shortened data.
  f->LoadPortableMap(page.string());
  EXPECT_EQ(f->Picture().Width(), 16);
  ASSERT_FALSE(presenter->Messages.empty());
  EXPECT_EQ(presenter->Messages[0].Caption, "警告");
  EXPECT_EQ(presenter->Messages[0].Text, "JPEG decompression error. Unexpected end of input.");
  EXPECT_EQ(presenter->Messages[0].Type, forms::mtWarning);
}

// Each spelling gets its own parent folder, so the inbox made for one case cannot satisfy the
// next; the name is matched in any case.
TEST_F(Form1, ProgramInAConvertFolderMakesAnInboxBesideIt) {
  for (const char* name : {"convert", "Convert", "CONVERT"}) {
    SCOPED_TRACE(name);
    fs::path exeDir = scratch.path() / ("p" + std::string(name)) / name;
    fs::create_directories(exeDir);
    // The form finds its folder from the executable's name, so it is set before the form is
    // created.
    rtl::SetExecutableFileName((exeDir / "tarnwick").string());
    forms::TApplication a;
    a.SetPresenter(std::make_unique<forms::TScriptedPresenter>());
    TForm1* f = nullptr;
    a.CreateForm(f);
    EXPECT_TRUE(fs::is_directory(exeDir.parent_path() / "inbox"));
  }
}

// A name in the file list that was never written is left out, so two entries are logged.
TEST_F(Form1, CloseWritesTheLogAndTheSettingsAndTheyComeBack) {
  TForm1* f = Start();
  // Only files that are there are logged, each with its mark.
  for (const char* n : {"one.tif", "two.tif"}) {
    WriteFileBytes(docs / n, "x");
    f->AddProduced((docs / n).string());
  }
  f->DropFileSource1->Files().Add((docs / "unmarked.tif").string());
  f->Top = 77;
  f->Left = 88;
  f->CheckBox3->SetChecked(true);
  f->Close();
  EXPECT_TRUE(app->Terminated());
  const auto logged = ::converter::ReadLogEntries();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].Path, (docs / "one.tif").string());
  EXPECT_EQ(logged[0].Mark, ::converter::FileMark((docs / "one.tif").string()));
  EXPECT_EQ(logged[1].Path, (docs / "two.tif").string());
  Stop();
  // Settings is cleared so the values seen after the restart can only come from the written file.
  Settings = {};
  f = Start();
  EXPECT_EQ(f->Top, 77);
  EXPECT_EQ(f->Left, 88);
  EXPECT_TRUE(f->CheckBox3->Checked());
}

// With TRG checked Close removes the log, and a minimised window does not store its position, so
// Top stays 5 rather than 500.
TEST_F(Form1, CloseWithTrgDeletesTheLogAndMinimisedKeepsThePosition) {
  Ini("[Pos]\nTop=5\nLeft=6\n");
  WriteFileBytes(run / "tarnwick.log", "[File]\nLogs0=/nothing.tif\n");
  TForm1* f = Start();
  f->CheckBox4->SetChecked(true);
  f->DropFileSource1->Files().Add("/d/one.tif");
  f->WindowState = forms::wsMinimized;
  f->Top = 500;
  f->Close();
  EXPECT_FALSE(fs::exists(run / "tarnwick.log"));
  rtl::TIniFile ini((run / "tarnwick.ini").string());
  EXPECT_EQ(ini.ReadInteger("Pos", "Top", -1), 5);
  EXPECT_EQ(ini.ReadInteger("NoDel", "TRG", -1), 1);
}

// Names are resolved at the start, while the current folder is docs: a relative name, a trailing
// slash and a space work, a missing file is skipped, and a wildcard is taken literally, so
// star.pdf is not loaded.
TEST_F(Form1, CommandLineBatchTakesExistingFilesAndCloses) {
  WriteFileBytes(docs / "a.pdf", "x");
  WriteFileBytes(docs / "b c.pdf", "x");
  WriteFileBytes(docs / "star.pdf", "x");
  fs::current_path(docs);
  TForm1* f = Start({"a.pdf", (docs / "missing.pdf").string(), (docs / "b c.pdf").string() + "/", "s*.pdf"});
  TNoPages* pages = UseNoPages(f);
  fs::current_path(run);  // the batch must not depend on the current folder
  app->Run();
  // The two existing names load in the order given.
  EXPECT_EQ(pages->Loads, (std::vector<std::string>{(docs / "a.pdf").string(), (docs / "b c.pdf").string()}));
  EXPECT_TRUE(f->Closed());
  // Reactivation does not run the batch again.
  f->Deactivate();
  f->Activate();
  EXPECT_EQ(pages->Loads.size(), 2u);
}

// With DD=1 the batch runs on activation and the window stays open; with DD=0 the failing first
// document stops the batch.
TEST_F(Form1, DragModeKeepsTheWindowOpenAndAnErrorStopsTheBatch) {
  WriteFileBytes(docs / "a.pdf", "x");
  WriteFileBytes(docs / "b.pdf", "x");
  {
    Ini("[Mode]\nDD=1\n");
    TForm1* f = Start({(docs / "a.pdf").string()});
    TNoPages* pages = UseNoPages(f);
    f->Activate();
    EXPECT_EQ(pages->Loads.size(), 1u);
    EXPECT_FALSE(f->Closed());
  }
  {
    Ini("[Mode]\nDD=0\n");
    TForm1* f = Start({(docs / "a.pdf").string(), (docs / "b.pdf").string()});
    TNoPages* pages = UseNoPages(f);
    // Loading a.pdf fails with the wrong-password error text, seen below.
    pages->FailOn = (docs / "a.pdf").string();
    // The window stays open after the error; the user closes it.
    app->AddPoller([&] {
      if (!presenter->Messages.empty() && !f->Closed()) f->Close();
    });
    app->Run();
    EXPECT_EQ(pages->Loads.size(), 1u);
    ASSERT_EQ(presenter->Messages.size(), 1u);
    EXPECT_EQ(presenter->Messages[0].Text, (docs / "a.pdf").string() + ": Wrong password.\n" +
                                               (docs / "b.pdf").string() + ": " + ::converter::kNotReached);
    EXPECT_EQ(presenter->Messages[0].Caption, ::converter::kApplicationTitle);
    // Not "処理開始" of a document still in work.
    EXPECT_EQ(f->LabelState->Caption(), ::converter::kFailedState);
    // The documents left after the failure are kept in the order given.
    EXPECT_EQ(f->NotReached(), std::vector<std::string>{(docs / "b.pdf").string()});
  }
}

// A document that runs the program out of memory is said in words, with its
// file, and ends the batch as any error does.
TEST_F(Form1, ADocumentOutOfMemoryIsSaidInWordsWithItsFile) {
  WriteFileBytes(docs / "a.pdf", "x");
  WriteFileBytes(docs / "b.pdf", "x");
  TForm1* f = Start({(docs / "a.pdf").string(), (docs / "b.pdf").string()});
  TNoPages* pages = UseNoPages(f);
  pages->OnLoad = [](const std::string&) { throw std::bad_alloc(); };
  app->AddPoller([&] {
    if (!presenter->Messages.empty() && !f->Closed()) f->Close();
  });
  app->Run();
  EXPECT_EQ(pages->Loads.size(), 1u);
  ASSERT_EQ(presenter->Messages.size(), 1u);
  EXPECT_EQ(presenter->Messages[0].Text, (docs / "a.pdf").string() + ": Out of memory.\n" +
                                             (docs / "b.pdf").string() + ": " + ::converter::kNotReached);
  EXPECT_TRUE(fs::exists(docs / "a.pdf"));
}

// For TRG 0 and 1: prev.tif is deleted only when TRG is clear, while taken.tif, replaced after
// being added, is kept either way, since its mark no longer matches.
TEST_F(Form1, BatchDeletesThePreviousTiffsUnlessKept) {
  for (int trg : {0, 1}) {
    SCOPED_TRACE(trg);
    TForm1* f = Start();
    UseNoPages(f);
    f->CheckBox4->SetChecked(trg != 0);
    WriteFileBytes(docs / "prev.tif", "x");
    f->AddProduced((docs / "prev.tif").string());
    // Put there by someone else since the batch made it: not ours.
    WriteFileBytes(docs / "taken.tif", "x");
    f->AddProduced((docs / "taken.tif").string());
    fs::remove(docs / "taken.tif");
    WriteFileBytes(docs / "taken.tif", "another");
    // An empty batch still clears the last batch's TIFFs and file list and enables the load button
    // again.
    f->RunBatch({}, false);
    EXPECT_EQ(fs::exists(docs / "prev.tif"), trg != 0);
    EXPECT_TRUE(fs::exists(docs / "taken.tif"));
    EXPECT_EQ(f->DropFileSource1->Files().Count(), 0);
    EXPECT_TRUE(f->SpeedButtonLoad->Enabled());
  }
}

// Twelve runs: three entries, TRG off and on, with and without a bad document, each in its own
// folder named by its label.
TEST_F(Form1, BatchTable) {
  TK_REQUIRE_TOOL("pdfimages");
  enum Entry { kChooser, kDrop, kCommandLine };
  const char* names[] = {"chooser", "drop", "command line"};
  for (Entry entry : {kChooser, kDrop, kCommandLine})
    for (int trg : {0, 1})
      for (bool error : {false, true}) {
        const std::string label = std::string(names[entry]) + (trg ? ", TRG" : "") + (error ? ", error" : "");
        SCOPED_TRACE(label);
        const fs::path dir = docs / label;
        fs::create_directories(dir);
        WriteFileBytes(dir / "c.pdf", ImagePdf());
        WriteFileBytes(dir / "a.pdf", ImagePdf());
        WriteFileBytes(dir / "bad.pdf", "no PDF at all");
        WriteFileBytes(dir / "prev.tif", "x");
        WriteFileBytes(dir / "viewer", "");
        // Not in name order: the batch keeps the order it was given.
        std::vector<std::string> paths = {(dir / "c.pdf").string(), (dir / "a.pdf").string()};
        // The bad document sits second, so c.pdf converts and a.pdf is never reached.
        if (error) paths.insert(paths.begin() + 1, (dir / "bad.pdf").string());
        Ini("[Mode]\nDD=1\n[App]\nDoLaunch=1\nLaunch=" + (dir / "viewer").string() + "\n");
        TForm1* f = Start(entry == kCommandLine ? paths : std::vector<std::string>{});
        f->CheckBox4->SetChecked(trg != 0);
        f->AddProduced((dir / "prev.tif").string());
        std::vector<std::vector<std::string>> started;
        // Records the arguments of every launch, to check that each TIFF of the batch is handed
        // over by itself, in order.
        f->Handover->Start = [&](const std::string&, const std::vector<std::string>& args,
                                 const std::string&) {
          started.push_back(args);
          return 0;
        };
        bool sawBusy = false, buttonDuring = false, acceptDuring = false;
        // Samples the form while it is busy: the last sample shows the state of the load button
        // and the drop target during the batch.
        app->AddPoller([&] {
          if (!f->Busy()) return;
          sawBusy = true;
          buttonDuring = f->SpeedButtonLoad->Enabled();
          acceptDuring = f->FileDrop1->Accept();
        });
        try {
          if (entry == kChooser) {
            presenter->OpenAnswers.push_back(paths);
            f->SpeedButtonLoad->Click();
          } else if (entry == kDrop) {
            // The drop carries the paths and a drop point of 5,6.
            EXPECT_TRUE(os::DeliverDrop(DropWindow(f), {paths, 5, 6}));
          } else {
            f->Activate();
          }
        } catch (const std::exception& e) {
          // An error from a chooser or drop batch leaves through Click or DeliverDrop; it is
          // passed on as the message loop would.
          app->HandleException(e);  // as the message loop reports it
        }

        EXPECT_TRUE(sawBusy);
        // The load button cannot act during any batch, and shows it.
        EXPECT_FALSE(buttonDuring);
        // Only the command-line batch leaves the drop target open; its drops are refused
        // elsewhere.
        EXPECT_EQ(acceptDuring, entry == kCommandLine);
        EXPECT_FALSE(f->Busy());
        EXPECT_TRUE(f->SpeedButtonLoad->Enabled());
        EXPECT_TRUE(f->FileDrop1->Accept());
        // The previous batch's TIFF is deleted only when TRG is clear, also when the batch fails.
        EXPECT_EQ(fs::exists(dir / "prev.tif"), trg != 0);
        // The file list, the handed-over TIFFs and the files on disk hold only what converted
        // before any error.
        std::vector<std::string> produced = {(dir / "c.tif").string()};
        if (!error) produced.push_back((dir / "a.tif").string());
        EXPECT_EQ(Lines(f->DropFileSource1->Files()), produced);
        EXPECT_EQ(fs::exists(dir / "a.tif"), !error);
        std::vector<std::vector<std::string>> handed;
        for (const auto& p : produced) handed.push_back({p});
        EXPECT_EQ(started, handed);
        EXPECT_EQ(presenter->Messages.size(), error ? 1u : 0u);
        if (entry == kChooser) {
          EXPECT_EQ(presenter->OpenTitles, (std::vector<std::string>{"ファイルの読み込み"}));
          EXPECT_EQ(f->OpenDialog1->Filter, ::converter::kPdfFilter);
          EXPECT_EQ(f->OpenDialog1->DefaultExt, ::converter::kPdfExt);
        }
        EXPECT_FALSE(f->Closed());
        Stop();
      }
}

// While a.pdf loads, the load hook tries each other way in: the chooser, a drop and a direct
// RunBatch; none starts a second batch.
TEST_F(Form1, OtherEntriesRefuseWhileABatchRuns) {
  WriteFileBytes(docs / "a.pdf", "x");
  WriteFileBytes(docs / "b.pdf", "x");
  const std::string a = (docs / "a.pdf").string(), b = (docs / "b.pdf").string();
  for (bool commandLine : {true, false}) {
    SCOPED_TRACE(commandLine ? "command line" : "chooser");
    Ini("[Mode]\nDD=1\n");
    TForm1* f = Start(commandLine ? std::vector<std::string>{a} : std::vector<std::string>{});
    TNoPages* pages = UseNoPages(f);
    bool delivered = true, second = true;
    pages->OnLoad = [&](const std::string& path) {
      if (path != a) return;
      // An answer is queued in case a chooser opens; OpenTitles shows whether one did.
      presenter->OpenAnswers.push_back({b});
      f->SpeedButtonLoad->Click();
      // The command-line batch keeps the drop target open: the drop
      // arrives and is turned away.
      delivered = os::DeliverDrop(DropWindow(f), {{b}, 0, 0});
      // A direct call returns false when refused.
      second = f->RunBatch({b}, false);
    };
    if (commandLine) {
      f->Activate();
    } else {
      presenter->OpenAnswers.push_back({a});
      f->SpeedButtonLoad->Click();
    }
    EXPECT_EQ(pages->Loads, (std::vector<std::string>{a}));
    EXPECT_EQ(presenter->OpenTitles.size(), commandLine ? 0u : 1u);  // no second chooser
    // The drop reaches the window only when the command-line batch leaves the target open, and it
    // is still refused.
    EXPECT_EQ(delivered, commandLine);
    EXPECT_FALSE(second);
    // Afterwards the entries work again.
    pages->OnLoad = nullptr;
    // Once the batch ends the same drop loads b.pdf.
    EXPECT_TRUE(os::DeliverDrop(DropWindow(f), {{b}, 0, 0}));
    EXPECT_EQ(pages->Loads, (std::vector<std::string>{a, b}));
  }
}

// A helper process asks the window to close while a batch runs: the close is held until the batch
// ends, settings are written only then, and the sender gets its answer after that.
TEST_F(Form1, CloseDuringABatchWaitsForItsEndAndItsSenderToo) {
  WriteFileBytes(docs / "a.pdf", "x");
  WriteFileBytes(docs / "b.pdf", "x");
  const std::string a = (docs / "a.pdf").string(), b = (docs / "b.pdf").string();
  const fs::path closer =
      tk::test::StandIn(scratch.path(), "closer",
                        "close_title=Corvane\nwindir=" + os::TWindowDirectory::Default().Folder().string() +
                            "\nreport=" + (run / "tarnwick.ini").string() + "\n");
  TForm1* f = Start();
  TNoPages* pages = UseNoPages(f);
  // The window has to be listed before the helper can find it.
  f->Show();  // its window is listed now
  int pid = -1;
  bool savedEarly = true;
  pages->OnLoad = [&](const std::string& path) {
    if (path != a) return;
    pid = StartProcess({closer.string()});
    ASSERT_GT(pid, 0);
    // Messages are pumped inside the load hook until the close request is registered, so it
    // arrives mid-batch.
    ASSERT_TRUE(WaitFor(
        [&] {
          app->ProcessMessages();
          return f->ClosePending();
        },
        kEventWaitMs));
    // The settings file is checked while the close is still held.
    savedEarly = fs::exists(run / "tarnwick.ini");
  };
  presenter->OpenAnswers.push_back({a, b});
  f->SpeedButtonLoad->Click();
  EXPECT_FALSE(savedEarly);
  EXPECT_EQ(pages->Loads, (std::vector<std::string>{a, b}));  // the batch went on to its end
  EXPECT_TRUE(f->Closed());
  EXPECT_TRUE(app->Terminated());
  EXPECT_FALSE(f->ClosePending());
  ASSERT_GT(pid, 0);
  // The helper exits with 0 only after it is answered.
  EXPECT_EQ(WaitProcess(pid, kEventWaitMs), 0);
  // The sender was answered once the settings were written.
  const std::string log = ReadFileBytes(closer.string() + ".log");
  EXPECT_NE(log.find("sent ok=1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("report=Path=" + run.string() + "/\n"), std::string::npos) << log;
}

// HandOff is called directly: first the limit ends the wait with the expiry message, then a signal
// during the wait aborts it.
TEST_F(Form1, SignalDuringAFilingWaitEndsTheWaitAndTheBatch) {
  WriteFileBytes(docs / "lumora_filing", "");
  Ini("[App]\nDoLaunch=1\nLaunch=" + (docs / "lumora_filing").string() + "\n");
  TForm1* f = Start();
  int64_t now = 0;
  f->Handover->NowMs = [&] { return now; };
  f->Handover->Sleep = [&](int ms) { now += ms; };
  f->Handover->Start = [](const std::string&, const std::vector<std::string>&, const std::string&) {
    return 0;
  };
  WriteFileBytes(docs / "a.tif", "x");
  f->AddProduced((docs / "a.tif").string());
  // Nobody shows the window: the limit ends the wait and the batch, and
  // says so.
  try {
    f->HandOff((docs / "a.tif").string());
    ADD_FAILURE() << "no error";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(std::string(e.what()), ::converter::kFilingWaitExpired);
  }
  EXPECT_EQ(f->LabelState->Caption(), ::converter::kFilingWaitExpired);
  // The Sleep steps add up to exactly the limit before the wait gives up.
  EXPECT_EQ(now, ::converter::kFilingWaitLimitMs);
  // A signal while waiting gives the batch up at once.
  now = 0;
  // This Sleep does not move the clock, so now staying 0 shows the wait ended on its first step.
  f->Handover->Sleep = [&](int) { app->RequestCloseFromSignal(); };
  EXPECT_THROW(f->HandOff((docs / "a.tif").string()), rtl::EAbort);
  EXPECT_EQ(now, 0);
  EXPECT_TRUE(f->Closed());
  // Never handed over: the TIFF may be the scan's only copy, and is not
  // logged for deletion.
  EXPECT_TRUE(::converter::ReadLog().empty());
}

// A TIFF placed stays the converter's own until it is handed over: until
// then another converter keeps its scan rather than replace it. The next
// batch lets the last one's TIFFs go.
TEST_F(Form1, APlacedTiffIsClaimedUntilItIsHandedOver) {
  TK_REQUIRE_TOOL("pdfimages");
  for (bool launch : {false, true}) {
    SCOPED_TRACE(launch ? "handed over" : "not handed over");
    const fs::path dir = docs / (launch ? "handed" : "kept");
    fs::create_directories(dir);
    WriteFileBytes(dir / "scan.pdf", ImagePdf());
    WriteFileBytes(dir / "viewer", "");
    Ini(std::string(launch ? "[App]\nDoLaunch=1\nLaunch=" + (dir / "viewer").string() + "\n" : "") +
        "[NoDel]\nTRG=1\n");
    TForm1* f = Start();
    f->Handover->Start = [](const std::string&, const std::vector<std::string>&, const std::string&) {
      return 0;
    };
    ASSERT_TRUE(f->RunBatch({(dir / "scan.pdf").string()}, false));
    ASSERT_TRUE(fs::exists(dir / "scan.tif"));
    // Each call makes a new hold on the name, which is let go at the end of the statement, and
    // asks whether another holder claims the TIFF.
    auto claimed = [&] {
      return ::converter::TTiffNameHold((dir / "scan.tif").string(), nullptr).ClaimedElsewhere();
    };
    EXPECT_EQ(claimed(), !launch);
    ASSERT_TRUE(f->RunBatch({}, false));
    EXPECT_FALSE(claimed());
  }
}

// x.tif was put in the file list before this batch, and the batch converts nothing, so nothing is
// launched and, with TRG set, x.tif stays.
TEST_F(Form1, HandOffPassesOnlyTiffsOfThisBatch) {
  WriteFileBytes(docs / "x.pdf", "x");
  WriteFileBytes(docs / "x.tif", "an older conversion");
  WriteFileBytes(docs / "viewer", "");
  Ini("[App]\nDoLaunch=1\nLaunch=" + (docs / "viewer").string() + "\n[NoDel]\nTRG=1\n");
  TForm1* f = Start();
  UseNoPages(f);  // converts nothing
  int starts = 0;
  f->Handover->Start = [&](const std::string&, const std::vector<std::string>&, const std::string&) {
    return ++starts, 0;
  };
  f->DropFileSource1->Files().Add((docs / "x.tif").string());  // the previous batch's, kept
  EXPECT_TRUE(f->RunBatch({(docs / "x.pdf").string()}, false));
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(fs::exists(docs / "x.tif"));
}

// The application chooser stores its answer in both Settings.Launch and the edit box; a chooser
// with no answer queued counts as cancelled.
TEST_F(Form1, ChoosingTheApplicationAndAnEmptyDrop) {
  TForm1* f = Start();
  TNoPages* pages = UseNoPages(f);
  presenter->OpenAnswers.push_back({"/opt/filing/lumora_filing"});
  f->ButtonLApp->Click();
  EXPECT_EQ(Settings.Launch, "/opt/filing/lumora_filing");
  EXPECT_EQ(f->EditLApp->Text, "/opt/filing/lumora_filing");
  EXPECT_EQ(f->OpenDialog1->Filter, ::converter::kExeFilter);
  EXPECT_EQ(f->OpenDialog1->DefaultExt, ::converter::kExeExt);
  f->ButtonLApp->Click();  // cancelled: unchanged
  EXPECT_EQ(Settings.Launch, "/opt/filing/lumora_filing");
  f->EditLApp->Text = "/typed";  // typing changes nothing
  EXPECT_EQ(Settings.Launch, "/opt/filing/lumora_filing");

  rtl::TStringList files;
  files.Add((docs / "a.pdf").string());
  // The dropped a.pdf was never written, so this drop leaves nothing to load.
  f->FileDrop1FileDrop(f->FileDrop1, 0, files, 0, 0);
  f->SpeedButtonLoad->Click();  // chooser cancelled
  EXPECT_TRUE(pages->Loads.empty());
  EXPECT_TRUE(f->DropFileSource1->Files().Count() == 0);
}

// The title bytes are matched as the filing window's name; each case adds one top-level or child
// window with a caption, system menu and minimise box, checks the answer, and removes the window
// before the next.
TEST_F(Form1, FilingWindowPresentTable) {
  const std::string filing = "Lumora\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAA\xE3\x83\xB3\xE3\x82\xB0";
  TForm1* f = Start();
  f->Show();  // the converter's own window: "Corvane☆ for " + the words
  // The form's own window alone does not count.
  EXPECT_FALSE(f->FilingWindowPresent());
  const uint32_t frame = os::WS_CAPTION | os::WS_SYSMENU | os::WS_MINIMIZEBOX;
  struct Case {
    std::string title;
    bool visible;
    bool child;
    bool present;
  } cases[] = {
      {filing, true, false, true},
      {"LUMORA" + filing.substr(6) + "6 - [inbox]", true, false, true},
      {::converter::kApplicationTitle, true, false, false},
      {"Lumora viewer", true, false, false},
      {filing.substr(6), true, false, false},
      {filing, false, false, false},  // hidden
      {filing, true, true, false},    // a child window
  };
  auto& dir = os::TWindowDirectory::Default();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title + (c.visible ? "" : " hidden") + (c.child ? " child" : ""));
    os::TWindowRecord r;
    r.Title = c.title;
    r.ClassName = "TStandIn";
    r.Visible = c.visible;
    r.Style = frame;
    r.Parent = c.child ? f->Handle() : 0;
    // A record of class TStandIn, which the form ignores by class only if the cases say so; here
    // only title, visibility and parent decide.
    os::HWND h = dir.CreateWindow(r, nullptr);
    EXPECT_EQ(f->FilingWindowPresent(), c.present);
    dir.DestroyWindow(h);
  }
}

// A document that converts to nothing changes nothing, and is a failure the
// user hears of: the source stays, said in the status line and a message.
TEST_F(Form1, DocumentWithoutPagesChangesNothingAndSaysSo) {
  // The loader yields no pages: the source stays, no TIFF or file list entry is made, a message
  // names the file, and KeptDocuments counts the document.
  TForm1* f = Start();
  TNoPages* pages = UseNoPages(f);
  WriteFileBytes(docs / "empty.pdf", "x");
  f->ConvertDocument((docs / "empty.pdf").string());
  EXPECT_EQ(pages->Loads.size(), 1u);
  EXPECT_TRUE(fs::exists(docs / "empty.pdf"));
  EXPECT_FALSE(fs::exists(docs / "empty.tif"));
  EXPECT_EQ(f->DropFileSource1->Files().Count(), 0);
  EXPECT_EQ(f->LabelFile->Caption(), "ファイルempty.pdf");
  EXPECT_EQ(f->LabelState->Caption(), "変換できるページがありません（ＰＤＦを残します）");
  ASSERT_EQ(presenter->Messages.size(), 1u);
  EXPECT_EQ(presenter->Messages[0].Text, "empty.pdf: 変換できるページがありません（ＰＤＦを残します）");
  EXPECT_EQ(f->KeptDocuments, 1);
}

// With the work folder gone the conversion fails with an input/output error naming that folder,
// with a trailing slash and the system's ENOENT text, and the source stays.
TEST_F(Form1, MissingWorkFolderFailsWithAnInputOutputError) {
  TForm1* f = Start();
  UseNoPages(f);
  fs::remove_all(Work());
  WriteFileBytes(docs / "a.pdf", "x");
  try {
    f->ConvertDocument((docs / "a.pdf").string());
    ADD_FAILURE() << "converted without a work folder";
  } catch (const rtl::EInOutError& e) {
    // Said as the work folder's fault, not the scan's.
    EXPECT_NE(e.Message.find(Work().string() + "/ cannot be entered: " + std::strerror(ENOENT)),
              std::string::npos)
        << e.Message;
  }
  EXPECT_TRUE(fs::exists(docs / "a.pdf"));
}

// The cases fit pixels times 2540 over the width, truncated and cut to 16 bits: 1654 times 2540
// over 21000 gives 200.06, so 200; a width of 0 gives 0 rather than a division.
TEST(PageResolution, Table) {
  struct Case {
    int pixels, width;
    unsigned want;
  } cases[] = {
      {1654, 21000, 200},  // A4 at 200 dpi
      {2480, 21000, 299},  // 2480 / 8.2677 = 299.96, truncated
      {100, 0, 0},         // degenerate box: no resolution
      {2000, 1, 33728},    // 5080000 dpi: the low 16 bits
      {0, 21000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pixels);
    EXPECT_EQ(::converter::PageResolution(c.pixels, c.width), c.want);
  }
}

// Existing names come back unchanged except for a trailing slash, which is trimmed; the empty
// string and the root pass through, and names that do not match exactly are returned as given.
TEST(ExpandLongPath, ExactNamesOnly) {
  ScratchDir dir;
  fs::create_directories(dir / "sub");
  WriteFileBytes(dir / "sub" / "a.pdf", "x");
  const std::string d = dir.path().string();
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"/", "/"},
      {d + "/sub/a.pdf", d + "/sub/a.pdf"},
      {d + "/sub/", d + "/sub"},
      {d + "/sub/*.pdf", d + "/sub/*.pdf"},  // no wildcard lookup
      {d + "/sub/A.PDF", d + "/sub/A.PDF"},  // names are exact
      {d + "/none/a.pdf", d + "/none/a.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(::converter::ExpandLongPath(c.in), c.out);
  }
}

}  // namespace
}  // namespace tk::test::converter
