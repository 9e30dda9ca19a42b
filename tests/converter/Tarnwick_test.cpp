// The program itself, run as a process from a copy of the run folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>

#include "ProgramFixture.h"
#include "platform/rtl/IniFiles.h"
#include "support/Desktop.h"

namespace tk::test::converter {
namespace {

// The pages libtiff finds in a TIFF (tiffinfo as the oracle); 0 for none.
size_t TiffPageCount(const fs::path& tif) {
  if (!fs::is_regular_file(fs::symlink_status(tif))) return 0;
  return Count(RunTool({"tiffinfo", tif.string()}).out, "TIFF Directory");
}

// A PDF whose startxref names an ordinary object, as in a file cut short.
std::string DamagedTablePdf() {
  const std::string base = ImagePdf();
  return base + "98 0 obj\n<< /Type /Page >>\nendobj\nstartxref\n" + std::to_string(base.size()) +
         "\n%%EOF\n";
}

// The program started without files on a display: its main window stays to
// take them.
class TarnwickShown : public Tarnwick {
 protected:
  void SetUp() override {
    Tarnwick::SetUp();
    if (HasFatalFailure()) return;
    TestDesktop& desk = TestDesktop::Shared();
    TK_REQUIRE_DESKTOP(desk);
    display.emplace("DISPLAY", desk.Name().c_str());
    headless.emplace("TK_HEADLESS", nullptr);
  }
  std::optional<EnvVar> display, headless;
};

TEST_F(TarnwickShown, SettingsSurviveARunEndedByASignal) {
  // SIGHUP (the terminal closed) is taken as SIGTERM: save and end.
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Ini("[Pos]\nTop=9\nLeft=11\n[Mode]\nDD=1\n[App]\nLaunch=/opt/filing app\n[Other]\nKeep=1\n");
    // Without files the window just stays open until it is closed.
    const fs::path err = docs / "stderr.txt";
    const int pid = StartProgram(exe, {}, docs, err);
    EXPECT_TRUE(WaitForWindow(pid, kEventWaitMs));
    ProgramRun r = FinishProgram(pid, err, 500, sig);
    EXPECT_TRUE(r.signalled);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    rtl::TIniFile ini((run / "tarnwick.ini").string());
    EXPECT_EQ(ini.ReadInteger("Pos", "Top", -1), 9);
    EXPECT_EQ(ini.ReadInteger("Pos", "Left", -1), 11);
    EXPECT_EQ(ini.ReadInteger("Mode", "DD", -1), 1);
    EXPECT_EQ(ini.ReadString("App", "Launch", ""), "/opt/filing app");
    EXPECT_EQ(ini.ReadString("Other", "Keep", ""), "1");
    EXPECT_EQ(ini.ReadString("PDF", "Path", ""), run.string() + "/");
    // The work root stays; the run's own work folder went with it.
    EXPECT_TRUE(fs::is_directory(run / "cmdline"));
    EXPECT_TRUE(fs::is_empty(run / "cmdline"));
  }
}

TEST_F(TarnwickShown, AnotherProcessClosesTheWindowByTitleAndFindsTheSettingsSaved) {
  Ini("[Pos]\nTop=9\nLeft=11\n");
  // It waits for the window to be listed, closes it, then reads the file.
  const fs::path closer =
      tk::test::StandIn(scratch.path(), "closer",
                        "close_title=" + std::string(::converter::kMainCaption) +
                            "\nclose_wait_ms=" + std::to_string(kEventWaitMs) +
                            "\nwindir=" + os::TWindowDirectory::Default().Folder().string() +
                            "\nreport=" + (run / "tarnwick.ini").string() + "\n");
  int pid = StartProcess({closer.string()});
  ASSERT_GT(pid, 0);
  ProgramRun r = RunProgram(exe, {}, docs, kEventWaitMs);
  EXPECT_FALSE(r.signalled) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(WaitProcess(pid, kEventWaitMs), 0);
  const std::string log = ReadFileBytes(closer.string() + ".log");
  EXPECT_NE(log.find("sent ok=1\n"), std::string::npos) << log;
  // Written by the close, before the answer: the folder the program saves.
  EXPECT_NE(log.find("report=Path=" + run.string() + "/\n"), std::string::npos) << log;
  EXPECT_NE(log.find("report=Top=9\n"), std::string::npos) << log;
}

TEST_F(Tarnwick, WithoutATerminalAFailedBatchIsReportedAndTheProgramEnds) {
  // No terminal: the error goes to stderr and nobody could close a window
  // left open, so the program ends with a failure status; in drag mode too,
  // since no window is there to drag from.
  for (int dd : {0, 1}) {
    SCOPED_TRACE(dd);
    Ini("[Mode]\nDD=" + std::to_string(dd) + "\n[Pos]\nTop=7\n");
    WriteFileBytes(docs / "junk.pdf", "this is not a PDF");
    WriteFileBytes(docs / "later.pdf", "nor is this");
    const std::string report = std::string(::converter::kApplicationTitle) + ": " +
                               (docs / "junk.pdf").string() + ": Invalid PDF Header";
    ProgramRun r = RunProgram(exe, {"junk.pdf", "later.pdf"}, docs, kEventWaitMs);
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // Reported once: the batch ended at the first file.
    EXPECT_EQ(r.err.rfind(report, 0), 0u) << r.err;
    EXPECT_EQ(r.err.find(report, 1), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(docs / "junk.pdf"));
    EXPECT_TRUE(fs::exists(docs / "later.pdf"));
    // Closed the normal way: the settings were saved.
    rtl::TIniFile ini((run / "tarnwick.ini").string());
    EXPECT_EQ(ini.ReadInteger("Pos", "Top", -1), 7);
    EXPECT_EQ(ini.ReadString("PDF", "Path", ""), run.string() + "/");
  }
}

// The batch ends at a file that fails, a row for each way to fail; the files
// after it are not tried, and each is named on a line of its own below the
// error.
TEST_F(Tarnwick, AnErrorEndsTheBatchAndNamesEachFileItDidNotReach) {
  TK_REQUIRE_TOOL("qpdf");
  WriteFileBytes(docs / "plain.pdf", ImagePdf());
  auto r = RunTool({"qpdf", "--allow-weak-crypto", "--encrypt", "secret", "owner", "128", "--use-aes=n", "--",
                    (docs / "plain.pdf").string(), (docs / "locked.pdf").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string locked = ReadFileBytes(docs / "locked.pdf");
  struct Case {
    const char* name;
    std::string bytes;
    const char* file = "bad.pdf";
  } cases[] = {
      {"not a PDF", "GIF89a, not a PDF"},
      {"a damaged cross-reference table", DamagedTablePdf()},
      {"a user password and nobody to ask", locked},
      {"named like its own TIFF", ImagePdf(), "bad.tif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = docs / c.name;
    fs::create_directories(folder);
    WriteFileBytes(folder / c.file, c.bytes);
    WriteFileBytes(folder / "good.pdf", ImagePdf());
    WriteFileBytes(folder / "later.pdf", ImagePdf());
    ProgramRun run = RunProgram(exe, {c.file, "good.pdf", "later.pdf"}, folder, kEventWaitMs);
    EXPECT_FALSE(run.signalled);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const size_t error = run.err.find((folder / c.file).string());
    ASSERT_NE(error, std::string::npos) << run.err;
    // Below the error, in the batch's order.
    const std::string notReached = "\n" + (folder / "good.pdf").string() + ": " + ::converter::kNotReached +
                                   "\n" + (folder / "later.pdf").string() + ": " + ::converter::kNotReached +
                                   "\n";
    EXPECT_GT(run.err.find(notReached), error) << run.err;
    EXPECT_NE(run.err.find(notReached), std::string::npos) << run.err;
    for (const char* untouched : {"good.pdf", "later.pdf"}) {
      EXPECT_EQ(ReadFileBytes(folder / untouched), ImagePdf());
      EXPECT_FALSE(fs::exists(fs::path(folder / untouched).replace_extension(".tif")));
    }
  }
}

TEST_F(Tarnwick, WithoutADisplayAndWithoutFilesItSaysSoAndEnds) {
  // Headless here: no window could take a file.
  ProgramRun r = RunProgram(exe, {}, docs, kEventWaitMs);
  EXPECT_FALSE(r.signalled);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, std::string(::converter::kApplicationTitle) + ": " + ::converter::kNeedsDisplay + "\n");
}

// Drag mode with nobody there and no window: nothing to drag from, so the
// program ends after its batch, and the TIFFs stay where they are, past the
// next start too.
TEST_F(Tarnwick, DragModeWithoutADisplayOrATerminalEndsAfterItsBatchAndKeepsTheTiffs) {
  TK_REQUIRE_TOOL("pdfimages");
  Ini("[Mode]\nDD=1\n");
  WriteFileBytes(docs / "scan.pdf", ImagePdf());
  ProgramRun r = RunProgram(exe, {"scan.pdf"}, docs, kEventWaitMs);
  EXPECT_FALSE(r.signalled);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, std::string(::converter::kApplicationTitle) + ": " + (docs / "scan.tif").string() + ": " +
                       ::converter::kNoDragPanel + "\n");
  EXPECT_TRUE(::converter::ReadLog().empty());
  ProgramRun next = RunProgram(exe, {"missing.pdf"}, docs, kEventWaitMs);
  EXPECT_EQ(next.exitCode, 1) << next.err;
  EXPECT_EQ(TiffPageCount(docs / "scan.tif"), 1u);
}

// A page that is no image says so in two lines, each beginning with its file.
TEST_F(Tarnwick, TheWarningOfAPageWithoutAnImageNamesTheFileOnEachLine) {
  TK_REQUIRE_TOOL("pdfimages");
  WriteFileBytes(docs / "text.pdf", tk::test::pdf::SimpleDocument(1).Build());
  ProgramRun r = RunProgram(exe, {"text.pdf"}, docs, kEventWaitMs);
  EXPECT_FALSE(r.signalled);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::string file = (docs / "text.pdf").string();
  EXPECT_NE(r.err.find(": " + file + ": このＰＤＦは変換できません\n" + file +
                       ": ImagePDFでない可能性があります\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(docs / "text.pdf"));
}

TEST_F(Tarnwick, AReportThatNobodyReadsDoesNotEndTheRun) {
  TK_REQUIRE_TOOL("pdfimages");
  WriteFileBytes(docs / "scan.pdf", ImagePdf());
  WriteFileBytes(docs / "junk.pdf", "this is not a PDF");
  Ini("[Pos]\nTop=7\n");
  // Its stderr a pipe whose reader is gone by the time the report comes.
  ProgramRun r = RunProgram("/bin/sh",
                            {"-c", "{ \"$0\" \"$@\" 2>&1 >/dev/null; echo $? > status; } | true",
                             exe.string(), "scan.pdf", "junk.pdf"},
                            docs, kEventWaitMs);
  EXPECT_FALSE(r.signalled);
  EXPECT_EQ(ReadFileBytes(docs / "status"), "1\n");
  EXPECT_FALSE(fs::exists(docs / "scan.pdf"));
  EXPECT_TRUE(fs::exists(docs / "scan.tif"));
  EXPECT_TRUE(fs::exists(docs / "junk.pdf"));
  // Closed the normal way: the settings saved, the work folder gone.
  rtl::TIniFile ini((run / "tarnwick.ini").string());
  EXPECT_EQ(ini.ReadInteger("Pos", "Top", -1), 7);
  EXPECT_EQ(ini.ReadString("PDF", "Path", ""), run.string() + "/");
  EXPECT_TRUE(fs::is_empty(run / "cmdline"));
}

TEST_F(Tarnwick, WithoutATerminalSettingsThatCannotBeSavedDoNotKeepTheProgramOpen) {
  fs::create_directories(run / "tarnwick.ini");  // unwritable as a file
  ProgramRun r = RunProgram(exe, {"missing.pdf"}, docs, kEventWaitMs);
  EXPECT_FALSE(r.signalled);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("tarnwick.ini"), std::string::npos) << r.err;
}

TEST_F(Tarnwick, InATerminalTheUserPasswordIsTypedWithoutEchoAndAskedAgainWhenWrong) {
  TK_REQUIRE_TOOL("tmux");
  TK_REQUIRE_TOOL("qpdf");
  TK_REQUIRE_TOOL("pdfimages");
  TK_REQUIRE_TOOL("tiffinfo");
  WriteFileBytes(docs / "plain.pdf", ImagePdf());
  auto enc = RunTool({"qpdf", "--allow-weak-crypto", "--encrypt", "secret", "owner", "128", "--use-aes=n",
                      "--", (docs / "plain.pdf").string(), (docs / "locked.pdf").string()});
  ASSERT_EQ(enc.exitCode, 0) << enc.err;
  // A terminal of our own: a tmux server on a socket in the scratch folder.
  EnvVar notInside("TMUX", nullptr);
  const std::string sock = (scratch.path() / "tmux.sock").string();
  auto tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", sock});
    return RunTool(args);
  };
  auto screen = [&] { return tmux({"capture-pane", "-p", "-S", "-100"}).out; };
  ASSERT_EQ(tmux({"new-session", "-d", "-x", "150", "-y", "40", "-c", docs.string(),
                  exe.string() + " locked.pdf; echo EXIT=$?; sleep 60"})
                .exitCode,
            0);
  const std::string prompt = ::converter::kPasswordPrompt;
  EXPECT_TRUE(WaitFor([&] { return Count(screen(), prompt) == 1; }, kEventWaitMs)) << screen();
  EXPECT_EQ(screen().find("Wrong password."), std::string::npos) << screen();
  tmux({"send-keys", "wrong", "Enter"});
  EXPECT_TRUE(WaitFor([&] { return Count(screen(), prompt) == 2; }, kEventWaitMs)) << screen();
  {
    // Said once, between the prompt answered wrong and the one that follows.
    const std::string again = screen();
    const size_t said = again.find("Wrong password.");
    EXPECT_EQ(Count(again, "Wrong password."), 1u) << again;
    EXPECT_GT(said, again.find(prompt)) << again;
    EXPECT_LT(said, again.rfind(prompt)) << again;
  }
  tmux({"send-keys", "secret", "Enter"});
  EXPECT_TRUE(WaitFor([&] { return screen().find("EXIT=") != std::string::npos; }, kEventWaitMs)) << screen();
  const std::string shown = screen();
  tmux({"kill-server"});
  EXPECT_NE(shown.find("EXIT=0"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("secret"), std::string::npos) << "the password was echoed:\n" << shown;
  EXPECT_EQ(shown.find("wrong"), std::string::npos) << shown;
  EXPECT_TRUE(fs::exists(docs / "locked.tif"));
  EXPECT_FALSE(fs::exists(docs / "locked.pdf"));
}

// In a terminal the program stays after an error, standing in for the
// window left open: its last line says how to close it. Without files it
// has nothing to wait for, and ends.
TEST_F(Tarnwick, InATerminalTheLastLineAfterAnErrorSaysHowToClose) {
  TK_REQUIRE_TOOL("tmux");
  WriteFileBytes(docs / "junk.pdf", "this is not a PDF");
  WriteFileBytes(docs / "later.pdf", "nor is this");
  EnvVar notInside("TMUX", nullptr);
  const std::string sock = (scratch.path() / "tmux.sock").string();
  auto tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", sock});
    return RunTool(args);
  };
  auto lines = [&] {
    std::vector<std::string> shown;
    std::istringstream screen(tmux({"capture-pane", "-p", "-S", "-100"}).out);
    for (std::string line; std::getline(screen, line);)
      if (!line.empty()) shown.push_back(line);
    return shown;
  };
  const std::string hint = std::string(::converter::kApplicationTitle) + ": " + ::converter::kCloseHint;
  ASSERT_EQ(
      tmux({"new-session", "-d", "-x", "200", "-y", "40", "-c", docs.string(),
            exe.string() + " junk.pdf later.pdf; echo EXIT=$?; " + exe.string() + "; echo EXIT=$?; sleep 60"})
          .exitCode,
      0);
  ASSERT_TRUE(WaitFor([&] { return !lines().empty() && lines().back() == hint; }, kEventWaitMs));
  {
    const std::vector<std::string> shown = lines();
    ASSERT_GE(shown.size(), 4u);
    // The status line, the error, the file not reached, how to close.
    EXPECT_EQ(shown[shown.size() - 4], "ファイルjunk.pdf  " + std::string(::converter::kFailedState));
    EXPECT_EQ(shown[shown.size() - 3].find((docs / "junk.pdf").string() + ": Invalid PDF Header"),
              std::string(::converter::kApplicationTitle).size() + 2);
    EXPECT_EQ(shown[shown.size() - 2], (docs / "later.pdf").string() + ": " + ::converter::kNotReached);
  }
  tmux({"send-keys", "C-c"});
  EXPECT_TRUE(WaitFor([&] { return Count(tmux({"capture-pane", "-p"}).out, "EXIT=") == 2; }, kEventWaitMs));
  const std::vector<std::string> shown = lines();
  tmux({"kill-server"});
  ASSERT_GE(shown.size(), 3u);
  EXPECT_NE(shown[shown.size() - 3].find("EXIT=1"), std::string::npos);
  EXPECT_EQ(shown[shown.size() - 2],
            std::string(::converter::kApplicationTitle) + ": " + ::converter::kNeedsDisplay);
  EXPECT_EQ(shown.back(), "EXIT=1");
}

TEST_F(Tarnwick, TheFilingApplicationsWindowOnTheDesktopGetsTheTiffAtOnce) {
  TK_REQUIRE_TOOL("pdfimages");
  TK_REQUIRE_TOOL("xdotool");
  TestDesktop& desk = TestDesktop::Shared();
  TK_REQUIRE_DESKTOP(desk);
  EnvVar display("DISPLAY", desk.Name().c_str());
  // Windows or not, the program runs headless here: the window list reads
  // the display all the same.
  EnvVar headless("TK_HEADLESS", "1");
  const fs::path filing = tk::test::StandIn(scratch.path() / "Lumora Filing", "lumora_filing", "");
  Ini("[Mode]\nDD=0\n[App]\nDoLaunch=1\nLaunch=" + filing.string() + "\n");
  const std::string title = "Lumoraファイリング - " + scratch.path().filename().string();
  const int window = StartProcess({(HelperDir() / "tk_x_window").string(), "--title", title});
  ASSERT_GT(window, 0);
  // Listed by the window manager (the oracle searches its clients by name).
  ASSERT_TRUE(WaitFor(
      [&] {
        return RunTool({"xdotool", "search", "--name", scratch.path().filename().string()}).exitCode == 0;
      },
      kEventWaitMs));
  fs::copy_file(fs::path(TK_SOURCE_DIR_FOR_TESTS) / "samples" / "sample-scan.pdf", docs / "scan.pdf");
  // Not seen, the application would be started bare and waited for a minute.
  ProgramRun r = RunProgram(exe, {"scan.pdf"}, docs, kEventWaitMs);
  ::kill(window, SIGTERM);
  WaitProcess(window, 3000);
  EXPECT_FALSE(r.signalled) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(fs::exists(docs / "scan.tif")) << r.err;
  ASSERT_TRUE(WaitFor([&] { return LogOf(filing).find("arg=") != std::string::npos; }, kEventWaitMs));
  const std::string log = LogOf(filing);
  EXPECT_EQ(Count(log, "start cwd="), 1u) << log;
  EXPECT_EQ(Count(log, "argc=0\n"), 0u) << "started without the file first:\n" << log;
  EXPECT_NE(log.find("arg=" + (docs / "scan.tif").string() + "\n"), std::string::npos) << log;
}

TEST_F(Tarnwick, ConvertsTheSampleScanBesideIt) {
  TK_REQUIRE_TOOL("pdfimages");
  TK_REQUIRE_TOOL("tiffinfo");
  fs::copy_file(fs::path(TK_SOURCE_DIR_FOR_TESTS) / "samples" / "sample-scan.pdf", docs / "sample-scan.pdf");
  ProgramRun r = RunProgram(exe, {"sample-scan.pdf"}, docs, kEventWaitMs);
  if (r.err.find("The PDF library cannot") != std::string::npos) GTEST_SKIP() << r.err;
  EXPECT_FALSE(r.signalled) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(fs::exists(docs / "sample-scan.tif")) << r.err;
  EXPECT_FALSE(fs::exists(docs / "sample-scan.pdf"));
  auto info = RunTool({"tiffinfo", (docs / "sample-scan.tif").string()});
  size_t pages = 0;
  for (size_t p = 0; (p = info.out.find("TIFF Directory", p)) != std::string::npos; ++p) ++pages;
  EXPECT_EQ(pages, 4u);
  EXPECT_NE(info.out.find("Image Width: 1654 Image Length: 1169"), std::string::npos) << info.out;  // turned
  EXPECT_EQ(::converter::ReadLog(), (std::vector<std::string>{(docs / "sample-scan.tif").string()}));
}

TEST_F(Tarnwick, WithoutATerminalEveryFailureLineNamesTheFile) {
  TK_REQUIRE_TOOL("qpdf");
  WriteFileBytes(docs / "plain.pdf", ImagePdf());
  auto locked = [&](const std::vector<std::string>& how) {
    std::vector<std::string> args = {"qpdf", "--allow-weak-crypto", "--encrypt"};
    args.insert(args.end(), how.begin(), how.end());
    args.insert(args.end(), {"--", (docs / "plain.pdf").string(), (docs / "locked.pdf").string()});
    auto r = RunTool(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFileBytes(docs / "locked.pdf");
  };
  struct Case {
    const char* name;
    std::string bytes;  // of scan.pdf; empty: a pipe of that name
    std::string arg;    // default: scan.pdf
  } cases[] = {
      {"not a PDF", "this is not a PDF", ""},
      {"a damaged cross-reference table", DamagedTablePdf(), ""},
      {"cut short", ImagePdf().substr(0, 400), ""},
      {"a user password and nobody to ask", locked({"secret", "owner", "128", "--use-aes=n"}), ""},
      {"an encryption the reader does not know", locked({"secret", "owner", "256"}), ""},
      {"a pipe", "", ""},
      {"a device", "unused", "/dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(docs / "scan.pdf");
    if (c.bytes.empty())
      ASSERT_EQ(::mkfifo((docs / "scan.pdf").c_str(), 0600), 0);
    else
      WriteFileBytes(docs / "scan.pdf", c.bytes);
    const std::string arg = c.arg.empty() ? "scan.pdf" : c.arg;
    ProgramRun r = RunProgram(exe, {arg}, docs, kEventWaitMs);
    EXPECT_FALSE(r.signalled) << r.err;
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string named = c.arg.empty() ? (docs / "scan.pdf").string() : c.arg;
    EXPECT_NE(r.err, "");
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
      EXPECT_NE(line.find(named), std::string::npos) << "a line that does not name the file: " << line;
    EXPECT_TRUE(fs::exists(fs::symlink_status(docs / "scan.pdf")));
    EXPECT_FALSE(fs::exists(docs / "scan.tif"));
  }
}

TEST_F(Tarnwick, NamesThatAreNoFileArePassedOverSaidAndFailTheRun) {
  // The files that are there still convert; the scanner software that named
  // the others learns that they were not.
  WriteFileBytes(docs / "scan.pdf", ImagePdf());
  fs::create_directories(docs / "folder.pdf");
  ProgramRun r = RunProgram(exe, {"missing.pdf", "*.pdf", "folder.pdf", "scan.pdf"}, docs, kEventWaitMs);
  EXPECT_FALSE(r.signalled);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find((docs / "missing.pdf").string() + ": No such file or directory"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find((docs / "*.pdf").string() + ": No such file or directory"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find((docs / "folder.pdf").string() + " is not a regular file"), std::string::npos)
      << r.err;
  EXPECT_EQ(TiffPageCount(docs / "scan.tif"), 1u);
  EXPECT_FALSE(fs::exists(docs / "scan.pdf"));
  EXPECT_TRUE(fs::is_directory(docs / "folder.pdf"));
}

TEST_F(Tarnwick, ASourceThatCannotBeDeletedIsSaidAndFailsTheRun) {
  WriteFileBytes(docs / "scan.pdf", ImagePdf());
  const std::string source = (docs / "scan.pdf").string();
  if (RunTool({"chattr", "+i", source}).exitCode != 0) GTEST_SKIP() << "chattr +i is not allowed here";
  ProgramRun r = RunProgram(exe, {"scan.pdf"}, docs, kEventWaitMs);
  RunTool({"chattr", "-i", source});
  EXPECT_FALSE(r.signalled);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("scan.pdf: ＰＤＦを削除できません（ＰＤＦを残します）\nOperation not permitted"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(docs / "scan.pdf"));
  EXPECT_EQ(TiffPageCount(docs / "scan.tif"), 1u);
}

// The one-page scan of ImagePdf with content drawn before and after its
// image (a font /F1 at hand), and annotations on its page.
std::string MarkedScanPdf(const std::string& before, const std::string& after,
                          const std::string& annots = "") {
  using tk::test::pdf::PdfBuilder;
  auto b = tk::test::pdf::SimpleDocument(1);
  b.Obj(4, PdfBuilder::Stream(std::string("\x00\xff\x81\xbd\x0f\xf0\x3c\xc3", 8),
                              " /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray"
                              " /BitsPerComponent 1"));
  b.Obj(5, PdfBuilder::Stream(before + "\nq 72 0 0 72 0 0 cm /Im0 Do Q\n" + after));
  b.Obj(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // A red stamp's appearance.
  b.Obj(7, PdfBuilder::Stream("1 0 0 rg 0 0 40 10 re f", " /Type /XObject /Subtype /Form /BBox [0 0 40 10]"));
  b.Obj(10,
        "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 72 72] /Contents 5 0 R "
        "/Resources << /XObject << /Im0 4 0 R >> /Font << /F1 6 0 R >> >> " +
            annots + " >>");
  return b.Build();
}

// Scans and names that try to make the program lose or overwrite a file, a
// row each: what the run must say and what must be left.
struct ScanAttack {
  const char* name;
  std::function<void(const fs::path& docs)> setup;
  std::vector<std::string> args{};  // default: scan.pdf
  std::string tool{};               // a page tool in the work root, else the real one
  std::string path{};               // PATH of the run, when set
  std::string limit{};              // a file-size limit in 512-byte blocks, when set
  const char* source;               // the file that must be kept, or "" when it goes
  const char* tiff;                 // the TIFF's name
  size_t pages;                     // pages in it; 0: none (or what setup put there, unchanged)
  int exitCode;
  const char* message;           // in standard error; "" for none at all
  const char* toolLimitMs = "";  // a shorter time limit of the page tool, when set
  int org = 0;                   // NoDel/ORG: sources kept
  std::string unsaid{};          // never in standard error, when set
};

// The rows, over files made for them in fx: a colour scan of one page and
// one of three, an older TIFF of three pages, a JPEG image whose frame is
// far larger than its data, and a page tool that finds an image on the
// first page only.
std::vector<ScanAttack> ScanAttacks(const fs::path& fx, const std::string& colour,
                                    const std::string& threePages, const std::string& older,
                                    const std::string& firstPageOnly) {
  // A map shorter than its header says, from a page tool that ended well,
  // on a disk with room for what is missing: the disk did not cut it
  // short, nor is the scan to blame.
  auto cutShortWithRoom = [](const char* name, const std::string& tool) {
    return ScanAttack{.name = name,
                      .setup = [](const fs::path& d) { WriteFileBytes(d / "scan.pdf", ImagePdf()); },
                      .tool = tool,
                      .source = "scan.pdf",
                      .tiff = "scan.tif",
                      .pages = 0,
                      .exitCode = 1,
                      .message = "scan.pdf: the image of page 1: the file pdfimages wrote is cut short",
                      .unsaid = std::strerror(ENOSPC)};
  };
  return {
      {.name = "a scan converts",
       .setup = [](const fs::path& d) { WriteFileBytes(d / "scan.pdf", ImagePdf()); },
       .source = "",
       .tiff = "scan.tif",
       .pages = 1,
       .exitCode = 0,
       .message = ""},
      {.name = "a PDF named like its TIFF",
       .setup = [](const fs::path& d) { WriteFileBytes(d / "scan.tif", ImagePdf()); },
       .args = {"scan.tif"},
       .source = "scan.tif",
       .tiff = "scan.tif",
       .pages = 0,
       .exitCode = 1,
       .message = "is named like its own TIFF"},
      {.name = "the TIFF's name a second link to the source",
       .setup =
           [](const fs::path& d) {
             WriteFileBytes(d / "scan.pdf", ImagePdf());
             fs::create_hard_link(d / "scan.pdf", d / "scan.tif");
           },
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 0,
       .exitCode = 1,
       .message = "is named like its own TIFF"},
      {.name = "a name without extension beside a .pdf of that name",
       .setup =
           [](const fs::path& d) {
             WriteFileBytes(d / "doc", ImagePdf());
             WriteFileBytes(d / "doc.pdf", "another file");
           },
       .args = {"doc"},
       .source = "",
       .tiff = "doc.tif",
       .pages = 1,
       .exitCode = 0,
       .message = ""},
      {.name = "a link planted at the TIFF's name",
       .setup =
           [](const fs::path& d) {
             WriteFileBytes(d / "scan.pdf", ImagePdf());
             WriteFileBytes(d / "victim.txt", "precious");
             fs::create_symlink(d / "victim.txt", d / "scan.tif");
           },
       .source = "",
       .tiff = "scan.tif",
       .pages = 1,
       .exitCode = 0,
       .message = ""},
      {.name = "a full disk keeps the older TIFF",
       .setup =
           [&](const fs::path& d) {
             WriteFileBytes(d / "scan.pdf", colour);
             WriteFileBytes(d / "scan.tif", "older TIFF");
           },
       .limit = "120",
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 0,
       .exitCode = 1,
       .message = "TIFF Error"},
      {.name = "a pipe",
       .setup = [](const fs::path& d) { ::mkfifo((d / "scan.pdf").c_str(), 0600); },
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 0,
       .exitCode = 1,
       .message = "is not a regular file"},
      {.name = "a device",
       .setup = [](const fs::path&) {},
       .args = {"/dev/null"},
       .source = "",
       .tiff = "scan.tif",
       .pages = 0,
       .exitCode = 1,
       .message = "/dev/null is not a regular file"},
      {.name = "a damaged cross-reference table",
       .setup = [](const fs::path& d) { WriteFileBytes(d / "scan.pdf", DamagedTablePdf()); },
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 0,
       .exitCode = 1,
       .message = "the file is damaged"},
      {.name = "no page tool anywhere",
       .setup = [](const fs::path& d) { WriteFileBytes(d / "scan.pdf", ImagePdf()); },
       .path = "/nonexistent",
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 0,
       .exitCode = 1,
       .message = "the page tool pdfimages (Debian package poppler-utils) was not found"},
      {.name = "the page tool fails",
       .setup = [](const fs::path& d) { WriteFileBytes(d / "scan.pdf", ImagePdf()); },
       .tool = "exit 1",
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 0,
       .exitCode = 1,
       .message = "pdfimages failed on page 1 (exit status 1)"},
      {.name = "the page tool crashes",
       .setup = [](const fs::path& d) { WriteFileBytes(d / "scan.pdf", ImagePdf()); },
       .tool = "kill -SEGV $$",
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 0,
       .exitCode = 1,
       .message = "pdfimages crashed on page 1"},
      {.name = "the page tool writes two images",
       .setup = [](const fs::path& d) { WriteFileBytes(d / "scan.pdf", ImagePdf()); },
       .tool =
           "printf 'P4\\n8 2\\n\\377\\000' > \"$4-001-000.pbm\"; cp \"$4-001-000.pbm\" \"$4-001-001.pbm\"",
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 1,
       .exitCode = 1,
       .message = "scan.pdf: 1ページに画像が複数あります（ＰＤＦを残します）"},
      // What a page shows besides its scan keeps the source; what it does
      // not show (invisible text, a clip, a box the scan covers) does not.
      {.name = "text drawn over a scan",
       .setup =
           [](const fs::path& d) {
             WriteFileBytes(d / "scan.pdf",
                            MarkedScanPdf("", "BT /F1 12 Tf 1 0 0 rg 4 30 Td (APPROVED) Tj ET"));
           },
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 1,
       .exitCode = 1,
       .message = "scan.pdf: 1ページに画像以外の描画があります（ＰＤＦを残します）"},
      {.name = "invisible text over a scan",
       .setup =
           [](const fs::path& d) {
             WriteFileBytes(d / "scan.pdf",
                            MarkedScanPdf("", "BT 3 Tr /F1 12 Tf 4 30 Td (recognised) Tj ET"));
           },
       .source = "",
       .tiff = "scan.tif",
       .pages = 1,
       .exitCode = 0,
       .message = ""},
      {.name = "clipping text over a scan",
       .setup =
           [](const fs::path& d) {
             WriteFileBytes(d / "scan.pdf",
                            MarkedScanPdf("", "BT 7 Tr /F1 12 Tf 4 30 Td (recognised) Tj ET"));
           },
       .source = "",
       .tiff = "scan.tif",
       .pages = 1,
       .exitCode = 0,
       .message = ""},
      {.name = "a box painted over a scan",
       .setup =
           [](const fs::path& d) {
             WriteFileBytes(d / "scan.pdf", MarkedScanPdf("", "0 0 1 rg 10 10 20 20 re f"));
           },
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 1,
       .exitCode = 1,
       .message = "scan.pdf: 1ページに画像以外の描画があります（ＰＤＦを残します）"},
      {.name = "a stamp over a scan",
       .setup =
           [](const fs::path& d) {
             WriteFileBytes(
                 d / "scan.pdf",
                 MarkedScanPdf(
                     "", "",
                     "/Annots [<< /Type /Annot /Subtype /Stamp /Rect [4 4 44 14] /AP << /N 7 0 R >> >>]"));
           },
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 1,
       .exitCode = 1,
       .message = "scan.pdf: 1ページに画像以外の描画があります（ＰＤＦを残します）"},
      {.name = "a clip over a scan",
       .setup =
           [](const fs::path& d) { WriteFileBytes(d / "scan.pdf", MarkedScanPdf("", "10 10 20 20 re W n")); },
       .source = "",
       .tiff = "scan.tif",
       .pages = 1,
       .exitCode = 0,
       .message = ""},
      {.name = "a box under a scan that covers the page",
       .setup =
           [](const fs::path& d) {
             WriteFileBytes(d / "scan.pdf", MarkedScanPdf("0 0 1 rg 10 10 20 20 re f", ""));
           },
       .source = "",
       .tiff = "scan.tif",
       .pages = 1,
       .exitCode = 0,
       .message = ""},
      {.name = "a whole scan replaces an older TIFF",
       .setup =
           [&](const fs::path& d) {
             WriteFileBytes(d / "scan.pdf", ImagePdf());
             WriteFileBytes(d / "scan.tif", older);
           },
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 1,
       .exitCode = 0,
       .message = "",
       .org = 1},
      {.name = "a page with two images leaves an older TIFF as it is",
       .setup =
           [&](const fs::path& d) {
             WriteFileBytes(d / "scan.pdf", ImagePdf());
             WriteFileBytes(d / "scan.tif", older);
           },
       .tool =
           "printf 'P4\\n8 2\\n\\377\\000' > \"$4-001-000.pbm\"; cp \"$4-001-000.pbm\" \"$4-001-001.pbm\"",
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 3,
       .exitCode = 1,
       .message = "the partial TIFF (1 page) was not placed",
       .org = 1},
      {.name = "a page without an image leaves an older TIFF as it is",
       .setup =
           [&](const fs::path& d) {
             WriteFileBytes(d / "scan.pdf", tk::test::pdf::SimpleDocument(2).Build());
             WriteFileBytes(d / "scan.tif", older);
           },
       .tool = firstPageOnly,
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 3,
       .exitCode = 1,
       .message = "scan.pdf: 1ページ変換できません（ＰＤＦを残します）\nTIFF Error: "},
      {.name = "one scan named twice",
       .setup = [](const fs::path& d) { WriteFileBytes(d / "scan.pdf", ImagePdf()); },
       .args = {"scan.pdf", "./scan.pdf", "scan.pdf"},
       .source = "",
       .tiff = "scan.tif",
       .pages = 1,
       .exitCode = 0,
       .message = ""},
      {.name = "two files of a batch whose TIFFs take one name",
       .setup =
           [&](const fs::path& d) {
             WriteFileBytes(d / "a.pdf", threePages);
             WriteFileBytes(d / "a.PDF", ImagePdf());
           },
       .args = {"a.pdf", "a.PDF"},
       .source = "a.PDF",
       .tiff = "a.tif",
       .pages = 3,
       .exitCode = 1,
       .message = "is the TIFF of another file of this batch"},
      {.name = "a page without an image: the pages that converted take a free name",
       .setup =
           [](const fs::path& d) {
             WriteFileBytes(d / "scan.pdf", tk::test::pdf::SimpleDocument(2).Build());
           },
       .tool = firstPageOnly,
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 1,
       .exitCode = 1,
       .message = "scan.pdf: 1ページ変換できません（ＰＤＦを残します）"},
      {.name = "the page tool hangs",
       .setup = [](const fs::path& d) { WriteFileBytes(d / "scan.pdf", ImagePdf()); },
       .tool = "sleep 60 & exec sleep 60",
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 0,
       .exitCode = 1,
       .message = "pdfimages did not finish within 1 seconds",
       .toolLimitMs = "1500"},
      // A tool that wrote its image and keeps it growing: ended within the
      // limit for its page, however much it writes.
      {.name = "the page tool keeps writing",
       .setup = [](const fs::path& d) { WriteFileBytes(d / "scan.pdf", ImagePdf()); },
       .tool = "f=\"$4-001-000.pbm\"; printf 'P4\\n8 2\\n\\377\\000' > \"$f\"; "
               "while :; do printf x >> \"$f\"; sleep 0.3; done",
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 0,
       .exitCode = 1,
       .message =
           "pdfimages did not finish within 1 seconds on page 1 (1 seconds a page), though it kept writing",
       .toolLimitMs = "1500"},
      {.name = "a PDF without pages",
       .setup =
           [](const fs::path& d) {
             WriteFileBytes(d / "scan.pdf", tk::test::pdf::SimpleDocument(0).Build());
           },
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 0,
       .exitCode = 1,
       .message = "scan.pdf: 変換できるページがありません（ＰＤＦを残します）"},
      {.name = "a page past the imaging library's limit",
       .setup = [](const fs::path& d) { WriteFileBytes(d / "scan.pdf", ImagePdf()); },
       .tool = "{ printf 'P4\\n40000 9000\\n'; head -c 45000000 /dev/zero; } > \"$4-001-000.pbm\"",
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 0,
       .exitCode = 1,
       .message = "the image of page 1 is 40000 x 9000 pixels, past the imaging library's limit of 357913941 "
                  "pixels"},
      // The same of every kind of image the tool writes, by its header,
      // before its pixels are read: a JPEG image whose data is cut short,
      // grey and colour maps that the reader would refuse in its own words
      // (1.6 and 1.08 GB, files with holes).
      {.name = "a JPEG page past the imaging library's limit",
       .setup = [](const fs::path& d) { WriteFileBytes(d / "scan.pdf", ImagePdf()); },
       .tool = "cp '" + (fx / "huge.jpg").string() + "' \"$4-001-000.jpg\"",
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 0,
       .exitCode = 1,
       .message = "scan.pdf: TIFF Error: the image of page 1 is 40000 x 40000 pixels, past the imaging "
                  "library's limit of 357913941 pixels"},
      {.name = "a grey page past the imaging library's limit",
       .setup = [](const fs::path& d) { WriteFileBytes(d / "scan.pdf", ImagePdf()); },
       .tool = "f=\"$4-001-000.ppm\"; printf 'P5\\n# a comment\\n40000 40000\\n255\\n' > \"$f\"; "
               "truncate -s 1600000031 \"$f\"",
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 0,
       .exitCode = 1,
       .message = "scan.pdf: TIFF Error: the image of page 1 is 40000 x 40000 pixels, past the imaging "
                  "library's limit of 357913941 pixels"},
      {.name = "a colour page just past the imaging library's limit",
       .setup = [](const fs::path& d) { WriteFileBytes(d / "scan.pdf", ImagePdf()); },
       .tool =
           "f=\"$4-001-000.ppm\"; printf 'P6\\n19000 19000\\n255\\n' > \"$f\"; truncate -s 1083000019 \"$f\"",
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 0,
       .exitCode = 1,
       .message = "scan.pdf: TIFF Error: the image of page 1 is 19000 x 19000 pixels, past the imaging "
                  "library's limit of 357913941 pixels"},
      // A header past the limit on a file of a few bytes is that, not a
      // disk too full for the gigabytes the header asks for.
      {.name = "a grey page header past the limit on a short file",
       .setup = [](const fs::path& d) { WriteFileBytes(d / "scan.pdf", ImagePdf()); },
       .tool = "{ printf 'P5\\n100000 100000\\n255\\n'; head -c 10 /dev/zero; } > \"$4-001-000.ppm\"",
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 0,
       .exitCode = 1,
       .message = "scan.pdf: TIFF Error: the image of page 1 is 100000 x 100000 pixels, past the imaging "
                  "library's limit of 357913941 pixels",
       .unsaid = std::strerror(ENOSPC)},
      cutShortWithRoom("a page image cut short on a disk that has room",
                       "{ printf 'P6\\n300 300\\n255\\n'; head -c 135000 /dev/zero; } > \"$4-001-000.ppm\""),
      cutShortWithRoom("a bilevel page image a byte short on a disk that has room",
                       "{ printf 'P4\\n16 3\\n'; head -c 5 /dev/zero; } > \"$4-001-000.pbm\""),
      {.name = "the page tool writes garbage",
       .setup = [](const fs::path& d) { WriteFileBytes(d / "scan.pdf", ImagePdf()); },
       .tool = "echo garbage > \"$4-001-000.pbm\"",
       .source = "scan.pdf",
       .tiff = "scan.tif",
       .pages = 0,
       .exitCode = 1,
       .message = "scan.pdf: the image of page 1: "},
  };
}

// The rows in groups, a test each, which ctest runs side by side. A group
// makes the files its rows read once: they take runs of ImageMagick and
// img2pdf that cost more than a row's own run of the program.
struct AttackRows {
  size_t first, last;
};
void PrintTo(const AttackRows& rows, std::ostream* os) {
  *os << "rows_" << rows.first + 1 << "_to_" << rows.last;
}
std::vector<AttackRows> AttackGroups() {
  constexpr size_t kRowsPerGroup = 6;
  const size_t rows = ScanAttacks({}, {}, {}, {}, {}).size();
  std::vector<AttackRows> groups;
  for (size_t first = 0; first < rows; first += kRowsPerGroup)
    groups.push_back({first, std::min(rows, first + kRowsPerGroup)});
  return groups;
}

class AttacksOnTheScan : public Tarnwick, public ::testing::WithParamInterface<AttackRows> {};

TEST_P(AttacksOnTheScan, Table) {
  TK_REQUIRE_TOOL("pdfimages");
  TK_REQUIRE_TOOL("tiffinfo");
  TK_REQUIRE_TOOL("img2pdf");
  TK_REQUIRE_TOOL("convert-im6.q16");
  // A colour scan whose TIFF (LZW) is far larger than its page files (JPEG):
  // a small file-size limit lets the pages through and stops the TIFF.
  const fs::path fx = scratch.path() / "fx";
  fs::create_directories(fx);
  auto jpg = RunTool({"convert-im6.q16", "-size", "300x300", "-seed", "7", "plasma:", "-quality", "80",
                      (fx / "page.jpg").string()});
  ASSERT_EQ(jpg.exitCode, 0) << jpg.err;
  auto made = RunTool({"img2pdf", (fx / "page.jpg").string(), "-o", (fx / "colour.pdf").string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string colour = ReadFileBytes(fx / "colour.pdf");
  const std::string page = (fx / "page.jpg").string();
  made = RunTool({"img2pdf", page, page, page, "-o", (fx / "three.pdf").string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string threePages = ReadFileBytes(fx / "three.pdf");
  // An older TIFF of three pages: none of the rows converts to as many.
  auto three = RunTool(
      {"convert-im6.q16", "-size", "16x16", "xc:white", "xc:black", "xc:gray", (fx / "older.tif").string()});
  ASSERT_EQ(three.exitCode, 0) << three.err;
  ASSERT_EQ(TiffPageCount(fx / "older.tif"), 3u);
  const std::string older = ReadFileBytes(fx / "older.tif");
  // A JPEG image whose frame says 40000 x 40000 pixels, with the data of
  // 300 x 300.
  std::string huge = ReadFileBytes(fx / "page.jpg");
  const size_t sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  huge.replace(sof + 5, 4, "\x9C\x40\x9C\x40");
  WriteFileBytes(fx / "huge.jpg", huge);
  // A page tool that finds an image on the first page only.
  const std::string firstPageOnly =
      "case \"$4\" in *001) printf 'P4\\n8 2\\n\\377\\000' > \"$4-001-000.pbm\";; esac";
  const std::vector<ScanAttack> cases = ScanAttacks(fx, colour, threePages, older, firstPageOnly);
  for (size_t row = GetParam().first; row < GetParam().last; ++row) {
    const ScanAttack& c = cases[row];
    SCOPED_TRACE(c.name);
    fs::remove_all(docs);
    fs::create_directories(docs);
    fs::remove_all(WorkRoot());
    // Kept TIFFs: no log, so no run deletes what an earlier row made.
    Ini("[NoDel]\nTRG=1\nORG=" + std::to_string(c.org) + "\n");
    c.setup(docs);
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(docs))
      if (fs::is_regular_file(fs::symlink_status(e.path())))
        before[e.path().filename().string()] = ReadFileBytes(e.path());
    if (!c.tool.empty()) {
      fs::create_directories(WorkRoot());
      WriteFileBytes(WorkRoot() / "pdfimages", "#!/bin/sh\n" + c.tool + "\n");
      ::chmod((WorkRoot() / "pdfimages").c_str(), 0755);
    }
    std::vector<std::string> args = c.args.empty() ? std::vector<std::string>{"scan.pdf"} : c.args;
    std::optional<EnvVar> path, toolLimit;
    if (!c.path.empty()) path.emplace("PATH", c.path.c_str());
    if (*c.toolLimitMs) toolLimit.emplace("TK_PAGE_TOOL_TIME_LIMIT_MS", c.toolLimitMs);
    ProgramRun r;
    if (c.limit.empty()) {
      r = RunProgram(exe, args, docs, kEventWaitMs);
    } else {
      // Writes past the limit fail (as on a full disk) instead of ending the program.
      std::vector<std::string> shell = {"-c", "trap '' XFSZ; ulimit -f " + c.limit + "; exec \"$0\" \"$@\"",
                                        exe.string()};
      shell.insert(shell.end(), args.begin(), args.end());
      r = RunProgram("/bin/sh", shell, docs, kEventWaitMs);
    }
    path.reset();
    toolLimit.reset();
    EXPECT_FALSE(r.signalled) << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (std::string(c.message).empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    if (!c.unsaid.empty()) {
      EXPECT_EQ(r.err.find(c.unsaid), std::string::npos) << r.err;
    }
    // What was kept is kept byte for byte; what the converter did not make
    // is as it was.
    if (*c.source) {
      ASSERT_TRUE(fs::exists(fs::symlink_status(docs / c.source)));
      if (before.count(c.source) && std::string(c.source) != c.tiff) {
        EXPECT_EQ(ReadFileBytes(docs / c.source), before[c.source]);
      }
    }
    if (c.pages > 0) {
      EXPECT_EQ(TiffPageCount(docs / c.tiff), c.pages);
    } else if (before.count(c.tiff)) {
      EXPECT_EQ(ReadFileBytes(docs / c.tiff), before[c.tiff]) << "a file of that name was changed";
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(docs / c.tiff)));
    }
    if (before.count("victim.txt")) {
      EXPECT_EQ(ReadFileBytes(docs / "victim.txt"), "precious");
    }
    if (before.count("doc.pdf")) {
      EXPECT_EQ(ReadFileBytes(docs / "doc.pdf"), "another file");
    }
    // Sources that converted whole are gone; nothing else lies beside them.
    for (const auto& e : fs::directory_iterator(docs)) {
      const std::string name = e.path().filename().string();
      if (name != c.source && name != c.tiff && !before.count(name) && name != "stderr.txt")
        ADD_FAILURE() << "left beside the source: " << name;
      if (name != c.source && name != c.tiff && before.count(name) && name != "victim.txt" &&
          name != "doc.pdf")
        ADD_FAILURE() << "not deleted: " << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tarnwick, AttacksOnTheScan, ::testing::ValuesIn(AttackGroups()));

}  // namespace
}  // namespace tk::test::converter
