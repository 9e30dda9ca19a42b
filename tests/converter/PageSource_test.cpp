#include "converter/PageSource.h"

#include <gtest/gtest.h>

#include <string>

#include "pdf/PdfFixture.h"
#include "pdf/kvPDFDoc.h"
#include "platform/rtl/Classes.h"

namespace {

using tk::test::pdf::PdfBuilder;

// Page 2's JPEG image is drawn through a chain of forms, each the only
// XObject of the one before. Page 1 lists the forms from the last to the
// first, so that the load reads each of them while the one it names is
// already read (a chain read from its head nests as deep as it is long,
// which the load refuses beyond a bound of its own).
std::string FormChain(int forms) {
  auto b = tk::test::pdf::SimpleDocument(2);
  const int first = 100;
  std::string all;
  for (int i = forms; i >= 0; --i) all += std::to_string(first + i) + " 0 R ";
  b.Obj(10, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 16 16] /Extra [" + all + "] >>");
  b.Obj(11, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 16 16] /Resources << /XObject << /X " +
                std::to_string(first) + " 0 R >> >> >>");
  for (int i = 0; i < forms; ++i)
    b.Obj(first + i, PdfBuilder::Stream("/X Do",
                                        " /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources "
                                        "<< /XObject << /X " +
                                            std::to_string(first + i + 1) + " 0 R >> >>"));
  b.Obj(first + forms, PdfBuilder::Stream("",
                                          " /Type /XObject /Subtype /Image /Width 1 /Height 1"
                                          " /BitsPerComponent 8 /ColorSpace /DeviceGray"
                                          " /Filter /DCTDecode /Decode [1 0]"));
  return b.Build();
}

// The storage of a page's JPEG samples is found through the forms that draw
// it; a chain of forms deeper than any real page is given up (the samples
// taken as stored), not followed until the stack runs out.
TEST(PageSource, JpegStorageIsFoundThroughFormsAndADeepChainEnds) {
  struct Case {
    int forms;
    bool inverted;
  } cases[] = {{0, true}, {3, true}, {200, true}, {100000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forms);
    rtl::TMemoryStream source;
    const std::string file = FormChain(c.forms);
    source.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    source.SetPosition(0);
    pdf::TkvPDFDocument doc;
    ASSERT_TRUE(doc.LoadFromStream(source));
    EXPECT_EQ(converter::MakePDFDocPages(doc)->JpegSamplesInverted(2), c.inverted);
  }
}

