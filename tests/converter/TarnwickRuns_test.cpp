// The program's life: converters started side by side by the scanner
// software, runs that are killed or interrupted, work folders left behind,
// settings that cannot be read. Each row runs the real program with the real
// page tool and checks every TIFF page for page against the page tool's own
// images of its document.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "ProgramFixture.h"
#include "platform/rtl/IniFiles.h"

namespace tk::test::converter {
namespace {

class TarnwickRuns : public Tarnwick {
 protected:
  void SetUp() override {
    Tarnwick::SetUp();
    if (HasFatalFailure()) return;
    TK_REQUIRE_TOOL("pdfimages");
    TK_REQUIRE_TOOL("img2pdf");
    TK_REQUIRE_TOOL("convert-im6.q16");
    TK_REQUIRE_TOOL("/usr/bin/python3");
    fixtures = scratch.path() / "fixtures";
    fs::create_directories(fixtures);
    // The TIFFs stay, so that a later start does not delete an earlier
    // run's TIFF before it is checked.
    Ini("[NoDel]\nTRG=1\n");
  }

  // Draws every image in one run of ImageMagick (a run takes a second and
  // more on a busy machine): each entry the arguments that draw one image,
  // its file last.
  void DrawImages(const std::vector<std::vector<std::string>>& images) {
    std::vector<std::string> cmd = {"convert-im6.q16"};
    for (const auto& args : images) {
      cmd.push_back("(");
      cmd.insert(cmd.end(), args.begin(), args.end() - 1);
      cmd.insert(cmd.end(), {"-write", args.back(), ")"});
    }
    cmd.push_back("null:");
    auto r = RunTool(cmd);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }

  // Joins each list of images into a PDF with img2pdf, in one run of
  // Python for all of them.
  void JoinImages(const std::vector<std::pair<fs::path, std::vector<fs::path>>>& pdfs) {
    const std::string script =
        "import sys, img2pdf\n"
        "a = sys.argv[1:]\n"
        "while a:\n"
        "  n = int(a[1])\n"
        "  with open(a[0], 'wb') as f: f.write(img2pdf.convert(a[2:2 + n]))\n"
        "  a = a[2 + n:]\n";
    std::vector<std::string> cmd = {"/usr/bin/python3", "-c", script};
    for (const auto& [pdf, images] : pdfs) {
      cmd.insert(cmd.end(), {pdf.string(), std::to_string(images.size())});
      for (const auto& img : images) cmd.push_back(img.string());
    }
    auto r = RunTool(cmd);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }

  // A scan of its own: bilevel pages whose marks depend on the document and
  // the page, so that a page of another document never passes for one of
  // this; the page tool's images of it are kept to compare with.
  struct Document {
    fs::path folder;
    std::string name;
    int doc, pages;
  };
  // The scans, made together; their files, in the same order.
  std::vector<fs::path> MakeDocuments(const std::vector<Document>& docs) {
    std::vector<std::vector<std::string>> images;
    std::vector<std::pair<fs::path, std::vector<fs::path>>> pdfs;
    for (const auto& [folder, name, doc, pages] : docs) {
      fs::create_directories(folder);
      pdfs.push_back({folder / (name + ".pdf"), {}});
      for (int p = 0; p < pages; ++p) {
        const fs::path img = fixtures / (name + "-" + std::to_string(doc) + "-" + std::to_string(p) + ".tif");
        const int x = 10 + 17 * doc, y = 10 + 23 * p;
        images.push_back({"-size", "160x200", "xc:white", "-fill", "black", "-draw",
                          "rectangle " + std::to_string(x) + "," + std::to_string(y) + " " +
                              std::to_string(x + 30) + "," + std::to_string(y + 12),
                          "-draw", "circle 120,160 " + std::to_string(125 + p + doc) + ",160", "-monochrome",
                          "-density", "100", "-units", "PixelsPerInch", "-compress", "Group4", img.string()});
        pdfs.back().second.push_back(img);
      }
    }
    DrawImages(images);
    JoinImages(pdfs);
    std::vector<fs::path> made;
    for (size_t i = 0; i < docs.size(); ++i) {
      const fs::path expected = fixtures / ("expected-" + std::to_string(docs[i].doc));
      fs::create_directories(expected);
      auto r = RunTool({"pdfimages", pdfs[i].first.string(), (expected / "img").string()});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      made.push_back(pdfs[i].first);
    }
    return made;
  }
  fs::path MakeDocument(const fs::path& folder, const std::string& name, int doc, int pages) {
    return MakeDocuments({{folder, name, doc, pages}})[0];
  }

