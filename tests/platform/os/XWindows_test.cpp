/*
 * Tests the X window listing and control behind the Windows-style window calls, checking each
 * answer against xprop, xdotool or wmctrl on a private test desktop. Foreign starts the
 * tk_x_window helper, reads its top-level id and optional dialog id from a ready file and waits
 * until the window manager lists them. Its destructor ends the helper. A handle for an X window is
 * the X id or-ed with kXWindowFlag. The cases cover titles in UTF-8, COMPOUND_TEXT and the system
 * code page, as well as pids, visibility and owners. They also cover closing with and without a
 * window manager, and the property that ties an X window to a record in this process's window
 * directory.
 */
#include "platform/os/XWindows.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include "platform/os/Windows.h"
#include "platform/rtl/CodePages.h"
#include "support/Desktop.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using tk::test::EnvVar;
using tk::test::HelperDir;
using tk::test::ReadFileBytes;
using tk::test::RunTool;
using tk::test::ScratchDir;
using tk::test::StartProcess;
using tk::test::TestDesktop;
using tk::test::WaitFor;
using tk::test::WaitProcess;

namespace {

// The window manager's list as xprop reads it: the X window ids.
std::vector<uint32_t> OracleClientList() {
  std::vector<uint32_t> ids;
  // xprop prints the ids after a # separated by commas, so a line ending in # 0x1a00003, 0x1c00004
  // gives those two ids; with no # the list is empty.
  std::string out = RunTool({"xprop", "-root", "_NET_CLIENT_LIST"}).out;
  size_t p = out.find('#');
  if (p == std::string::npos) return ids;
  std::stringstream ss(out.substr(p + 1));
  std::string item;
  while (std::getline(ss, item, ','))
    if (item.find("0x") != std::string::npos)
      ids.push_back(static_cast<uint32_t>(std::stoul(item, nullptr, 16)));
  return ids;
}

bool OracleListed(uint32_t id) {
  for (uint32_t w : OracleClientList())
    if (w == id) return true;
  return false;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// One run of the foreign window helper, ended with the object.
struct Foreign {
  int pid = -1;
  uint32_t top = 0;
  uint32_t child = 0;

  Foreign(const fs::path& scratch, std::vector<std::string> args) {
    // The counter gives every helper its own ready file name within the process.
    static int n = 0;
    fs::path ready = scratch / ("ready-" + std::to_string(++n));
    std::vector<std::string> argv = {(HelperDir() / "tk_x_window").string(), "--ready", ready.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid = StartProcess(argv);
    // If the helper fails to start or never writes its ready file, top and child stay 0, which the
    // tests ASSERT against.
    if (pid <= 0 || !WaitFor([&] { return fs::exists(ready); }, 5000)) return;
    // The ready file holds the top-level id and then the dialog id; child stays 0 when there is
    // none.
    std::stringstream(ReadFileBytes(ready)) >> top >> child;
    // Managed once the window manager lists it (and its dialog).
    WaitFor([&] { return OracleListed(top) && (!child || OracleListed(child)); }, 5000);
  }
  ~Foreign() {
    if (pid <= 0) return;
    int code = 0;
    // A helper that has already ended is just reaped, while one still running gets SIGTERM and up
    // to three seconds. Tests that waited for the helper themselves set pid to -1 so this step is
    // skipped.
    if (!tk::test::TryWaitProcess(pid, code)) {
      ::kill(pid, SIGTERM);
      WaitProcess(pid, 3000);
    }
  }
  // Copies are deleted so that one helper is never ended twice.
  Foreign(const Foreign&) = delete;
  Foreign& operator=(const Foreign&) = delete;
};

std::optional<os::TWindowRecord> Listed(os::HWND h) {
  // Looks the handle up in the full window list and gives nullopt when it is not there.
  for (auto& r : os::AllWindows())
    if (r.Handle == h) return r;
  return std::nullopt;
}

// Each test on a desktop of its own, which it reads whole.
class XWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Missing tools or a missing desktop skip the test. DISPLAY is set only afterwards, and
    // because display_ is declared after desk, it is restored before the desktop is destroyed.
    TK_REQUIRE_TOOL("xprop");
    TK_REQUIRE_TOOL("xdotool");
    TK_REQUIRE_DESKTOP(desk);
    display_.emplace("DISPLAY", desk.Name().c_str());
  }
  TestDesktop desk;
  ScratchDir scratch;

 private:
  std::optional<EnvVar> display_;
};

}  // namespace

