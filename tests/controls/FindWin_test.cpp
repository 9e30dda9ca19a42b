/*
 * Tests TWinList, which builds a list of window titles from the default window directory and
 * filters it by visibility, style and empty titles. Each line carries a TWinInfo record, and the
 * list is rebuilt only when the set of listed windows changes. A timer can drive the refreshes.
 * Every test points the default directory at a folder under its own scratch directory, so the only
 * windows it sees are the ones it makes, plus those of a child process it starts and gives that
 * folder.
 */
#include "controls/FindWin.h"

#include <unistd.h>

#include "platform/forms/Dialogs.h"
#include "platform/forms/Forms.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using controls::TWinList;
using tk::test::ScratchDir;
using tk::test::WriteFileBytes;

namespace {

// Windows of this process in a window directory of the test's own.
class WinListTest : public ::testing::Test {
 protected:
  // The folder must be set before any window is made, and TearDown sets it back before scratch_ is
  // destroyed.
  void SetUp() override { os::TWindowDirectory::SetDefaultFolder(scratch_ / "windows"); }
  void TearDown() override { os::TWindowDirectory::SetDefaultFolder({}); }
  // Every window gets class TTest; an owner of 0 means the window has no owner.
  os::HWND Make(const std::string& title, uint32_t style, bool visible = true, os::HWND owner = 0) {
    os::TWindowRecord r;
    r.Title = title;
    r.ClassName = "TTest";
    r.Style = style;
    r.Visible = visible;
    r.Owner = owner;
    return os::TWindowDirectory::Default().CreateWindow(r, nullptr);
  }
  // Copies the list's lines in their order, so whole lists can be compared with vectors.
  static std::vector<std::string> Titles(const TWinList& l) {
    std::vector<std::string> t;
    for (int i = 0; i < l.WindowList().Count(); ++i) t.push_back(l.WindowList().Strings(i));
    return t;
  }
  ScratchDir scratch_;
};

// The frame style: caption, system menu and minimize box.
const uint32_t kFrame = os::WS_CAPTION | os::WS_SYSMENU | os::WS_MINIMIZEBOX;

}  // namespace

// With the default filter, only Main and Popup with boxes are listed. Tool has an owner, Bare
// popup has no boxes, Disabled popup is disabled, Hidden is invisible and the last window has no
// title. With id_All and TaskBarSty off, every titled window is listed in creation order, hidden
// ones included.
TEST_F(WinListTest, FilterTable) {
  os::HWND main = Make("Main", kFrame);
  Make("Tool", os::WS_CAPTION, true, main);
  Make("Popup with boxes", os::WS_POPUP | os::WS_MINIMIZEBOX | os::WS_SYSMENU);
  Make("Bare popup", os::WS_POPUP);
  Make("Disabled popup", os::WS_POPUP | os::WS_MINIMIZEBOX | os::WS_SYSMENU | os::WS_DISABLED);
  Make("Hidden", kFrame, false);
  Make("", kFrame);
  struct Case {
    const char* label;
    controls::TFind_ID find;
    bool emptyNames;
    bool taskBar;
    std::vector<std::string> titles;
  } cases[] = {
      {"defaults", controls::id_VisOnly, false, true, {"Main", "Popup with boxes"}},
      {"all, any style",
       controls::id_All,
       false,
       false,
       {"Main", "Tool", "Popup with boxes", "Bare popup", "Disabled popup", "Hidden"}},
      {"invisible only", controls::id_InvisOnly, false, true, {"Hidden"}},
      {"with empty names", controls::id_VisOnly, true, true, {"Main", "Popup with boxes", ""}},
  };
  // A fresh list for each case, so no earlier build can affect the result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TWinList list;
    list.WhatDoFind = c.find;
    list.EmptyNames = c.emptyNames;
    list.TaskBarSty = c.taskBar;
    list.RefreshList();
    EXPECT_EQ(Titles(list), c.titles);
  }
}