  // For each TIFF and document number: "" when the TIFF holds the page
  // tool's images of the document, page for page and pixel for pixel; else
  // what differs. One run of the oracle for all of them.
  std::vector<std::string> CompareWithDocuments(const std::vector<std::pair<fs::path, int>>& tifs) {
    const std::string script =
        "import sys, glob\n"
        "from PIL import Image\n"
        "def check(tif, expected):\n"
        "  want = sorted(glob.glob(expected + '/img-*'))\n"
        "  t = Image.open(tif)\n"
        "  n = getattr(t, 'n_frames', 1)\n"
        "  if n != len(want): return 'pages %d want %d' % (n, len(want))\n"
        "  for i, w in enumerate(want):\n"
        "    t.seek(i)\n"
        "    a = t.convert('L').point(lambda v: 255 if v > 127 else 0)\n"
        "    b = Image.open(w).convert('L').point(lambda v: 255 if v > 127 else 0)\n"
        "    if a.size != b.size or a.tobytes() != b.tobytes(): return 'page %d differs' % (i + 1)\n"
        "  return ''\n"
        "a = sys.argv[1:]\n"
        "for i in range(0, len(a), 2):\n"
        "  try: print(check(a[i], a[i + 1]))\n"
        "  except Exception as e: print('cannot compare:', e)\n";
    std::vector<std::string> cmd = {"/usr/bin/python3", "-c", script};
    for (const auto& [tif, doc] : tifs)
      cmd.insert(cmd.end(), {tif.string(), (fixtures / ("expected-" + std::to_string(doc))).string()});
    auto r = RunTool(cmd);
    std::vector<std::string> said;
    std::istringstream lines(r.out);
    for (std::string line; said.size() < tifs.size() && std::getline(lines, line);) said.push_back(line);
    said.resize(tifs.size(), "oracle failed: " + r.err);
    return said;
  }
  std::string CompareWithDocument(const fs::path& tif, int doc) {
    return CompareWithDocuments({{tif, doc}})[0];
  }

  // A scan of grey noise, which compression does not shrink: pages of side
  // by side pixels.
  fs::path NoiseDocument(const fs::path& folder, int pages, int side) {
    return NoiseDocument(folder, std::vector<int>(pages, side));
  }
  // The same, a side for each page.
  fs::path NoiseDocument(const fs::path& folder, const std::vector<int>& sides) {
    fs::create_directories(folder);
    std::vector<std::vector<std::string>> images;
    std::vector<fs::path> files;
    for (size_t p = 0; p < sides.size(); ++p) {
      const fs::path img = fixtures / (folder.filename().string() + "-noise-" + std::to_string(p) + ".png");
      const std::string size = std::to_string(sides[p]) + "x" + std::to_string(sides[p]);
      images.push_back({"-size", size, "xc:gray", "-seed", std::to_string(p + 1), "+noise", "Random",
                        "-colorspace", "gray", "-depth", "8", img.string()});
      files.push_back(img);
    }
    DrawImages(images);
    std::vector<std::string> cmd = {"img2pdf"};
    for (const auto& f : files) cmd.push_back(f.string());
    const fs::path pdf = folder / "scan.pdf";
    cmd.insert(cmd.end(), {"-o", pdf.string()});
    auto r = RunTool(cmd);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return pdf;
  }

  // A page tool in the work root that takes its time before the real one
  // runs, so that converters started one after another overlap.
  void SlowPageTool(int ms) {
    fs::create_directories(WorkRoot());
    const std::string seconds = std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100);
    WriteFileBytes(WorkRoot() / "pdfimages",
                   "#!/bin/sh\nsleep " + seconds + "\nexec /usr/bin/pdfimages \"$@\"\n");
    ::chmod((WorkRoot() / "pdfimages").c_str(), 0755);
  }