TEST(TestDesktopTest, ForeignWindowIsManagedAndClosedThroughTheWindowManager) {
  TK_REQUIRE_TOOL("wmctrl");
  ScratchDir scratch;
  std::string display;
  {
    TestDesktop desk;
    TK_REQUIRE_DESKTOP(desk);
    display = desk.Name();
    EnvVar env("DISPLAY", display.c_str());
    // The helper's window must appear in wmctrl's list along with its pid, which shows the manager
    // has taken it on.
    int pid = StartProcess({(HelperDir() / "tk_x_window").string(), "--title", "Corvane probe"});
    ASSERT_GT(pid, 0);
    auto listed = [&] {
      std::string list = RunTool({"wmctrl", "-lp"}).out;
      return list.find(" " + std::to_string(pid) + " ") != std::string::npos &&
             list.find("Corvane probe") != std::string::npos;
    };
    EXPECT_TRUE(WaitFor(listed, 5000)) << RunTool({"wmctrl", "-lp"}).out;
    // wmctrl -c asks the manager to close the window by its title, and the helper must accept that
    // close and exit with 0.
    EXPECT_EQ(RunTool({"wmctrl", "-c", "Corvane probe"}).exitCode, 0);
    EXPECT_EQ(WaitProcess(pid, 5000), 0) << "the window did not take the window manager's close";
    EXPECT_TRUE(tk::test::WindowManagerRunning(display));
  }
  // Once the scope ends, the desktop object is gone and its window manager must be gone with it.
  EXPECT_FALSE(tk::test::WindowManagerRunning(display)) << "the desktop outlived its object";
}

