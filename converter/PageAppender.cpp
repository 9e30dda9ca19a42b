#include "converter/PageAppender.h"

#include <utility>

namespace converter {

TPageAppender::TPageAppender(size_t aheadBytes) : aheadBytes_(aheadBytes) {}

TPageAppender::~TPageAppender() {
  std::deque<TJob> dropped;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
    // The one in work stays where it is; the others go with this object.
    while (jobs_.size() > (busy_ ? 1u : 0u)) {
      dropped.push_back(std::move(jobs_.back()));
      jobs_.pop_back();
    }
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void TPageAppender::Append(int page, size_t bytes, std::function<void()> append) {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [&] { return failure_ || jobs_.empty() || held_ + bytes <= aheadBytes_; });
  RaiseFailure(guard);
  // Nothing is appended after a page that failed: once its failure has been
  // raised, a page handed over goes with its work, unstarted.
  if (failure_) {
    guard.unlock();
    append = nullptr;
    return;
  }
  jobs_.push_back({page, bytes, std::move(append)});
  held_ += bytes;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Work(); });
    } catch (...) {
      // No thread: the pages go here and now, one at a time.
      TJob job = std::move(jobs_.back());
      jobs_.pop_back();
      held_ -= bytes;
      guard.unlock();
      try {
        job.Append();
      } catch (...) {
        guard.lock();
        failure_ = std::current_exception();
        failedPage_ = page;
        RaiseFailure(guard);
      }
      return;
    }
  }
  changed_.notify_all();
}

void TPageAppender::Work() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    busy_ = true;
    TJob& job = jobs_.front();
    std::exception_ptr failure;
    guard.unlock();
    try {
      job.Append();
    } catch (...) {
      failure = std::current_exception();
    }
    // What the page's work held goes before its room is given back.
    job.Append = nullptr;
    guard.lock();
    held_ -= job.Bytes;
    const int page = job.Page;
    jobs_.pop_front();
    busy_ = false;
    if (failure && !failure_) {
      failure_ = failure;
      failedPage_ = page;
    }
    // Nothing is appended after a page that failed.
    if (failure_) {
      while (!jobs_.empty()) {
        TJob dropped = std::move(jobs_.front());
        jobs_.pop_front();
        held_ -= dropped.Bytes;
        guard.unlock();
        dropped.Append = nullptr;
        guard.lock();
      }
    }
    changed_.notify_all();
    if (stop_ && jobs_.empty()) return;
  }
}

void TPageAppender::Settle() {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [this] { return jobs_.empty(); });
  RaiseFailure(guard);
}

int TPageAppender::FailedPage() const {
  std::lock_guard<std::mutex> guard(lock_);
  return failedPage_;
}

void TPageAppender::RaiseFailure(std::unique_lock<std::mutex>&) {
  if (!failure_ || raised_) return;
  raised_ = true;
  std::rethrow_exception(failure_);
}

}  // namespace converter
