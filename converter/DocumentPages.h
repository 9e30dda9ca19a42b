// The pages of the document in work, from the split of its first run to
// the placing of its TIFF: the page tool's runs over ranges of pages, the
// pages taken from their images one after the other on a thread of their
// own, and their appends to the TIFF on the appender's thread.
//
// Threads: the form's thread begins and ends a document, converts it
// (Convert waits for the pages' thread while it answers the window) and
// places its TIFF; the pages' thread takes the pages in turn and shows
// them through TPagesWindow, which runs on the form's thread; the appender
// appends. Each method says where it runs.
//
// Ownership: the form owns this object and the window it talks to; the
// page source and the image control are the form's, borrowed for the
// document and for the object's life respectively.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "converter/FileGuard.h"
#include "converter/PageAppender.h"
#include "converter/PageSource.h"
#include "converter/PageTool.h"
#include "converter/SourceFate.h"
#include "converter/WorkThread.h"

namespace forms {
class TImage;
}

namespace converter {

inline constexpr const char* kNoImageMessage = "このＰＤＦは変換できません\n\rImagePDFでない可能性があります";

// Below this resolution a page image is turned by the page's rotation; at
// or above it the image is taken as it is.
inline constexpr int kRotateBelowDpi = 650;

// The resolution of a page image: its width in pixels over the page width
// (hundredths of a millimetre) in inches, truncated; only the low 16 bits
// count. A page width of 0 gives 0 (no resolution).
uint16_t PageResolution(int bitmapWidth, int pageWidth);

// What the pages ask of the window that shows them. Every method runs on
// the form's thread; the pages reach it through their thread's calls.
class TPagesWindow {
 public:
  virtual ~TPagesWindow() = default;
  // The progress bar at page, the status line saying state.
  virtual void ShowPageState(int page, const std::string& state) = 0;
  // Lets the window's messages run; raises rtl::EAbort once the run is
  // ended (the program closes), which gives the document up.
  virtual void CheckRunEnded() = 0;
  // A box that waits for its reader: a page without an image (text names
  // the document), and a warning of the image reader.
  virtual void WarnNoImage(const std::string& text) = 0;
  virtual void WarnOfImage(const std::string& message) = 0;
};

// The form's settings that a document's pages go by.
struct TPagesSettings {
  // How many runs of the page tool go at once.
  int PageTools = 1;
  // The most pages of one run of the page tool.
  int MaxPagesPerRun = kMaxPagesPerRun;
  // Time limit of one run of the page tool.
  int PageToolTimeLimitMs = kPageToolTimeLimitMs;
  // The TIFF is made in the target's folder where its file system allows.
  bool TiffBesideTarget = true;
};

// What became of a document's TIFF at its name.
struct TTiffPlacing {
  TTiffPlace Place = tpNotPlaced;
  TFileIdentity Identity;  // the file placed
  std::string NotPlaced;   // why not, for the user
};

class TDocumentPages {
 public:
  // Form's thread. image: the window's hidden image, the page in work.
  TDocumentPages(TPagesWindow& window, forms::TImage& image);
  ~TDocumentPages();
  TDocumentPages(const TDocumentPages&) = delete;
  TDocumentPages& operator=(const TDocumentPages&) = delete;

  // Form's thread: the document at path, loaded into source, begins; End
  // kills its tools and deletes what its runs left (never throws).
  void Begin(TPageSource& source, const TPagesSettings& settings, const std::string& path,
             const std::string& work, int pageCount);
  void End();
  // Form's thread: where the pages go: an unnamed file beside target where
  // its file system allows, else the work folder's file.
  void OpenTiff(const std::string& target);
  // Form's thread: the pages 1..n on the pages' thread while this one
  // answers the window; how many reached the TIFF. A page's strips are
  // compressed while the next page is read and turned; everything is
  // appended when it returns. Raises what ended the document.
  int Convert();
  // Pages of the document for which the page tool wrote more than one
  // image (or that draw images the tool left out).
  const std::vector<int>& SeveralImages() const { return severalImages_; }
  // Pages of the document that show more than their image.
  const std::vector<int>& Marked() const { return marked_; }
  // Form's thread, after Convert: puts the converted pages at target (see
  // PlaceTiff), or says why not.
  TTiffPlacing Place(const std::string& target, int converted, bool whole);

  // Pages' thread: takes the images of the index-th page (1 for its first)
  // of the run on runFile once the run has ended, and appends the page to
  // the TIFF; false when the run's file is missing or no image came out.
  bool ConvertPage(const std::string& runFile, int index);
  // Pages' thread; the form's between documents: loads a page's map into
  // the image, its reader's warnings shown on the form's thread, and
  // deletes the file.
  void LoadPortableMap(const std::string& file);

