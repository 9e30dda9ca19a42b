#include "converter/SourceFate.h"

#include <utility>

#include "platform/rtl/SysUtils.h"

namespace converter {

namespace {

// Why the source stays, or empty where nothing speaks against deleting it.
std::string WhyKept(const TDocumentOutcome& o) {
  if (o.Converted == 0) return kKeptNoPage;
  if (!o.Placed && !o.Taken) return kKeptNotCopied;
  if (o.Converted < o.PageCount) return rtl::IntToStr(o.PageCount - o.Converted) + kKeptPagesMissing;
  if (!o.SeveralImages.empty()) {
    std::string numbers;
    for (int p : o.SeveralImages) numbers += (numbers.empty() ? "" : ",") + rtl::IntToStr(p);
    return numbers + kKeptSeveralImages;
  }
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
