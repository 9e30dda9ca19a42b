#include "converter/DocumentPages.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "converter/ImageKit6.h"
#include "converter/Images.h"
#include "converter/PageImages.h"
#include "converter/Rw_ini.h"
#include "imaging/ImageFormats.h"
#include "imaging/TIFFGraphic.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/graphics/Graphics.h"
#include "platform/rtl/Handles.h"
#include "platform/rtl/SysUtils.h"

namespace converter {

namespace {

// The work folder's file of the pages where the target's file system
// cannot hold an unnamed one, and its name in messages.
constexpr const char* kTempTif = "$$temp$$.tif";
// How long the wait for the page tool may go without letting messages run;
// the wait ends as soon as a tool does, so this costs a page nothing.
constexpr uint32_t kToolPollSliceMs = 20;

// The depths at which a page is taken from its bitmap into the imaging
// library, with the compression each is written with: black and white in
// Group 4, grey (or colour, where a pixel is not grey) and colour in LZW.
constexpr int kBilevelDepth = 1;
constexpr int kGreyDepth = 8;
constexpr int kColourDepth = 24;

// The kinds of image the page tool writes for a page, and how each goes
// into the TIFF.
struct TPageKind {
  const char* Ext;
  int Depth;
  int Compression;
};
constexpr TPageKind kPageKinds[] = {
    {".pbm", kBilevelDepth, IK_COMPRESSION_G4},
    {".ppm", kGreyDepth, IK_COMPRESSION_LZW},
    {".jpg", kColourDepth, IK_COMPRESSION_LZW},
};

// The reader is picked by the file's header; a file no reader takes goes to
// the picture's own registry, by its extension. Damage that a reader
// decodes past (a TIFF's JPEG data cut short) goes to onWarning.
void LoadPortableMapInto(const std::string& file, graphics::TPicture& picture,
                         const std::function<void(const std::string&, const std::string&)>& onWarning) {
  if (graphics::TGraphicClass cls = imaging::FileFormats().FindClassByContent(file); cls && cls->Create) {
    std::unique_ptr<graphics::TGraphic> graphic = cls->Create();
    if (auto* tiff = dynamic_cast<imaging::TTIFFGraphic*>(graphic.get())) tiff->OnWarning = onWarning;
    graphic->LoadFromFile(file);
    picture.TakeGraphic(std::move(graphic));
  } else {
    picture.LoadFromFile(file);
  }
}

// Why a write failed, where the file system refused the bytes (full, over
// a limit): ": " and the reason, else nothing; the other codes a library
// leaves behind after a failure tell nothing sure.
std::string StorageRefusal(int error) {
  if (error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO || error == EROFS)
    return std::string(": ") + rtl::SysErrorMessage(error);
  return {};
}

// Whether the imaging library takes an image of that size (see
// IK_MAX_IMAGE_BYTES), and the words for a page that it does not take.
bool ImagingLibraryTakes(int width, int height) {
  return width > 0 && height > 0 && static_cast<int64_t>(width) * 3 <= IK_MAX_IMAGE_BYTES / height;
}
std::string PageTooLarge(int page, int width, int height) {
  return rtl::Format(
      "TIFF Error: the image of page %d is %d x %d pixels, past the imaging library's limit of "
      "%d pixels",
      {page, width, height, static_cast<int>(IK_MAX_IMAGE_BYTES / 3)});
}

// The page tool says nothing of a disk that filled under it: what it left
// (an image cut short, none at all, a failure of its own) would read as a
// fault of the scan, and a user might throw a good scan away. The full work
// folder is said first, then what went wrong with the page, unless that
// (an error whose system error is the full disk: error) says so itself.
std::string FullFirst(const std::string& what, const std::string& work, bool workFull, int error = 0) {
  if (!workFull || error == ENOSPC) return what;
  return "the work folder " + work + ": " + rtl::SysErrorMessage(ENOSPC) + "; " + what;
}

// Each line of text begun with the file it is about.
std::string AboutFile(const std::string& file, const std::string& text) {
  std::string about = file + ": ";
  for (size_t i = 0; i < text.size(); ++i) {
    about += text[i];
    if (text[i] != '\n') continue;
    if (i + 1 < text.size() && text[i + 1] == '\r') about += text[++i];
    about += file + ": ";
  }
  return about;
}

}  // namespace

uint16_t PageResolution(int bitmapWidth, int pageWidth) {
  if (pageWidth == 0) return 0;
  double inches = static_cast<double>(pageWidth) / 2540.0;
  double q = std::trunc(static_cast<double>(bitmapWidth) / inches);
  if (!std::isfinite(q) || q < 0) return 0;
  // Only the low 16 bits count, as they would in the 16-bit field.
  return static_cast<uint16_t>(static_cast<uint64_t>(std::fmod(q, 65536.0)));
}

TDocumentPages::TDocumentPages(TPagesWindow& window, forms::TImage& image) : window_(window), image_(image) {}

TDocumentPages::~TDocumentPages() {
  End();
}

void TDocumentPages::Begin(TPageSource& source, const TPagesSettings& settings, const std::string& path,
                           const std::string& work, int pageCount) {
  source_ = &source;
  settings_ = settings;
  path_ = path;
  work_ = work;
  pageCount_ = pageCount;
  severalImages_.clear();
  marked_.clear();
  // The page tool runs over ranges of pages, as many at once as there are
  // cores (a start of the tool costs as much as a page or more), each on a
  // file of its own that the document's pages are extracted into; each
  // page still comes to the TIFF in its turn.
  runs_ = std::make_unique<TPageRuns>(work, settings_.PageToolTimeLimitMs);
  plan_ = PageRanges(pageCount, std::max(1, settings_.PageTools), settings_.MaxPagesPerRun);
  planned_ = 0;
  started_.clear();
  split_.clear();
  splitCount_ = 0;
  splitStopped_ = false;
  pageNumber_ = 0;
}

void TDocumentPages::End() {
  // An unnamed file beside the target that was not placed goes first.
  beside_.reset();
  pageCount_ = 0;
  runs_.reset();
  for (const auto& [first, run] : started_)
    if (rtl::FileExists(run.File)) rtl::DeleteFile(run.File);
  started_.clear();
  split_.clear();
  plan_.clear();
  // The name of a file that goes with the document.
  tiffFile_.clear();
  tiffName_.clear();
  source_ = nullptr;
}

void TDocumentPages::OpenTiff(const std::string& target) {
  const std::string fallback = work_ + kTempTif;
  if (rtl::FileExists(fallback)) rtl::DeleteFile(fallback);
  // The pages go once, straight into the file that becomes the TIFF; only
  // where the target's file system cannot hold it unnamed is the TIFF made
  // in the work folder and copied.
  auto beside = std::make_unique<TTiffBesideTarget>();
  if (settings_.TiffBesideTarget && beside->Open(target)) beside_ = std::move(beside);
  tiffFile_ = beside_ ? beside_->Path() : fallback;
  tiffName_ = beside_ ? target : std::string(kTempTif);
}

int TDocumentPages::Convert() {
  int converted = 0;
  // The first pages' tools start before anything waits on the window (the
  // first showing of it above all, a good part of the first page's time):
  // what they take runs beside it.
  SplitAhead();
  // The pages go one after the other on a thread of their own; this one
  // shows how far they got, answers the windows (which may take their
  // time: a first paint, a dialog) and gives them up when the program
  // ends.
  TWorkThread pageThread([this] { window_.CheckRunEnded(); });
  thread_ = &pageThread;
  const rtl::TScopeGuard noThread([this] { thread_ = nullptr; });
  pageThread.Start([this, &converted] { ConvertPages(pageCount_, converted); });
  pageThread.Finish();
  return converted;
}

// Puts the converted pages at target: from beside where the TIFF was made
// there, else from the work folder's copy, which goes either way. The pages
// of a document that is not whole are the user's where nothing lies at the
// TIFF's name; a file there (most likely the whole TIFF of an earlier run of
// the same scan) is worth more, and stays.
TTiffPlacing TDocumentPages::Place(const std::string& target, int converted, bool whole) {
  TTiffPlacing placing;
  const std::string fallback = work_ + kTempTif;
  if (converted <= 0 || !(beside_ || rtl::FileExists(fallback))) return placing;
  const TPlacement mode = whole ? TPlacement::Replace : TPlacement::KeepExisting;
  try {
    placing.Identity = beside_ ? beside_->Place(converted, work_ + kPlacementNote, mode)
                               : PlaceTiff(fallback, target, converted, work_ + kPlacementNote, mode);
    placing.Place = tpPlaced;
  } catch (const ETargetTaken& e) {
    placing.Place = tpNameTaken;
    placing.NotPlaced = std::string(e.what()) + "; the partial TIFF (" + rtl::IntToStr(converted) +
                        (converted == 1 ? " page" : " pages") + ") was not placed";
  } catch (const EFileGuardError& e) {
    placing.NotPlaced = e.what();
  }
  if (!beside_) rtl::DeleteFile(fallback);
  return placing;
}

void TDocumentPages::ShowPage(int p, const std::string& state) {
  thread_->Tick();
  thread_->Post([this, p, state] {
    window_.ShowPageState(p, state);
    window_.CheckRunEnded();
  });
}

void TDocumentPages::PagesTick() {
  thread_->Tick();
}

void TDocumentPages::OnFormThread(const std::function<void()>& fn) {
  // Between documents the caller is the form's thread (the form's
  // LoadPortableMap), and no page went before.
  if (!thread_) return fn();
  // What a page says comes after what went wrong with the pages before it.
  SettleAppends();
  thread_->Call(fn);
}

void TDocumentPages::ConvertPages(int n, int& converted) {
  // A page's strips are compressed while the next page is read and turned.
  TPageAppender appender;
  appender_ = &appender;
  const rtl::TScopeGuard noAppender([this] { appender_ = nullptr; });
  for (int p = 1; p <= n; ++p) {
    try {
      if (ConvertPageInTurn(p)) ++converted;
    } catch (...) {
      // A page before this one that could not be appended went wrong
      // first: that is what is said (raised here, or raised already by
      // the hand-over of a later page).
      SettleAppends();
      ShowFailedAppend();
      throw;
    }
  }
  SettleAppends();
}

void TDocumentPages::SettleAppends() {
  try {
    appender_->Settle();
  } catch (...) {
    ShowFailedAppend();
    throw;
  }
}

void TDocumentPages::ShowFailedAppend() {
  const int p = appender_->FailedPage();
  if (p == 0) return;
  // The status line names the page that could not be appended, as it did
  // while that page was in work, not a page read meanwhile.
  const std::string state = rtl::IntToStr(p) + "ページ変換処理";
  thread_->Post([this, p, state] { window_.ShowPageState(p, state); });
}

bool TDocumentPages::ConvertPageInTurn(int p) {
  ShowPage(p, rtl::IntToStr(p) + "ページ分割処理");
  while (splitCount_ < p && !splitStopped_ && planned_ < plan_.size()) SplitRun();
  TSplitPage page = std::move(split_[p]);
  split_.erase(p);
  // What went wrong ahead is said in the page's turn, as it would have
  // been had the pages gone one at a time.
  if (page.SplitError) std::rethrow_exception(page.SplitError);
  pageNumber_ = p;
  pageWidth_ = page.Width;
  pageRotation_ = page.Rotation;
  pageJpegInverted_ = page.JpegSamplesInverted;
  if (page.Marks) marked_.push_back(p);
  ShowPage(p, rtl::IntToStr(p) + "ページ変換処理");
  auto run = started_.upper_bound(p);
  if (run == started_.begin())
    throw rtl::Exception("Page Error: page " + rtl::IntToStr(p) + " was not split");
  --run;
  const TPageRun r = run->second;
  // A run whose tool did not start ends the document: its file goes with
  // the runs at its end.
  if (r.StartError) std::rethrow_exception(r.StartError);
  const bool found = ConvertPage(r.File, p - r.First + 1);
  if (p == r.Last) {
    runs_->Release(r.File);
    started_.erase(r.First);
  }
  return found;
}

void TDocumentPages::SplitRun() {
  const auto [first, last] = plan_[planned_++];
  const std::string file = work_ + "$temp-" + rtl::Format("%.3d", {first}) + ".pdf";
  try {
    source_->ExtractPages(file, first, last);
  } catch (...) {
    if (first < last) {
      // The range could not be written as one file: its pages go one a
      // file and a run, each said in its turn as they always were.
      std::vector<std::pair<int, int>> one;
      for (int p = first; p <= last; ++p) one.emplace_back(p, p);
      plan_.erase(plan_.begin() + static_cast<std::ptrdiff_t>(--planned_));
      plan_.insert(plan_.begin() + static_cast<std::ptrdiff_t>(planned_), one.begin(), one.end());
      return SplitRun();
    }
    TSplitPage& page = split_[first];
    splitCount_ = first;
    splitStopped_ = true;
    try {
      throw;
    } catch (const rtl::EWriteError& e) {
      // The page's own file in the work folder, not the scan, could not be
      // written: said with its name, and why where the file system says.
      const std::string why = StorageRefusal(errno);
      page.SplitError = std::make_exception_ptr(rtl::EWriteError(std::string(e.what()) + ": " + file + why));
    } catch (...) {
      page.SplitError = std::current_exception();
    }
    // A disk that filled under this file may have cut short the images of
    // the runs going meanwhile: the room its removal frees must not hide
    // that.
    if (rtl::FileExists(file)) RemoveFromWork(file);
    return;
  }
  TPageRun& run = started_[first];
  run.First = first;
  run.Last = last;
  run.File = file;
  for (int p = first; p <= last; ++p) {
    TSplitPage& page = split_[p];
    splitCount_ = p;
    try {
      TPageBox box = source_->PageSize(p);
      // The width counts whichever way the box's corners are given.
      page.Width = static_cast<int>(std::trunc(std::fabs(box.X2 - box.X1) * 100.0));
      page.Rotation = source_->PageRotation(p);
      page.JpegSamplesInverted = source_->JpegSamplesInverted(p);
      page.Marks = source_->ShowsMarks(p);
    } catch (...) {
      // No page after it is converted: its run ends with the document.
      page.SplitError = std::current_exception();
      splitStopped_ = true;
      break;
    }
  }
  try {
    runs_->Start(run.File, last - first + 1);
  } catch (...) {
    run.StartError = std::current_exception();
    splitStopped_ = true;
  }
}

void TDocumentPages::SplitAhead() {
  // Not past a page that went wrong: one at a time, the pages after it
  // would never have been split.
  if (splitStopped_) return;
  const int tools = std::max(1, settings_.PageTools);
  // Runs whose tool has ended wait with their images until their pages'
  // turn; their number is bounded too, and with it what the work folder
  // holds.
  while (planned_ < plan_.size() && runs_->Running() < tools &&
         started_.size() < 2 * static_cast<size_t>(tools) && !splitStopped_)
    SplitRun();
}

bool TDocumentPages::ConvertPage(const std::string& pageFile, int index) {
  if (!rtl::FileExists(pageFile)) return false;
  AwaitRun(pageFile, index, work_);
  const std::vector<std::string> images = runs_->Images(pageFile, index);
  // The first image alone is not the page when there are more (two strips,
  // a logo before the scan): taken as it always was, but the document
  // is not complete.
  if (images.size() > 1) severalImages_.push_back(pageNumber_);
  // A page that fails ends the document: its run goes with the runs at its
  // end.
  const bool found = TakePageImage(work_, images, runs_->WorkFull(pageFile));
  runs_->ReleasePage(pageFile, index);
  return found;
}

void TDocumentPages::AwaitRun(const std::string& pageFile, int index, const std::string& work) {
  // The pages of the run, as the document numbers them.
  const int first = pageNumber_ - index + 1;
  auto last = started_.find(first);
  const int lastPage = last != started_.end() ? last->second.Last : pageNumber_;
  // A run that was not split ahead has its tool started here. Whatever
  // raises below ends the document, and its runs with it.
  if (!runs_->Holds(pageFile)) runs_->Start(pageFile, lastPage - first + 1);
  SplitAhead();
  while (!runs_->Ended(pageFile)) {
    // The runs of the pages ahead go with the document (see Convert).
    PagesTick();
    runs_->Wait(kToolPollSliceMs);
    SplitAhead();
  }
  if (std::string timeOut = runs_->TimeOut(pageFile, first, lastPage); !timeOut.empty())
    throw rtl::Exception(timeOut);
  // A tool that failed or crashed may have left half an image, or none:
  // that is its fault, not the page's, and it ends the document.
  if (std::string failure = runs_->Failure(pageFile, first, lastPage); !failure.empty())
    throw rtl::Exception(FullFirst(failure, work, runs_->WorkFull(pageFile)));
}

bool TDocumentPages::TakePageImage(const std::string& work, const std::vector<std::string>& images,
                                   bool workFull) {
  // The page's first image, as the tool wrote it.
  const std::string root = images.empty() ? std::string() : work + rtl::ChangeFileExt(images.front(), "");
  const TPageKind* kind = nullptr;
  for (const TPageKind& k : kPageKinds)
    if (!root.empty() && rtl::FileExists(root + k.Ext)) {
      kind = &k;
      break;
    }
  const std::string file = kind ? root + kind->Ext : std::string();
  // A map shorter than its header says had its writing refused where the
  // disk has no room for what is missing (a full disk seen by the run is
  // said whatever room a converter beside this one freed since). With room
  // to spare the tool cut it short for a reason of its own: the scan is not
  // to blame, nor the disk.
  // A header past the imaging library's limit (below) is said as such: the
  // bytes it asks for would count as a full disk whatever the room.
  int width = 0, height = 0;
  const bool tooLarge = kind && PageImageSize(file, width, height) && !ImagingLibraryTakes(width, height);
  uint64_t missing = 0;
  if (kind && !tooLarge && kind->Depth != kColourDepth && PortableMapCutShort(file, &missing)) {
    if (!workFull && !WorkFolderFull(work, missing))
      throw rtl::Exception(
          rtl::Format("the image of page %d: the file %s wrote is cut short", {pageNumber_, kPageToolName}));
    workFull = true;
  }
  if (!kind) {
    // Not a page without an image: the tool had no room to write it.
    if (workFull)
      throw rtl::Exception(FullFirst(
          rtl::Format("%s wrote no image of page %d", {kPageToolName, pageNumber_}), work, workFull));
    OnFormThread([this] { window_.WarnNoImage(AboutFile(path_, kNoImageMessage)); });
    return false;
  }
  // A page past the imaging library's limit is said as such by its image's
  // header, before its pixels are read: the readers refuse the largest
  // images in words of their own, and one just under their limit would be
  // decoded whole (hundreds of megabytes) to be refused after.
  if (tooLarge) throw rtl::Exception(FullFirst(PageTooLarge(pageNumber_, width, height), work, workFull));
  try {
    // Images that the page tool left out make the page as incomplete as
    // images it wrote beside this one.
    if (kind->Depth == kColourDepth) {
      if (LoadJpegPage(file) && images.size() <= 1) severalImages_.push_back(pageNumber_);
    } else {
      LoadPortableMap(file);
    }
  } catch (rtl::Exception& e) {
    // Said with the page's number: the image could not be read.
    e.Message = FullFirst("the image of page " + rtl::IntToStr(pageNumber_) + ": " + e.Message, work,
                          workFull, e.ErrorCode);
    throw;
  }
  FinishPage(kind->Depth, kind->Compression);
  return true;
}

void TDocumentPages::FinishPage(int depth, int compression) {
  RequireTakeablePage();
  // The resolution is the one of the page as scanned, before any turn: the
  // page width is the unturned box's, so a width measured after a quarter
  // turn (the former height) would give another page's resolution.
  const uint16_t d = PageResolution(image_.Picture().Width(), pageWidth_);
  graphics::TBitmap& page = image_.Picture().Bitmap();
  if (depth == kBilevelDepth) {
    // A 1-bit page is turned as it is and brought to black and white as a
    // trip through 24 bits would: it is 24 times smaller to turn. Anything
    // else still takes the trip.
    if (page.PixelFormat() != graphics::pf1bit) page.SetPixelFormat(graphics::pf24bit);
    if (d < kRotateBelowDpi) RotateByPageRotation(image_, pageRotation_);
    page.SetPixelFormat(graphics::pf1bit);
    MakeBlackAndWhite(page);
  } else {
    page.SetPixelFormat(graphics::pf24bit);
    if (d < kRotateBelowDpi) RotateByPageRotation(image_, pageRotation_);
  }
  AppendPage(depth, compression, d);
}

void TDocumentPages::LoadPortableMap(const std::string& file) {
  // The warning box of the reader, shown as the form's other boxes are; the
  // load goes on with what the data held.
  LoadPortableMapInto(file, image_.Picture(), [this](const std::string&, const std::string& message) {
    OnFormThread([&] { window_.WarnOfImage(message); });
  });
  RemoveFromWork(file);
}

bool TDocumentPages::LoadJpegPage(const std::string& file) {
  const bool more = LoadPageJpeg(file, image_.Picture(), pageJpegInverted_);
  RemoveFromWork(file);
  return more;
}

void TDocumentPages::RemoveFromWork(const std::string& file) {
  // The room it frees could hide a disk that filled under a page tool
  // still going, or ended and not yet looked at: they look first (between
  // documents there is none).
  if (runs_) runs_->LookBeforeRemoving();
  rtl::DeleteFile(file);
}

void TDocumentPages::RequireTakeablePage() {
  // Said before its pixels are turned or widened for nothing (or refused
  // there in other words).
  const int width = image_.Picture().Width(), height = image_.Picture().Height();
  if (!ImagingLibraryTakes(width, height)) throw rtl::Exception(PageTooLarge(pageNumber_, width, height));
}

void TDocumentPages::AppendPage(int bitDepth, int compression, uint16_t dpi) {
  const int width = image_.Picture().Width(), height = image_.Picture().Height();
  // The copy goes with whatever holds it last: the append, or the page
  // dropped unappended when the document failed.
  struct TCopy {
    explicit TCopy(TIKImage image) : Image(image) {}
    ~TCopy() {
      if (Image != 0) IKFreeMemory(Image);
    }
    TCopy(const TCopy&) = delete;
    TCopy& operator=(const TCopy&) = delete;
    const TIKImage Image;
  };
  const auto copy =
      std::make_shared<TCopy>(IKGetImageFromHdc(image_.Canvas().Handle(), width, height, bitDepth));
  if (copy->Image == 0) {
    if (!ImagingLibraryTakes(width, height)) throw rtl::Exception(PageTooLarge(pageNumber_, width, height));
    throw rtl::Exception(rtl::Format("TIFF Error: the image of page %d (%d x %d pixels) could not be taken",
                                     {pageNumber_, width, height}));
  }
  // A resolution of 0 is none: the TIFF then says nothing about it.
  if (dpi != 0) IKSetDpi(copy->Image, dpi, dpi);
  // Appender's thread: a page that did not reach the TIFF ends the
  // document; the source stays.
  auto append = [copy, file = tiffFile_, name = tiffName_, compression] {
    errno = 0;
    const int32_t saved = IKTiffFileSave(file, copy->Image, compression, 0, -1, "", 0, 0, "", "", "");
    const std::string why = StorageRefusal(errno);
    if (saved == 0) throw rtl::Exception("TIFF Error: the page could not be added to " + name + why);
  };
  const size_t bytes =
      static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bitDepth) / 8;
  appender_->Append(pageNumber_, bytes, std::move(append));
}

}  // namespace converter
