#include "converter/SourceFate.h"

#include <utility>

#include "platform/rtl/SysUtils.h"

namespace converter {

namespace {

// "2,5": the pages a reason is said of.
std::string PageNumbers(const std::vector<int>& pages) {
  std::string numbers;
  for (int p : pages) numbers += (numbers.empty() ? "" : ",") + rtl::IntToStr(p);
  return numbers;
}

// Why the source stays, or empty where nothing speaks against deleting it.
std::string WhyKept(const TDocumentOutcome& o) {
  if (o.Converted == 0) return kKeptNoPage;
  if (o.Placing == tpNotPlaced) return kKeptNotCopied;
  if (o.Converted < o.PageCount) return rtl::IntToStr(o.PageCount - o.Converted) + kKeptPagesMissing;
  if (!o.SeveralImages.empty()) return PageNumbers(o.SeveralImages) + kKeptSeveralImages;
  if (!o.Marked.empty()) return PageNumbers(o.Marked) + kKeptMarks;
  if (!o.StillPlaced || !o.SourceUnchanged) return o.SourceExists ? kKeptChanged : kSourceGone;
  return "";
}

}  // namespace

TSourceFate DecideSourceFate(const TDocumentOutcome& outcome) {
  std::string why = WhyKept(outcome);
  if (!why.empty()) return {false, std::move(why)};
  return {!outcome.KeepSources, ""};
}

}  // namespace converter