  fs::path fixtures;
};

// Converters started side by side, a row each: each row's converters start
// at once or one after another, on scans of their own or the same scan.
struct SideBySide {
  const char* name;
  int converters;
  int apartMs;  // between one start and the next
  bool sameScan;
};
constexpr SideBySide kSideBySide[] = {
    {"two at once", 2, 0, false},
    {"three, one a second", 3, 1000, false},
    {"five over three seconds", 5, 750, false},
    {"twice the same scan", 2, 0, true},
    {"twice the same scan, later", 2, 400, true},
};

// A row's documents keep the numbers (and so the marks) that a run through
// the whole table gives them.
class ConvertersSideBySide : public TarnwickRuns, public ::testing::WithParamInterface<TableRow> {};

TEST_P(ConvertersSideBySide, EachConvertTheirOwnScan) {
  const SideBySide& c = kSideBySide[GetParam().index];
  int doc = 0;
  for (size_t row = 0; row < GetParam().index; ++row)
    doc += kSideBySide[row].sameScan ? 1 : kSideBySide[row].converters;
  SlowPageTool(300);
  const fs::path dir = docs / c.name;
  std::vector<int> docOf;
  std::vector<Document> made;
  for (int i = 0; i < c.converters; ++i) {
    if (!c.sameScan || i == 0) made.push_back({dir, "scan" + std::to_string(i), ++doc, 3});
    docOf.push_back(doc);
  }
  std::vector<fs::path> pdfs = MakeDocuments(made);
  const fs::path first = pdfs[0];
  pdfs.resize(c.converters, first);  // the same scan for every converter
  std::vector<int> pids;
  std::vector<fs::path> errs;
  for (int i = 0; i < c.converters; ++i) {
    if (i > 0 && c.apartMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.apartMs));
    errs.push_back(scratch.path() / ("err-" + std::to_string(doc) + "-" + std::to_string(i)));
    pids.push_back(StartProgram(exe, {pdfs[i].string()}, dir, errs.back()));
    ASSERT_GT(pids.back(), 0);
  }
  std::vector<ProgramRun> runs;
  for (int i = 0; i < c.converters; ++i) runs.push_back(FinishProgram(pids[i], errs[i], kEventWaitMs));
  std::vector<std::pair<fs::path, int>> tifs;
  for (int i = 0; i < c.converters; ++i)
    tifs.push_back({fs::path(pdfs[i]).replace_extension(".tif"), docOf[i]});
  const std::vector<std::string> differs = CompareWithDocuments(tifs);
  for (int i = 0; i < c.converters; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(runs[i].signalled);
    const fs::path tif = tifs[i].first;
    ASSERT_TRUE(fs::exists(tif)) << runs[i].err;
    EXPECT_EQ(differs[i], "");
    // The source goes once its TIFF is whole.
    EXPECT_FALSE(fs::exists(pdfs[i]));
    if (!c.sameScan) {
      EXPECT_EQ(runs[i].exitCode, 0) << runs[i].err;
      EXPECT_EQ(runs[i].err, "");
    } else if (runs[i].exitCode != 0) {
      // The other run deleted the scan under it: said, and a failure.
      EXPECT_EQ(runs[i].exitCode, 1);
      EXPECT_NE(runs[i].err, "");
    }
  }
  if (c.sameScan) {
    EXPECT_TRUE(runs[0].exitCode == 0 || runs[1].exitCode == 0);
  }
  // Every work folder went with its run.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(WorkRoot()))
    if (e.path().filename() != "pdfimages") left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(TarnwickRuns, ConvertersSideBySide, ::testing::ValuesIn(RowsOf(kSideBySide)));

// Waits until a work folder of a run holds the page file it hands the tool.
bool WorkFolderInUse(const fs::path& root) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec))
    if (e.is_directory() && fs::exists(e.path() / "$temp-001.pdf")) return true;
  return false;
}

// Two converters on scans that share a TIFF name: the first places its
// TIFF and deletes its scan, then holds on with a second document; the
// second starts at once, or once the first has placed, or once it was
// killed or ended. Gates make the order: the second's page tool waits for
// the first to place, the first's second document for the second to end.
struct OneTiffName {
  const char* name;
  const char* first;   // 6 pages
  const char* second;  // 20 pages
  enum { Together, AfterPlacing, AfterKill, AfterEnd } start;
  bool secondKept;  // else it replaces the first's TIFF
};
constexpr OneTiffName kOneTiffName[] = {
    {"a.PDF and a.pdf at once", "a.PDF", "a.pdf", OneTiffName::Together, true},
    {"scan.pdf and scan at once", "scan.pdf", "scan", OneTiffName::Together, true},
    {"a.pdf once a.PDF is placed", "a.PDF", "a.pdf", OneTiffName::AfterPlacing, true},
    {"a.pdf once the converter of a.PDF was killed", "a.PDF", "a.pdf", OneTiffName::AfterKill, false},
    {"a.pdf once the converter of a.PDF ended", "a.PDF", "a.pdf", OneTiffName::AfterEnd, false},
};