 private:
  // A run of the page tool over pages First..Last, extracted into File, and
  // what went wrong when its tool was started, kept for its first page's
  // turn.
  struct TPageRun {
    int First = 0;
    int Last = 0;
    std::string File;
    std::exception_ptr StartError;
  };
  // A page split ahead of its turn: its values, and what went wrong, kept
  // for its turn: the split itself, or the reading of its values.
  struct TSplitPage {
    int Width = 0;
    int Rotation = 0;
    bool JpegSamplesInverted = false;
    bool Marks = false;
    std::exception_ptr SplitError;
  };

  // Pages' thread: pages 1..n in turn, counting those that reached the TIFF.
  void ConvertPages(int n, int& converted);
  // Pages' thread: page p in its turn: its run's images taken, the page
  // appended (see ConvertPage).
  bool ConvertPageInTurn(int p);
  // Form's thread before the pages' starts, then the pages' thread: splits
  // the next run of the plan into its file, reads its pages' values and
  // starts its tool.
  void SplitRun();
  // As SplitRun: splits the runs after the one in work while tools are free.
  void SplitAhead();
  // Pages' thread: starts the run on runFile where it has not started, and
  // waits for its end; raises when it was stuck or failed.
  void AwaitRun(const std::string& runFile, int index, const std::string& work);
  // Pages' thread: reads the page's first image, turns it and appends it;
  // false (after the warning) when the tool wrote none.
  bool TakePageImage(const std::string& work, const std::vector<std::string>& images, bool workFull);
  // Pages' thread: the page read into the picture, brought to its depth,
  // turned and appended.
  void FinishPage(int depth, int compression);
  // Pages' thread: raises the page's error when its image is past what the
  // imaging library takes.
  void RequireTakeablePage();
  // Pages' thread: hands the page over to the appender's thread.
  void AppendPage(int bitDepth, int compression, uint16_t dpi);
  // Pages' thread: loads the page's JPEG; true when the page draws more
  // images after it that the page tool did not write.
  bool LoadJpegPage(const std::string& file);
  // Pages' thread (the form's between documents): deletes a file of the
  // work folder that is not the runs' own to let go (an image read, a page
  // file that could not be written), once the runs have looked at the
  // folder's free space.
  void RemoveFromWork(const std::string& file);
  // Pages' thread: waits for the page in work to be appended; raises what
  // went wrong with it, the status line naming that page.
  void SettleAppends();
  // Pages' thread: the status line on the page whose append failed, if one
  // did.
  void ShowFailedAppend();
  // Pages' thread: the page's progress and state shown by the form's
  // thread, with the window's messages pumped.
  void ShowPage(int p, const std::string& state);
  // Pages' thread: raises rtl::EAbort once the document was given up.
  void PagesTick();
  // Pages' thread (the form's between documents): fn on the form's
  // thread, waited for, after what went wrong with the pages before.
  void OnFormThread(const std::function<void()>& fn);

  TPagesWindow& window_;
  forms::TImage& image_;

  // The document in work (Begin to End).
  TPageSource* source_ = nullptr;
  TPagesSettings settings_;
  // Its source, which its warnings name, and the work folder.
  std::string path_;
  std::string work_;
  int pageCount_ = 0;
  std::unique_ptr<TPageRuns> runs_;
  // The runs of the document, in page order, and how many of them were
  // split.
  std::vector<std::pair<int, int>> plan_;
  size_t planned_ = 0;
  // The runs split and not yet let go, by their first page.
  std::map<int, TPageRun> started_;
  std::map<int, TSplitPage> split_;
  // The pages split so far: 1..splitCount_.
  int splitCount_ = 0;
  // A page went wrong: no page after it is split.
  bool splitStopped_ = false;
  // While Convert runs: the pages' thread; nothing on it touches a control
  // or the windows but through it.
  TWorkThread* thread_ = nullptr;
  // While the pages convert: where they are appended while the next page is
  // read.
  TPageAppender* appender_ = nullptr;
  // The unnamed file beside the target (nullptr: the work folder's file),
  // where the pages are appended, and its name in messages.
  std::unique_ptr<TTiffBesideTarget> beside_;
  std::string tiffFile_;
  std::string tiffName_;
  // The page in work: its number, width in hundredths of a millimetre,
  // /Rotate, and whether its JPEG image holds its samples inverted.
  int pageNumber_ = 0;
  int pageWidth_ = 0;
  int pageRotation_ = 0;
  bool pageJpegInverted_ = false;
  std::vector<int> severalImages_;
  std::vector<int> marked_;
};

}  // namespace converter
