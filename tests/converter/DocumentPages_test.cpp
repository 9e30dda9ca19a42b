// The document's pages and the window they talk to: what they ask of it,
// and on which thread.
#include "converter/DocumentPages.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "ConverterFixture.h"

namespace tk::test::converter {
namespace {

using ::converter::TDocumentPages;

// Records what the pages ask, and on which thread; gives the run up at the
// first look when told to.
class TRecordingWindow : public ::converter::TPagesWindow {
 public:
  // Keeps each state in the order it came, as (page, text) pairs, so a test can compare the whole
  // sequence; for the one-page scan that is the split state and then the convert state of page 1.
  void ShowPageState(int page, const std::string& state) override {
    Note();
    States.emplace_back(page, state);
  }
  void CheckRunEnded() override {
    // When Ended is set, every check throws EAbort, and Convert lets it pass to the caller rather
    // than finishing the document.
    Note();
    if (Ended) throw rtl::EAbort("");
  }
  void WarnNoImage(const std::string& text) override {
    Note();
    Warnings.push_back(text);
  }
  void WarnOfImage(const std::string& message) override {
    Note();
    Warnings.push_back(message);
  }

  std::vector<std::pair<int, std::string>> States;
  std::vector<std::string> Warnings;
  bool Ended = false;
  // Every call came on the thread that made the window.
  bool OnItsThread = true;

 private:
  // A single call from another thread clears OnItsThread for good, so the flag reports whether
  // every call so far came on the making thread.
  void Note() {
    if (std::this_thread::get_id() != thread_) OnItsThread = false;
  }
  // Taken when the window is built as a fixture member, which is on the test's own thread.
  const std::thread::id thread_ = std::this_thread::get_id();
};

class DocumentPages : public ConverterFixture {
 protected:
  // Skips the test when any of the three page tools is missing, then loads the one-page scan into
  // the tool-backed source, so that Begin can take its page count from a source that already holds
  // the document.
  void SetUp() override {
    TK_REQUIRE_TOOL("qpdf");
    TK_REQUIRE_TOOL("pdfinfo");
    TK_REQUIRE_TOOL("pdfimages");
    form = Start();
    src = docs / "scan.pdf";
    WriteFileBytes(src, ImagePdf());
    source.LoadFromFile(src.string());
  }
  void Begin(TDocumentPages& pages) {
    // The work folder and the page count come from the converter and the loaded source, and the
    // TIFF is opened beside the scan with its extension changed to .tif.
    pages.Begin(source, {.PageTools = 2}, src.string(), ::converter::WorkFolder(), source.PageCount());
    pages.OpenTiff(rtl::ChangeFileExt(src.string(), ".tif"));
  }
  bool WorkFolderEmpty() const { return fs::is_empty(Work()); }

  ::converter::TForm1* form = nullptr;
  fs::path src;
  TToolPages source;
  TRecordingWindow window;
};

TEST_F(DocumentPages, ShowEachPagesStateOnTheWindowsThreadAndPlaceTheTiff) {
  TDocumentPages pages(window, *form->Image1);
  Begin(pages);
  EXPECT_EQ(pages.Convert(), 1);
  EXPECT_TRUE(window.OnItsThread);
  EXPECT_EQ(window.States,
            (std::vector<std::pair<int, std::string>>{{1, "1ページ分割処理"}, {1, "1ページ変換処理"}}));
  EXPECT_TRUE(window.Warnings.empty());
  EXPECT_TRUE(pages.SeveralImages().empty());
  // The third argument is passed as true; if placing fails, the NotPlaced text is printed with the
  // failure.
  const ::converter::TTiffPlacing placing = pages.Place((docs / "scan.tif").string(), 1, true);
  EXPECT_EQ(placing.Place, ::converter::tpPlaced) << placing.NotPlaced;
  EXPECT_TRUE(fs::exists(docs / "scan.tif"));
  // End is called after placing, and the work folder must then be empty.
  pages.End();
  EXPECT_TRUE(WorkFolderEmpty());
}

TEST_F(DocumentPages, ARunEndedGivesTheDocumentUpAndItsEndLeavesNothing) {
  TDocumentPages pages(window, *form->Image1);
  Begin(pages);
  // Set before Convert so the very first check aborts the run; the aborted document must then
  // leave neither work files nor a TIFF beside the scan.
  window.Ended = true;
  EXPECT_THROW(pages.Convert(), rtl::EAbort);
  EXPECT_TRUE(window.OnItsThread);
  pages.End();
  EXPECT_TRUE(WorkFolderEmpty());
  EXPECT_FALSE(fs::exists(docs / "scan.tif"));
}

}  // namespace
}  // namespace tk::test::converter
