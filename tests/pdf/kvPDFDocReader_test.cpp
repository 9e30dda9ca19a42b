/*
 * Loads PDF files with TkvPDFDocument and compares the results with outside tools: qpdf for page
 * counts, encryption and outlines, and pdfinfo for page boxes and rotation. Fixtures come from
 * ImageMagick, img2pdf or qpdf, or are written byte by byte with PdfBuilder. ExpectMatchesOracles
 * is the shared check: it loads a file, supplying any password through OnPassword, then compares
 * every page's box and rotation with what the tools print. Other tests cover incremental updates,
 * password events, document information, signatures, outlines, named destinations, form fields and
 * damaged input. Damaged input must raise an rtl::Exception, or a more specific kind, whose
 * message names what is damaged and where.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "pdf/kvConsts.h"
#include "pdf/kvCstPDFDoc.h"
#include "pdf/kvPDFCrypt.h"
#include "pdf/kvPDFDoc.h"
#include "pdf/kvPDFObjects.h"
#include "pdf/kvPDFPageOps.h"
#include "pdf/kvPDFTypes.h"
#include "tests/pdf/PdfFixture.h"
#include "tests/support/TestSupport.h"

namespace pdf {
namespace {

using namespace std::string_literals;

using tk::test::RunTool;
using tk::test::ScratchDir;
using tk::test::pdf::PdfBuilder;
using tk::test::pdf::SimpleDocument;

// The box corners as pdfinfo prints them, lower-left then upper-right, and the page rotation in
// degrees.
struct PageGeometry {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int rotate = 0;
};

// Page count and boxes as the outside tools see them.
int OracleNPages(const std::string& file, const std::string& password = "") {
  // qpdf --show-npages prints just the count. std::atoi gives 0 if the output is not a number, and
  // the exit-code check reports the failed run.
  std::vector<std::string> argv{"qpdf", "--show-npages"};
  if (!password.empty()) argv.push_back("--password=" + password);
  argv.push_back(file);
  auto r = RunTool(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return std::atoi(r.out.c_str());
}

PageGeometry OraclePage(const std::string& file, int n, const std::string& password = "") {
  // Passing -f and -l with the same n limits pdfinfo to page n; -box adds the MediaBox lines.
  std::vector<std::string> argv{"pdfinfo", "-box", "-f", std::to_string(n), "-l", std::to_string(n)};
  if (!password.empty()) argv.insert(argv.end(), {"-upw", password});
  argv.push_back(file);
  auto r = RunTool(argv);
  // The password is tried as a user password first. If that fails, the third-last argument, the
  // "-upw" before the password and the file, becomes "-opw"; for example {..., "-upw", "owner",
  // file} becomes {..., "-opw", "owner", file}.
  if (r.exitCode != 0 && !password.empty()) {  // an owner password
    argv[argv.size() - 3] = "-opw";
    r = RunTool(argv);
  }
  EXPECT_EQ(r.exitCode, 0) << r.err;
  PageGeometry g;
  // "Page    1 MediaBox:      0.00     0.00   150.00    75.00", "Page    1 rot:   0"
  std::istringstream in(r.out);
  std::string line;
  bool box = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string w;
    std::vector<std::string> ws;
    while (words >> w) ws.push_back(w);
    // ws[0] is "Page", ws[1] the page number and ws[2] the label. A MediaBox line has four
    // numbers, so it has at least 7 words.
    if (ws.size() >= 7 && ws[2] == "MediaBox:") {
      g.x1 = std::stod(ws[3]);
      g.y1 = std::stod(ws[4]);
      g.x2 = std::stod(ws[5]);
      g.y2 = std::stod(ws[6]);
      box = true;
    } else if (ws.size() >= 4 && ws[2] == "rot:") {
      g.rotate = std::stoi(ws[3]);
    }
  }
  if (!box) ADD_FAILURE() << "no MediaBox in " << r.out;
  return g;
}

void ExpectMatchesOracles(const std::string& file, const std::string& password = "") {
  TkvPDFDocument doc;
  // The handler hands the fixed password to the loader whenever it asks. With an empty password no
  // handler is set, and the loader tries the empty one itself.
  if (!password.empty()) doc.OnPassword = [&](rtl::TPersistent*, std::string& pw, bool&) { pw = password; };
  ASSERT_TRUE(doc.LoadFromFile(file));
  const int n = OracleNPages(file, password);
  // ASSERT stops the page loop when the counts differ, since pages beyond either count cannot be
  // compared.
  ASSERT_EQ(doc.PageCount(), n);
  doc.SetMeasurementUnit(muPoints);
  for (int i = 1; i <= n; ++i) {
    SCOPED_TRACE("page " + std::to_string(i));
    PageGeometry want = OraclePage(file, i, password);
    TkvPageSize size;
    doc.GetPageSize(i, size);
    // pdfinfo prints two decimals and normalises the corners.
    EXPECT_NEAR(std::min(size.X1, size.X2), want.x1, 0.006);
    EXPECT_NEAR(std::min(size.Y1, size.Y2), want.y1, 0.006);
    EXPECT_NEAR(std::max(size.X1, size.X2), want.x2, 0.006);
    EXPECT_NEAR(std::max(size.Y1, size.Y2), want.y2, 0.006);
    // Normalises any rotation into 0..359; for example -90 gives (-90 % 360 + 360) % 360 = 270.
    EXPECT_EQ(((doc.GetPageRotation(i) % 360) + 360) % 360, want.rotate);
  }
}

// Fixture files made by the outside tools in a scratch folder.
class ReaderFixtures : public tk::test::pdf::ToolFiles {
 protected:
  void SetUp() override {
    // All four tools are needed by every test on this fixture.
    for (const char* tool : {"qpdf", "pdfinfo", "img2pdf", "convert-im6.q16"}) TK_REQUIRE_TOOL(tool);
  }
  // Makes three images (a 300x200 bilevel PNG, a 120x240 greyscale gradient and a 200x150 colour
  // JPEG) and joins them with img2pdf into a three-page scan.pdf. Each call rebuilds them from
  // scratch.
  std::string Images() {
    Run({"convert-im6.q16", "-size", "300x200", "xc:white", "-fill", "black", "-draw",
         "rectangle 20,20 80,90", "-monochrome", Path("bw.png")});
    Run({"convert-im6.q16", "-size", "120x240", "gradient:black-white", Path("grey.png")});
    Run({"convert-im6.q16", "-size", "200x150", "plasma:fractal", "-seed", "3", Path("rgb.jpg")});
    const std::string out = Path("scan.pdf");
    Run({"img2pdf", Path("bw.png"), Path("grey.png"), Path("rgb.jpg"), "-o", out});
    return out;
  }
};

TEST_F(ReaderFixtures, PagesAndBoxesEqualTheOracles) {
  const std::string scan = Images();
  struct Case {
    const char* name;
    std::vector<std::string> qpdfArgs;  // empty: the img2pdf file itself
    std::string password;
  } cases[] = {
      {"img2pdf (linearized, /Prev chain)", {}, ""},
      {"qdf", {"--qdf", "--object-streams=disable"}, ""},
      {"rotated", {"--object-streams=disable", "--rotate=+90:1", "--rotate=180:2", "--rotate=-90:3"}, ""},
      {"rc4 40 user",
       {"--object-streams=disable", "--allow-weak-crypto", "--encrypt", "user", "owner", "40", "--"},
       "user"},
      {"rc4 40 owner",
       {"--object-streams=disable", "--allow-weak-crypto", "--encrypt", "user", "owner", "40", "--"},
       "owner"},
      {"rc4 128 user",
       {"--object-streams=disable", "--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--use-aes=n",
        "--"},
       "user"},
      {"rc4 128 empty user",
       {"--object-streams=disable", "--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n",
        "--"},
       ""},
  };
  // k grows only for cases that write a new file, so the files are named case0, case1 and so on.
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = scan;
    if (!c.qpdfArgs.empty()) {
      file = Path("case" + std::to_string(k++) + ".pdf");
      std::vector<std::string> argv{"qpdf"};
      argv.insert(argv.end(), c.qpdfArgs.begin(), c.qpdfArgs.end());
      // qpdf reads the scan and writes the case's file; the encrypting cases already end their
      // arguments with "--".
      argv.push_back(scan);
      argv.push_back(file);
      Run(argv);
    }
    ExpectMatchesOracles(file, c.password);
  }
}

TEST_F(ReaderFixtures, HandMadeTreesEqualTheOracles) {
  struct Case {
    const char* name;
    PdfBuilder file;
  };
  std::vector<Case> cases;
  {
    // MediaBox and Rotate only on the root; a middle node overrides the box;
    // a page keeps its own.
    PdfBuilder b;
    // Page 4 takes the root's box and /Rotate 90. Page 6 takes the middle node's box and its own
    // 180. Page 7 keeps its own box and inherits 90. The root's /Count 3 counts leaf pages only.
    b.Obj(1, "<< /Type /Catalog /Pages 3 0 R >>");
    b.Obj(3, "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 3 /MediaBox [0 0 500 700] /Rotate 90 >>");
    b.Obj(4, "<< /Type /Page /Parent 3 0 R >>");
    b.Obj(5, "<< /Type /Pages /Parent 3 0 R /Kids [6 0 R 7 0 R] /Count 2 /MediaBox [0 0 300 400] >>");
    b.Obj(6, "<< /Type /Page /Parent 5 0 R /Rotate 180 >>");
    b.Obj(7, "<< /Type /Page /Parent 5 0 R /MediaBox [10 20 110 220] /Resources null >>");
    cases.push_back({"inherited", b});
  }
  {
    // A reference-valued box, a subsection "0 0" in front of the table.
    PdfBuilder b;
    b.Obj(1, "<< /Type /Catalog /Pages 3 0 R >>");
    b.Obj(3, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
    // Both the box and the rotation are references that the reader has to follow to their objects.
    b.Obj(4, "<< /Type /Page /Parent 3 0 R /MediaBox 5 0 R /Rotate 6 0 R >>");
    b.Obj(5, "[0 0 595.5 842]");
    b.Obj(6, "270");
    cases.push_back({"reference values", b});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(std::string(c.name) + ".pdf");
    tk::test::WriteFileBytes(path, c.file.Build());
    // qpdf --check must pass first, so a mismatch points at the reader and not at the hand-made
    // file.
    ASSERT_EQ(RunTool({"qpdf", "--check", path}).exitCode, 0);
    ExpectMatchesOracles(path);
  }
}

TEST_F(ReaderFixtures, IncrementalUpdateNewestWins) {
  std::string base = SimpleDocument(2).Build();
  // The update replaces page 1 (a new box) and the information dictionary.
  std::string updated = tk::test::pdf::AppendUpdate(
      base,
      {{10, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 111 222] >>"}, {2, "<< /Title (Second edition) >>"}},
      "/Root 1 0 R /Info 2 0 R", 12);
  const std::string path = Path("update.pdf");
  tk::test::WriteFileBytes(path, updated);
  ExpectMatchesOracles(path);
  TkvPDFDocument doc;
  doc.LoadFromFile(path);
  EXPECT_EQ(doc.DocInfo->Title(), u"Second edition");
  TkvPageSize size;
  doc.SetMeasurementUnit(muPoints);
  doc.GetPageSize(1, size);
  // 111 comes from the update's box [0 0 111 222], not from the original page 1.
  EXPECT_EQ(size.X2, 111);
}

TEST(DocumentReader, ZeroZeroSubsectionEndsTheSection) {
  std::string file = SimpleDocument(1).Build();
  const size_t xref = file.rfind("xref\n");
  // xref + 5 lies just past "xref\n", so "0 0" becomes the first subsection header.
  file.insert(xref + 5, "0 0\n");
  // Everything after the "0 0" is ignored: the table is then empty and the
  // catalog cannot be found.
  rtl::TStringStream s(file);
  TkvPDFDocument doc;
  EXPECT_THROW(doc.LoadFromStream(s), rtl::Exception);
  // The same document without the inserted header loads, so only that header causes the failure.
  std::string ok = SimpleDocument(1).Build();
  rtl::TStringStream s2(ok);
  TkvPDFDocument doc2;
  EXPECT_TRUE(doc2.LoadFromStream(s2));
  EXPECT_EQ(doc2.PageCount(), 1);
}

TEST(DocumentReader, LoadObjectByNumberWhileOpen) {
  TkvPDFDocument closed;
  // With nothing open, the call raises EUnexpectedError instead of returning null.
  EXPECT_THROW(closed.LoadObjectByNumber(1), EUnexpectedError);

  rtl::TStringStream s(SimpleDocument(1).Build());
  TkvPDFDocument doc;
  doc.OpenDocument(s);
  const int before = doc.ObjectStore->ObjectCount();
  // The loaded object is appended to the store at index before, with a reference count of 1.
  TkvPDFIndirectObject* info = doc.LoadObjectByNumber(2);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->ObjNum, 2);
  EXPECT_EQ(info->RefCount, 1);
  ASSERT_TRUE(info->Value && info->Value->IsDict());
  EXPECT_NE(info->Value->As<TkvPDFDictObject>().Find("/Title"), nullptr);
  EXPECT_EQ(doc.ObjectStore->ObjectCount(), before + 1);
  EXPECT_EQ(doc.ObjectStore->ObjectAt(before), info);
  // Object 0 is the free entry and 1000 lies beyond the table; both give null and add nothing to
  // the store.
  EXPECT_EQ(doc.LoadObjectByNumber(0), nullptr);     // the free entry
  EXPECT_EQ(doc.LoadObjectByNumber(1000), nullptr);  // beyond the table: null
  EXPECT_EQ(doc.ObjectStore->ObjectCount(), before + 1);
}

TEST(DocumentReader, InformationAndBalancedParentheses) {
  rtl::TStringStream s(SimpleDocument(3).Build());
  TkvPDFDocument doc;
  ASSERT_TRUE(doc.LoadFromStream(s));
  EXPECT_EQ(doc.PageCount(), 3);
  // The balanced parentheses inside the title are kept as text.
  EXPECT_EQ(doc.DocInfo->Title(), u"Report (final)");
  EXPECT_EQ(doc.DocInfo->Producer(), u"probe");
  EXPECT_EQ(doc.PDFVersion, pvPDF14);
  EXPECT_FALSE(doc.IsEncrypted);
  // Once loading finishes, the document keeps no reader on the source stream.
  EXPECT_EQ(doc.Reader, nullptr);  // nothing refers to the source any more
}

TEST(DocumentReader, ProgressAndStatusInOrder) {
  rtl::TStringStream s(SimpleDocument(2).Build());
  TkvPDFDocument doc;
  std::vector<int> progress;
  std::vector<std::string> status;
  int begin = 0, end = 0, password = 0;
  doc.OnIOProgress = [&](TkvCustomPDFDocument* sender, int p) {
    EXPECT_EQ(sender, &doc);
    progress.push_back(p);
  };
  doc.OnStatusMessage = [&](TkvCustomPDFDocument*, const std::string& m) { status.push_back(m); };
  doc.OnBeginRead = [&](rtl::TPersistent*) { ++begin; };
  doc.OnEndRead = [&](rtl::TPersistent*) { ++end; };
  doc.OnPassword = [&](rtl::TPersistent*, std::string&, bool&) { ++password; };
  ASSERT_TRUE(doc.LoadFromStream(s));
  // The progress values are pinned in the exact order they are reported; a change in the order or
  // number of read steps shows up here.
  EXPECT_EQ(progress, (std::vector<int>{10, 75, 30, 90, 60, 100}));
  EXPECT_EQ(begin, 1);
  EXPECT_EQ(end, 1);
  // An unencrypted file never calls the password handler.
  EXPECT_EQ(password, 0);
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.front(), "Reading Cross-Reference Table");
  EXPECT_EQ(status.back(), "Document read complete. Pages read = 2");
}

TEST_F(ReaderFixtures, PasswordEvent) {
  const std::string scan = Images();
  const std::string enc = Path("enc.pdf");
  // --print=none makes a user-password open lack AllowPrint.
  Run({"qpdf", "--object-streams=disable", "--allow-weak-crypto", "--encrypt", "user", "owner", "128",
       "--use-aes=n", "--print=none", "--", scan, enc});
  // cont is what the handler writes back. Wrong and empty passwords raise EPasswordError after one
  // call, and abandoning makes the load return false with nothing loaded.
  struct Case {
    const char* name;
    const char* password;
    bool cont;
    bool wantLoaded;
    int wantPages;
    bool wantError;
    bool wantOwner;
  } cases[] = {
      {"user", "user", true, true, 3, false, false},      {"owner", "owner", true, true, 3, false, true},
      {"wrong", "nope", true, true, 0, true, false},      {"empty", "", true, true, 0, true, false},
      {"abandon", "user", false, false, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TkvPDFDocument doc;
    int calls = 0;
    // Each call must start with an empty password and cont true; the load calls the handler
    // exactly once.
    doc.OnPassword = [&](rtl::TPersistent* sender, std::string& pw, bool& cont) {
      ++calls;
      EXPECT_EQ(sender, &doc);
      EXPECT_EQ(pw, "");
      EXPECT_TRUE(cont);
      pw = c.password;
      cont = c.cont;
    };
    if (c.wantError) {
      // ExpectRaises checks both the type and the message text.
      tk::test::ExpectRaises<EPasswordError>([&] { doc.LoadFromFile(enc); }, "Wrong password.");
    } else {
      EXPECT_EQ(doc.LoadFromFile(enc), c.wantLoaded);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(doc.IsLoaded, c.wantLoaded);
    EXPECT_EQ(doc.PageCount(), c.wantPages);
    EXPECT_TRUE(doc.IsEncrypted);
    if (c.wantPages > 0) {
      EXPECT_EQ(doc.IsOwner(), c.wantOwner);
      EXPECT_TRUE(doc.Encryption->Enabled());
      // Only an owner open leaves the encryption settings changeable.
      EXPECT_EQ(doc.Encryption->Changeable, c.wantOwner);
      // The user password is known after a user open as well as after an owner open.
      EXPECT_EQ(doc.Encryption->UserPassword(), "user");
      if (!c.wantOwner) {
        EXPECT_FALSE(doc.Encryption->UserPermissions().Contains(AllowPrint));
      }
    }
  }
  // No handler: the empty password is tried.
  TkvPDFDocument doc;
  // Without a handler the loader tries the empty password, which this file refuses.
  EXPECT_THROW(doc.LoadFromFile(enc), EPasswordError);
  // After closing, the encryption settings are fresh, IsEncrypted stays.
  doc.CloseDocument();
  EXPECT_TRUE(doc.IsEncrypted);
  EXPECT_FALSE(doc.Encryption->Enabled());
  EXPECT_EQ(doc.Encryption->Level(), el40bit);
}

// Information whose values are objects of their own, as several producers
// write it, is read into the document and written by a save; plain and
// encrypted (each string then decrypted with its own object's key). A
// stream among them cannot be written inside the dictionary and is left out.
TEST_F(ReaderFixtures, InformationStoredByReferenceSurvivesASave) {
  PdfBuilder b = SimpleDocument(1);
  // Every value but /Keywords is a reference to an object of its own.
  b.Obj(2,
        "<< /Title 20 0 R /Author 21 0 R /CreationDate 22 0 R /Keywords (direct) /Subject 23 0 R "
        "/Creator 25 0 R /Extra 24 0 R >>");
  b.Obj(20, "(Quarterly report)");
  // The FEFF prefix marks UTF-16BE text, which the reader must convert.
  b.Obj(21, "<FEFF004B0061007A0075006B006F>");
  // With -isodates, pdfinfo prints this date as 2024-03-07T09:05:00+09.
  b.Obj(22, "(D:20240307090500+09'00')");
  b.Obj(23, "(subject)");
  b.Obj(24, PdfBuilder::Stream("not information"));
  // Object 99 does not exist, so /Creator reads as empty.
  b.Obj(25, "99 0 R");  // no such object
  const std::string plain = Path("info.pdf"), enc = Path("info-enc.pdf");
  tk::test::WriteFileBytes(plain, b.Build());
  // In the encrypted copy each of objects 20 to 23 is encrypted with its own object's key, so each
  // has to be decrypted with its own number.
  Run({"qpdf", "--object-streams=disable", "--allow-weak-crypto", "--encrypt", "user", "owner", "128",
       "--use-aes=n", "--", plain, enc});
  for (const std::string& src : {plain, enc}) {
    SCOPED_TRACE(src);
    TkvPDFDocument doc;
    // "owner" serves both files; the plain one never calls the handler.
    doc.OnPassword = [](rtl::TPersistent*, std::string& pw, bool&) { pw = "owner"; };
    ASSERT_TRUE(doc.LoadFromFile(src));
    EXPECT_EQ(doc.DocInfo->Title(), u"Quarterly report");
    EXPECT_EQ(doc.DocInfo->Author(), u"Kazuko");
    EXPECT_EQ(doc.DocInfo->Subject(), u"subject");
    EXPECT_EQ(doc.DocInfo->Keywords(), u"direct");
    EXPECT_EQ(doc.DocInfo->CreationDate(), "D:20240307090500+09'00'");
    EXPECT_EQ(doc.DocInfo->Creator(), u"");
    // The stream value cannot sit inside the dictionary, so it is kept as null.
    EXPECT_EQ(doc.DocInfo->InfoDictionary()->Find("/Extra")->ObjectType, otNull);

    const std::string out = Path("saved.pdf");
    doc.ShowSetupDialog = false;
    doc.SaveToFile(out);
    // The same qpdf arguments check both saves, the plain one and the encrypted one.
    auto check = RunTool({"qpdf", "--check", "--password=user", out});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    std::vector<std::string> argv = {"pdfinfo", "-isodates"};
    // -upw is added only when the saved document is encrypted.
    if (doc.Encryption->Enabled()) argv.insert(argv.end(), {"-upw", "user"});
    argv.push_back(out);
    const std::string info = RunTool(argv).out;
    // Each expected line includes pdfinfo's padding up to the value column and its newline, so it
    // must match the whole line.
    for (const char* want :
         {"Title:           Quarterly report\n", "Author:          Kazuko\n", "Subject:         subject\n",
          "Keywords:        direct\n", "CreationDate:    2024-03-07T09:05:00+09\n"})
      EXPECT_NE(info.find(want), std::string::npos) << want << "\n" << info;
  }
}

// Programs that sign store a signature's /Contents unencrypted, even in an
// encrypted file (qpdf, which makes the fixture, does so too): it is loaded
// as stored and saved as it came, while the dictionary's other strings are
// decrypted and encrypted as ever (qpdf decrypts them as the oracle). A
// signature dictionary is one of /Type /Sig, or the /V of a signature field
// (the second case: the fixture's /Type renamed in place).
TEST_F(ReaderFixtures, SignatureContentsStayAsStored) {
  const std::string signature = "3082010a0201deadbeef0000";
  PdfBuilder b;
  // Object 5 is both the signature field and its widget on page 4, and its /V points at signature
  // dictionary 6.
  b.Obj(1, "<< /Type /Catalog /Pages 3 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> >>");
  b.Obj(3, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
  b.Obj(4, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 200] /Annots [5 0 R] >>");
  b.Obj(5, "<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 4 0 R /V 6 0 R >>");
  b.Obj(6,
        "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /Reason (Approved) "
        "/ByteRange [0 10 20 30] /Contents <" +
            signature + "> >>");
  const std::string plain = Path("signed.pdf"), enc = Path("signed-enc.pdf");
  tk::test::WriteFileBytes(plain, b.Build());
  Run({"qpdf", "--object-streams=disable", "--allow-weak-crypto", "--encrypt", "user", "owner", "128",
       "--use-aes=n", "--", plain, enc});
  const std::string typed = tk::test::ReadFileBytes(enc);
  // qpdf leaves /Contents as plain hex in the encrypted file; everything below depends on that, so
  // it is checked first.
  ASSERT_NE(typed.find("/Contents <" + signature + ">"), std::string::npos);
  std::string untyped = typed;
  const size_t type = untyped.find("/Type /Sig");
  ASSERT_NE(type, std::string::npos);
  // "/Type" becomes "/Tzpe", which has the same length so all offsets stay valid; the dictionary
  // is then known only as the field's /V.
  untyped.replace(type, 5, "/Tzpe");

  // The signature's /Contents bytes, and its /Reason, in a loaded document.
  auto expectSignature = [&](TkvPDFDocument& doc) {
    const TkvPDFObjectStore& store = *doc.ObjectStore;
    const TkvPDFArrayObject* annots =
        store.FetchArray(store.FetchDict(doc.PageList[0]->Value.get())->Find("/Annots"));
    ASSERT_NE(annots, nullptr);
    const TkvPDFDictObject* sig = store.FetchDict(store.FetchDict(annots->GetItem(0))->Find("/V"));
    ASSERT_NE(sig, nullptr);
    const TkvPDFStringObject* contents = store.FetchString(sig->Find("/Contents"));
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(contents->IsHex ? HexTextToString(contents->Content()) : contents->Content(),
              HexTextToString(signature));
    // /Reason must come back decrypted, unlike /Contents.
    EXPECT_EQ(store.FetchString(sig->Find("/Reason"))->Content(), "Approved");
  };
  for (const auto& [name, bytes] : {std::pair{"typed", typed}, std::pair{"reached by its field", untyped}}) {
    SCOPED_TRACE(name);
    const std::string in = Path("in.pdf"), out = Path("saved.pdf"), decrypted = Path("decrypted.pdf");
    tk::test::WriteFileBytes(in, bytes);
    TkvPDFDocument doc;
    doc.OnPassword = [](rtl::TPersistent*, std::string& pw, bool&) { pw = "owner"; };
    // The file is loaded with the owner password, saved, and read back with the user password; the
    // signature bytes must survive both steps.
    ASSERT_TRUE(doc.LoadFromFile(in));
    expectSignature(doc);
    doc.ShowSetupDialog = false;
    doc.SaveToFile(out);
    TkvPDFDocument back;
    back.OnPassword = [](rtl::TPersistent*, std::string& pw, bool&) { pw = "user"; };
    ASSERT_TRUE(back.LoadFromFile(out));
    expectSignature(back);
    // qpdf writes a decrypted copy, so /Reason can be searched for as plain text.
    Run({"qpdf", "--qdf", "--object-streams=disable", "--password=user", "--decrypt", out, decrypted});
    const std::string text = tk::test::ReadFileBytes(decrypted);
    EXPECT_NE(text.find("/Reason (Approved)"), std::string::npos) << text;
    // qpdf knows a signature by its /Type only.
    if (name == std::string("typed")) {
      EXPECT_NE(text.find("/Contents <" + signature + ">"), std::string::npos) << text;
    }
  }
}

TEST_F(ReaderFixtures, XRefStreamsRaiseAClearError) {
  const std::string scan = Images();
  const std::string out = Path("objstm.pdf");
  // --object-streams=generate makes qpdf write a cross-reference stream, which the reader refuses.
  Run({"qpdf", "--object-streams=generate", scan, out});
  TkvPDFDocument doc;
  try {
    doc.LoadFromFile(out);
    ADD_FAILURE() << "no exception";
  } catch (const ECrossReferenceError& e) {
    EXPECT_NE(e.Message.find("cross-reference streams"), std::string::npos) << e.Message;
  }
}

TEST(DocumentReader, StartXRefAtAnObjectIsAStreamOnlyWhenTheObjectIsOne) {
  // A file cut short or patched by hand may name any object's offset: only
  // a /Type /XRef object there is a newer file; anything else is damage.
  const std::string base = SimpleDocument(1).Build();
  const std::string xrefStream =
      "99 0 obj\n<< /Type /XRef /Size 1 /W [1 1 1] /Length 0 >>\nstream\n\nendstream\nendobj\n";
  struct Case {
    const char* name;
    std::string tail;  // appended to the document; startxref then names where tail starts
    std::string message;
  } cases[] = {
      {"an ordinary object", "98 0 obj\n<< /Type /Page >>\nendobj\n",
       "Error reading cross-reference table: the file is damaged (no table where its startxref points)"},
      {"a cross-reference stream", xrefStream,
       "Error reading cross-reference table: cross-reference streams (PDF 1.5) are not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // startxref is base.size(), the first byte of the appended tail, so it points at the tail's
    // object and not at the table inside base.
    const std::string file = base + c.tail + "startxref\n" + std::to_string(base.size()) + "\n%%EOF\n";
    rtl::TStringStream s(file);
    TkvPDFDocument doc;
    // The message must match exactly, not just contain the text.
    tk::test::ExpectRaises<ECrossReferenceError>([&] { doc.LoadFromStream(s); }, c.message);
  }
}

TEST_F(ReaderFixtures, OutlinesEqualQpdfJson) {
  PdfBuilder b = SimpleDocument(2);
  b.Obj(1, "<< /Type /Catalog /Pages 3 0 R /Outlines 20 0 R /Names << /Dests 30 0 R >> >>");
  b.Obj(20, "<< /Type /Outlines /First 21 0 R /Last 23 0 R /Count 3 >>");
  b.Obj(21, "<< /Title (One) /Parent 20 0 R /Next 22 0 R /Dest [10 0 R /Fit] >>");
  // /Count -1 marks Two as closed, with one child. Its /Dest is the string (zeta), which is a name
  // to look up.
  b.Obj(22,
        "<< /Title (Two) /Parent 20 0 R /Prev 21 0 R /Next 23 0 R /First 24 0 R /Last 24 0 R /Count -1 /Dest "
        "(zeta) >>");
  b.Obj(24, "<< /Title (Two.a) /Parent 22 0 R /Dest /alpha >>");
  b.Obj(23, "<< /Title (Three) /Parent 20 0 R /Prev 22 0 R /Dest (missing) >>");
  // Keys out of order: the lookup is by exact name.
  b.Obj(30, "<< /Names [(zeta) [11 0 R /Fit] (alpha) 31 0 R] >>");
  b.Obj(31, "<< /D [10 0 R /XYZ 0 0 0] >>");
  const std::string path = Path("outlines.pdf");
  tk::test::WriteFileBytes(path, b.Build());
  auto q = RunTool({"qpdf", "--json", path});
  ASSERT_EQ(q.exitCode, 0) << q.err;
  tk::test::WriteFileBytes(path + ".json", q.out);
  // The script prints the titles from qpdf's JSON depth first: each item, then its kids. The walk
  // below uses the same order.
  auto r = RunTool({"/usr/bin/python3", "-c",
                    "import json,sys\n"
                    "d=json.load(open(sys.argv[1]))\n"
                    "def walk(o):\n"
                    "  for i in o:\n"
                    "    print(i['title'])\n"
                    "    walk(i['kids'])\n"
                    "walk(d['outlines'])\n",
                    path + ".json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  TkvPDFDocument doc;
  ASSERT_TRUE(doc.LoadFromFile(path));
  std::string titles;
  // Visits each item, then its children, then its next sibling, appending each /Title found.
  std::function<void(TkvPDFOutline*)> walk = [&](TkvPDFOutline* o) {
    for (; o; o = o->Next.get()) {
      if (o->Value) {
        if (auto* t = dynamic_cast<TkvPDFStringObject*>(o->Value->As<TkvPDFDictObject>().Find("/Title")))
          titles += t->Content() + "\n";
      }
      walk(o->First.get());
    }
  };
  ASSERT_NE(doc.Outlines, nullptr);
  walk(doc.Outlines->First.get());
  EXPECT_EQ(titles, r.out);
  EXPECT_EQ(doc.OutlineCount, 5);

  // Named destinations resolved by exact name; an unknown name stays.
  TkvPDFOutline* two = doc.Outlines->First->Next.get();
  // The negative /Count on Two appears as IsClosed.
  EXPECT_TRUE(two->IsClosed);
  // (zeta) has been replaced by the array from the name tree. Two.a's /alpha is resolved through
  // object 31's /D, while Three's (missing) stays a string.
  EXPECT_TRUE(two->Value->As<TkvPDFDictObject>().Find("/Dest")->IsArray());
  EXPECT_TRUE(two->First->Value->As<TkvPDFDictObject>().Find("/Dest")->IsArray());
  TkvPDFOutline* three = two->Next.get();
  EXPECT_TRUE(three->Value->As<TkvPDFDictObject>().Find("/Dest")->IsString());
  ASSERT_NE(doc.FindNamedDestination("alpha"), nullptr);
  // Name lookup is case sensitive.
  EXPECT_EQ(doc.FindNamedDestination("Alpha"), nullptr);
  doc.FreeOutlines();
  // FreeOutlines also clears the Outlines pointer.
  EXPECT_EQ(doc.Outlines, nullptr);
}

TEST(DocumentReader, NamesSharingOneDestinationObject) {
  // 20000 names refer to one destination dictionary that also carries a long
  // array: the object is read once, not once per name.
  const int names = 20000;
  std::string list;
  for (int i = 0; i < names; ++i) list += "(n" + std::to_string(i) + ") 5 0 R ";
  std::string pad;
  for (int i = 0; i < 20000; ++i) pad += "0 ";
  PdfBuilder b = SimpleDocument(1);
  b.Obj(1, "<< /Type /Catalog /Pages 3 0 R /Names 6 0 R >>");
  // The shared dictionary holds the /D array and a 20000-item /Pad.
  b.Obj(5, "<< /D [10 0 R /XYZ 0 800 0] /Pad [" + pad + "] >>");
  b.Obj(6, "<< /Dests 7 0 R >>");
  b.Obj(7, "<< /Names [" + list + "] >>");
  rtl::TStringStream s(b.Build());
  TkvPDFDocument doc;
  ASSERT_NO_THROW(doc.LoadFromStream(s));
  ASSERT_NE(doc.DestinationList, nullptr);
  for (const char* name : {"n0", "n19999"}) {
    auto dest = doc.FindNamedDestination(name);
    ASSERT_NE(dest, nullptr) << name;
    // Each name resolves to the /D array's 5 items: 10 0 R, /XYZ, 0, 800, 0.
    EXPECT_EQ(dest->As<TkvPDFArrayObject>().Count(), 5) << name;
  }
}

TEST(DocumentReader, FormFieldsAndKinds) {
  PdfBuilder b = SimpleDocument(1);
  b.Obj(1, "<< /Type /Catalog /Pages 3 0 R /AcroForm 40 0 R >>");
  b.Obj(10, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 600 800] /Annots [42 0 R 43 0 R 44 0 R] >>");
  // /DA sets the default font /Helv at size 10 with colour "0 g"; /DR maps /Helv to object 45.
  b.Obj(40, "<< /Fields [41 0 R 43 0 R 44 0 R] /DA (/Helv 10 Tf 0 g) /DR << /Font << /Helv 45 0 R >> >> >>");
  b.Obj(41, "<< /T (a) /FT /Tx /Kids [42 0 R] >>");
  // /Ff 4097 is 4096 + 1; the checks below read these bits as ReadOnly and MultiLine.
  b.Obj(42, "<< /T (b) /FT /Tx /Parent 41 0 R /Subtype /Widget /Rect [0 0 10 10] /V (hello) /Ff 4097 >>");
  b.Obj(43,
        "<< /T (box) /FT /Btn /Subtype /Widget /Rect [0 0 10 10] /V /Yes /AP << /N << /Yes 46 0 R /Off 46 0 "
        "R >> >> >>");
  // /Ff 65536 makes this /Btn a push button and not a check box.
  b.Obj(44, "<< /T (push) /FT /Btn /Ff 65536 /Subtype /Widget /Rect [0 0 10 10] >>");
  b.Obj(45, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>");
  b.Obj(46, PdfBuilder::Stream("q Q"));
  rtl::TStringStream s(b.Build());
  TkvPDFDocument doc;
  ASSERT_TRUE(doc.LoadFromStream(s));
  ASSERT_NE(doc.FormFields, nullptr);
  std::vector<std::string> names;
  for (auto& f : *doc.FormFields) names.push_back(f->Name);
  // A child's name is its parent's /T, a dot, then its own /T, and children follow their parent in
  // the list.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a.b", "box", "push"}));
  auto& ab = *(*doc.FormFields)[1];
  EXPECT_EQ(ab.FieldType, kFieldText);
  EXPECT_EQ(ab.Value, "hello");
  EXPECT_TRUE(ab.ReadOnly);
  EXPECT_TRUE(ab.MultiLine);
  ASSERT_NE(ab.Font, nullptr);
  EXPECT_EQ(ab.Font->ResourceName, "/Helv");
  EXPECT_EQ(ab.Font->Font.Name, "Helvetica");
  EXPECT_EQ(ab.Font->Size, 10);
  EXPECT_EQ(ab.Font->ColorOperator, "0 g");
  auto& box = *(*doc.FormFields)[2];
  EXPECT_EQ(box.FieldType, kFieldCheckBox);
  EXPECT_EQ(box.Value, "Yes");
  // The states come from the keys of /AP /N and are listed "Off" before "Yes", although the
  // dictionary gives Yes first.
  EXPECT_EQ(box.States, (std::vector<std::string>{"Off", "Yes"}));
  EXPECT_EQ((*doc.FormFields)[3]->FieldType, kFieldPushButton);
}

// Valid files that writers make in ways the simplest reader does not
// expect: each loads, with the pages and boxes qpdf and pdfinfo see.
struct ValidVariant {
  const char* name;
  std::string bytes;
  // False where the outside tools fall short of the file (they give no
  // page boxes for a page tree root written into the catalog).
  bool oracles = true;
};

// Every variant starts from SimpleDocument(2) and changes one thing; both tests below share this
// list.
std::vector<ValidVariant> ValidVariants() {
  std::vector<ValidVariant> v;
  auto add = [&](const char* name, const PdfBuilder& b) { v.push_back({name, b.Build()}); };
  {
    PdfBuilder b = SimpleDocument(2);
    b.Obj(1, "<< /Type /Catalog /Pages 3 0 R /AcroForm << /Fields [20 0 R] /DA (/Helv 0 Tf 0 g) >> >>");
    b.Obj(20, "<< /FT /Tx /T (name) /V (hello) >>");
    add("direct form dictionary", b);
  }
  {
    PdfBuilder b = SimpleDocument(2);
    b.Obj(1, "<< /Type /Catalog /Pages << /Type /Pages /Kids [10 0 R 11 0 R] /Count 2 >> >>");
    // With object 3 erased, the page tree root exists only inside the catalog.
    b.objects.erase(3);
    v.push_back({"direct page tree root", b.Build(), false});
  }
  {
    PdfBuilder b = SimpleDocument(2);
    b.Obj(1,
          "<< /Type /Catalog /Pages 3 0 R /Dests << /here [11 0 R /Fit] >> "
          "/Outlines << /First 30 0 R /Last 30 0 R /Count 1 >> >>");
    b.Obj(30, "<< /Title (one) /Dest /here >>");
    add("direct destinations and outlines", b);
  }
  {
    PdfBuilder b = SimpleDocument(2);  // objects 1, 2, 3, 10, 11
    // Objects 4 to 9 are left out of the table entirely, so the table covers only 0 to 3 and 10 to
    // 11.
    b.subsections = {{0, 4}, {10, 2}};
    add("subsections leaving numbers out", b);
  }
  {
    PdfBuilder b = SimpleDocument(2);
    // Three subsections that follow each other with no gap.
    b.subsections = {{0, 3}, {3, 1}, {10, 2}};
    add("subsections one after the other", b);
  }
  // An entry has 18 bytes of fields plus its end, so "\n" and "\r" give 19 bytes, " \n" gives 20
  // and " \r\n" gives 21.
  for (const char* end : {"\n", "\r", " \n", " \r\n"}) {
    PdfBuilder b = SimpleDocument(2);
    b.entryEnd = end;
    v.push_back(
        {end[0] == ' '
             ? (end[1] == '\n' ? "entries of 20 bytes ending in blank LF" : "entries of 21 bytes")
             : (end[0] == '\n' ? "entries of 19 bytes ending in LF" : "entries of 19 bytes ending in CR"),
         b.Build()});
  }
  {
    PdfBuilder b = SimpleDocument(2);
    b.Obj(1, "<< /Type /Catalog /Pages 3 0 R /Outlines 30 0 R >>");
    b.Obj(30, "<< /First 31 0 R /Last 31 0 R /Count 1 >>");
    // Objects 900, 901 and 902 are beyond the table; the links to them come out as null.
    b.Obj(31, "<< /Title (dangling) /Parent 30 0 R /Next 900 0 R /First 901 0 R >>");
    b.Obj(10, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 600 800] /Annots [902 0 R] >>");
    add("references beyond the table", b);
  }
  {
    PdfBuilder b = SimpleDocument(2);
    b.Obj(10, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 600 800] /Annots [5 0 R] >>");
    // /Info names object 4, which the table marks free.
    b.trailer = "/Root 1 0 R /Info 4 0 R";
    // 4 and 5 are free: an "f" entry's first field is the next free number,
    // not an offset.
    std::string f = b.Build();
    // The search starts at "xref\n", so only the table is searched. The first matching free entry
    // is replaced by one whose first field is 5 and whose generation is 1.
    const std::string free4 = tk::test::pdf::XRefEntry(0, 0, 'f');
    const size_t at = f.find(free4, f.find("xref\n"));
    f.replace(at, free4.size(), tk::test::pdf::XRefEntry(5, 1, 'f'));
    v.push_back({"free entries chained by number", f});
  }
  {
    std::string f = SimpleDocument(2).Build();
    // "trailer\n<<" (10 bytes) becomes 11 bytes, which is harmless after the last object. "/Type
    // /Catalog" (14) and "/Kids [10 0 R" (13) keep their lengths. The s suffix keeps each NUL.
    f.replace(f.find("trailer\n<<"), 10, "trailer\f<<\0"s);
    f.replace(f.find("/Type /Catalog"), 14, "/Type\0/Catalog"s);
    f.replace(f.find("/Kids [10 0 R"), 13, "/Kids\f[10\f0\0R"s);
    // The objects keep their offsets: the changes inside them keep their
    // length, and the others lie after the last object.
    v.push_back({"NUL and form feed between tokens", f});
  }
  {
    // Form 20 draws itself and form 21, whose resources (object 22, no
    // stream) name form 20 again.
    PdfBuilder b = SimpleDocument(2);
    b.Obj(
        10,
        "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 600 800] /Resources << /XObject << /A 20 0 R >> >> >>");
    // Form 20 lists itself under /A. Form 21 reaches it again through its resources, object 22, so
    // following the resources goes round in a circle.
    b.Obj(20, PdfBuilder::Stream("",
                                 " /Type /XObject /Subtype /Form /BBox [0 0 10 10]"
                                 " /Resources << /XObject << /A 20 0 R /B 21 0 R >> >>"));
    b.Obj(21, PdfBuilder::Stream("", " /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources 22 0 R"));
    b.Obj(22, "<< /XObject << /A 20 0 R >> >>");
    add("streams whose dictionaries name themselves", b);
  }
  return v;
}

TEST_F(ReaderFixtures, ValidVariantsLoadLikeTheOracles) {
  for (const auto& c : ValidVariants()) {
    // Variants marked oracles = false are skipped because the tools cannot describe them.
    if (!c.oracles) continue;
    SCOPED_TRACE(c.name);
    const std::string path = Path("variant.pdf");
    tk::test::WriteFileBytes(path, c.bytes);
    int check = -1;
    const std::string out = tk::test::pdf::Qpdf({"--check", path}, &check);
    EXPECT_EQ(check, 0) << out;  // the fixture itself is valid
    ExpectMatchesOracles(path);
  }
}

TEST(DocumentReader, ValidVariantsKeepWhatTheyHold) {
  std::map<std::string, std::string> bytes;
  // Indexed by name, so each block below loads just the variant it checks.
  for (auto& c : ValidVariants()) bytes[c.name] = c.bytes;
  auto load = [&](const char* name, TkvPDFDocument& doc) {
    rtl::TStringStream s(bytes.at(name));
    // The load's result is not checked; the ASSERTs in each block catch a failed load.
    doc.LoadFromStream(s);
  };
  {
    TkvPDFDocument doc;
    load("direct form dictionary", doc);
    ASSERT_NE(doc.FormFields, nullptr);
    ASSERT_EQ(doc.FormFields->size(), 1u);
    EXPECT_EQ((*doc.FormFields)[0]->Name, "name");
    EXPECT_EQ((*doc.FormFields)[0]->Value, "hello");
  }
  {
    TkvPDFDocument doc;
    load("direct page tree root", doc);
    ASSERT_EQ(doc.PageCount(), 2);
    doc.SetMeasurementUnit(muPoints);
    TkvPageSize size;
    doc.GetPageSize(2, size);
    EXPECT_EQ(size.X2, 601);
  }
  {
    TkvPDFDocument doc;
    load("direct destinations and outlines", doc);
    ASSERT_NE(doc.FindNamedDestination("here"), nullptr);
    ASSERT_NE(doc.Outlines, nullptr);
    ASSERT_NE(doc.Outlines->First, nullptr);
    auto* dest = doc.Outlines->First->Value->As<TkvPDFDictObject>().Find("/Dest");
    // The name /here has been replaced by the array from the catalog's /Dests.
    EXPECT_TRUE(dest && dest->IsArray());  // the name was looked up
  }
  {
    TkvPDFDocument doc;
    load("references beyond the table", doc);
    ASSERT_NE(doc.Outlines, nullptr);
    ASSERT_NE(doc.Outlines->First, nullptr);
    // Links to objects missing from the table come out as null.
    EXPECT_EQ(doc.Outlines->First->Next, nullptr);
    EXPECT_EQ(doc.Outlines->First->First, nullptr);
  }
  {
    TkvPDFDocument doc;
    load("streams whose dictionaries name themselves", doc);
    EXPECT_EQ(doc.PageCount(), 2);
    std::map<int32_t, int> kept;
    // Counts how often each object number appears in the store: each of the self-referring objects
    // must be there exactly once.
    for (int i = 0; i < doc.ObjectStore->ObjectCount(); ++i) ++kept[doc.ObjectStore->ObjectAt(i)->ObjNum];
    for (int32_t num : {20, 21, 22}) EXPECT_EQ(kept[num], 1) << num;
  }
  {
    TkvPDFDocument doc;
    load("free entries chained by number", doc);
    EXPECT_EQ(doc.PageCount(), 2);
    TkvPDFDictObject* info = doc.DocInfo->InfoDictionary();
    // /Info pointing at a free entry gives no dictionary or an empty one.
    EXPECT_TRUE(!info || info->Count() == 0);
  }
}

// A hybrid file (a table and a cross-reference stream for what the table
// leaves out) is refused as a cross-reference stream file is, never read
// from its table alone.
TEST(DocumentReader, HybridFilesRaiseTheStreamError) {
  PdfBuilder b = SimpleDocument(1);
  b.Obj(20, PdfBuilder::Stream("", " /Type /XRef /Size 21 /W [1 2 1]"));
  b.trailer = "/Root 1 0 R /XRefStm 0";
  std::string f = b.Build();
  const size_t stm = f.find("20 0 obj");
  // "/XRefStm 0" is 10 bytes. It is replaced after Build, once object 20's real offset is known.
  f.replace(f.find("/XRefStm 0"), 10, "/XRefStm " + std::to_string(stm));
  rtl::TStringStream s(f);
  TkvPDFDocument doc;
  try {
    doc.LoadFromStream(s);
    ADD_FAILURE() << "no exception";
  } catch (const ECrossReferenceError& e) {
    EXPECT_NE(e.Message.find("cross-reference streams"), std::string::npos) << e.Message;
  }
}

// A damaged file's error says what is wrong where, in a short printable
// message.
TEST(DocumentReader, DamageIsNamedInTheMessage) {
  const std::string good = SimpleDocument(2).Build();
  // The table's offset, which the messages below must quote.
  const long xref = tk::test::pdf::LastStartXRef(good);
  // Each replacement keeps its length ("/Pages 42   ", "/Root {    ", "trai1er", and the seven
  // bytes after "/Title "), so every offset stays valid and only the intended damage is read.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string f = good;
    const size_t p = f.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) f.replace(p, from.size(), to);
    return f;
  };
  // "xref\n0 12\n" is 10 bytes and entries are 20 bytes, so object 3's entry starts at +10 + 3 *
  // 20. Its first 17 bytes are the offset, a space, the generation and a space.
  const std::string entry3 = good.substr(good.find("xref\n0 12\n") + 10 + 3 * 20, 20);
  // The good file with more in its catalog, and object 2 in place of the
  // information dictionary.
  auto withCatalog = [](const std::string& entries, const std::string& two = "") {
    PdfBuilder b = SimpleDocument(2);
    b.Obj(1, "<< /Type /Catalog /Pages 3 0 R " + entries + " >>");
    if (!two.empty()) {
      b.Obj(2, two);
      b.trailer = "/Root 1 0 R";
    }
    return b.Build();
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> says;
  } cases[] = {
      {"entry with a bad kind",
       replace(entry3, entry3.substr(0, 17) + "x\r\n"),
       {"cross-reference table at offset " + std::to_string(xref), "object 3"}},
      {"entry of binary bytes",
       replace(entry3, "\x01\x02\x03\xff\xfe" + entry3.substr(5)),
       {"cross-reference table at offset " + std::to_string(xref), "object 3"}},
      // The fields of an entry are unsigned decimal digits.
      {"entry with a signed offset",
       replace(entry3, "+" + entry3.substr(1)),
       {"cross-reference table at offset " + std::to_string(xref), "object 3",
        "'+" + entry3.substr(1, 9) + "' is not a valid integer value: "}},
      {"entry with a hexadecimal generation",
       replace(entry3, entry3.substr(0, 11) + "0x001" + entry3.substr(16)),
       {"cross-reference table at offset " + std::to_string(xref), "object 3"}},
      {"subsection header",
       replace("xref\n0 12", "xref\n0 x2"),
       {"'x2' is not a valid integer value: a subsection header"}},
      {"page node without type",
       replace("/Type /Pages", "/Tipe /Pages"),
       {"Unexpected Error: page tree node 3", "/Type"}},
      {"catalog entry of the wrong kind",
       replace("/Pages 3 0 R", "/Pages 42   "),
       {"Invalid class typecast: the catalog's /Pages"}},
      {"object of binary bytes",
       replace("/Title (Report", "/Title \x80\x81\x82\x83\x84\x85\x86"),
       {"object 2"}},
      {"token in the trailer",
       replace("/Root 1 0 R", "/Root {    "),
       {"'{'", "trailer of the cross-reference table at offset " + std::to_string(xref)}},
      {"no trailer",
       replace("trailer\n", "trai1er\n"),
       {"trailer", "cross-reference table at offset " + std::to_string(xref)}},
      // The trailer's own errors say "trailer" and are placed at the table.
      {"no trailer, placed at the table",
       replace("trailer\n", "trai1er\n"),
       {"Error reading PDF trailer (cross-reference table at offset " + std::to_string(xref) + ")"}},
      {"trailer that is no dictionary",
       replace("trailer\n", "trailer\n(no dictionary) "),
       {"Error reading PDF trailer: the trailer is not a dictionary (cross-reference table at offset " +
        std::to_string(xref) + ")"}},
      {"form fields of the wrong kind",
       withCatalog("/AcroForm << /Fields /potato >>"),
       {"/Fields", "not an array"}},
      {"form field type of the wrong kind",
       withCatalog("/AcroForm << /Fields [2 0 R] >>", "<< /T (a) /FT (Tx) >>"),
       {"/FT of form field 2"}},
      {"form resources of the wrong kind",
       withCatalog("/AcroForm << /Fields [] /DR /none >>"),
       {"form's /DR"}},
      {"destination of the wrong kind", withCatalog("/Dests << /here 42 >>"), {"destination here"}},
      {"outline item of the wrong kind", withCatalog("/Outlines 2 0 R", "[1 2 3]"), {"outline item 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rtl::TStringStream s(c.bytes);
    TkvPDFDocument doc;
    try {
      doc.LoadFromStream(s);
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception& e) {
      for (const auto& w : c.says) EXPECT_NE(e.Message.find(w), std::string::npos) << e.Message;
      // Messages must be short (under 120 bytes) and printable ASCII, 0x20 to 0x7e.
      EXPECT_LT(e.Message.size(), 120u) << e.Message;
      for (char ch : e.Message) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << e.Message;
      // A text of the library's own may lead, but never stands alone: what and
      // where follow it.
      for (const std::string vague :
           {"Invalid class typecast", "Unexpected Error", "List index out of bounds"})
        if (e.Message.rfind(vague, 0) == 0) {
          // A generic library text may start the message only when ": " and the details follow it.
          EXPECT_EQ(e.Message.substr(vague.size(), 2), ": ") << e.Message;
        }
    }
  }
}

// The object whose reading failed is data beside the message: the innermost
// object read sets it, once, with the number and offset the message gives.
TEST(DocumentReader, DamagedObjectIsCarriedAsData) {
  PdfBuilder b = SimpleDocument(1);
  // Object 20's /Length is a reference to 21, so reading 20 reads 21 too.
  b.Obj(20, "<< /Length 21 0 R >>\nstream\nxx\nendstream");
  // An array with no closing bracket, ending in bytes 0x80 to 0x82.
  b.Obj(21, "[1 2 \x80\x81\x82");
  const std::string file = b.Build();
  const auto offset = static_cast<int64_t>(file.find("21 0 obj"));
  const std::string context = " (object 21 at offset " + std::to_string(offset) + ")";
  struct Case {
    const char* name;
    int read;
  } cases[] = {{"the damaged object", 21}, {"a stream whose /Length is the damaged object", 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtl::TStringStream s(file);
    TkvPDFDocument doc;
    doc.OpenDocument(s);
    try {
      doc.LoadObjectByNumber(c.read);
      ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception& e) {
      // The error names object 21 and its offset whether 21 was read directly or through 20's
      // /Length.
      EXPECT_EQ(e.ObjectNumber, 21);
      EXPECT_EQ(e.ObjectOffset, offset);
      EXPECT_TRUE(e.Message.ends_with(context)) << e.Message;
      // The context appears exactly once, at the end: the outer read of 20 adds no second "
      // (object ".
      EXPECT_EQ(e.Message.find(" (object "), e.Message.size() - context.size()) << e.Message;
    }
  }
}

// Damaged variants of a good file: each must raise a library error (never
// crash, hang or allocate without bound; the sanitizers watch).
TEST(DocumentReader, MalformedInputRaises) {
  const std::string good = SimpleDocument(2).Build();
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string f = good;
    const size_t p = f.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) f.replace(p, from.size(), to);
    return f;
  };
  auto withObjects = [](std::map<int, std::string> objs, std::string trailer = "/Root 1 0 R") {
    // Builds a file from just these objects and this trailer.
    PdfBuilder b;
    b.objects = std::move(objs);
    b.trailer = std::move(trailer);
    return b.Build();
  };
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not a pdf", "hello world"},
      {"header only", "%PDF-1.4\n"},
      {"no startxref", good.substr(0, good.rfind("startxref"))},
      {"startxref beyond the end", replace("startxref\n", "startxref\n9999999")},
      {"truncated in the table", good.substr(0, good.rfind("trailer") - 15)},
      {"no root", withObjects({{3, "<< /Type /Pages /Kids [] /Count 0 >>"}}, "")},
      {"root is a free entry", withObjects({{3, "<< /Type /Pages /Kids [] /Count 0 >>"}}, "/Root 1 0 R")},
      {"root outside the table", withObjects({{1, "<< /Pages 3 0 R >>"}}, "/Root 90 0 R")},
      {"page tree cycle", withObjects({{1, "<< /Type /Catalog /Pages 3 0 R >>"},
                                       {3, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>"},
                                       {4, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"}})},
      {"page without type", withObjects({{1, "<< /Type /Catalog /Pages 3 0 R >>"},
                                         {3, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>"},
                                         {4, "<< /MediaBox [0 0 1 1] >>"}})},
      {"deep brackets",
       withObjects({{1, "<< /Type /Catalog /Pages 3 0 R /X " + std::string(20000, '[') + " >>"}})},
      {"deep dictionaries", withObjects({{1, "<< /Type /Catalog /Pages 3 0 R /X " +
                                                 [] {
                                                   std::string s;
                                                   // 5000 nested "<< /A " openings, none of them
                                                   // closed.
                                                   for (int i = 0; i < 5000; ++i) s += "<< /A ";
                                                   return s;
                                                 }() +
                                                 " >>"}})},
      {"stream length negative", withObjects({{1, "<< /Type /Catalog /Pages 3 0 R /Metadata 5 0 R >>"},
                                              {3, "<< /Type /Pages /Kids [] /Count 0 >>"},
                                              {5, "<< /Length -5 >>\nstream\nabc\nendstream"}})},
      {"stream length huge", withObjects({{1, "<< /Type /Catalog /Pages 3 0 R /Metadata 5 0 R >>"},
                                          {3, "<< /Type /Pages /Kids [] /Count 0 >>"},
                                          {5, "<< /Length 2000000000 >>\nstream\nabc\nendstream"}})},
      {"stream length missing", withObjects({{1, "<< /Type /Catalog /Pages 3 0 R /Metadata 5 0 R >>"},
                                             {3, "<< /Type /Pages /Kids [] /Count 0 >>"},
                                             {5, "<< >>\nstream\nabc\nendstream"}})},
      {"stream length refers to itself",
       withObjects({{1, "<< /Type /Catalog /Pages 3 0 R /Metadata 5 0 R >>"},
                    {3, "<< /Type /Pages /Kids [] /Count 0 >>"},
                    {5, "<< /Length 5 0 R >>\nstream\nabc\nendstream"}})},
      {"outline next cycle", withObjects({{1, "<< /Type /Catalog /Pages 3 0 R /Outlines 6 0 R >>"},
                                          {3, "<< /Type /Pages /Kids [] /Count 0 >>"},
                                          {6, "<< /First 7 0 R >>"},
                                          {7, "<< /Title (a) /Next 8 0 R >>"},
                                          {8, "<< /Title (b) /Next 7 0 R >>"}})},
      {"outline first cycle", withObjects({{1, "<< /Type /Catalog /Pages 3 0 R /Outlines 6 0 R >>"},
                                           {3, "<< /Type /Pages /Kids [] /Count 0 >>"},
                                           {6, "<< /First 6 0 R >>"}})},
      {"name tree cycle", withObjects({{1, "<< /Type /Catalog /Pages 3 0 R /Names 6 0 R >>"},
                                       {3, "<< /Type /Pages /Kids [] /Count 0 >>"},
                                       {6, "<< /Dests 7 0 R >>"},
                                       {7, "<< /Kids [8 0 R] >>"},
                                       {8, "<< /Kids [7 0 R] >>"}})},
      {"a long destination array shared by many names",
       [&] {
         // Each name would get its own copy: 20000 x 50000 items.
         std::string list, pad;
         // 20000 names all refer to object 5, an array of 50000 zeros; a copy per name would be
         // 10^9 items.
         for (int i = 0; i < 20000; ++i) list += "(n" + std::to_string(i) + ") 5 0 R ";
         for (int i = 0; i < 50000; ++i) pad += "0 ";
         return withObjects({{1, "<< /Type /Catalog /Pages 3 0 R /Names 6 0 R >>"},
                             {3, "<< /Type /Pages /Kids [] /Count 0 >>"},
                             {5, "[" + pad + "]"},
                             {6, "<< /Dests 7 0 R >>"},
                             {7, "<< /Names [" + list + "] >>"}});
       }()},
      {"outline items sharing one long title",
       [&] {
         // 200 items, each with its own copy of a 1 MB title.
         std::map<int, std::string> objs{{1, "<< /Type /Catalog /Pages 3 0 R /Outlines 6 0 R >>"},
                                         {3, "<< /Type /Pages /Kids [] /Count 0 >>"},
                                         {5, "(" + std::string(1 << 20, 'x') + ")"},
                                         {6, "<< /First 10 0 R >>"}};
         // Objects 10 to 209 are chained by /Next, with the last one ending the chain. Every
         // /Title refers to the same 1 MB (1 << 20 bytes) object 5.
         for (int i = 10; i < 210; ++i)
           objs[i] = "<< /Title 5 0 R" + (i < 209 ? " /Next " + std::to_string(i + 1) + " 0 R" : "") + " >>";
         return withObjects(objs);
       }()},
      {"pages inheriting one long dictionary",
       [&] {
         std::map<int, std::string> objs{{1, "<< /Type /Catalog /Pages 3 0 R >>"}};
         std::string kids;
         // 200 pages, objects 10 to 209, under root 3, whose /Resources hold a 1 MB string that
         // every page inherits.
         for (int i = 10; i < 210; ++i) {
           kids += std::to_string(i) + " 0 R ";
           objs[i] = "<< /Type /Page /MediaBox [0 0 10 10] >>";
         }
         objs[3] = "<< /Type /Pages /Kids [" + kids + "] /Count 200 /Resources << /Pad (" +
                   std::string(1 << 20, 'x') + ") >> >>";
         return withObjects(objs);
       }()},
      {"encryption dictionary fanning out",
       [&] {
         // Every level holds two references to the next: 2^50 values once
         // expanded, from 50 small objects.
         std::map<int, std::string> objs{{1, "<< /Type /Catalog /Pages 3 0 R >>"},
                                         {3, "<< /Type /Pages /Kids [] /Count 0 >>"},
                                         {5, "<< /Filter /Standard /V 1 /R 2 /P -4 /X 10 0 R >>"},
                                         {60, "1"}};
         // Objects 10 to 59 form 50 levels, each an array with two references to the next level,
         // and object 60 holds 1. Expanded in full, that makes 2^50 leaves.
         for (int i = 10; i < 60; ++i)
           objs[i] = "[" + std::to_string(i + 1) + " 0 R " + std::to_string(i + 1) + " 0 R]";
         return withObjects(objs, "/Root 1 0 R /Encrypt 5 0 R");
       }()},
      {"field kids cycle", withObjects({{1, "<< /Type /Catalog /Pages 3 0 R /AcroForm 6 0 R >>"},
                                        {3, "<< /Type /Pages /Kids [] /Count 0 >>"},
                                        {6, "<< /Fields [7 0 R] >>"},
                                        {7, "<< /T (a) /Kids [8 0 R] >>"},
                                        {8, "<< /T (b) /Kids [7 0 R] >>"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rtl::TStringStream s(c.bytes);
    TkvPDFDocument doc;
    EXPECT_THROW(doc.LoadFromStream(s), rtl::Exception);
    // Reader is cleared after a failed load as well.
    EXPECT_EQ(doc.Reader, nullptr);
  }
}

TEST(DocumentReader, PrevChainLoopAndHugeCounts) {
  std::string file = SimpleDocument(1).Build();
  const long xref = tk::test::pdf::LastStartXRef(file);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"prev points at itself",
       [&] {
         std::string f = file;
         // /Prev points at the table's own offset, so following /Prev returns to the same table.
         f.replace(f.find("/Root 1 0 R"), 11, "/Root 1 0 R /Prev " + std::to_string(xref));
         return f;
       }()},
      {"huge subsection count",
       [&] {
         std::string f = file;
         // "xref\n0 " is 7 bytes. The new header claims 2000000000 entries where the file holds
         // only a few.
         f.replace(f.find("xref\n0 "), 7, "xref\n0 2000000000 ");
         return f;
       }()},
      {"gap in the table",
       [&] {
         std::string f = file;
         // The subsection now starts at 5, so the entries are numbered from 5 on and catalog
         // object 1 has no entry.
         f.replace(f.find("xref\n0 "), 7, "xref\n5 ");
         return f;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rtl::TStringStream s(c.bytes);
    TkvPDFDocument doc;
    EXPECT_THROW(doc.LoadFromStream(s), rtl::Exception);
  }
}

TEST(DocumentReader, MissingFileRaisesTheFileError) {
  TkvPDFDocument doc;
  EXPECT_THROW(doc.LoadFromFile("/nonexistent/folder/file.pdf"), rtl::Exception);
  // A file that cannot be opened leaves IsLoaded false.
  EXPECT_FALSE(doc.IsLoaded);
}

}  // namespace
}  // namespace pdf
