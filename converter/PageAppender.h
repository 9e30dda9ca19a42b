// The pages' images appended to the document's TIFF on a thread of their
// own, one page at a time and in the order they came, so that the next
// page is read and turned while the strips of this one are compressed.
#pragma once

#include <exception>
#include <functional>
#include <future>

namespace converter {

class TPageAppender {
 public:
  TPageAppender() = default;
  // Waits for the page in work; what it raised is dropped (the document
  // has already failed for something else).
  ~TPageAppender();
  TPageAppender(const TPageAppender&) = delete;
  TPageAppender& operator=(const TPageAppender&) = delete;

  // Waits for the page before and raises what it raised, then starts
  // append (on the calling thread where no thread can be had).
  void Append(std::function<void()> append);
  // Waits for the page in work and raises what it raised: called before
  // anything of a later page is said, so that what went wrong is said in
  // page order.
  void Settle();

 private:
  std::future<void> inWork_;
};

}  // namespace converter
