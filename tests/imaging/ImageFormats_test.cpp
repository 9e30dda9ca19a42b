/*
 * Tests the registry that maps file extensions to reader classes and mirrors every change into
 * TPicture's process-wide extension registry, along with the raster base class and the byte
 * routines the readers share. Lists made in a test are filled with AddFileFormat and emptied with
 * RemoveFileFormat. Each change is checked in the list (extension order, per-class counts and
 * descriptions) and through TPicture's lookup, and the LocalRegistry fixture puts the library's
 * entries back afterwards. Content detection goes through FindClassByContent and
 * FindClassByStream, which ask the header tests of the registered raster classes in registration
 * order and must leave the stream where it was.
 */
#include "imaging/ImageFormats.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "imaging/AutodeskGraphic.h"
#include "imaging/CUTGraphic.h"
#include "imaging/PCXGraphic.h"
#include "imaging/PPMGraphic.h"
#include "imaging/PSDGraphic.h"
#include "imaging/RLAGraphic.h"
#include "imaging/SGIGraphic.h"
#include "imaging/TargaGraphic.h"
#include "platform/graphics/Jpeg.h"
#include "support/TestSupport.h"

namespace imaging {
namespace {

using namespace std::string_literals;

// Readers for the registry's own tests: each claims streams that begin with
// its tag. They are registered only in lists that the tests make.
template <char Tag>
class TTagGraphic : public TRasterGraphic {
 public:
  static graphics::TGraphicClass StaticClass() {
    // The name sits in a function-local static so the pointer handed to the class info stays valid
    // for the program's life. Each Tag instantiation gets its own name, such as "TTagA".
    static const std::string name = "TTag"s + Tag;
    static const TRasterGraphicClassInfo info{
        {name.c_str(), TRasterGraphic::StaticClass(),
         []() -> std::unique_ptr<graphics::TGraphic> { return std::make_unique<TTagGraphic>(); }},
        &TTagGraphic::CanReadStream};
    // The same static object is returned on every call, so comparing classes with == works.
    return &info;
  }
  graphics::TGraphicClass ClassType() const override { return StaticClass(); }
  static bool CanReadStream(rtl::TStream& s) {
    char c = 0;
    // An empty stream fails the read and answers no. '*' is accepted by every instantiation, which
    // gives the order test a stream that two registered classes both claim.
    bool ok = s.Read(&c, 1) == 1 && (c == Tag || c == '*');
    s.Seek(5, rtl::soCurrent);  // a careless test: the registry puts it back
    return ok;
  }
  void LoadFromStream(rtl::TStream&) override {}
};
using TTagA = TTagGraphic<'A'>;
using TTagB = TTagGraphic<'B'>;

// A header test that throws on what it reads.
class TThrowingGraphic : public TRasterGraphic {
 public:
  static graphics::TGraphicClass StaticClass() {
    // No factory is given: the class is only used through its header test and is never created in
    // these tests.
    static const TRasterGraphicClassInfo info{{"TThrowingGraphic", TRasterGraphic::StaticClass(), nullptr},
                                              &TThrowingGraphic::CanReadStream};
    return &info;
  }
  static bool CanReadStream(rtl::TStream& s) {
    char c[4];
    s.ReadBuffer(c, 4);  // raises on short streams
    // Even when four bytes are there it answers no, so the search always moves on to the next
    // class.
    return false;
  }
  void LoadFromStream(rtl::TStream&) override {}
};

// Lists made by a test register with the process-wide picture registry and
// unregister their classes when they go; this puts back what the library's
// own registry entered.
class LocalRegistry : public testing::Test {
 protected:
  // Re-registers every extension of the library's list with TPicture, using the extension's own
  // description if it has one and otherwise the class's common one. This is the same rule
  // AddFileFormat follows in RegisterReplaceAndRemove.
  void TearDown() override {
    const TFileFormatList& f = FileFormats();
    for (int i = 0; i < f.ExtensionCount(); ++i) {
      const auto& e = f.ExtensionAt(i);
      graphics::TPicture::RegisterFileFormat(
          e.Extension, e.Description.empty() ? e.ClassEntry->Description : e.Description,
          e.ClassEntry->GraphicClass);
    }
  }
};

// Collects extension names in list order, so a whole table, order included, can be compared at
// once.
std::vector<std::string> Extensions(const TFileFormatList& list) {
  std::vector<std::string> v;
  for (int i = 0; i < list.ExtensionCount(); ++i) v.push_back(list.ExtensionAt(i).Extension);
  return v;
}

TEST(FileFormats, RegistrationTableOfTheClassesThatExist) {
  TFileFormatList& f = FileFormats();
  EXPECT_EQ(Extensions(f),
            (std::vector<std::string>{"bmp", "ico", "wmf", "emf", "jfif", "jpg",  "jpe", "jpeg", "rle", "dib",
                                      "win", "vst", "vda", "tga", "icb",  "tiff", "tif", "fax",  "eps", "pcx",
                                      "pcc", "scr", "rpf", "rla", "sgi",  "rgba", "rgb", "bw",   "psd", "pdd",
                                      "ppm", "pgm", "pbm", "cel", "pic",  "pcd",  "cut", "psp",  "png"}));
  EXPECT_EQ(f.IndexOfExtension("PPM"), f.IndexOfExtension("ppm"));
  // Lookup ignores case: "Pbm" finds "pbm", the 33rd entry of the table above, at index 32.
  EXPECT_EQ(f.IndexOfExtension("Pbm"), 32);
  EXPECT_EQ(f.IndexOfExtension(""), -1);
  EXPECT_EQ(f.IndexOfExtension("xyz"), -1);
  EXPECT_EQ(f.IndexOfClass(TPPMGraphic::StaticClass()), 11);
  // Count is the number of extensions that point to a class entry. Four such extensions fit the
  // four JPEG names, jfif to jpeg.
  EXPECT_EQ(f.ClassAt(3).Description, "JPG images");
  EXPECT_EQ(f.ClassAt(3).Count, 4);

  const auto& ppm = f.ExtensionAt(f.IndexOfExtension("ppm"));
  EXPECT_EQ(ppm.ClassEntry->GraphicClass, TPPMGraphic::StaticClass());
  EXPECT_EQ(ppm.ClassEntry->Description, "Portable map images");
  EXPECT_EQ(ppm.ClassEntry->Count, 3);
  // Kinds belong to each extension rather than to the class: ppm is raster and wmf is vector.
  EXPECT_EQ(ppm.FileKinds, fkRaster);
  EXPECT_EQ(f.ExtensionAt(f.IndexOfExtension("wmf")).FileKinds, fkVector);
  EXPECT_EQ(f.ExtensionAt(f.IndexOfExtension("bmp")).ClassEntry->Count, 3);
}

TEST(FileFormats, PictureRegistryKnowsEveryExtension) {
  // Called for its registration: the checks below ask TPicture directly, so the library's table
  // must be in place first.
  FileFormats();
  struct Case {
    const char* extension;
    graphics::TGraphicClass graphicClass;
    const char* description;
  };
  // These are per-extension descriptions, which TPicture receives in place of the class's common
  // one. For example, ppm gets "Portable pixel map images", while its class holds "Portable map
  // images".
  const Case cases[] = {
      {"ppm", TPPMGraphic::StaticClass(), "Portable pixel map images"},
      {"pgm", TPPMGraphic::StaticClass(), "Portable gray map images"},
      {"pbm", TPPMGraphic::StaticClass(), "Portable bitmap images"},
      {"rla", TRLAGraphic::StaticClass(), "Alias/Wavefront images"},
      {"pdd", TPSDGraphic::StaticClass(), "Photoshop images"},
      {"pic", TAutodeskGraphic::StaticClass(), "Autodesk images"},
      {"cut", TCUTGraphic::StaticClass(), "Dr. Halo images"},
      {"bmp", graphics::TBitmap::StaticClass(), "Windows bitmaps"},
      {"rle", graphics::TBitmap::StaticClass(), "Run length encoded Windows bitmaps"},
      {"ico", graphics::TIcon::StaticClass(), "Windows icons"},
      {"emf", graphics::TMetafile::StaticClass(), "Windows enhanced meta files"},
      {"wmf", graphics::TMetafile::StaticClass(), "Windows metafiles"},
      {"jfif", graphics::TJPEGImage::StaticClass(), "JFIF images"},
      {"jpg", graphics::TJPEGImage::StaticClass(), "JPG images"},
      {"jpeg", graphics::TJPEGImage::StaticClass(), "JPEG images"},
      {"tga", TTargaGraphic::StaticClass(), "Truevision images"},
      {"pcc", TPCXGraphic::StaticClass(), "ZSoft Paintbrush images"},
      {"scr", TPCXGraphic::StaticClass(), "Word 5.x screen capture images"},
      {"rgba", TSGIGraphic::StaticClass(), "SGI true color images with alpha"},
      {"bw", TSGIGraphic::StaticClass(), "SGI black/white images"},
  };
  const auto formats = graphics::TPicture::RegisteredFormats();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(graphics::TPicture::FindGraphicClass(c.extension), c.graphicClass);
    auto it = std::find_if(formats.begin(), formats.end(),
                           [&](const graphics::TFileFormat& f) { return f.Extension == c.extension; });
    ASSERT_NE(it, formats.end());
    EXPECT_EQ(it->Description, c.description);
  }
}

TEST(FileFormats, FindClassByContentReadsTheHeaderOnly) {
  tk::test::ScratchDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    graphics::TGraphicClass expected;
  };
  const Case cases[] = {
      {"page.pbm", "P4\n16 2\n\xAA\x55\xAA\x55"s, TPPMGraphic::StaticClass()},
      {"page.ppm", "P6\n2 1\n255\n123456", TPPMGraphic::StaticClass()},
      {"misnamed.tif", "P5\n3 3\n255\n123456789", TPPMGraphic::StaticClass()},
      {"registered-but-not-claimed.ppm", "not a portable map at all", nullptr},
      {"short.pbm", "P4\n8 1\n\xAA", nullptr},
      {"empty.ppm", "", nullptr},
      {"bitmap.bmp", "BM" + std::string(60, '\0'), nullptr},  // the toolkit's classes are not asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tk::test::WriteFileBytes(dir / c.name, c.bytes);
    // The content decides, not the name: "misnamed.tif" is claimed by the portable map reader,
    // while a ".ppm" name with foreign bytes gets nullptr.
    EXPECT_EQ(FileFormats().FindClassByContent((dir / c.name).string()), c.expected);
    rtl::TStringStream s(c.bytes);
    EXPECT_EQ(FileFormats().FindClassByStream(s), c.expected);
    // The probe hands the stream back at the position it found it, even though the header tests
    // read from it.
    EXPECT_EQ(s.Position(), 0);
  }
  // A file that cannot be opened raises rather than answering nullptr.
  EXPECT_THROW(FileFormats().FindClassByContent((dir / "missing.ppm").string()), rtl::EFOpenError);

