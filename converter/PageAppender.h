// The pages' images appended to the document's TIFF on a thread of their
// own, in the order they came, while the pages thread reads and turns the
// next pages. The copies that wait for their turn are bounded by their
// bytes: a page waits to be handed over until the copies before it leave
// room for it (one page always goes), so a few small pages (bilevel ones,
// which the imaging library encodes from the moment they are taken) are
// in work at once, and a large one alone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace converter {

// What the copies waiting to be appended may hold together by default: a
// few bilevel A4 pages at 300 dpi (about a megabyte each); a colour page is
// larger, and goes alone.
inline constexpr size_t kAppendAheadBytes = size_t{4} << 20;

class TPageAppender {
 public:
  explicit TPageAppender(size_t aheadBytes = kAppendAheadBytes);
  // Drops the pages that have not started (what their work holds goes with
  // it), waits for the page in work; a failure is dropped (the document has
  // already failed for something else).
  ~TPageAppender();
  TPageAppender(const TPageAppender&) = delete;
  TPageAppender& operator=(const TPageAppender&) = delete;

  // Hands page's append over once the pages waiting before it leave room
  // for its bytes; raises what went wrong with a page before it. Nothing is
  // appended after a page that failed: once that failure has been raised, a
  // page handed over is dropped unstarted (FailedPage still names the one
  // that failed).
  void Append(int page, size_t bytes, std::function<void()> append);
  // Waits until every page handed over is appended; raises what went wrong,
  // once.
  void Settle();
  // The page whose append failed (0: none has).
  int FailedPage() const;

 private:
  struct TJob {
    int Page = 0;
    size_t Bytes = 0;
    std::function<void()> Append;
  };
  void Work();
  // Under lock_: raises the failure not yet raised.
  void RaiseFailure(std::unique_lock<std::mutex>& guard);

  const size_t aheadBytes_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<TJob> jobs_;  // the first is in work while busy_
  size_t held_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  std::exception_ptr failure_;
  bool raised_ = false;
  int failedPage_ = 0;
  std::thread thread_;
};

}  // namespace converter
