/*
 * Tests page extraction and the per-page operations of TkvPDFDocument. Input documents are built
 * either with PdfBuilder or with outside tools, and pages are extracted with ExtractPages or
 * ExtractPagesTo. Results are checked in two ways: through the document's own object store, and
 * through qpdf, pdfinfo, pdfimages and pdftoppm. The Extraction fixture writes its inputs under
 * Path(), and CheckEveryPage compares each extracted page file with the same page of its source.
 * The PageOperations tests load documents from memory through Load and cover sizes, rotations,
 * error messages, form fields, font parsing, transitions and metadata.
 */
#include "pdf/kvPDFPageOps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>

#include "pdf/kvCstPDFDoc.h"
#include "pdf/kvPDFDoc.h"
#include "pdf/kvPDFObjects.h"
#include "pdf/kvPDFTypes.h"
#include "tests/pdf/PdfFixture.h"
#include "tests/support/TestSupport.h"

namespace pdf {
namespace {

using tk::test::RunTool;
using tk::test::ScratchDir;
using tk::test::pdf::PdfBuilder;
using tk::test::pdf::SimpleDocument;

// Parses a document from bytes held in memory, so no file on disk is involved. The returned
// document owns everything the load produced.
std::unique_ptr<TkvPDFDocument> Load(const std::string& bytes) {
  rtl::TStringStream s(bytes);
  auto doc = std::make_unique<TkvPDFDocument>();
  doc->LoadFromStream(s);
  return doc;
}

// The rows of "pdfimages -list" without the columns that name the page and
// the object (they differ between a source and its extracted page).
std::vector<std::string> ImageRows(const std::vector<std::string>& argv) {
  // A failing pdfimages run is reported as a test failure here. The output is still parsed, which
  // makes the later comparison fail as well.
  auto r = RunTool(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> rows;
  std::istringstream in(r.out);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // The first two lines of the listing are skipped whatever they contain.
    if (n++ < 2) continue;  // header and rule
    std::istringstream cols(line);
    std::vector<std::string> c;
    std::string w;
    while (cols >> w) c.push_back(w);
    // Lines with fewer than twelve whitespace-separated columns are not image rows and are
    // dropped.
    if (c.size() < 12) continue;
    std::string row;
    // Starting at index 1 drops column 0, the page number. Each kept column gets a trailing space,
    // so two rows compare equal only if their remaining columns match one by one.
    for (size_t i = 1; i < c.size(); ++i) {
      if (i == 10 || i == 11) continue;  // object and generation
      row += c[i] + " ";
    }
    rows.push_back(row);
  }
  return rows;
}

std::string Box(const std::string& file, int page, const std::string& password = "") {
  std::vector<std::string> argv{"pdfinfo", "-box", "-f", std::to_string(page), "-l", std::to_string(page)};
  // The password text also picks the flag. "owner" is passed with -opw, and any other non-empty
  // password is passed with -upw.
  if (!password.empty()) argv.insert(argv.end(), {password == "owner" ? "-opw" : "-upw", password});
  argv.push_back(file);
  auto r = RunTool(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    // Only the per-page lines are kept. pdfinfo's document-wide lines do not start with "Page ".
    if (line.rfind("Page ", 0) != 0) continue;
    if (line.find("Box") == std::string::npos && line.find("rot") == std::string::npos) continue;
    // Drop "Page" and the page number: they differ between source and page file.
    std::istringstream words(line);
    std::string w, rest;
    // Reading two words consumes "Page" and the page number. The remaining words are re-joined
    // with single spaces, so differences in column padding do not matter.
    words >> w >> w;
    while (words >> w) rest += w + " ";
    out += rest + "\n";
  }
  return out;
}

class Extraction : public tk::test::pdf::ToolFiles {
 protected:
  void SetUp() override {
    // Every outside tool the fixture runs is required before any test body starts.
    for (const char* tool : {"qpdf", "pdfinfo", "pdfimages", "img2pdf", "convert-im6.q16"})
      TK_REQUIRE_TOOL(tool);
  }
  // A scan as the scanner software writes it: bilevel, grey, RGB and JPEG
  // pages, one image each.
  std::string Scan() {
    // img2pdf makes one page per image, in argument order. The scan therefore has four pages:
    // bilevel, grey, RGB, then the JPEG photo.
    Run({"convert-im6.q16", "-size", "300x200", "xc:white", "-fill", "black", "-draw",
         "rectangle 20,20 80,90", "-monochrome", Path("bw.png")});
    Run({"convert-im6.q16", "-size", "120x240", "gradient:black-white", Path("grey.png")});
    Run({"convert-im6.q16", "-size", "90x60", "gradient:red-blue", Path("rgb.png")});
    // The fixed seed makes the plasma image the same on every run.
    Run({"convert-im6.q16", "-size", "200x150", "plasma:fractal", "-seed", "3", "-quality", "80",
         Path("photo.jpg")});
    const std::string out = Path("scan.pdf");
    Run({"img2pdf", Path("bw.png"), Path("grey.png"), Path("rgb.png"), Path("photo.jpg"), "-o", out});
    return out;
  }
  std::string Files(const std::string& folder) {
    std::string all;
    std::vector<std::filesystem::path> files;
    // directory_iterator gives no particular order, so the paths are sorted. That way, two folders
    // holding the same files concatenate to the same string.
    for (auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    // The '|' separators keep file boundaries in the comparison. Two folders only match if each
    // file in name order has the same bytes.
    for (auto& f : files) all += tk::test::ReadFileBytes(f) + "|";
    return all;
  }
  // Every page of the file extracted as the converter does it, checked
  // against the source with the outside tools.
  void CheckEveryPage(const std::string& src, const std::string& password = "") {
    TkvPDFDocument doc;
    // The callback answers the document's password request with the given password. Unencrypted
    // files leave it unset.
    if (!password.empty()) doc.OnPassword = [&](rtl::TPersistent*, std::string& pw, bool&) { pw = password; };
    ASSERT_TRUE(doc.LoadFromFile(src));
    doc.FreeOutlines();
    std::vector<std::string> pwArgs;
    // The same -opw or -upw choice as in Box, so the outside tools can open an encrypted source
    // the way the document did.
    if (!password.empty()) pwArgs = {password == "owner" ? "-opw" : "-upw", password};
    for (int n = 1; n <= doc.PageCount(); ++n) {
      SCOPED_TRACE("page " + std::to_string(n));
      const std::string out = Path("page" + std::to_string(n) + ".pdf");
      // Set on every pass before ExtractPages, so each extraction runs without a dialog.
      doc.ShowSetupDialog = false;
      doc.ExtractPages(out, std::to_string(n));
      auto check = RunTool({"qpdf", "--check", out});
      EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
      EXPECT_EQ(RunTool({"qpdf", "--show-npages", out}).out, "1\n");
      // An extracted page must be written unencrypted, even when the source was encrypted.
      EXPECT_NE(RunTool({"qpdf", "--show-encryption", out}).out.find("not encrypted"), std::string::npos);
      std::vector<std::string> srcList{"pdfimages",       "-list", "-f",
                                       std::to_string(n), "-l",    std::to_string(n)};
      srcList.insert(srcList.end(), pwArgs.begin(), pwArgs.end());
      srcList.push_back(src);
      // The source listing is limited to page n with -f and -l. The page file holds just one page,
      // so it is listed whole.
      EXPECT_EQ(ImageRows({"pdfimages", "-list", out}), ImageRows(srcList));
      const std::string a = Path("a" + std::to_string(n)), b = Path("b" + std::to_string(n));
      std::filesystem::create_directories(a);
      std::filesystem::create_directories(b);
      std::vector<std::string> srcJ{"pdfimages", "-j", "-f", std::to_string(n), "-l", std::to_string(n)};
      srcJ.insert(srcJ.end(), pwArgs.begin(), pwArgs.end());
      srcJ.push_back(src);
      srcJ.push_back(a + "/i");
      Run(srcJ);
      Run({"pdfimages", "-j", out, b + "/i"});
      // The images of the extracted page, written with -j, must match the source page byte for
      // byte. The next check rules out both folders being empty.
      EXPECT_EQ(Files(a), Files(b));
      EXPECT_FALSE(Files(a).empty());
      // Page 1 of the page file is compared with page n of the source. Box strips the page
      // numbers, so only the boxes and rotation are compared.
      EXPECT_EQ(Box(out, 1), Box(src, n, password));

      // The same page is read in millimetres and then in points. Switching back to points leaves
      // the document in that unit for the next page.
      doc.SetMeasurementUnit(muMM);
      TkvPageSize mm;
      doc.GetPageSize(n, mm);
      doc.SetMeasurementUnit(muPoints);
      TkvPageSize pt;
      doc.GetPageSize(n, pt);
      // The expected value is divided in long double and then rounded to double. EXPECT_DOUBLE_EQ
      // therefore holds the millimetre size to within a few ULPs of points / 2.835.
      EXPECT_DOUBLE_EQ(mm.X2, static_cast<double>(pt.X2 / 2.835L));
      EXPECT_DOUBLE_EQ(mm.Y2, static_cast<double>(pt.Y2 / 2.835L));
    }
  }
};

TEST_F(Extraction, EveryPageOfAScan) {
  CheckEveryPage(Scan());
}

TEST_F(Extraction, EveryPageOfARotatedScan) {
  const std::string src = Scan(), rotated = Path("rotated.pdf");
  // qpdf rotates pages 1 to 3 by 90, 180 and 270 degrees and leaves page 4 unrotated. Each
  // rotation must come through extraction, which Box checks.
  Run({"qpdf", "--object-streams=disable", "--rotate=+90:1", "--rotate=180:2", "--rotate=270:3", src,
       rotated});
  CheckEveryPage(rotated);
}

TEST_F(Extraction, EveryPageOfAnEncryptedScan) {
  const std::string src = Scan();
  struct Case {
    const char* name;
    const char* bits;
    const char* password;
  } cases[] = {{"rc4 40", "40", "user"}, {"rc4 128", "128", "owner"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string enc = Path(std::string("enc") + c.bits + ".pdf");
    std::vector<std::string> argv{
        "qpdf", "--object-streams=disable", "--allow-weak-crypto", "--encrypt", "user", "owner", c.bits};
    // --use-aes=n keeps the 128-bit case on RC4. --allow-weak-crypto lets qpdf write both of these
    // weak methods.
    if (std::string(c.bits) == "128") argv.push_back("--use-aes=n");
    argv.insert(argv.end(), {"--", src, enc});
    Run(argv);
    CheckEveryPage(enc, c.password);
  }
}

// Loading a file parses its objects and leaves the bodies of its streams in
// the file; they are read from the file as it was loaded when a page is
// written, also after the document was saved over its own name. A file
// changed in place since is refused rather than copied from.
TEST_F(Extraction, StreamBodiesStayInTheFileUntilWritten) {
  // The copy keeps the original bytes. It is the reference for page 4 after src is overwritten by
  // SaveToFile below.
  const std::string src = Scan(), copy = Path("copy.pdf");
  std::filesystem::copy_file(src, copy);
  auto pageImages = [&](const std::string& file, int page, const std::string& folder) {
    std::filesystem::create_directories(Path(folder));
    Run({"pdfimages", "-j", "-f", std::to_string(page), "-l", std::to_string(page), file,
         Path(folder) + "/i"});
    return Files(Path(folder));
  };
  TkvPDFDocument doc;
  // With UseFileStreams, a load leaves stream bodies in the file. No stream has Data yet, and the
  // streams still waiting to be read are counted as pending.
  doc.UseFileStreams = true;
  ASSERT_TRUE(doc.LoadFromFile(src));
  doc.FreeOutlines();
  doc.ShowSetupDialog = false;
  int pending = 0;
  for (int i = 0; i < doc.ObjectStore->ObjectCount(); ++i) {
    const TkvPDFIndirectObject* o = doc.ObjectStore->ObjectAt(i);
    if (!o->Value || !o->Value->IsStream()) continue;
    const auto& stream = o->Value->As<TkvPDFStreamObject>();
    EXPECT_FALSE(stream.Data);
    if (stream.Pending) ++pending;
  }
  EXPECT_GE(pending, 4);  // an image on each page

  // Saving over the loaded file's own name must still let a later extraction read the bodies from
  // the file as it was loaded. The copy's page 4 is the expected result.
  doc.SaveToFile(src);
  EXPECT_EQ(RunTool({"qpdf", "--check", src}).exitCode, 0);
  doc.ExtractPages(Path("p4.pdf"), "4");
  EXPECT_EQ(pageImages(Path("p4.pdf"), 1, "extracted"), pageImages(copy, 4, "source"));
  EXPECT_FALSE(Files(Path("source")).empty());

  TkvPDFDocument other;
  other.UseFileStreams = true;
  ASSERT_TRUE(other.LoadFromFile(copy));
  other.ShowSetupDialog = false;
  // Appending bytes after the load changes the file in place. Extraction must then throw
  // EReadError and leave no output file behind.
  tk::test::WriteFileBytes(copy, tk::test::ReadFileBytes(copy) + "\n%appended\n");
  EXPECT_THROW(other.ExtractPages(Path("changed.pdf"), "1"), EReadError);
  EXPECT_FALSE(std::filesystem::exists(Path("changed.pdf")));
}

// By default a load takes what the document needs and closes the file:
// a file touched, rewritten or removed after it changes nothing. With the
// bodies left in the file, a file touched since (its time changed, the same
// bytes) is refused rather than read as it may now be.
TEST_F(Extraction, ALoadReleasesItsFileUnlessStreamsStayInIt) {
  // The expected page 4 images are taken once from the untouched scan. Both loop passes compare
  // against them.
  const std::string src = Scan();
  auto pageImages = [&](const std::string& file, int page, const std::string& folder) {
    std::filesystem::create_directories(Path(folder));
    Run({"pdfimages", "-j", "-f", std::to_string(page), "-l", std::to_string(page), file,
         Path(folder) + "/i"});
    return Files(Path(folder));
  };
  const std::string want = pageImages(src, 4, "source");
  // Checks whether this process has the file open. It scans the Linux /proc/self/fd links for one
  // that resolves to the file's canonical path.
  auto openOnFile = [](const std::string& file) {
    const auto target = std::filesystem::canonical(file);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(fd.path(), ec) == target) return true;
    }
    return false;
  };
  for (const bool fileStreams : {false, true}) {
    SCOPED_TRACE(fileStreams ? "streams in the file" : "streams read with the load");
    const std::string copy = Path(fileStreams ? "on.pdf" : "off.pdf");
    std::filesystem::copy_file(src, copy);
    TkvPDFDocument doc;
    doc.UseFileStreams = fileStreams;
    doc.ShowSetupDialog = false;
    ASSERT_TRUE(doc.LoadFromFile(copy));
    // With streams read at load time the file must already be closed, and with streams left in the
    // file it must still be open.
    EXPECT_EQ(openOnFile(copy), fileStreams);
    // Only the modification time moves forward, by five seconds; the bytes stay the same.
    std::filesystem::last_write_time(copy, std::filesystem::last_write_time(copy) + std::chrono::seconds(5));
    const std::string page = Path(fileStreams ? "on-page.pdf" : "off-page.pdf");
    if (fileStreams) {
      try {
        doc.ExtractPages(page, "4");
        ADD_FAILURE() << "no exception";
      } catch (const EReadError& e) {
        // Touching the file is enough for a load with file streams to refuse it. The message must
        // say the file has changed since it was loaded.
        EXPECT_NE(e.Message.find("has changed since it was loaded"), std::string::npos) << e.Message;
      }
      // The file-streams pass ends here. The touch and remove steps below apply only to a load
      // that released its file.
      continue;
    }
    doc.ExtractPages(page, "4");
    EXPECT_EQ(pageImages(page, 1, "touched"), want);
    // Extraction after the file is gone must still produce the same images, since the load kept
    // everything it needed.
    std::filesystem::remove(copy);
    doc.ExtractPages(page, "4");
    EXPECT_EQ(pageImages(page, 1, "removed"), want);
  }
}

TEST_F(Extraction, SharedResourcesAndOutlines) {
  // Two pages sharing one image and one font; the source has outlines.
  const std::string img = Path("bw.png");
  Run({"convert-im6.q16", "-size", "64x64", "xc:white", "-fill", "black", "-draw", "circle 32,32 32,10",
       "-monochrome", img});
  PdfBuilder b;
  // Object 20 is the outline root. Its one item points at page 10, so the source also carries a
  // destination into a page.
  b.Obj(1, "<< /Type /Catalog /Pages 3 0 R /Outlines 20 0 R >>");
  // The /Resources and /MediaBox sit on the /Pages node, so both pages inherit them. Extraction
  // has to carry them over to the single page.
  b.Obj(3, "<< /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 /Resources 5 0 R /MediaBox [0 0 200 200] >>");
  b.Obj(5, "<< /Font << /F1 6 0 R >> /XObject << /Im1 7 0 R >> >>");
  b.Obj(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.Obj(
      7,
      PdfBuilder::Stream(
          std::string(8 * 8, '\x55'),
          " /Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceGray"));
  b.Obj(8, PdfBuilder::Stream("q 100 0 0 100 0 0 cm /Im1 Do Q BT /F1 12 Tf 10 10 Td (one) Tj ET"));
  b.Obj(9, PdfBuilder::Stream("q 50 0 0 50 0 0 cm /Im1 Do Q"));
  b.Obj(10, "<< /Type /Page /Parent 3 0 R /Contents 8 0 R >>");
  // Only the second page has a rotation of its own.
  b.Obj(11, "<< /Type /Page /Parent 3 0 R /Contents 9 0 R /Rotate 90 >>");
  b.Obj(20, "<< /Type /Outlines /First 21 0 R /Last 21 0 R /Count 1 >>");
  b.Obj(21, "<< /Title (One) /Parent 20 0 R /Dest [10 0 R /Fit] >>");
  const std::string src = Path("shared.pdf");
  tk::test::WriteFileBytes(src, b.Build());
  ASSERT_EQ(RunTool({"qpdf", "--check", src}).exitCode, 0);
  CheckEveryPage(src);

  // The closure of page 1 holds the shared objects once and no other page.
  auto doc = Load(b.Build());
  // GetPageObjects(1) returns the objects page 1 needs. Page 11 is reached only through the shared
  // /Pages node, and must not appear in it.
  auto closure = doc->GetPageObjects(1);
  int pages = 0, fonts = 0;
  for (int i = 0; i < closure->Count(); ++i) {
    // Entries whose value is not a TkvPDFDictObject are skipped. Only dictionaries with a /Type
    // name are counted.
    auto* d = dynamic_cast<TkvPDFDictObject*>(closure->At(i)->Value.get());
    if (!d) continue;
    auto* type = dynamic_cast<TkvPDFNameObject*>(d->Find("/Type"));
    if (type && type->Text == "/Page") ++pages;
    if (type && type->Text == "/Font") ++fonts;
  }
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(fonts, 1);
}

// Content in an optional-content group that the document switches off
// stays hidden in the extracted page, in a rendering and for pdfimages
// (whose images the converter takes).
TEST_F(Extraction, HiddenOptionalContentStaysHidden) {
  TK_REQUIRE_TOOL("pdftoppm");
  const std::string image =
      " /Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceGray";
  // The two states are the same /OCProperties given as a reference to object 30 and given inline.
  // Extraction must keep the group hidden in both cases.
  for (const char* state :
       {"30 0 R", "<< /OCGs [20 0 R 21 0 R] /D << /Order [20 0 R 21 0 R] /OFF [20 0 R] >> >>"}) {
    SCOPED_TRACE(state);
    PdfBuilder b;
    b.Obj(1, std::string("<< /Type /Catalog /Pages 3 0 R /OCProperties ") + state + " >>");
    b.Obj(3, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>");
    b.Obj(7, PdfBuilder::Stream(std::string(64, '\x55'), image));
    b.Obj(8, PdfBuilder::Stream(std::string(64, '\x22'), image));
    // Under /oc1, which the /OFF array switches off, are the Hidden image and a filled rectangle.
    // Under /oc2, which stays on, is a second rectangle. The Shown image stands outside any group.
    b.Obj(9, PdfBuilder::Stream(
                 "q 50 0 0 50 0 0 cm /Shown Do Q /OC /oc1 BDC q 50 0 0 50 100 100 cm /Hidden Do Q "
                 "0 g 100 0 50 50 re f EMC /OC /oc2 BDC 0 g 0 100 20 20 re f EMC"));
    b.Obj(10,
          "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] /Contents 9 0 R /Resources << /XObject << "
          "/Shown 7 0 R /Hidden 8 0 R >> /Properties << /oc1 20 0 R /oc2 21 0 R >> >> >>");
    b.Obj(20, "<< /Type /OCG /Name (Hidden) >>");
    b.Obj(21, "<< /Type /OCG /Name (Shown) >>");
    b.Obj(30, "<< /OCGs [20 0 R 21 0 R] /D << /Order [20 0 R 21 0 R] /OFF [20 0 R] >> >>");
    const std::string src = Path("oc.pdf");
    tk::test::WriteFileBytes(src, b.Build());
    ASSERT_EQ(RunTool({"qpdf", "--check", src}).exitCode, 0);
    CheckEveryPage(src);  // pdfimages takes the shown image alone from both

    TkvPDFDocument doc;
    ASSERT_TRUE(doc.LoadFromFile(src));
    doc.ShowSetupDialog = false;
    doc.ExtractPages(Path("oc-page.pdf"), "1");
    // The whole document saved through this code must render the same as the source, just like the
    // single extracted page.
    doc.SaveToFile(Path("oc-whole.pdf"));
    auto render = [&](const std::string& file, const std::string& name) {
      // Renders in grey at 36 dpi into one file. pdftoppm names it with a .pgm suffix, so the
      // three renderings compare as plain bytes.
      Run({"pdftoppm", "-gray", "-r", "36", "-singlefile", file, Path(name)});
      return tk::test::ReadFileBytes(Path(name + ".pgm"));
    };
    const std::string want = render(src, "src");
    EXPECT_EQ(render(Path("oc-page.pdf"), "page"), want);
    EXPECT_EQ(render(Path("oc-whole.pdf"), "whole"), want);
    for (const char* file : {"oc-page.pdf", "oc-whole.pdf"}) {
      auto check = RunTool({"qpdf", "--check", Path(file)});
      EXPECT_EQ(check.exitCode, 0) << file << ": " << check.out << check.err;
    }
  }
}

TEST_F(Extraction, PageNamedTwiceGivesTwoPageObjects) {
  auto doc = Load(SimpleDocument(3).Build());
  std::vector<std::tuple<int, int, int>> progress;
  doc->OnOperationProgress = [&](TkvCustomPDFDocument*, TkvOperation op, int cur, int total) {
    progress.emplace_back(op, cur, total);
  };
  TkvPDFDocument dest;
  // Page 2 is named twice. It must give two separate page objects in dest, not one object listed
  // twice.
  doc->ExtractPagesTo(dest, "2,2,3");
  EXPECT_TRUE(dest.IsLoaded);
  ASSERT_EQ(dest.PageCount(), 3);
  EXPECT_NE(dest.PageList[0], dest.PageList[1]);
  // Progress is reported once per named page, counting 1 to 3 against a total of 3, all with the
  // same operation value.
  EXPECT_EQ(progress, (std::vector<std::tuple<int, int, int>>{{3, 1, 3}, {3, 2, 3}, {3, 3, 3}}));
  const std::string out = Path("twice.pdf");
  dest.ShowSetupDialog = false;
  dest.SaveToFile(out);
  auto check = RunTool({"qpdf", "--check", out});
  EXPECT_EQ(check.exitCode, 0) << check.out;
  EXPECT_EQ(RunTool({"qpdf", "--show-npages", out}).out, "3\n");
}

TEST(PageOperations, SizeAndRotation) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 3 0 R >>");
  b.Obj(3, "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R] /Count 5 >>");
  // A /Rotate of 450 and one of -90 are returned as written, as the checks below show; they are
  // not reduced to 0–359.
  b.Obj(4, "<< /Type /Page /MediaBox [0 0 612 792] /Rotate 450 >>");
  b.Obj(5, "<< /Type /Page /MediaBox [0 0 612.5 792] /Rotate -90 >>");
  b.Obj(6, "<< /Type /Page /MediaBox [0 0 612 792] >>");
  b.Obj(7, "<< /Type /Page >>");
  // Page 5 has a string inside /MediaBox and a name as /Rotate. Each error names the kind found,
  // the kind expected and where it stands.
  b.Obj(8, "<< /Type /Page /MediaBox [0 0 (x) 1] /Rotate /Ninety >>");
  auto doc = Load(b.Build());
  ASSERT_EQ(doc->PageCount(), 5);
  doc->SetMeasurementUnit(muMM);
  TkvPageSize size;
  doc->GetPageSize(1, size);
  // Millimetres are points divided by 2.835, for example 612 / 2.835 ≈ 215.873. The height 792
  // gives ≈ 279.365, within 0.005 of 279.37.
  EXPECT_DOUBLE_EQ(size.X2, 612 / 2.835);
  EXPECT_NEAR(size.X2, 215.87, 0.005);
  EXPECT_NEAR(size.Y2, 279.37, 0.005);
  EXPECT_EQ(doc->GetPageRotation(1), 450);
  EXPECT_EQ(doc->GetPageRotation(2), -90);
  // A page without /Rotate reads as 0.
  EXPECT_EQ(doc->GetPageRotation(3), 0);
  EXPECT_THROW(doc->GetPageSize(4, size), EPDFException);  // no box even after inheritance
  tk::test::ExpectRaises<kvPDFUtils::EUnexpectedObjectError>(
      [&] { doc->GetPageSize(5, size); },
      "Unexpected PDF object encountered: a string where a number belongs (the /MediaBox of page 5)");
  tk::test::ExpectRaises<kvPDFUtils::EUnexpectedObjectError>(
      [&] { doc->GetPageRotation(5); },
      "Unexpected PDF object encountered: a name where an integer belongs (the /Rotate of page 5)");
  // Page numbers are 1-based and checked against the count of 5. So 0, -1 and 6 all raise
  // EInvalidPageError with the number in the message.
  for (int bad : {0, 6, -1}) {
    SCOPED_TRACE(bad);
    tk::test::ExpectRaises<EInvalidPageError>([&] { doc->GetPageSize(bad, size); },
                                              "Invalid page number (" + std::to_string(bad) + ")");
    EXPECT_THROW(doc->GetPageRotation(bad), EInvalidPageError);
  }
  doc->GetPageSize(3, size);  // page 3 of 5 succeeds; so does the last
}

// A value of the wrong kind is said with what it is, what belongs there and
// where it stands; a real number is no integer, though both are numbers.
TEST(PageOperations, AValueOfTheWrongKindIsSaidWithWhereItStands) {
  // Each case rewrites page 2 (object 11) and the catalog. Only the call in that case decides
  // which wrong value is reached.
  const std::string prefix = "Unexpected PDF object encountered: ";
  const struct {
    const char* name;
    std::string page;  // the entries of page 2 beside /Type and /Parent
    std::function<void(TkvPDFDocument&)> call;
    std::string message;  // after the prefix
  } cases[] = {
      {"a real /Rotate", "/MediaBox [0 0 1 1] /Rotate 90.0", [](TkvPDFDocument& d) { d.GetPageRotation(2); },
       "a real number where an integer belongs (the /Rotate of page 2)"},
      {"a real /Rotate of its own", "/MediaBox [0 0 1 1] /Rotate 20 0 R",
       [](TkvPDFDocument& d) { d.GetPageRotation(2); },
       "object 20 0 R is a real number where an integer belongs (the /Rotate of page 2)"},
      {"a /MediaBox that is no array", "/MediaBox (A4)",
       [](TkvPDFDocument& d) {
         // Only the size call reaches the string /MediaBox; the rotation is never read in this
         // case.
         TkvPageSize size;
         d.GetPageSize(2, size);
       },
       "a string where an array belongs (the /MediaBox of page 2)"},
      {"a form whose /CO is no array", "/MediaBox [0 0 1 1] /Annots [42 0 R]",
       [](TkvPDFDocument& d) {
         // Only extraction reads the form's /CO, and here it is a string. The load and the other
         // calls pass it by.
         TkvPDFDocument dest;
         d.ExtractPagesTo(dest, "2");
       },
       "a string where an array belongs (extracting page 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder b = SimpleDocument(2);
    b.Obj(1, "<< /Type /Catalog /Pages 3 0 R /AcroForm << /Fields [42 0 R] /CO (none) >> >>");
    b.Obj(11, "<< /Type /Page /Parent 3 0 R " + c.page + " >>");
    b.Obj(20, "90.0");
    b.Obj(42, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /Rect [0 0 10 10] /P 11 0 R >>");
    // Object 20 is the real 90.0 used by the second case. Its message names the object as well as
    // the /Rotate it stands for.
    auto doc = Load(b.Build());
    tk::test::ExpectRaises<kvPDFUtils::EUnexpectedObjectError>([&] { c.call(*doc); }, prefix + c.message);
  }
}

TEST(PageOperations, ExtractIntoItselfIsRefused) {
  auto doc = Load(SimpleDocument(1).Build());
  // Extracting a document into itself must throw before anything changes, and the page count stays
  // at 1.
  EXPECT_THROW(doc->ExtractPagesTo(*doc, "1"), EPDFException);
  EXPECT_EQ(doc->PageCount(), 1);
}

TEST(PageOperations, TemporaryDocumentIsReleasedOnFailure) {
  auto doc = Load(SimpleDocument(1).Build());
  // Both failures must leave the document with no components. One is a write into a folder that
  // does not exist; the other is page 7 of a one-page file.
  EXPECT_THROW(doc->ExtractPages("/nonexistent/folder/out.pdf", "1"), rtl::Exception);
  EXPECT_EQ(doc->ComponentCount(), 0);
  EXPECT_THROW(doc->ExtractPages("/tmp/never.pdf", "7"), EInvalidPageError);
  EXPECT_EQ(doc->ComponentCount(), 0);
}

TEST(PageOperations, UniqueFieldNames) {
  TkvPDFDocument doc;
  doc.FormFields = std::make_unique<std::vector<std::unique_ptr<TkvAcroFormField>>>();
  // Even with no fields at all, the name gets a suffix, starting at 2.
  EXPECT_EQ(doc.MakeUniqueFieldName("Name"), "Name2");
  for (const char* n : {"Name", "Name2"}) {
    auto f = std::make_unique<TkvAcroFormField>(nullptr, nullptr);
    f->Name = n;
    doc.FormFields->push_back(std::move(f));
  }
  // With "Name" and "Name2" taken, the next free suffix is 3.
  EXPECT_EQ(doc.MakeUniqueFieldName("Name"), "Name3");
}

TEST(PageOperations, FontInfoFromDA) {
  TkvPDFDocument doc;
  TkvPDFDictObject fonts;
  fonts.AddEntry("/Helv", std::make_unique<TkvPDFIndirectReference>(1, 5, 0));
  struct Case {
    const char* da;
    const char* color;
    const char* key;
    double size;
  } cases[] = {
      {"/Helv 12 Tf 0 0 1 rg", "0 0 1 rg", "/Helv", 12},
      {"0.5 g /Helv 9.5 Tf", "0.5 g", "/Helv", 9.5},
      {"/Helv Tf", "", "", 0},  // missing size: no font
      {"/Missing 10 Tf 0 g", "0 g", "", 0},
      {"/Helvrg 10 Tf", "", "", 0},  // "rg" inside a word is no operator
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.da);
    // The fonts dictionary holds only /Helv. A resource name is returned only when the DA names a
    // font in it with a size before Tf. The colour operator is taken from the DA either way.
    auto info = doc.FontInfoFromDA(c.da, &fonts);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->ColorOperator, c.color);
    EXPECT_EQ(info->ResourceName, c.key);
    EXPECT_EQ(info->Size, c.size);
  }
  // An empty DA and a missing fonts dictionary both give no info at all.
  EXPECT_EQ(doc.FontInfoFromDA("", &fonts), nullptr);
  EXPECT_EQ(doc.FontInfoFromDA("/Helv 1 Tf", nullptr), nullptr);
  TkvFieldFont font;
  // The name stops at the comma; as asserted here, Bold stays false.
  ApplyBaseFontName("/Arial,BoldItalic", font);
  EXPECT_EQ(font.Name, "Arial");
  EXPECT_FALSE(font.Bold);
  // Here the name stops at the hyphen, and the font, reused from the last call, is marked bold.
  ApplyBaseFontName("/TimesBold-Italic", font);
  EXPECT_EQ(font.Name, "TimesBold");
  EXPECT_TRUE(font.Bold);
  // The #xx escapes in the name are decoded as bytes, giving the text the check expects.
  ApplyBaseFontName("/#EF#BC#AD#EF#BC#B3#20Gothic", font);
  EXPECT_EQ(font.Name, "ＭＳ Gothic");
}

TEST(PageOperations, Transitions) {
  struct Case {
    uint8_t effect;
    const char* s;
    const char* extraKey;
  } cases[] = {{1, "/Split", "/Dm"},       {7, "/Box", "/M"},  {10, "/Wipe", "/Di"},
               {13, "/Dissolve", nullptr}, {0, "/R", nullptr}, {99, "/R", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.effect));
    // Every transition has /Type /Trans, a style /S and a real /D holding the duration. Effects 1,
    // 7 and 10 add one more key. Effect 0 and the unknown effect 99 both give /R.
    auto t = TkvCustomPDFDocument::MakeTransition(c.effect, 1.5f);
    EXPECT_EQ(t->Find("/Type")->As<TkvPDFNameObject>().Text, "/Trans");
    EXPECT_EQ(t->Find("/S")->As<TkvPDFNameObject>().Text, c.s);
    EXPECT_DOUBLE_EQ(t->Find("/D")->As<TkvPDFRealObject>().Value, 1.5);
    if (c.extraKey) {
      EXPECT_NE(t->Find(c.extraKey), nullptr);
    }
  }
  auto doc = Load(SimpleDocument(3).Build());
  // Pages 1 and 3 get effect 10, which the table above maps to /Wipe. Page 2 must stay without
  // /Trans.
  doc->SetPageTransition("1,3", 10, 2);
  EXPECT_NE(doc->PageList[0]->Value->As<TkvPDFDictObject>().Find("/Trans"), nullptr);
  EXPECT_EQ(doc->PageList[1]->Value->As<TkvPDFDictObject>().Find("/Trans"), nullptr);
}

// Extraction brings the page count of the source's XMP packet up to date;
// metadata that is no stream is left alone and extracts all the same.
TEST(PageOperations, ExtractionPatchesTheSourcesPageCount) {
  const struct {
    const char* name;
    std::string metadata;
    std::string want;  // the packet afterwards; empty: no stream
  } cases[] = {
      {"packet", PdfBuilder::Stream("<x:NPages>9</x:NPages><x bytes='99'/>", " /Type /Metadata"),
       "<x:NPages>2</x:NPages><x bytes='37'/>"},
      {"no stream", "<< /Type /Metadata >>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder b = SimpleDocument(2);
    b.Obj(1, "<< /Type /Catalog /Pages 3 0 R /Metadata 30 0 R >>");
    b.Obj(30, c.metadata);
    auto doc = Load(b.Build());
    TkvPDFDocument dest;
    doc->ExtractPagesTo(dest, "2");
    EXPECT_EQ(dest.PageCount(), 1);
    // The source document is checked, not dest: its own packet gets the page count of the source,
    // 2.
    TkvPDFObject* value = doc->ObjectStore->FetchDirect(doc->Catalog->Metadata.get());
    ASSERT_NE(value, nullptr);
    // Metadata that is no stream only has to survive the extraction, so there is nothing more to
    // compare.
    if (c.want.empty()) continue;
    const auto& stream = value->As<TkvPDFStreamObject>();
    EXPECT_EQ(stream.StoredBytes(), c.want);
    EXPECT_EQ(stream.Dict->Find("/Length")->ValueText(), std::to_string(c.want.size()));
  }
}

// Annotation entries that are no dictionaries are passed over, as other
// readers do: the page extracts with the annotations that are, with or
// without a form. A value of the wrong kind elsewhere is said with where.
TEST(PageOperations, AnnotationsThatAreNoDictionariesArePassedOver) {
  // Each case must extract without throwing, both with and without a form. Every entry that is no
  // dictionary, or that references nothing (99 0 R), is dropped. Only the widget 42 is left.
  const struct {
    const char* name;
    std::string annots;  // the page's /Annots
    int kept;            // entries left; -1: no /Annots left
  } cases[] = {
      {"a direct array", "[[1 2 3] 42 0 R]", 1},
      {"a reference to an array", "[44 0 R 42 0 R]", 1},
      {"a string, a number, null, nothing", "[(x) 7 null 42 0 R 99 0 R]", 1},
      {"the array an object of its own", "45 0 R", 1},
      {"no array at all", "42 0 R", -1},
  };
  for (const bool form : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (form ? ", with a form" : ""));
      PdfBuilder b = SimpleDocument(1);
      if (form) b.Obj(1, "<< /Type /Catalog /Pages 3 0 R /AcroForm << /Fields [42 0 R] >> >>");
      // In the "no array at all" case, /Annots points at the widget dictionary itself, and dest's
      // page ends up with no /Annots.
      b.Obj(10, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 600 800] /Annots " + c.annots + " >>");
      b.Obj(42, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (a) /Rect [0 0 10 10] /P 10 0 R >>");
      b.Obj(44, "[1 2 3]");
      b.Obj(45, "[44 0 R 42 0 R]");
      auto doc = Load(b.Build());
      TkvPDFDocument dest;
      ASSERT_NO_THROW(doc->ExtractPagesTo(dest, "1"));
      auto& page = dest.PageList[0]->Value->As<TkvPDFDictObject>();
      TkvPDFArrayObject* annots = dest.ObjectStore->FetchArray(page.Find("/Annots"));
      if (c.kept < 0) {
        EXPECT_EQ(annots, nullptr);
        continue;
      }
      ASSERT_NE(annots, nullptr);
      ASSERT_EQ(annots->Count(), c.kept);
      EXPECT_NE(dest.ObjectStore->FetchDict(annots->GetItem(0)), nullptr);
      if (form) {
        ASSERT_NE(dest.FormFields, nullptr);
        // With a form, the widget 42 brings exactly one field into dest.
        EXPECT_EQ(dest.FormFields->size(), 1u);
      }
    }
  }

  PdfBuilder b = SimpleDocument(1);
  // Unlike /Annots entries, a /Fields entry that is an array is not passed over. The error names
  // object 44 and the page being extracted.
  b.Obj(1, "<< /Type /Catalog /Pages 3 0 R /AcroForm << /Fields [42 0 R 44 0 R] >> >>");
  b.Obj(10, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 600 800] /Annots [42 0 R] >>");
  b.Obj(42, "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /P 10 0 R >>");
  b.Obj(44, "[1 2 3]");
  auto doc = Load(b.Build());
  TkvPDFDocument dest;
  try {
    doc->ExtractPagesTo(dest, "1");
    ADD_FAILURE() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message,
              "Unexpected PDF object encountered: object 44 0 R is an array where a dictionary belongs "
              "(extracting page 1)");
  }
}

TEST(PageOperations, FormFieldsTravelWithTheirPage) {
  PdfBuilder b = SimpleDocument(2);
  b.Obj(1, "<< /Type /Catalog /Pages 3 0 R /AcroForm 40 0 R >>");
  // Page 1's widget 42 is a kid of field 41. Page 2's widget 43 is itself the field.
  b.Obj(10, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 600 800] /Annots [42 0 R] >>");
  b.Obj(11, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 600 800] /Annots [43 0 R] >>");
  b.Obj(40,
        "<< /Fields [41 0 R 43 0 R] /DA (/Helv 10 Tf 0 g) /DR << /Font << /Helv 45 0 R >> >> "
        "/NeedAppearances false >>");
  b.Obj(41, "<< /T (a) /FT /Tx /Kids [42 0 R] >>");
  b.Obj(42, "<< /Parent 41 0 R /Subtype /Widget /Rect [0 0 10 10] /P 10 0 R >>");
  // The escaped parenthesis in the PDF string is read as the field name "x)y".
  b.Obj(43, "<< /T (x\\)y) /FT /Tx /Subtype /Widget /Rect [0 0 10 10] /P 11 0 R >>");
  b.Obj(45, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  auto doc = Load(b.Build());
  ASSERT_NE(doc->FormFields, nullptr);
  TkvPDFDocument dest;
  // With this option, page 2 named a second time brings a field of the same name, which is renamed
  // with the next free suffix to "x)y2".
  dest.MergeOptions.Include(moRenameLikeNameFields);
  doc->ExtractPagesTo(dest, "1,2,2");
  ASSERT_NE(dest.FormFields, nullptr);
  std::vector<std::string> names;
  for (auto& f : *dest.FormFields) names.push_back(f->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "x)y", "x)y2"}));
  ASSERT_NE(dest.Catalog->AcroForm, nullptr);
  auto* ref = dynamic_cast<TkvPDFIndirectReference*>(dest.Catalog->AcroForm.get());
  ASSERT_NE(ref, nullptr);
  // The SourceID must be dest's DocumentID, so the form is an object of dest rather than a
  // reference back into the source.
  EXPECT_EQ(ref->SourceID, static_cast<int32_t>(dest.DocumentID));
  TkvPDFDictObject* form = dest.ObjectStore->FetchDict(ref);
  ASSERT_NE(form, nullptr);
  // The form's default resources and default appearance must come along with the fields.
  EXPECT_NE(form->Find("/DR"), nullptr);
  EXPECT_NE(form->Find("/DA"), nullptr);
}

}  // namespace
}  // namespace pdf