TEST_F(XWindowsTest, WindowListAgainstTheWindowManagersOwnTable) {
  Foreign plain(scratch.path(), {"--title", "Mirelle scans"});
  Foreign japanese(scratch.path(), {"--title", "Lumoraファイリング ☆"});
  Foreign iconic(scratch.path(), {"--title", "Minimised one", "--iconic"});
  Foreign owner(scratch.path(), {"--title", "Owner window", "--child", "Its dialog"});
  // This helper makes its window claim pid 1, so the listed pid is the one the window claims.
  Foreign claimed(scratch.path(), {"--title", "Claims pid one", "--pid", "1"});
  // The owner case needs its dialog, so child is checked rather than top.
  ASSERT_TRUE(plain.top && japanese.top && iconic.top && owner.child && claimed.top);

  struct Case {
    const char* label;
    uint32_t id;
    std::string title;
    bool visible;
    uint32_t owner;
    int pid;
  } cases[] = {
      {"plain", plain.top, "Mirelle scans", true, 0, plain.pid},
      {"UTF-8 title", japanese.top, "Lumoraファイリング ☆", true, 0, japanese.pid},
      {"minimised", iconic.top, "Minimised one", false, 0, iconic.pid},
      {"owner", owner.top, "Owner window", true, 0, owner.pid},
      {"transient dialog", owner.child, "Its dialog", true, owner.top, owner.pid},
      {"claimed pid", claimed.top, "Claims pid one", true, 0, 1},
  };
  // The same windows, in the manager's order, as the manager's own list.
  std::vector<uint32_t> ours;
  // Only X handles are compared. The cast drops the flag, leaving the X id that xprop prints, and
  // the order must match the manager's own list.
  for (const auto& r : os::AllWindows())
    if (os::IsXWindowHandle(r.Handle)) ours.push_back(static_cast<uint32_t>(r.Handle));
  EXPECT_EQ(ours, OracleClientList());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const os::HWND h = os::kXWindowFlag | c.id;
    const std::string id = std::to_string(c.id);
    auto r = Listed(h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Title, c.title);
    // The title must equal what xdotool reads once Trimmed has dropped its newline.
    EXPECT_EQ(r->Title, Trimmed(RunTool({"xdotool", "getwindowname", id}).out));
    // The oracle's search matches bytes in its own locale: by the ASCII head.
    std::string head;
    // head is the title up to its first byte of 0x80 or above; an all-ASCII title such as
    // Minimised one is taken whole.
    for (char ch : c.title) {
      if (static_cast<unsigned char>(ch) >= 0x80) break;
      head += ch;
    }
    // xdotool prints each matching id on its own line, so the id followed by a newline must be
    // among them.
    EXPECT_NE(RunTool({"xdotool", "search", "--name", head}).out.find(id + "\n"), std::string::npos);
    EXPECT_EQ(r->Pid, c.pid);
    EXPECT_EQ(std::to_string(r->Pid), Trimmed(RunTool({"xdotool", "getwindowpid", id}).out));
    std::string state = RunTool({"xprop", "-id", id, "_NET_WM_STATE"}).out;
    // A window counts as hidden exactly when its state holds _NET_WM_STATE_HIDDEN, as the iconic
    // helper's does.
    EXPECT_EQ(r->Visible, state.find("_NET_WM_STATE_HIDDEN") == std::string::npos) << state;
    EXPECT_EQ(r->Visible, c.visible);
    // The dialog's owner is its top-level window as a flagged handle, while top-level windows have
    // owner 0.
    EXPECT_EQ(r->Owner, c.owner ? (os::kXWindowFlag | c.owner) : 0);
    EXPECT_EQ(r->ClassName, "TkXWindow");
    // The window system's calls see the same.
    EXPECT_TRUE(os::IsWindow(h));
    EXPECT_EQ(os::GetWindowText(h), c.title);
    EXPECT_EQ(os::GetParent(h), r->Owner);
    uint32_t pid = 0;
    os::GetWindowThreadProcessId(h, &pid);
    EXPECT_EQ(pid, static_cast<uint32_t>(c.pid));
  }
  // The record also names the helper's executable.
  EXPECT_EQ(Listed(os::kXWindowFlag | plain.top)->Exe, (HelperDir() / "tk_x_window").string());
  {
    // A title in the system code page: Shift-JIS when that is the code page.
    tk::test::SystemCodePage sjis(932);
    // With code page 932 in force, GetWindowText converts the UTF-8 title into that code page.
    EXPECT_EQ(os::GetWindowText(os::kXWindowFlag | japanese.top),
              rtl::WideToMultiByte(u"Lumoraファイリング ☆", 932));
  }
}

// A program of the Xt toolkit sets its title the classic way: WM_NAME
// alone, as COMPOUND_TEXT outside Latin-1. It is read as the window
// manager shows it (and xprop decodes it).
TEST_F(XWindowsTest, AWindowTitledTheClassicWayIsListedByItsTitle) {
  TK_REQUIRE_TOOL("xterm");
  EnvVar locale("LC_ALL", "C.UTF-8");  // xprop writes the title as it is
  const std::string title = "Lumoraファイリング café";
  int pid = -1;
  // The helper returns the window id as a decimal string, empty on failure, and the pid through
  // its out parameter.
  const std::string id = tk::test::StartClassicTitledWindow(title, pid);
  ASSERT_FALSE(id.empty());
  const std::string props = RunTool({"xprop", "-id", id, "WM_NAME", "_NET_WM_NAME"}).out;
  // Only WM_NAME is set, as COMPOUND_TEXT, and _NET_WM_NAME is absent, so the title can only come
  // from decoding COMPOUND_TEXT.
  ASSERT_NE(props.find("WM_NAME(COMPOUND_TEXT) = \"" + title + "\""), std::string::npos) << props;
  ASSERT_NE(props.find("_NET_WM_NAME:  not found"), std::string::npos) << props;
  const os::HWND h = os::kXWindowFlag | static_cast<uint32_t>(std::stoul(id));
  auto r = Listed(h);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Title, title);
  EXPECT_EQ(os::GetWindowText(h), title);
  EXPECT_EQ(r->Pid, pid);
  ::kill(pid, SIGTERM);
  WaitProcess(pid, 5000);
}

