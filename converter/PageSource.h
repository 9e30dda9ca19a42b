// What the conversion asks of the document component, in the order it asks
// it: load, count, free the outlines, then extract the pages by ranges, each
// range into a file of its own (its pages one a file where the range cannot
// be written whole), and read each page's size and rotation. The program
// uses the form's PDFDoc through TPDFDocPages; a test may put another source
// in its place.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace pdf {
class TkvPDFDocument;
}

namespace converter {

// The /MediaBox of a page in millimetres, in array order.
struct TPageBox {
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
};

class TPageSource {
 public:
  virtual ~TPageSource() = default;
  // May fire the document's password event; raises the library's errors.
  virtual void LoadFromFile(const std::string& path) = 0;
  // 0 when nothing was read.
  virtual int PageCount() = 0;
  virtual void FreeOutlines() = 0;
  // Writes page (1-based) as a complete one-page PDF file, with no dialog:
  // what a source that writes no ranges does for a range of one page.
  virtual void ExtractPage(const std::string& pageFile, int page) = 0;
  // Writes pages first..last as one complete PDF file, in order, with no
  // dialog; this is what the conversion calls, a range a run. A source that
  // cannot write the range raises, and the conversion then asks for its
  // pages one a file (first == last).
  virtual void ExtractPages(const std::string& file, int first, int last) {
    if (first != last) throw std::logic_error("pages are extracted one a file here");
    ExtractPage(file, first);
  }
  virtual TPageBox PageSize(int page) = 0;
  // /Rotate in degrees, 0 when absent.
  virtual int PageRotation(int page) = 0;
  // Whether the samples of the page's JPEG image are stored turned round
  // (its /Decode array runs from 1 to 0), so that they are read as the PDF
  // shows them. False when the page has no such image.
  virtual bool JpegSamplesInverted(int page) {
    (void)page;
    return false;
  }
  // Whether the page shows anything besides its images (see PageMarks.h):
  // its TIFF page, the image alone, would not show it all. A page that
  // cannot be read for it is taken to.
  virtual bool ShowsMarks(int page) {
    (void)page;
    return false;
  }
};

// The document component as the page source. Borrows the document.
std::unique_ptr<TPageSource> MakePDFDocPages(pdf::TkvPDFDocument& doc);

}  // namespace converter