TEST_F(WinListTest, RecordsAndChangeDetection) {
  TWinList list;
  EXPECT_EQ(list.WhatDoFind, controls::id_VisOnly);
  EXPECT_FALSE(list.EmptyNames);
  EXPECT_TRUE(list.TaskBarSty);
  EXPECT_EQ(list.TimerIntval(), 500);
  EXPECT_FALSE(list.EnableTimer());
  // The setter is accepted, but About keeps returning an empty string.
  list.SetAbout("ignored");
  EXPECT_EQ(list.About(), "");

  os::HWND a = Make("Alpha", kFrame);
  // Left out of the list because its title is empty; it serves below as the owner of Owned.
  os::HWND owner = Make("", kFrame);
  os::HWND b = Make("Beta", kFrame);
  // With TaskBarSty on, owned windows would be filtered out, as Tool is in FilterTable, and Owned
  // could not be listed later.
  list.TaskBarSty = false;
  list.RefreshList();
  EXPECT_TRUE(list.Rebuilt());
  ASSERT_EQ(Titles(list), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(list.WindowHandleAt(0), a);
  EXPECT_EQ(list.WindowHandleAt(1), b);
  // An index past the end throws instead of returning a null handle.
  EXPECT_THROW(list.WindowHandleAt(2), rtl::EStringListError);
  auto* info = static_cast<controls::TWinInfo*>(list.WindowList().Objects(0));
  // A window with no owner reports Desktop; a window whose owner has an empty title reports NoName
  // (checked below).
  EXPECT_EQ(info->OwnerTitle, "Desktop");
  EXPECT_EQ(info->ClassName, "TTest");
  EXPECT_EQ(info->ProcessId, static_cast<uint32_t>(::getpid()));
  // This directory reports the process id as the thread id too.
  EXPECT_EQ(info->ThreadId, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(info->Style, kFrame);
  EXPECT_EQ(info->ExeFileName, fs::read_symlink("/proc/self/exe").filename().string());

  // Unchanged set: not rebuilt. Retitled window: the old line stays.
  os::TWindowRecord r = *os::TWindowDirectory::Default().Find(a);
  r.Title = "Alpha renamed";
  os::TWindowDirectory::Default().UpdateWindow(r);
  list.RefreshList();
  EXPECT_FALSE(list.Rebuilt());
  EXPECT_EQ(list.WindowList().Strings(0), "Alpha");

  // One gone and one new: the set changed.
  os::TWindowDirectory::Default().DestroyWindow(b);
  Make("Owned", kFrame, true, owner);
  list.RefreshList();
  EXPECT_TRUE(list.Rebuilt());
  ASSERT_EQ(Titles(list), (std::vector<std::string>{"Alpha renamed", "Owned"}));
  EXPECT_EQ(static_cast<controls::TWinInfo*>(list.WindowList().Objects(1))->OwnerTitle, "NoName");

  // State is per instance: a second list builds its own first list.
  TWinList second;
  second.TaskBarSty = false;
  second.RefreshList();
  EXPECT_TRUE(second.Rebuilt());
  EXPECT_EQ(Titles(second), Titles(list));
}

// A list of 300 windows is not capped. A 300-character title is cut to kMaxTitle characters.
TEST_F(WinListTest, HoldsAnyNumberOfWindows) {
  for (int i = 0; i < 300; ++i) Make("W" + std::to_string(i), kFrame);
  TWinList list;
  list.RefreshList();
  ASSERT_EQ(list.WindowList().Count(), 300);
  EXPECT_EQ(list.WindowList().Strings(299), "W299");
  const std::string longTitle(300, 'x');
  Make(longTitle, kFrame);
  list.RefreshList();
  EXPECT_EQ(list.WindowList().Strings(300), std::string(TWinList::kMaxTitle, 'x'));
}

// OnChanged counts rebuilds only. A 10 ms timer over 100 ms gives many refreshes, but only the
// first build and the build after Second change the set.
TEST_F(WinListTest, TimerRefreshesAndFiresOnChangedOnlyOnChange) {
  forms::TApplication app;
  app.SetPresenter(std::make_unique<forms::TScriptedPresenter>());
  TWinList list;
  int changed = 0;
  list.OnChanged = [&](rtl::TComponent*) { ++changed; };
  list.SetTimerIntval(10);
  list.SetEnableTimer(true);
  Make("First", kFrame);
  // The predicate always returns false, so WaitFor keeps pumping messages until ms runs out.
  auto pumpFor = [&](int ms) {
    tk::test::WaitFor(
        [&] {
          app.ProcessMessages();
          return false;
        },
        ms);
  };
  pumpFor(100);
  EXPECT_EQ(changed, 1);  // the first build, then nothing new
  Make("Second", kFrame);
  pumpFor(100);
  EXPECT_EQ(changed, 2);
  // An interval of 0 turns the timer off, so Third never triggers a rebuild.
  list.SetTimerIntval(0);  // switches the timer off
  EXPECT_FALSE(list.EnableTimer());
  Make("Third", kFrame);
  pumpFor(60);
  EXPECT_EQ(changed, 2);
}

// The child process is given the same window folder, registers a window with that title, and logs
// closed after a 200 ms delay when it receives SC_CLOSE.
TEST_F(WinListTest, ListsAnotherProcessWindowByTitleAndClosesIt) {
  const fs::path exe = tk::test::StandIn(
      scratch_ / "app", "lumora_filing",
      "title=Lumora\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAA\xE3\x83\xB3\xE3\x82\xB0\n"
      "close_delay_ms=200\nwindir=" +
          (scratch_ / "windows").string() + "\n");
  int pid = tk::test::StartProcess({exe.string()});
  ASSERT_GT(pid, 0);
  TWinList list;
  int found = -1;
  // The child registers its window some time after it starts, so the list is refreshed until a
  // matching line appears or the wait runs out.
  ASSERT_TRUE(tk::test::WaitFor(
      [&] {
        list.RefreshList();
        for (int i = 0; i < list.WindowList().Count(); ++i)
          if (list.WindowList().Strings(i).find("Lumora") != std::string::npos) found = i;
        return found >= 0;
      },
      tk::test::kEventWaitMs));
  auto* info = static_cast<controls::TWinInfo*>(list.WindowList().Objects(found));
  EXPECT_EQ(info->ProcessId, static_cast<uint32_t>(pid));
  EXPECT_EQ(info->ExeFileName, "lumora_filing");
  EXPECT_TRUE(os::TWindowDirectory::Default().SendMessage(list.WindowHandleAt(found), os::WM_SYSCOMMAND,
                                                          os::SC_CLOSE, tk::test::kEventWaitMs));
  EXPECT_NE(tk::test::ReadFileBytes(exe.string() + ".log").find("closed\n"), std::string::npos);
  EXPECT_EQ(tk::test::WaitProcess(pid, tk::test::kEventWaitMs), 0);
  // Once the child has exited, its window is gone, so the set changes and the list is rebuilt
  // empty.
  list.RefreshList();
  EXPECT_TRUE(list.Rebuilt());
  EXPECT_EQ(list.WindowList().Count(), 0);
}