  // The class-level test on a file name.
  const auto* ppm = static_cast<const TRasterGraphicClassInfo*>(TPPMGraphic::StaticClass());
  EXPECT_TRUE(ppm->CanReadFile((dir / "misnamed.tif").string()));
  EXPECT_FALSE(ppm->CanReadFile((dir / "short.pbm").string()));
  const auto* base = static_cast<const TRasterGraphicClassInfo*>(TRasterGraphic::StaticClass());
  // The base class's own test claims nothing, even for a valid portable map.
  EXPECT_FALSE(base->CanReadFile((dir / "page.ppm").string()));

  // What the converter does with the answer.
  tk::test::WriteFileBytes(dir / "page.pgm", "P2\n2 1\n255\n7 9\n");
  graphics::TGraphicClass c = FileFormats().FindClassByContent((dir / "page.pgm").string());
  ASSERT_NE(c, nullptr);
  std::unique_ptr<graphics::TGraphic> g = c->Create();
  g->LoadFromFile((dir / "page.pgm").string());
  graphics::TPicture picture;
  picture.SetGraphic(g.get());
  EXPECT_EQ(picture.Width(), 2);
  // P2 is the text form: "7 9" are the two pixels of row 0, so byte 1 is 9.
  EXPECT_EQ(picture.Bitmap().ScanLine(0)[1], 9);
  EXPECT_STREQ(picture.Graphic()->ClassName(), "TPPMGraphic");
  // And the fallback by extension.
  graphics::TPicture byExtension;
  // Without the content check, TPicture picks the class by the ".pgm" extension and still ends up
  // with the portable map reader.
  byExtension.LoadFromFile((dir / "page.pgm").string());
  EXPECT_STREQ(byExtension.Graphic()->ClassName(), "TPPMGraphic");
}