class ConvertersOnOneTiffName : public TarnwickRuns, public ::testing::WithParamInterface<TableRow> {};

TEST_P(ConvertersOnOneTiffName, NeitherReplacesTheOthersTiff) {
  const OneTiffName& c = kOneTiffName[GetParam().index];
  const int firstDoc = 60 + 2 * static_cast<int>(GetParam().index), secondDoc = firstDoc + 1;
  const fs::path dir = docs / c.name;
  const std::vector<fs::path> made =
      MakeDocuments({{dir, "first", firstDoc, 6}, {dir, "second", secondDoc, 20}, {dir, "later", 90, 1}});
  const fs::path first = dir / c.first, second = dir / c.second, later = made[2];
  fs::rename(made[0], first);
  fs::rename(made[1], second);
  const std::string secondBytes = ReadFileBytes(second);
  const fs::path tif = fs::path(second).replace_extension(".tif");
  const fs::path placed = scratch.path() / "placed", holding = scratch.path() / "holding",
                 ended = scratch.path() / "ended";
  auto await = [](const fs::path& f) {
    return "i=0; while [ ! -e '" + f.string() + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done";
  };
  // The first converter's page tool waits once the first scan is gone (on
  // the later document), the second's until the first has placed.
  const std::string firstsTool =
      "[ -e '" + first.string() + "' ] || { touch '" + holding.string() + "'; " + await(ended) + "; }";
  fs::create_directories(WorkRoot());
  WriteFileBytes(WorkRoot() / "pdfimages",
                 "#!/bin/sh\ncase \"$(tr '\\0' ' ' < /proc/$PPID/cmdline)\" in\n*'" + first.string() +
                     " '*) " + firstsTool + ";;\n*) " + await(placed) +
                     ";;\nesac\nexec /usr/bin/pdfimages \"$@\"\n");
  ::chmod((WorkRoot() / "pdfimages").c_str(), 0755);

  const fs::path firstErr = scratch.path() / "first.err", secondErr = scratch.path() / "second.err";
  const bool firstHoldsOn = c.start != OneTiffName::AfterEnd;
  std::vector<std::string> firstArgs = {first.string()};
  if (firstHoldsOn) firstArgs.push_back(later.string());
  const int firstPid = StartProgram(exe, firstArgs, dir, firstErr);
  ASSERT_GT(firstPid, 0);
  int secondPid = -1;
  if (c.start == OneTiffName::Together) secondPid = StartProgram(exe, {second.string()}, dir, secondErr);
  // The first scan converted, its TIFF placed and the scan deleted; the
  // first converter goes on with the later document.
  ProgramRun firstRun;
  if (firstHoldsOn) {
    ASSERT_TRUE(WaitFor([&] { return fs::exists(holding); }, kEventWaitMs));
  } else {
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(first); }, kEventWaitMs));
  }
  if (c.start == OneTiffName::AfterKill) {
    ::kill(firstPid, SIGKILL);
    WaitProcess(firstPid, 10000);
  } else if (c.start == OneTiffName::AfterEnd) {
    firstRun = FinishProgram(firstPid, firstErr, kEventWaitMs);
  }
  WriteFileBytes(placed, "");
  if (secondPid < 0) secondPid = StartProgram(exe, {second.string()}, dir, secondErr);
  const ProgramRun secondRun = FinishProgram(secondPid, secondErr, kEventWaitMs);
  WriteFileBytes(ended, "");
  if (c.start != OneTiffName::AfterKill && c.start != OneTiffName::AfterEnd)
    firstRun = FinishProgram(firstPid, firstErr, kEventWaitMs);

  EXPECT_FALSE(secondRun.signalled);
  EXPECT_FALSE(firstRun.signalled);
  if (c.start != OneTiffName::AfterKill) {
    EXPECT_EQ(firstRun.exitCode, 0) << firstRun.err;
    EXPECT_EQ(firstRun.err, "");
  }
  EXPECT_FALSE(fs::exists(first));
  if (c.secondKept) {
    // Kept and said, and the first scan's TIFF stays whole.
    EXPECT_EQ(secondRun.exitCode, 1) << secondRun.err;
    EXPECT_NE(secondRun.err.find(second.string() + ": " + tif.string()), std::string::npos) << secondRun.err;
    EXPECT_NE(secondRun.err.find("another converter"), std::string::npos) << secondRun.err;
    EXPECT_EQ(ReadFileBytes(second), secondBytes);
    EXPECT_EQ(CompareWithDocument(tif, firstDoc), "");
  } else {
    // A TIFF of a run that is over is replaced, as any earlier run's.
    EXPECT_EQ(secondRun.exitCode, 0) << secondRun.err;
    EXPECT_EQ(secondRun.err, "");
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(CompareWithDocument(tif, secondDoc), "");
  }
}