TEST_F(XWindowsTest, CloseAsksTheWindowManagerAndWaitsUntilTheWindowWent) {
  Foreign w(scratch.path(), {"--title", "ScanSnap Manager"});
  ASSERT_TRUE(w.top);
  const os::HWND h = os::kXWindowFlag | w.top;
  // With a timeout, SendMessage returns true only after the window is gone, so the checks right
  // after it need no wait.
  EXPECT_TRUE(os::SendMessage(h, os::WM_SYSCOMMAND, os::SC_CLOSE, 5000));
  EXPECT_FALSE(OracleListed(w.top));
  EXPECT_FALSE(os::IsWindow(h));
  EXPECT_EQ(WaitProcess(w.pid, 5000), 0) << "the helper did not end on the close";
  // The helper has already been waited for, so its destructor must not wait again.
  w.pid = -1;
  // Gone windows and other messages are refused.
  EXPECT_FALSE(os::SendMessage(h, os::WM_CLOSE, 0, 100));
  Foreign other(scratch.path(), {"--title", "Stays"});
  // An unknown message number is refused, and the window stays listed.
  EXPECT_FALSE(os::SendMessage(os::kXWindowFlag | other.top, 99, 0, 100));
  EXPECT_TRUE(OracleListed(other.top));
}

TEST_F(XWindowsTest, OurOwnShownWindowIsListedOnceByItsDirectoryRecord) {
  os::TWindowRecord rec;
  rec.Title = "Corvane☆ for Lumoraファイリング";
  rec.Visible = true;
  // The record is added to this process's window directory, and its handle does not carry the X
  // flag.
  os::HWND own = os::TWindowDirectory::Default().CreateWindow(rec, nullptr);
  // The display's copy of it: same process, same title.
  Foreign shown(scratch.path(), {"--title", rec.Title, "--pid", std::to_string(::getpid())});
  Foreign stranger(scratch.path(), {"--title", rec.Title});
  ASSERT_TRUE(shown.top && stranger.top);
  // The X window with this process's pid and the record's title is the record shown on screen, so
  // it is folded into the record. The stranger has the same title under another pid and keeps its
  // own entry.
  int ownCount = 0, strangerCount = 0, shownCount = 0;
  for (const auto& r : os::AllWindows()) {
    ownCount += r.Handle == own;
    shownCount += r.Handle == (os::kXWindowFlag | shown.top);
    strangerCount += r.Handle == (os::kXWindowFlag | stranger.top);
  }
  EXPECT_EQ(ownCount, 1);
  EXPECT_EQ(shownCount, 0);
  EXPECT_EQ(strangerCount, 1) << "another program's window of the same title is its own";
  // Destroying the record keeps it out of later tests in the same process.
  os::TWindowDirectory::Default().DestroyWindow(own);
}