// What a page of the document shows besides its image, as the document
// component reads it: its annotations by their flags, subtype and state,
// content in several streams, forms of its resources, and content that
// cannot be read.
TEST(PageSource, WhatAPageShowsBesidesItsImage) {
  const std::string box = "1 0 0 rg 0 0 5 5 re f";
  struct Case {
    const char* name;
    std::string contents;  // the page's /Contents
    std::string annots;    // its /Annots
    bool marks;
  } cases[] = {
      {"a scan", "20 0 R", "", false},
      {"a stamp with an appearance", "20 0 R", "[<< /Subtype /Stamp /Rect [0 0 5 5] /AP << /N 30 0 R >> >>]",
       true},
      {"a stamp hidden", "20 0 R", "[<< /Subtype /Stamp /F 2 /AP << /N 30 0 R >> >>]", false},
      {"a stamp not for the screen", "20 0 R", "[<< /Subtype /Stamp /F 36 /AP << /N 30 0 R >> >>]", false},
      {"a stamp printed only", "20 0 R", "[<< /Subtype /Stamp /F 4 /AP << /N 30 0 R >> >>]", true},
      {"a popup", "20 0 R", "[<< /Subtype /Popup /AP << /N 30 0 R >> >>]", false},
      {"a link without appearance", "20 0 R", "[<< /Subtype /Link /Rect [0 0 5 5] >>]", false},
      {"a check box off", "20 0 R",
       "[<< /Subtype /Widget /AS /Off /AP << /N << /On 30 0 R /Off 31 0 R >> >> >>]", false},
      {"a check box on", "20 0 R",
       "[<< /Subtype /Widget /AS /On /AP << /N << /On 30 0 R /Off 31 0 R >> >> >>]", true},
      {"a field whose appearance shows nothing", "20 0 R", "[<< /Subtype /Widget /AP << /N 31 0 R >> >>]",
       false},
      {"text in a second content stream", "[20 0 R 21 0 R]", "", true},
      {"invisible text in a second content stream", "[20 0 R 22 0 R]", "", false},
      {"text in a form of the page", "23 0 R", "", true},
      {"content that cannot be decoded", "24 0 R", "", true},
      {"a box under a scan", "25 0 R", "", false},
      {"a box under a stencil mask over the page", "26 0 R", "", true},
      {"a box under a scan with a soft mask", "27 0 R", "", true},
      {"a box under a scan with a colour key", "28 0 R", "", true},
      {"a box under a scan drawn half see-through", "29 0 R", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = tk::test::pdf::SimpleDocument(1);
    b.Obj(10, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 72 72] /Contents " + c.contents +
                  " /Resources << /XObject << /Im 40 0 R /Fm 41 0 R /Sm 42 0 R /Km 43 0 R /Ck 44 0 R >>"
                  " /ExtGState << /Half << /ca 0.5 >> /Opaque << /ca 1 /BM /Normal /SMask /None >> >> >>" +
                  (c.annots.empty() ? "" : " /Annots " + c.annots) + " >>");
    b.Obj(20, PdfBuilder::Stream("q 72 0 0 72 0 0 cm /Im Do Q"));
    b.Obj(21, PdfBuilder::Stream("BT (x) Tj ET"));
    b.Obj(22, PdfBuilder::Stream("BT 3 Tr (x) Tj ET"));
    b.Obj(23, PdfBuilder::Stream("q 72 0 0 72 0 0 cm /Im Do Q /Fm Do"));
    b.Obj(24, PdfBuilder::Stream("q 72 0 0 72 0 0 cm /Im Do Q", " /Filter /LZWDecode"));
    const std::string under = box + " q 72 0 0 72 0 0 cm ";
    b.Obj(25, PdfBuilder::Stream("/Opaque gs " + under + "/Im Do Q"));
    b.Obj(26, PdfBuilder::Stream(under + "/Sm Do Q"));
    b.Obj(27, PdfBuilder::Stream(under + "/Km Do Q"));
    b.Obj(28, PdfBuilder::Stream(under + "/Ck Do Q"));
    b.Obj(29, PdfBuilder::Stream("/Half gs " + under + "/Im Do Q"));
    b.Obj(30, PdfBuilder::Stream(box, " /Type /XObject /Subtype /Form /BBox [0 0 5 5]"));
    b.Obj(31, PdfBuilder::Stream("/Tx BMC EMC", " /Type /XObject /Subtype /Form /BBox [0 0 5 5]"));
    b.Obj(40, PdfBuilder::Stream(std::string(1, '\0'),
                                 " /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8"
                                 " /ColorSpace /DeviceGray"));
    const std::string image = " /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent ";
    b.Obj(42, PdfBuilder::Stream(std::string(1, '\0'), image + "1 /ImageMask true"));
    b.Obj(43, PdfBuilder::Stream(std::string(1, '\0'), image + "8 /ColorSpace /DeviceGray /SMask 40 0 R"));
    b.Obj(44, PdfBuilder::Stream(std::string(1, '\0'), image + "8 /ColorSpace /DeviceGray /Mask [0 0]"));
    b.Obj(41, PdfBuilder::Stream("BT (x) Tj ET", " /Type /XObject /Subtype /Form /BBox [0 0 72 72]"));
    const std::string file = b.Build();
    rtl::TMemoryStream source;
    source.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
    source.SetPosition(0);
    pdf::TkvPDFDocument doc;
    ASSERT_TRUE(doc.LoadFromStream(source));
    EXPECT_EQ(converter::MakePDFDocPages(doc)->ShowsMarks(1), c.marks);
  }
}

}  // namespace