INSTANTIATE_TEST_SUITE_P(TarnwickRuns, ConvertersOnOneTiffName, ::testing::ValuesIn(RowsOf(kOneTiffName)));

TEST_F(TarnwickRuns, AKilledRunsWorkFolderIsRemovedByTheNextStartAndBlocksNothing) {
  const fs::path first = MakeDocument(docs / "first", "scan", 1, 2);
  const fs::path second = MakeDocument(docs / "second", "scan", 2, 2);
  // The first run's tool never ends; the run is killed where no handler can
  // clean up.
  SlowPageTool(60000);
  const fs::path err = scratch.path() / "first.err";
  const int pid = StartProgram(exe, {first.string()}, first.parent_path(), err);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return WorkFolderInUse(WorkRoot()); }, kEventWaitMs));
  ::kill(pid, SIGKILL);
  WaitProcess(pid, 10000);
  EXPECT_TRUE(fs::exists(first));  // given up: kept
  std::string killedFolder;
  for (const auto& e : fs::directory_iterator(WorkRoot()))
    if (e.is_directory()) killedFolder = e.path().filename().string();
  ASSERT_NE(killedFolder, "");
  // Killed as it was putting its TIFF in place: the temporary file had its
  // name beside the source, and the note in the work folder named it. A
  // file of the same pattern that no note names is not ours to remove.
  const fs::path left = first.parent_path() / (".tarnwick-" + std::to_string(pid) + "-0.tif");
  const fs::path unnamed = first.parent_path() / (".tarnwick-" + std::to_string(pid) + "-1.tif");
  WriteFileBytes(left, "II*\0half a TIFF");
  WriteFileBytes(unnamed, "II*\0someone's");
  struct stat st {};
  ASSERT_EQ(::lstat(left.c_str(), &st), 0);
  WriteFileBytes(WorkRoot() / killedFolder / ::converter::kPlacementNote,
                 std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n" + left.string());
  // Left in the work root by converters before per-process work folders:
  // folders named like work files.
  for (const char* n : {"$$temp$$.tif", "$$temp$$.pdf", "$$temp$$-000.pbm", "$temp-001.pdf"})
    fs::create_directories(WorkRoot() / n / "x");
  fs::remove(WorkRoot() / "pdfimages");

  ProgramRun r = RunProgram(exe, {second.string()}, second.parent_path(), kEventWaitMs);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(CompareWithDocument(fs::path(second).replace_extension(".tif"), 2), "");
  EXPECT_FALSE(fs::exists(WorkRoot() / killedFolder));
  EXPECT_TRUE(fs::exists(first));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(unnamed));
}

// A converter killed where nothing of it runs (SIGKILL, the OOM killer)
// takes its page tools with it; and what still works in a dead converter's
// folder (a tool's own child, here a writer started for the test) is ended
// by the next start before it removes the folder.
TEST_F(TarnwickRuns, APageToolEndsWithAKilledConverterAndTheNextStartEndsAStray) {
  const fs::path first = MakeDocument(docs / "first", "scan", 1, 1);
  const fs::path second = MakeDocument(docs / "second", "scan", 2, 1);
  const fs::path toolPid = scratch.path() / "tool.pid";
  fs::create_directories(WorkRoot());
  WriteFileBytes(WorkRoot() / "pdfimages",
                 "#!/bin/sh\necho $$ > '" + toolPid.string() +
                     "'\nsleep 300\nprintf 'P4\\n8 1\\n\\0' > \"$4-001-000.pbm\"\n");
  ::chmod((WorkRoot() / "pdfimages").c_str(), 0755);
  const fs::path err = scratch.path() / "first.err";
  const int pid = StartProgram(exe, {first.string()}, first.parent_path(), err);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(toolPid) && !ReadFileBytes(toolPid).empty(); }, kEventWaitMs));
  const int tool = std::stoi(ReadFileBytes(toolPid));
  ::kill(pid, SIGKILL);
  WaitProcess(pid, kEventWaitMs);
  EXPECT_TRUE(WaitFor([&] { return ProcessGone(tool); }, kEventWaitMs)) << "the page tool lives on";
  std::string dead;
  for (const auto& e : fs::directory_iterator(WorkRoot()))
    if (e.is_directory()) dead = e.path().string();
  ASSERT_NE(dead, "");
  // A stray that keeps writing in the dead converter's folder.
  const int stray = StartProcess({"/bin/sh", "-c", "while :; do echo x >> stray.txt; sleep 0.1; done"}, dead);
  ASSERT_GT(stray, 0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(fs::path(dead) / "stray.txt"); }, kEventWaitMs));
  fs::remove(WorkRoot() / "pdfimages");

  ProgramRun r = RunProgram(exe, {second.string()}, second.parent_path(), kEventWaitMs);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(CompareWithDocument(fs::path(second).replace_extension(".tif"), 2), "");
  int status = 0;
  EXPECT_TRUE(WaitFor([&] { return TryWaitProcess(stray, status); }, kEventWaitMs)) << "the stray lives on";
  EXPECT_EQ(status, 128 + SIGKILL);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(first));
}

