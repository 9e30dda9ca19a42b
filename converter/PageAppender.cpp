#include "converter/PageAppender.h"

#include <memory>
#include <system_error>
#include <utility>

namespace converter {

TPageAppender::~TPageAppender() {
  if (inWork_.valid()) inWork_.wait();
}

void TPageAppender::Append(std::function<void()> append) {
  Settle();
  // Shared, so that it is still here to be run when no thread was had.
  auto work = std::make_shared<std::function<void()>>(std::move(append));
  try {
    inWork_ = std::async(std::launch::async, [work] { (*work)(); });
  } catch (const std::system_error&) {
    // No thread: the page goes here and now, as it would without overlap.
    (*work)();
  }
}

void TPageAppender::Settle() {
  if (!inWork_.valid()) return;
  // get() leaves the future empty, so a failure is raised once.
  inWork_.get();
}

}  // namespace converter
