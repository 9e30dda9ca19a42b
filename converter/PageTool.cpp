#include "converter/PageTool.h"

#include <sched.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "converter/Rw_ini.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"

namespace converter {

namespace {
// Room in the work folder below which its disk counts as full. A write
// refused for want of room may leave some room free (it needed more blocks
// than were left, the file system keeps some for its own records, a file
// closed gives back what was set aside for it ahead). It is said only with
// a page that failed, so a disk this close to full is worth saying even
// where it was not the cause.
constexpr uint64_t kWorkFolderFullBelowBytes = uint64_t{1} << 20;
}  // namespace

bool WorkFolderFull(const std::string& work, uint64_t need) {
  struct statvfs vfs {};
  if (::statvfs(work.c_str(), &vfs) != 0) return false;
  const uint64_t unit = std::max<uint64_t>(vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize, 1);
  const uint64_t blocks = std::max(kWorkFolderFullBelowBytes / unit, need / unit + (need % unit != 0));
  return static_cast<uint64_t>(vfs.f_bavail) < blocks;
}

namespace fs = std::filesystem;

std::string FindPageTool(const std::string& workFolder) {
  std::string local = rtl::IncludeTrailingPathDelimiter(workFolder) + kPageToolName;
  if (rtl::FileExists(local) && ::access(local.c_str(), X_OK) == 0) return local;
  return os::FindOnPath(kPageToolName);
}

int DefaultPageTools() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::clamp(cores, 1, kMaxPageTools);
}

std::string ImageRoot(const std::string& pageFile) {
  std::string name = rtl::ExtractFileName(pageFile);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0) name.resize(name.size() - 4);
  return name;
}

int ImagePage(const std::string& imageName, const std::string& root, int* number) {
  // root-PPP-NNN.ext: the page's number in the file, then the image's in
  // the run, each of three digits or more.
  if (imageName.size() <= root.size() + 1 || imageName.compare(0, root.size(), root) != 0 ||
      imageName[root.size()] != '-')
    return 0;
  size_t i = root.size() + 1;
  int page = 0;
  const size_t start = i;
  while (i < imageName.size() && imageName[i] >= '0' && imageName[i] <= '9') {
    if (page > 100000000) return 0;
    page = page * 10 + (imageName[i++] - '0');
  }
  if (i - start < 3 || i >= imageName.size() || imageName[i] != '-') return 0;
  const size_t digits = ++i;
  int n = 0;
  while (i < imageName.size() && imageName[i] >= '0' && imageName[i] <= '9') {
    if (n > 100000000) return 0;
    n = n * 10 + (imageName[i++] - '0');
  }
  if (i - digits < 3 || i >= imageName.size() || imageName[i] != '.') return 0;
  if (number) *number = n;
  return page;
}

std::vector<std::pair<int, int>> PageRanges(int pages, int tools, int maxPerRun) {
  std::vector<std::pair<int, int>> ranges;
  if (pages <= 0) return ranges;
  maxPerRun = std::max(1, maxPerRun);
  int runs = std::clamp(tools, 1, pages);
  if ((pages + runs - 1) / runs > maxPerRun) runs = (pages + maxPerRun - 1) / maxPerRun;
  // The first pages % runs runs take one page more.
  int first = 1;
  for (int r = 0; r < runs; ++r) {
    const int size = pages / runs + (r < pages % runs ? 1 : 0);
    ranges.emplace_back(first, first + size - 1);
    first += size;
  }
  return ranges;
}

namespace {
// " on page 3", " on pages 3-5": where a run went wrong, as the document
// numbers its pages.
std::string OnPages(int first, int last) {
  return first == last ? " on page " + rtl::IntToStr(first)
                       : " on pages " + rtl::IntToStr(first) + "-" + rtl::IntToStr(last);
}
}  // namespace

std::vector<std::string> TPageTool::Arguments(const std::string& program, const std::string& pageFileName) {
  return {program, "-j", "-p", pageFileName, ImageRoot(pageFileName)};
}

TPageTool::~TPageTool() {
  Kill();
}

void TPageTool::Start(const std::string& workFolder, const std::string& pageFileName) {
  os::TProcessStartInfo info;
  // A tool put beside the work folders serves every converter.
  info.Program = FindPageTool(WorkRoot());
  if (info.Program.empty())
    throw rtl::Exception("Exec Error " + rtl::IntToStr(ENOENT) + ": the page tool " + kPageToolName +
                         " (Debian package " + kPageToolPackage + ") was not found");
  info.Args = Arguments(info.Program, pageFileName);
  info.WorkingDir = workFolder;
  // The tool reads nothing from us and its chatter is not ours to show.
  info.StdinFile = "/dev/null";
  info.StdoutFile = "/dev/null";
  // What the tool starts goes with it when it has to be ended, and so does
  // its hold on our standard error.
  info.NewProcessGroup = true;
  // A converter killed where nothing of it can end its tools (SIGKILL, the
  // OOM killer) takes them with it: they would go on writing into a work
  // folder that the next start removes.
  info.EndWithUs = true;
  int error = 0;
  process_ = os::TProcess::Spawn(info, &error);
  if (!process_)
    throw rtl::Exception("Exec Error " + rtl::IntToStr(error) + ": " + info.Program + ": " +
                         rtl::SysErrorMessage(error));
  work_ = workFolder;
  exitCode_ = -1;
  termSignal_ = 0;
  workFull_ = false;
}