TEST_F(TarnwickRuns, ARunEndedByASignalKeepsTheScanSaysSoAndCleansUp) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const fs::path src = MakeDocument(docs / std::to_string(sig), "scan", 10 + sig, 2);
    SlowPageTool(60000);
    const fs::path err = scratch.path() / ("signal.err" + std::to_string(sig));
    const int pid = StartProgram(exe, {src.string()}, src.parent_path(), err);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return WorkFolderInUse(WorkRoot()); }, kEventWaitMs));
    ::kill(pid, sig);
    ProgramRun r = FinishProgram(pid, err, kEventWaitMs);
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.exitCode, 1);
    // Said of the file it stopped at.
    EXPECT_NE(r.err.find(src.string() + ": " + ::converter::kBatchInterrupted), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(src));
    EXPECT_FALSE(fs::exists(fs::path(src).replace_extension(".tif")));
    for (const auto& e : fs::directory_iterator(WorkRoot()))
      EXPECT_EQ(e.path().filename(), "pdfimages") << "left: " << e.path();
    // Saved on the way out.
    EXPECT_TRUE(fs::is_regular_file(run / "tarnwick.ini"));
  }
}

// The program's file replaced while it runs (an upgrade of the package):
// the kernel then names the running program "<name> (deleted)". Its
// settings and its log are still its own, by the name it has on disk.
TEST_F(TarnwickRuns, AProgramReplacedWhileItRunsKeepsItsSettingsAndLogUnderItsName) {
  Ini("[Pos]\nTop=7\n");  // TRG=0: the batch's TIFF goes into the log
  const fs::path src = MakeDocument(docs / "replaced", "scan", 43, 1);
  SlowPageTool(1500);
  const fs::path err = scratch.path() / "replaced.err";
  const int pid = StartProgram(exe, {src.string()}, src.parent_path(), err);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return WorkFolderInUse(WorkRoot()); }, kEventWaitMs));
  const fs::path upgrade = run / ".tarnwick.upgrade";
  fs::copy_file(exe, upgrade);
  fs::rename(upgrade, exe);
  ASSERT_NE(
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe").string().find(" (deleted)"),
      std::string::npos);
  ProgramRun r = FinishProgram(pid, err, kEventWaitMs);
  EXPECT_FALSE(r.signalled);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(fs::path(src).replace_extension(".tif")));
  EXPECT_NE(ReadFileBytes(run / "tarnwick.log").find("scan.tif"), std::string::npos);
  EXPECT_EQ(rtl::TIniFile((run / "tarnwick.ini").string()).ReadInteger("Pos", "Top", 0), 7);
  for (const auto& e : fs::directory_iterator(run))
    EXPECT_EQ(e.path().filename().string().find("(deleted)"), std::string::npos) << e.path();
}

