// Pages appended on a thread of their own while the next page is read: one
// at a time and in order, the next waiting for the one before, and a
// failure raised once, at the next page or the settle, before anything the
// later page says.
#include "converter/PageAppender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace tk::test::converter {
namespace {

using ::converter::TPageAppender;
using namespace std::chrono_literals;

TEST(PageAppender, PagesGoOneAtATimeInOrderBesideTheCaller) {
  std::mutex lock;
  std::vector<int> order;
  std::atomic<int> inWork{0}, mostAtOnce{0};
  std::atomic<bool> callerWentOn{false};
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> onCaller{false};
  TPageAppender appender;
  for (int p = 1; p <= 5; ++p) {
    appender.Append([&, p] {
      const int now = ++inWork;
      mostAtOnce = std::max(mostAtOnce.load(), now);
      if (std::this_thread::get_id() == caller) onCaller = true;
      // The first page's strips take a while: the caller goes on meanwhile.
      if (p == 1)
        for (int i = 0; i < 500 && !callerWentOn; ++i) std::this_thread::sleep_for(10ms);
      {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(p);
      }
      --inWork;
    });
    callerWentOn = true;
  }
  appender.Settle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(mostAtOnce.load(), 1);
  EXPECT_FALSE(onCaller);
}

TEST(PageAppender, AFailureIsRaisedOnceAtTheNextPageOrTheSettle) {
  {
    SCOPED_TRACE("at the next page, which is then not started");
    TPageAppender appender;
    bool second = false;
    appender.Append([] { throw std::runtime_error("TIFF Error: the page could not be added"); });
    ExpectRaises<std::runtime_error>([&] { appender.Append([&] { second = true; }); },
                                     "TIFF Error: the page could not be added");
    appender.Settle();
    EXPECT_FALSE(second);
  }
  {
    SCOPED_TRACE("at the settle, once");
    TPageAppender appender;
    appender.Append([] { throw std::runtime_error("full"); });
    ExpectRaises<std::runtime_error>([&] { appender.Settle(); }, "full");
    EXPECT_NO_THROW(appender.Settle());
  }
}

TEST(PageAppender, GoingAwayWaitsForThePageInWorkAndDropsItsFailure) {
  std::atomic<bool> finished{false};
  {
    TPageAppender appender;
    appender.Append([&] {
      std::this_thread::sleep_for(100ms);
      finished = true;
      throw std::runtime_error("dropped: the document failed before");
    });
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tk::test::converter
