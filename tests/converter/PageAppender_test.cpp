// Pages appended on a thread of their own while the next pages are read:
// in order and one at a time, the copies waiting bounded by their bytes; a
// failure raised once, at the next page or the settle, nothing appended
// after it, and what the dropped pages held let go.
#include "converter/PageAppender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace tk::test::converter {
namespace {

using ::converter::TPageAppender;
using namespace std::chrono_literals;

// A page's append that waits until it is let go.
class TGate {
 public:
  void Open() { open_.set_value(); }
  void Pass() { opened_.wait(); }

 private:
  std::promise<void> open_;
  std::shared_future<void> opened_ = open_.get_future().share();
};

TEST(PageAppender, PagesGoInOrderOneAtATimeBesideTheCaller) {
  std::mutex lock;
  std::vector<int> order;
  std::atomic<int> inWork{0}, mostAtOnce{0};
  std::atomic<bool> onCaller{false};
  const std::thread::id caller = std::this_thread::get_id();
  TGate first;
  TPageAppender appender(100);
  for (int p = 1; p <= 6; ++p)
    appender.Append(p, 10, [&, p] {
      const int now = ++inWork;
      mostAtOnce = std::max(mostAtOnce.load(), now);
      if (std::this_thread::get_id() == caller) onCaller = true;
      if (p == 1) first.Pass();
      {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(p);
      }
      --inWork;
    });
  // Every page was handed over while the first was still in work.
  first.Open();
  appender.Settle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(mostAtOnce.load(), 1);
  EXPECT_FALSE(onCaller);
  EXPECT_EQ(appender.FailedPage(), 0);
}

TEST(PageAppender, APageWaitsUntilThePagesBeforeItLeaveRoomForItsBytes) {
  TGate first;
  TPageAppender appender(10);
  appender.Append(1, 4, [&] { first.Pass(); });
  // 4 + 4 fit in 10; a third page of 4 does not until the first is in.
  appender.Append(2, 4, [] {});
  std::atomic<bool> handedOver{false};
  std::thread third([&] {
    appender.Append(3, 4, [] {});
    handedOver = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(handedOver);
  first.Open();
  third.join();
  EXPECT_TRUE(handedOver);
  // A page larger than the whole room still goes, alone.
  appender.Append(4, 1000, [] {});
  appender.Settle();
}

TEST(PageAppender, AFailureIsRaisedOnceAndNothingIsAppendedAfterIt) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  std::atomic<bool> laterRan{false};
  TGate failing;
  {
    TPageAppender appender(100);
    appender.Append(1, 1, [] {});
    appender.Append(2, 1, [&] {
      failing.Pass();
      throw std::runtime_error("TIFF Error: the page could not be added");
    });
    appender.Append(3, 1, [&laterRan, held] { laterRan = true; });
    held.reset();
    failing.Open();
    ExpectRaises<std::runtime_error>([&] { appender.Settle(); }, "TIFF Error: the page could not be added");
    EXPECT_EQ(appender.FailedPage(), 2);
    EXPECT_NO_THROW(appender.Settle());
  }
  EXPECT_FALSE(laterRan);
  // What the dropped page's work held was let go.
  EXPECT_TRUE(watch.expired());

  SCOPED_TRACE("raised at the next page");
  TPageAppender appender(100);
  appender.Append(1, 1, [] { throw std::runtime_error("full"); });
  // The failure is raised at the latest by the settle; the next page
  // raises it where it came first.
  bool raised = false;
  try {
    std::this_thread::sleep_for(20ms);
    appender.Append(2, 1, [] {});
  } catch (const std::runtime_error&) {
    raised = true;
  }
  if (raised) {
    EXPECT_NO_THROW(appender.Settle());
  } else {
    ExpectRaises<std::runtime_error>([&] { appender.Settle(); }, "full");
  }
}

// A caller that carries on after the failure was raised, at the settle or
// at a page, still gets nothing appended: the later pages are dropped with
// what their work held, and the failure stays the first page's.
TEST(PageAppender, APageHandedOverAfterARaisedFailureIsDropped) {
  for (const bool raisedAtAPage : {false, true}) {
    SCOPED_TRACE(raisedAtAPage ? "raised at a page" : "raised at the settle");
    TGate failing;
    TPageAppender appender(100);
    appender.Append(1, 1, [&] {
      failing.Pass();
      throw std::runtime_error("full");
    });
    auto second = std::make_shared<int>(0);
    std::weak_ptr<int> watchSecond = second;
    appender.Append(2, 1, [second] {});
    second.reset();
    failing.Open();
    if (raisedAtAPage) {
      // The failure has happened once the waiting page has been let go.
      while (!watchSecond.expired()) std::this_thread::sleep_for(1ms);
      ExpectRaises<std::runtime_error>([&] { appender.Append(3, 1, [] {}); }, "full");
    } else {
      ExpectRaises<std::runtime_error>([&] { appender.Settle(); }, "full");
    }
    std::atomic<int> laterRan{0};
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    for (int p = 4; p <= 6; ++p) EXPECT_NO_THROW(appender.Append(p, 1, [&laterRan, held] { ++laterRan; }));
    held.reset();
    EXPECT_NO_THROW(appender.Settle());
    EXPECT_EQ(laterRan.load(), 0);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(appender.FailedPage(), 1);
  }
}

TEST(PageAppender, GoingAwayWaitsForThePageInWorkAndDropsTheRest) {
  std::atomic<bool> finished{false}, laterRan{false};
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  TGate started, gate;
  {
    TPageAppender appender(100);
    appender.Append(1, 1, [&] {
      started.Open();
      gate.Pass();
      std::this_thread::sleep_for(50ms);
      finished = true;
      throw std::runtime_error("dropped: the document failed before");
    });
    appender.Append(2, 1, [&laterRan, held] { laterRan = true; });
    held.reset();
    started.Pass();
    gate.Open();
  }
  EXPECT_TRUE(finished);
  EXPECT_FALSE(laterRan);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tk::test::converter