// The look at the work folder comes as the run is reaped, before anything
// of ours in it goes.
void TPageTool::Reaped() {
  exitCode_ = process_->ExitCode();
  termSignal_ = process_->TermSignal();
  process_.reset();
  if (WorkFolderFull(work_)) workFull_ = true;
}

bool TPageTool::Running() {
  if (!process_) return false;
  if (process_->Wait(0) == os::WAIT_TIMEOUT) return true;
  Reaped();
  return false;
}

std::string TPageTool::Failure(int first, int last) const {
  const std::string head = std::string("Page tool error: ") + kPageToolName;
  const std::string where = OnPages(first, last);
  if (termSignal_ != 0)
    return head + " crashed" + where + " (signal " + rtl::IntToStr(termSignal_) + ": " +
           ::strsignal(termSignal_) + ")";
  if (exitCode_ != 0) return head + " failed" + where + " (exit status " + rtl::IntToStr(exitCode_) + ")";
  return "";
}

void TPageTool::Wait(uint32_t ms) {
  if (process_) process_->Wait(ms);
}

void TPageTool::Kill() {
  if (!process_) return;
  process_->Kill();
  process_->Wait(os::INFINITE);
  Reaped();
}

// ---- several runs at once ----------------------------------------------------

TPageRuns::TPageRuns(std::string workFolder, int timeLimitMs)
    : work_(rtl::IncludeTrailingPathDelimiter(std::move(workFolder))), timeLimitMs_(timeLimitMs) {}

TPageRuns::~TPageRuns() {
  // Every run first, then the files: a run still going could write more.
  for (auto& [file, page] : pages_) page.tool.reset();
  while (!pages_.empty()) Release(pages_.begin()->first);
}

void TPageRuns::Start(const std::string& pageFile, int pages) {
  TPage& page = pages_[pageFile];
  page.tool = std::make_unique<TPageTool>();
  page.pages = std::max(1, pages);
  page.timedOut = toNone;
  page.written = 0;
  page.listed = false;
  page.images.clear();
  // A file left from an earlier run would otherwise pass for this one's.
  LookBeforeRemoving();
  for (const auto& image : AllImages(pageFile)) rtl::DeleteFile(work_ + image);
  const uint64_t now = rtl::GetTickCount64();
  page.deadline = now + static_cast<uint64_t>(timeLimitMs_);
  page.end = now + static_cast<uint64_t>(timeLimitMs_) * static_cast<uint64_t>(page.pages);
  page.tool->Start(work_, rtl::ExtractFileName(pageFile));
}

int TPageRuns::Running() const {
  int running = 0;
  for (const auto& [file, page] : pages_)
    if (page.tool && page.tool->Process()) ++running;
  return running;
}

bool TPageRuns::Ended(const std::string& pageFile) {
  auto it = pages_.find(pageFile);
  return it == pages_.end() || !it->second.tool || !it->second.tool->Running();
}

// A page tool says nothing of a disk that fills under it: its image is cut
// short, or missing, and would read as a fault of the scan. What shows it is
// the work folder's free space as the run ends; our own removals (the pages
// taken before) are what could free room between that end and the look, so
// each removal first reaps the runs that have ended, each of which looks,
// and marks those still going when the folder is full.
void TPageRuns::LookBeforeRemoving() {
  bool going = false;
  for (auto& [file, page] : pages_)
    if (page.tool && page.tool->Running()) going = true;
  if (going && WorkFolderFull(work_))
    for (auto& [file, page] : pages_)
      if (page.tool) page.tool->NoteWorkFull();
}

bool TPageRuns::WorkFull(const std::string& pageFile) const {
  auto it = pages_.find(pageFile);
  return it != pages_.end() && it->second.tool && it->second.tool->WorkFull();
}