TEST_F(TarnwickRuns, AFileSizeLimitIsAFailedWriteThatKeepsTheScan) {
  TK_REQUIRE_TOOL("/usr/bin/prlimit");
  // Each row's limit falls on another of the run's writes, which the report
  // names with the reason.
  struct Case {
    const char* label;
    int pages, side;
    const char* limit;
    std::string said;
  } cases[] = {
      // Each page's image (30 KB from the page tool) stays under the limit,
      // the TIFF of all six pages (about 80 KB) does not.
      {"the TIFF", 6, 100, "--fsize=49152", "the page could not be added to "},
      // The page's own PDF in the work folder (about 90 KB) is over it.
      {"a page's file", 1, 300, "--fsize=40000", "$temp-001.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = docs / c.label;
    const fs::path src = NoiseDocument(folder, c.pages, c.side);
    const std::string before = ReadFileBytes(src);

    const fs::path err = scratch.path() / "limited.err";
    const int pid = StartProcess({"/usr/bin/prlimit", c.limit, exe.string(), src.string()}, folder, err);
    ProgramRun r = FinishProgram(pid, err, kEventWaitMs);
    EXPECT_FALSE(r.signalled);
    // Said and failed, not ended by the limit's signal (128 + SIGXFSZ).
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(src.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::strerror(EFBIG)), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(src), before);
    for (const auto& e : fs::directory_iterator(folder)) EXPECT_EQ(e.path(), src) << "left: " << e.path();
    // The run's work folder went with it.
    if (fs::exists(WorkRoot()))
      for (const auto& e : fs::directory_iterator(WorkRoot())) ADD_FAILURE() << "left: " << e.path();
  }
}

TEST_F(TarnwickRuns, AWorkFolderThatFillsUpIsSaidNotTakenForADamagedScan) {
  TK_REQUIRE_TOOL("/usr/bin/unshare");
  // The run gets a work folder of its own size in a mount namespace of its
  // own, which goes with it.
  fs::create_directories(WorkRoot());
  auto mount = [](const std::string& size) { return "mount -t tmpfs -o size=" + size + " tmpfs \"$1\""; };
  if (RunTool({"/usr/bin/unshare", "-m", "/bin/sh", "-c", mount("160k"), "sh", WorkRoot().string()})
          .exitCode != 0)
    GTEST_SKIP() << "no tmpfs in a private mount namespace here (it takes root)";
  // The second row's page tool: the first page's image is written whole,
  // then the second page's run fills the disk and ends, and only then does
  // the first page's run end (bounded waits: on a machine of one core the
  // runs cannot overlap). So the first page is taken, and its files
  // removed, between the end of the run that found no room and the reading
  // of its image.
  const fs::path first = scratch.path() / "first-written", second = scratch.path() / "second-ended";
  auto await = [](const fs::path& f) {
    return "i=0; while [ ! -e '" + f.string() + "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done";
  };
  // The second page's run may also go on for a while after it filled the
  // disk: the first page is then taken, and its image removed, while that
  // run is still going.
  auto orderedTool = [&](const char* name, const std::string& afterFilling) {
    const fs::path tool = scratch.path() / name;
    WriteFileBytes(tool, "#!/bin/sh\ncase \"$4\" in\n*001) /usr/bin/pdfimages \"$@\"; touch '" +
                             first.string() + "'; " + await(second) + ";;\n*) " + await(first) +
                             "; /usr/bin/pdfimages \"$@\"; touch '" + second.string() + "'" + afterFilling +
                             ";;\nesac\n");
    ::chmod(tool.c_str(), 0755);
    return tool;
  };
  const fs::path ordered = orderedTool("ordered-pdfimages", "");
  const fs::path held = orderedTool("held-pdfimages", "; sleep 2");
  // Page tools that fill the disk (beside the run's own folder) and write
  // no image, saying nothing, then end well or fail.
  auto filler = [&](const char* name, int status) {
    const fs::path tool = scratch.path() / name;
    WriteFileBytes(tool, "#!/bin/sh\nhead -c 1000000 /dev/zero > ../filler 2>/dev/null\nexit " +
                             std::to_string(status) + "\n");
    ::chmod(tool.c_str(), 0755);
    return tool;
  };
  struct Case {
    const char* name;
    std::vector<int> sides;     // of the scan's pages
    fs::path tool;              // the page tool, else the real one
    std::string said;           // after the full work folder
    int jpeg = 0;               // else a colour JPEG page of this side
    std::string size = "160k";  // of the work folder's disk
  } cases[] = {
      // The page's own PDF (about 90 KB) fits; the page tool's image of it
      // (270 KB) does not, and the tool does not say so.
      {"one page", {300}, {}, "the image of page 1: "},
      {"a page taken meanwhile frees room", {16, 300}, ordered, "the image of page 2: "},
      // The same with a first page whose image (3 MB) is larger than the
      // room below which the disk counts as full, taken while the run that
      // found no room goes on: the image is removed as it is read, before
      // its run's pages are let go, and the room it frees must not hide
      // the full disk from the run that ends after. The pages' own PDFs
      // (3.25 MB) and that image fit, the second page's image (6.75 MB)
      // does not.
      {"a page taken meanwhile frees a megabyte and more",
       {1000, 1500},
       held,
       "the image of page 2: ",
       0,
       "8m"},
      // The JPEG image (about 110 KB) is the page's PDF less a few bytes:
      // the PDF fits, the image does not.
      {"a colour JPEG page", {}, {}, "the image of page 1: JPEG error: Premature end of JPEG file", 400},
      {"no image for want of room", {16}, filler("no-image", 0), "pdfimages wrote no image of page 1"},
      {"the page tool fails for want of room",
       {16},
       filler("failing", 1),
       "Page tool error: pdfimages failed on page 1 (exit status 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(first);
    fs::remove(second);
    const fs::path folder = docs / c.name;
    fs::path src;
    if (c.jpeg) {
      fs::create_directories(folder);
      const std::string side = std::to_string(c.jpeg) + "x" + std::to_string(c.jpeg);
      const fs::path jpg = fixtures / "colour-noise.jpg";
      ASSERT_EQ(RunTool({"convert-im6.q16", "-size", side, "xc:gray", "-seed", "3", "+noise", "Random",
                         "-quality", "90", jpg.string()})
                    .exitCode,
                0);
      src = folder / "scan.pdf";
      ASSERT_EQ(RunTool({"img2pdf", jpg.string(), "-o", src.string()}).exitCode, 0);
    } else {
      src = NoiseDocument(folder, c.sides);
    }
    const std::string before = ReadFileBytes(src);
    const fs::path err = scratch.path() / "full.err";
    const std::string tool = c.tool.empty() ? "" : " && cp \"$3\" \"$1/pdfimages\"";
    const int pid = StartProcess(
        {"/usr/bin/unshare", "-m", "/bin/sh", "-c", mount(c.size) + tool + " && exec \"$0\" \"$2\"",
         exe.string(), WorkRoot().string(), src.string(), c.tool.string()},
        folder, err);
    ProgramRun r = FinishProgram(pid, err, kEventWaitMs);
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(src.string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": the work folder "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::strerror(ENOSPC)), std::string::npos) << r.err;
    // The full disk first, then what went wrong with the page.
    const size_t image = r.err.find("; " + c.said);
    EXPECT_NE(image, std::string::npos) << r.err;
    EXPECT_LT(r.err.find(std::strerror(ENOSPC)), image) << r.err;
    EXPECT_EQ(ReadFileBytes(src), before);
    for (const auto& e : fs::directory_iterator(folder)) EXPECT_EQ(e.path(), src) << "left: " << e.path();
  }
}