TEST_F(LocalRegistry, ContentTestsRunInRegistrationOrderAndNeverThrow) {
  TFileFormatList list;
  // The throwing test is registered first so that every probe passes through it before the tag
  // readers are asked.
  list.AddFileFormat("thr", "Throwing", "", fkRaster, false, TThrowingGraphic::StaticClass());
  list.AddFileFormat("bmp", "Bitmaps", "", fkRaster, false, graphics::TBitmap::StaticClass());
  list.AddFileFormat("ta", "A", "", fkRaster, false, TTagA::StaticClass());
  list.AddFileFormat("tb", "B", "", fkRaster, false, TTagB::StaticClass());
  struct Case {
    std::string bytes;
    graphics::TGraphicClass expected;
  };
  const Case cases[] = {
      {"A123456", TTagA::StaticClass()},
      {"B123456", TTagB::StaticClass()},
      {"*123456", TTagA::StaticClass()},  // both claim it: the first registered wins
      {"C123456", nullptr},
      {"B", TTagB::StaticClass()},  // the throwing test answers no
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Two bytes of padding make the probe start at position 2 rather than 0. This checks that
    // header tests read from the caller's position and that the position is restored after
    // TTagGraphic's five-byte skip and after the throw.
    rtl::TStringStream s("xx" + c.bytes);
    s.SetPosition(2);
    // For "B" the throwing test meets a one-byte stream and raises; the search counts that as a no
    // and goes on to TTagB. TBitmap sits between them and is never asked.
    EXPECT_EQ(list.FindClassByStream(s), c.expected);
    EXPECT_EQ(s.Position(), 2);
  }
}