void TPageRuns::KillOverdue() {
  const uint64_t now = rtl::GetTickCount64();
  for (auto& [file, page] : pages_) {
    if (!page.tool || !page.tool->Running()) continue;
    TTimeOut overdue = toNone;
    if (now >= page.deadline) {
      // A run over many pages may take longer than the limit: it is stuck
      // only when it added nothing to its pages' images since its deadline
      // was last set. Anything else it writes says nothing of its pages.
      if (const uint64_t written = Written(file, page.pages); written != page.written) {
        page.written = written;
        page.deadline = now + static_cast<uint64_t>(timeLimitMs_);
      } else {
        overdue = toIdle;
      }
    }
    // However much it writes, a run gets no more than the limit for each
    // of its pages.
    if (overdue == toNone && now >= page.end) overdue = toWhole;
    if (overdue == toNone) continue;
    page.tool->Kill();
    page.timedOut = overdue;
  }
}

uint64_t TPageRuns::Written(const std::string& pageFile, int pages) const {
  uint64_t written = 0;
  std::error_code ec;
  const std::string root = ImageRoot(pageFile);
  for (const auto& image : AllImages(pageFile)) {
    if (const int p = ImagePage(image, root); p < 1 || p > pages) continue;
    const uintmax_t size = fs::file_size(work_ + image, ec);
    // A new file counts even while it is empty.
    written += 1 + (ec ? 0 : static_cast<uint64_t>(size));
  }
  return written;
}

void TPageRuns::Wait(uint32_t ms) {
  KillOverdue();
  std::vector<os::TProcess*> running;
  uint64_t nearest = UINT64_MAX;
  for (auto& [file, page] : pages_)
    if (page.tool && page.tool->Process()) {
      running.push_back(page.tool->Process());
      nearest = std::min({nearest, page.deadline, page.end});
    }
  if (running.empty()) return;
  // No longer than to the nearest time limit.
  const uint64_t now = rtl::GetTickCount64();
  const uint64_t untilLimit = nearest > now ? nearest - now : 0;
  os::TProcess::WaitAny(running, static_cast<uint32_t>(std::min<uint64_t>(ms, untilLimit)));
  KillOverdue();
}

std::string TPageRuns::TimeOut(const std::string& pageFile, int first, int last) const {
  auto it = pages_.find(pageFile);
  if (it == pages_.end() || it->second.timedOut == toNone) return "";
  const std::string head = "Exec Timeout: " + std::string(kPageToolName) + " did not finish within ";
  const int seconds = timeLimitMs_ / 1000;
  if (it->second.timedOut == toIdle) return head + rtl::IntToStr(seconds) + " seconds";
  const std::string where = OnPages(first, last);
  const int64_t whole = static_cast<int64_t>(timeLimitMs_) * it->second.pages / 1000;
  return head + std::to_string(whole) + " seconds" + where + " (" + rtl::IntToStr(seconds) +
         " seconds a page), though it kept writing";
}

std::string TPageRuns::Failure(const std::string& pageFile, int first, int last) const {
  auto it = pages_.find(pageFile);
  if (it == pages_.end() || !it->second.tool) return "";
  return it->second.tool->Failure(first, last);
}

std::vector<std::string> TPageRuns::Images(const std::string& pageFile, int index) {
  auto it = pages_.find(pageFile);
  if (it == pages_.end()) return {};
  TPage& page = it->second;
  // The run has ended: what it wrote is read once, not once a page.
  if (!page.listed) {
    const std::string root = ImageRoot(pageFile);
    // In the order the tool wrote them, by number: 1000 comes after 999.
    std::map<int, std::map<int, std::string>> byNumber;
    for (auto& name : AllImages(pageFile)) {
      int number = 0;
      if (const int p = ImagePage(name, root, &number); p > 0) byNumber[p][number] = std::move(name);
    }
    for (auto& [p, names] : byNumber)
      for (auto& [number, name] : names) page.images[p].push_back(std::move(name));
    page.listed = true;
  }
  auto images = page.images.find(index);
  return images == page.images.end() ? std::vector<std::string>{} : images->second;
}

void TPageRuns::ReleasePage(const std::string& pageFile, int index) {
  LookBeforeRemoving();
  auto it = pages_.find(pageFile);
  if (it == pages_.end()) return;
  auto images = it->second.images.find(index);
  if (images == it->second.images.end()) return;
  for (const auto& image : images->second) rtl::DeleteFile(work_ + image);
  it->second.images.erase(images);
}

std::vector<std::string> TPageRuns::AllImages(const std::string& pageFile) const {
  const std::string prefix = ImageRoot(pageFile) + "-";
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(work_, ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && !entry.is_directory(ec)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

void TPageRuns::Release(const std::string& pageFile) {
  LookBeforeRemoving();
  auto it = pages_.find(pageFile);
  if (it != pages_.end()) it->second.tool.reset();
  for (const auto& image : AllImages(pageFile)) rtl::DeleteFile(work_ + image);
  if (rtl::FileExists(pageFile)) rtl::DeleteFile(pageFile);
  if (it != pages_.end()) pages_.erase(it);
}

}  // namespace converter
