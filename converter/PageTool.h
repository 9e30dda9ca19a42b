// The outside tool that writes the raster images of a PDF file ("pdfimages"
// of poppler-utils). It is started by argument vector, never through a
// shell, in the work folder, once per run of consecutive pages, on the file
// those pages were extracted into (named by its first page):
//   pdfimages -j -p $temp-026.pdf $temp-026
// and writes each image under its page's number in that file and its own
// number in the run: $temp-026-001-000.pbm (.ppm, .jpg) is the first image
// of page 26, $temp-026-002-001.pbm the next one, on page 27.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/Processes.h"

namespace converter {

inline constexpr const char* kPageToolName = "pdfimages";
// How long a run may go without writing anything of its pages' images
// before the tool is killed: far above what a scanned page needs, short
// enough that a stuck tool cannot hang a batch. A run as a whole gets as
// much for each of its pages, however much it writes: a tool that keeps a
// file growing cannot hold the batch for ever either.
inline constexpr int kPageToolTimeLimitMs = 120000;
// Where the tool comes from, for the message that says it is missing.
inline constexpr const char* kPageToolPackage = "poppler-utils";
// The most runs of the tool at once, whatever the number of cores: each
// holds its pages' images in the work folder until its pages are taken.
inline constexpr int kMaxPageTools = 16;
// The most pages of one run, so that a long document goes in more runs than
// there are cores: a run's pages are taken only once it has ended, one after
// the other, so shorter runs let the first pages go into the TIFF while later
// runs still go (a start of the tool costs about as much as a page, on some
// machines twice that: 8 pages keep that within a fifth), and every page's
// image of a run lies in the work folder until the run ends (a megabyte for a
// bilevel A4 page at 300 dpi).
inline constexpr int kMaxPagesPerRun = 8;

// The runs over pages 1..pages, in order, each a range of consecutive pages
// (first, last): as many runs as tools, of sizes that differ by one page at
// most so that they end together, and more where a run would get more than
// maxPerRun pages.
std::vector<std::pair<int, int>> PageRanges(int pages, int tools, int maxPerRun = kMaxPagesPerRun);

// The tool in that folder when an executable one lies there, else the
// one found on PATH; empty when there is none.
std::string FindPageTool(const std::string& workFolder);

// How many runs of the tool go at once by default: one for each core this
// process may run on, at most kMaxPageTools.
int DefaultPageTools();

// The root of the image names the tool writes for a page file: the file's
// name without ".pdf".
std::string ImageRoot(const std::string& pageFile);
// The page number in the file (1 for its first page) in the name of an
// image the tool wrote under root, and the image's number in the run into
// *number; 0 when the name is not one of those.
int ImagePage(const std::string& imageName, const std::string& root, int* number = nullptr);

// Whether the file system of the work folder has (next to) no room left for
// us, or less than need bytes.
bool WorkFolderFull(const std::string& work, uint64_t need = 0);

// One run of the tool. A run still going when the object is freed is killed,
// so that a conversion given up never leaves the tool behind.
class TPageTool {
 public:
  TPageTool() = default;
  ~TPageTool();
  TPageTool(const TPageTool&) = delete;
  TPageTool& operator=(const TPageTool&) = delete;

  // Starts the tool (FindPageTool of the work root) in workFolder on the
  // page file named there, in a process group of its own; raises Exception
  // "Exec Error <code>" (the system's error code, and what it means) when it
  // cannot be started, or is found nowhere.
  void Start(const std::string& workFolder, const std::string& pageFileName);
  // Tests with a zero time-out whether the tool is still running.
  bool Running();
  // Waits at most ms milliseconds, less when the tool ends sooner.
  void Wait(uint32_t ms);
  // Ends the tool and whatever it started at once, and reaps it.
  void Kill();
  // Once it has ended: its exit status, and the signal that ended it (0:
  // none).
  int ExitCode() const { return exitCode_; }
  int TermSignal() const { return termSignal_; }
  // What went wrong with the ended run over pages first..last of the
  // document, "" when it went well.
  std::string Failure(int first, int last) const;
  // Whether the work folder's disk was full as the run ended, or at a look
  // taken while it ran (NoteWorkFull): the tool itself does not say that
  // its image was cut short.
  bool WorkFull() const { return workFull_; }
  // The work folder was seen full while the run had not been reaped yet.
  void NoteWorkFull() {
    if (process_) workFull_ = true;
  }
  // The argument vector of a run on a page file (argv[0] is the program).
  static std::vector<std::string> Arguments(const std::string& program, const std::string& pageFileName);
  // The running process (nullptr once it has ended).
  os::TProcess* Process() const { return process_.get(); }