TEST_F(LocalRegistry, RegisterReplaceAndRemove) {
  TFileFormatList list;
  // An empty extension is ignored, so no class entry is made for it.
  list.AddFileFormat("", "Nothing", "", fkRaster, false, TTagA::StaticClass());
  EXPECT_EQ(list.ClassCount(), 0);

  list.AddFileFormat("ta", "Tag A images", "", fkRaster, false, TTagA::StaticClass());
  // An empty common description leaves the class's first one ("Tag A images") in place. The third
  // argument is kept as the extension's own description.
  list.AddFileFormat("ta2", "", "Second tag A", fkMultiImage | fkRaster, false, TTagA::StaticClass());
  list.AddFileFormat("ta3", "", "", fkRaster, false, TTagA::StaticClass());
  list.AddFileFormat("tb", "Tag B images", "", fkRaster, false, TTagB::StaticClass());
  EXPECT_EQ(list.ClassCount(), 2);
  // Three extensions now point to the one TTagA entry.
  EXPECT_EQ(list.ClassAt(0).Count, 3);
  // The list keeps TPicture in step on every registration.
  EXPECT_EQ(graphics::TPicture::FindGraphicClass("ta2"), TTagA::StaticClass());
  // The picture registry gets the individual description, else the common one.
  auto description = [](const std::string& ext) {
    for (const auto& f : graphics::TPicture::RegisteredFormats())
      if (f.Extension == ext) return f.Description;
    return std::string("(none)");
  };
  EXPECT_EQ(description("ta2"), "Second tag A");
  EXPECT_EQ(description("ta3"), "Tag A images");

  // A second registration without replace raises and changes nothing.
  tk::test::ExpectRaises<EInvalidGraphic>(
      [&] { list.AddFileFormat("TA", "Other", "", fkRaster, false, TTagB::StaticClass()); },
      "Attempt to register TA twice.");
  // The refused duplicate left extension 0 and its class description untouched; "TA" clashed with
  // "ta" because case is ignored.
  EXPECT_EQ(list.ExtensionAt(0).ClassEntry->GraphicClass, TTagA::StaticClass());
  EXPECT_EQ(list.ClassAt(0).Description, "Tag A images");

  // With replace, the extension moves to the new class; its own description
  // and kinds stay.
  list.AddFileFormat("ta2", "", "", fkRaster, true, TTagB::StaticClass());
  // Extension 1 is "ta2". With replace it moves to TTagB without taking on the new call's empty
  // description or plain raster kinds.
  EXPECT_EQ(list.ExtensionAt(1).ClassEntry->GraphicClass, TTagB::StaticClass());
  EXPECT_EQ(list.ExtensionAt(1).Description, "Second tag A");
  EXPECT_EQ(list.ExtensionAt(1).FileKinds, fkMultiImage | fkRaster);
  // After the move each class holds two extensions: TTagA has ta and ta3, TTagB has ta2 and tb.
  EXPECT_EQ(list.ClassAt(0).Count, 2);
  EXPECT_EQ(list.ClassAt(1).Count, 2);
  EXPECT_EQ(graphics::TPicture::FindGraphicClass("ta2"), TTagB::StaticClass());

  // Removing one extension keeps the class while others point to it.
  list.RemoveFileFormat("ta3", nullptr);
  // Removal keeps the order of the remaining extensions.
  EXPECT_EQ(Extensions(list), (std::vector<std::string>{"ta", "ta2", "tb"}));
  EXPECT_EQ(list.IndexOfClass(TTagA::StaticClass()), 0);
  EXPECT_EQ(graphics::TPicture::FindGraphicClass("ta"), TTagA::StaticClass());
  list.RemoveFileFormat("never", nullptr);  // not registered: nothing happens
  list.RemoveFileFormat("ta", nullptr);     // the last one takes the class along
  // With its last extension gone, TTagA's class entry disappears and TPicture forgets "ta".
  EXPECT_EQ(list.IndexOfClass(TTagA::StaticClass()), -1);
  EXPECT_EQ(graphics::TPicture::FindGraphicClass("ta"), nullptr);

  // By class: every extension of it and the class itself.
  list.RemoveFileFormat("", TTagA::StaticClass());  // never registered now: nothing happens
  // Removing by class with an empty extension takes every extension pointing to TTagB, including
  // "ta2", which had moved over from TTagA.
  list.RemoveFileFormat("", TTagB::StaticClass());
  EXPECT_EQ(list.ExtensionCount(), 0);
  EXPECT_EQ(list.ClassCount(), 0);
  EXPECT_EQ(graphics::TPicture::FindGraphicClass("tb"), nullptr);
  EXPECT_EQ(graphics::TPicture::FindGraphicClass("ta2"), nullptr);
}