TEST_F(TarnwickRuns, ARelativeNameFromAFolderThatIsGoneIsRefusedNotTakenFromTheRoot) {
  // The scan's name without its leading slash: from the root of the file
  // system it names the scan.
  const fs::path src = MakeDocument(docs / "rooted", "scan", 40, 1);
  const std::string fromRoot = src.string().substr(1);
  const fs::path gone = scratch.path() / "gone";
  fs::create_directories(gone);
  const fs::path err = scratch.path() / "gone.err";
  const int pid = StartProcess({"/bin/sh", "-c", "cd \"$1\" && rmdir \"$1\" && exec \"$0\" \"$2\"",
                                exe.string(), gone.string(), fromRoot},
                               scratch.path(), err);
  ProgramRun r = FinishProgram(pid, err, kEventWaitMs);
  EXPECT_FALSE(r.signalled);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find(fromRoot + ": " + ::converter::kStartFolderGone), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(src));
  EXPECT_FALSE(fs::exists(fs::path(src).replace_extension(".tif")));
}

TEST_F(TarnwickRuns, SettingsThatCannotBeReadStopTheProgramBeforeItConverts) {
  int doc = 20;
  const fs::path ini = run / "tarnwick.ini";
  for (const auto& c : UnreadableFiles()) {
    SCOPED_TRACE(c.label);
    if (!UnreadableIni(c)) continue;
    const fs::path src = MakeDocument(docs / c.label, "scan", ++doc, 1);
    ProgramRun r = RunProgram(exe, {src.string()}, src.parent_path(), kEventWaitMs);
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Unable to read " + ini.string()), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(src));
    EXPECT_FALSE(fs::exists(fs::path(src).replace_extension(".tif")));
  }
}

}  // namespace
}  // namespace tk::test::converter