 private:
  void Reaped();

  std::unique_ptr<os::TProcess> process_;
  std::string work_;
  int exitCode_ = -1;
  int termSignal_ = 0;
  bool workFull_ = false;
};

// The runs of the tool over the pages of one document, several at once. Each
// run's file lies in the work folder and the tool writes the images of its
// pages beside it under the file's name. A run that adds nothing to its
// pages' images for its time limit, or that goes on for that limit times
// its pages, is killed when it is found out and stays marked until its file
// is let go. Whatever is still held when the object goes (a document given
// up) ends with it: each run killed with what it started, each run's files
// deleted.
class TPageRuns {
 public:
  TPageRuns(std::string workFolder, int timeLimitMs);
  ~TPageRuns();
  TPageRuns(const TPageRuns&) = delete;
  TPageRuns& operator=(const TPageRuns&) = delete;

  // Takes the run's file (a full path in the work folder) of that many
  // pages and starts the tool on it; what an earlier run left under its
  // image names is deleted first. Raises as TPageTool::Start does (the file
  // is held all the same).
  void Start(const std::string& pageFile, int pages);
  bool Holds(const std::string& pageFile) const { return pages_.count(pageFile) > 0; }
  // Runs that have not ended yet.
  int Running() const;
  // Whether the file's run has ended (or was killed at its time limit).
  bool Ended(const std::string& pageFile);
  // Waits at most ms milliseconds until any run ends; runs past their time
  // limit are killed.
  void Wait(uint32_t ms);
  // The file's run over pages first..last of the document, killed at its
  // time limit: which limit, said as an "Exec Timeout" ("" when it was not).
  std::string TimeOut(const std::string& pageFile, int first, int last) const;
  // The file's ended run over pages first..last of the document: what went
  // wrong ("" when nothing).
  std::string Failure(const std::string& pageFile, int first, int last) const;
  // The images the file's ended run wrote for its index-th page (1 for its
  // first), by name, in name order.
  std::vector<std::string> Images(const std::string& pageFile, int index);
  // The images of the file's index-th page are deleted.
  void ReleasePage(const std::string& pageFile, int index);
  // Whether the page's run may have found the work folder's disk full: it
  // was full when the run ended, or before one of our removals while the
  // run went on (a removal frees room, and would hide it).
  bool WorkFull(const std::string& pageFile) const;
  // To be called before any removal in the work folder other than this
  // object's own (a page's image deleted as it is read, a page file that
  // could not be written): the runs that have ended are reaped, each
  // looking at the folder's free space, and those still going are marked
  // when the folder is full, so that the room a removal frees cannot hide
  // a disk that filled under them.
  void LookBeforeRemoving();
  // Lets the file go: it and its images are deleted.
  void Release(const std::string& pageFile);

 private:
  enum TTimeOut { toNone, toIdle, toWhole };
  struct TPage {
    std::unique_ptr<TPageTool> tool;
    int pages = 1;
    // Renewed while the run adds to its pages' images; the end of the
    // whole run is not.
    uint64_t deadline = 0;
    uint64_t end = 0;
    TTimeOut timedOut = toNone;
    // What the run had written of its images when its deadline was last
    // looked at.
    uint64_t written = 0;
    // Its ended run's images by page index, read once.
    bool listed = false;
    std::map<int, std::vector<std::string>> images;
  };
  void KillOverdue();
  // Every file the tool wrote under the run file's name, in name order.
  std::vector<std::string> AllImages(const std::string& pageFile) const;
  // How many images of its pages and bytes in them the run wrote so far,
  // as one number that grows while the run writes them.
  uint64_t Written(const std::string& pageFile, int pages) const;

  std::string work_;
  int timeLimitMs_;
  std::map<std::string, TPage> pages_;
};

}  // namespace converter