TEST_F(LocalRegistry, RemovingAnExtensionOfTheBitmapKeepsItsOthers) {
  TFileFormatList list;
  // The library's standard table goes into a private list so removals here do not touch
  // FileFormats(); TearDown restores what the private list unregistered from TPicture.
  RegisterStandardFormats(list);
  list.RemoveFileFormat("rle", nullptr);
  EXPECT_EQ(list.ExtensionAt(list.IndexOfExtension("bmp")).ClassEntry->GraphicClass,
            graphics::TBitmap::StaticClass());
  EXPECT_GE(list.IndexOfExtension("dib"), 0);
  // Bitmap held bmp, rle and dib; with rle removed its count drops from 3 to 2.
  EXPECT_EQ(list.ExtensionAt(list.IndexOfExtension("dib")).ClassEntry->Count, 2);
  // Removing the portable map reader by class takes its three extensions.
  list.RemoveFileFormat("", TPPMGraphic::StaticClass());
  EXPECT_EQ(list.IndexOfExtension("ppm"), -1);
  EXPECT_EQ(list.IndexOfExtension("pgm"), -1);
  EXPECT_EQ(list.IndexOfExtension("pbm"), -1);
  EXPECT_EQ(list.IndexOfClass(TPPMGraphic::StaticClass()), -1);
}