// A window that carries the directory handle is that record's, whatever
// its title or process says; a handle that names no record of ours leaves
// the window another program's.
TEST_F(XWindowsTest, AWindowCarryingADirectoryHandleIsListedOnceByThatRecord) {
  os::TWindowRecord rec;
  rec.Title = "Corvane☆ for Lumoraファイリング";
  rec.Visible = true;
  const os::HWND own = os::TWindowDirectory::Default().CreateWindow(rec, nullptr);
  Foreign marked(scratch.path(), {"--title", "a title the record does not have"});
  Foreign stale(scratch.path(), {"--title", "stale"});
  ASSERT_TRUE(marked.top && stale.top);
  const os::HWND markedX = os::kXWindowFlag | marked.top;
  const os::HWND staleX = os::kXWindowFlag | stale.top;
  os::TXDisplay& display = os::TXDisplay::Default();
  // A window without the property reads as 0.
  EXPECT_EQ(display.DirectoryHandleOf(markedX), 0u);
  ASSERT_TRUE(display.SetDirectoryHandle(markedX, own));
  // Adding 7 to the upper half gives a handle that names no record in the directory.
  ASSERT_TRUE(display.SetDirectoryHandle(staleX, own + (os::HWND{7} << 32)));
  // The oracle reads the two halves, low first.
  const std::string prop =
      RunTool({"xprop", "-id", std::to_string(marked.top), os::kDirectoryHandleProperty}).out;
  // xprop prints the property as two 32-bit numbers, low half first, so own is split with a
  // 0xFFFFFFFF mask and a 32-bit shift.
  EXPECT_NE(prop.find("= " + std::to_string(own & 0xFFFFFFFFu) + ", " + std::to_string(own >> 32)),
            std::string::npos)
      << prop;
  EXPECT_EQ(display.DirectoryHandleOf(markedX), own);
  EXPECT_EQ(display.DirectoryHandleOf(staleX), own + (os::HWND{7} << 32));
  // Only an X window can take the property, and own has no X flag.
  EXPECT_FALSE(display.SetDirectoryHandle(own, own)) << "a directory handle is no X window";
  int ownCount = 0, markedCount = 0, staleCount = 0;
  // The marked window is folded into own despite its title, while the stale one keeps its own
  // entry.
  for (const auto& r : os::AllWindows()) {
    ownCount += r.Handle == own;
    markedCount += r.Handle == markedX;
    staleCount += r.Handle == staleX;
  }
  EXPECT_EQ(ownCount, 1);
  EXPECT_EQ(markedCount, 0);
  EXPECT_EQ(staleCount, 1);
  os::TWindowDirectory::Default().DestroyWindow(own);
}

TEST_F(XWindowsTest, WithoutAWindowManagerTheTitledWindowsAreListedAndAskedToCloseThemselves) {
  Foreign w(scratch.path(), {"--title", "ScanSnap Manager"});
  ASSERT_TRUE(w.top);
  desk.StopWindowManager();
  os::TXDisplay display;
  // A new TXDisplay is polled until it is connected and sees no window manager.
  ASSERT_TRUE(WaitFor([&] { return display.Connected() && !display.HasWindowManager(); }, 5000));
  const os::HWND h = os::kXWindowFlag | w.top;
  auto r = display.Find(h);
  ASSERT_TRUE(r);
  // The titled window is still found, with its title, visibility and pid.
  EXPECT_EQ(r->Title, "ScanSnap Manager");
  EXPECT_TRUE(r->Visible);
  EXPECT_EQ(r->Pid, w.pid);
  // The close goes to the client itself, which takes it and ends.
  EXPECT_TRUE(display.CloseWindow(h, 5000));
  EXPECT_EQ(WaitProcess(w.pid, 5000), 0);
  // The helper has already been waited for, so its destructor skips it.
  w.pid = -1;
  EXPECT_FALSE(display.Find(h));
}

TEST(XDisplayTest, WithoutAReachableDisplayThereAreNoForeignWindows) {
  struct Case {
    const char* label;
    const char* display;
  } cases[] = {{"unset", nullptr}, {"empty", ""}, {"no server", ":65000"}, {"garbage", ":x.y"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EnvVar env("DISPLAY", c.display);
    EXPECT_FALSE(os::XDisplayReachable());
    os::TXDisplay display;
    EXPECT_FALSE(display.Connected());
    // With no display, every query comes back empty or false, and CloseWindow gives up.
    EXPECT_TRUE(display.ClientWindows().empty());
    EXPECT_FALSE(display.CloseWindow(os::kXWindowFlag | 0x400000u, 10));
    EXPECT_FALSE(os::IsWindow(os::kXWindowFlag | 0x400000u));
  }
}