TEST(TRasterGraphic, AssignCopiesTheProperties) {
  TPPMGraphic a;
  rtl::TStringStream s("P5\n3 2\n255\n123456");
  a.LoadFromStream(s);
  // Set by hand after loading, to show that Assign copies the whole property record and not only
  // the values the reader fills in.
  a.ImageProperties.RowsPerStrip = {7, 8};
  TPPMGraphic b;
  b.Assign(a);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.ImageProperties.Width, 3u);
  EXPECT_EQ(b.ImageProperties.ColorModel, cmIndexed);
  EXPECT_EQ(b.ImageProperties.RowsPerStrip, (TCardinalArray{7, 8}));
  // Row 1 of the 3 x 2 grey image is the bytes "456", so pixel 2 is '6'.
  EXPECT_EQ(b.ScanLine(1)[2], '6');

  graphics::TBitmap plain;
  plain.SetSize(5, 5);
  // A source that is not a raster graphic supplies only its pixels.
  b.Assign(plain);
  EXPECT_EQ(b.Width(), 5);
  EXPECT_EQ(b.ImageProperties.Width, 3u);  // the record stays
}

// Exposes the base class's size guard.
class TGuardProbe : public TRasterGraphic {
 public:
  using TRasterGraphic::PrepareImage;
  void LoadFromStream(rtl::TStream&) override {}
};

TEST(TRasterGraphic, SizeGuard) {
  struct Case {
    uint32_t width, height;
    graphics::TPixelFormat format;
    std::string error;
    TImageData data = {};
  };
  const std::string invalid = "Cannot load image. Invalid or unexpected TEST image format.";
  const std::string readError = "Stream read error in TEST file.";
  // The cases fix the order of the checks. A zero size is refused first, even with a failing data
  // record {1, 0}. Next comes the data record, so {1, 0, "OTHER"} raises a read error naming OTHER
  // before 70000 x 70000 could be judged too large. 1000 x 1000 passes with {3000000, 3000000} and
  // fails with {3000001, 3000000}.
  const std::vector<Case> cases = {
      {0, 5, graphics::pf8bit, invalid},
      {5, 0, graphics::pf8bit, invalid},
      {UINT32_MAX, UINT32_MAX, graphics::pf1bit,
       "Cannot load image. The TEST image is too large (4294967295 x 4294967295 pixels)."},
      {0x80000000u, 1, graphics::pf1bit,
       "Cannot load image. The TEST image is too large (2147483648 x 1 pixels)."},
      {70000, 70000, graphics::pf24bit,
       "Cannot load image. The TEST image is too large (70000 x 70000 pixels)."},
      {5, 5, graphics::pfCustom, "Invalid color format in TEST file."},
      {1000, 1000, graphics::pf24bit, ""},
      // The data is judged before the pixel memory, and in its own name.
      {1000, 1000, graphics::pf24bit, readError, {3000001, 3000000}},
      {70000, 70000, graphics::pf24bit, "Stream read error in OTHER file.", {1, 0, "OTHER"}},
      {0, 5, graphics::pf8bit, invalid, {1, 0}},
      {1000, 1000, graphics::pf24bit, "", {3000000, 3000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    TGuardProbe g;
    std::string error;
    try {
      // Any EInvalidGraphic becomes the case's text; a call that returns normally leaves it empty,
      // which is the expected result for the accepted sizes.
      g.PrepareImage(c.width, c.height, c.format, "TEST", c.data);
    } catch (const EInvalidGraphic& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(g.Width(), static_cast<int>(c.width));
      EXPECT_EQ(g.PixelFormat(), c.format);
    }
  }
}

TEST(SharedRoutines, Upsample2x) {
  // 2 x 2 plane in a buffer of 4 rows of 4.
  std::vector<uint8_t> plane = {0, 100, 9, 9, 200, 50, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  // The 2 x 2 plane is expanded in place to 4 x 4 inside the four-byte stride. Row 0 is averaged
  // across: (0 + 100) / 2 = 50, and the last column repeats 100. Row 1 averages rows 0 and 2: (50
  // + 125) / 2 = 87.5, which is rounded to 88. Row 3 repeats row 2.
  Upsample2x(2, 2, 4, plane);
  EXPECT_EQ(plane,
            (std::vector<uint8_t>{0, 50, 100, 100, 100, 88, 75, 75, 200, 125, 50, 50, 200, 125, 50, 50}));

  std::vector<uint8_t> one = {40, 0, 0, 0};
  // A single pixel fills all four places of its 2 x 2 block.
  Upsample2x(1, 1, 2, one);
  EXPECT_EQ(one, (std::vector<uint8_t>{40, 40, 40, 40}));

  std::vector<uint8_t> small(7);
  // Seven bytes: a stride of 2 cannot hold the doubled width of 4, and a stride of 4 would need 16
  // bytes.
  EXPECT_THROW(Upsample2x(2, 2, 2, small), EInvalidGraphic);  // stride too small
  EXPECT_THROW(Upsample2x(2, 2, 4, small), EInvalidGraphic);  // buffer too small
}

TEST(SharedRoutines, SwapsAndPredictors) {
  std::vector<uint8_t> w = {1, 2, 3, 4, 5};
  // A count of five words would need ten bytes, so only the two whole pairs in the five-byte
  // buffer are swapped and the last byte is left alone.
  SwapWords(w, 5);  // stops at the buffer's end
  EXPECT_EQ(w, (std::vector<uint8_t>{2, 1, 4, 3, 5}));
  SwapWords(w, 0);
  EXPECT_EQ(w, (std::vector<uint8_t>{2, 1, 4, 3, 5}));
  std::vector<uint8_t> l = {1, 2, 3, 4, 5, 6, 7, 8};
  // A count of one long reverses only the first four bytes.
  SwapLongs(l, 1);
  EXPECT_EQ(l, (std::vector<uint8_t>{4, 3, 2, 1, 5, 6, 7, 8}));
  EXPECT_EQ(SwapLong(0x11223344u), 0x44332211u);

  std::vector<uint8_t> p1 = {10, 1, 1, 250, 9};
  // Each of the 3 bytes after the first gets the previous result added, modulo 256: 10, 11, 12,
  // then 12 + 250 = 262, which wraps to 6. The fifth byte is outside the count and stays 9.
  UndoPredictor1(p1, 3);
  EXPECT_EQ(p1, (std::vector<uint8_t>{10, 11, 12, 6, 9}));  // modulo 256
  std::vector<uint8_t> p3 = {1, 2, 3, 1, 1, 1, 1, 1, 1};
  // The same with three-byte pixels: each of the 2 pixels after the first adds the pixel before
  // it, byte by byte, giving 2 3 4 and then 3 4 5.
  UndoPredictor3(p3, 2);
  EXPECT_EQ(p3, (std::vector<uint8_t>{1, 2, 3, 2, 3, 4, 3, 4, 5}));
  std::vector<uint8_t> p4 = {1, 2, 3, 4, 1, 1, 1, 1};
  UndoPredictor4(p4, 5);  // stops at the buffer's end
  EXPECT_EQ(p4, (std::vector<uint8_t>{1, 2, 3, 4, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace imaging

namespace imaging {
namespace {

// Real files of other formats: no reader that exists claims them, and each
// reader given one raises the library's error instead of misreading it.
TEST(FileFormatsCorpus, OtherFormatsAreRefusedCleanly) {
  TK_REQUIRE_CORPUS();
  int files = 0;
  // The corpus is walked recursively over every image folder, unlike the sharded corpus test.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tk::test::CorpusDir() / "images")) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    // Photoshop documents, TIFFs and PNG files have their readers, tested
    // on them in their own tests.
    if (const auto ext = entry.path().extension(); ext == ".psd" || ext == ".tif" || ext == ".png") continue;
    ++files;
    // No registered reader's header test may claim a file of another format.
    EXPECT_EQ(FileFormats().FindClassByContent(entry.path().string()), nullptr);
    for (int i = 0; i < FileFormats().ClassCount(); ++i) {
      graphics::TGraphicClass c = FileFormats().ClassAt(i).GraphicClass;
      // Only the library's raster readers are loaded; the toolkit's own classes are not covered by
      // this test.
      if (!c->InheritsFrom(TRasterGraphic::StaticClass())) continue;
      // Cut files have no signature: any bytes can be rows of one, so only
      // the sweep's "no crash" holds for them.
      if (c == TCUTGraphic::StaticClass()) continue;
      std::unique_ptr<graphics::TGraphic> g = c->Create();
      // Every raster reader other than the Cut reader must raise the library's error for these
      // files.
      EXPECT_THROW(g->LoadFromFile(entry.path().string()), rtl::Exception);
    }
  }
  // An empty corpus would pass the loop vacuously, so at least one checked file is required.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace imaging
