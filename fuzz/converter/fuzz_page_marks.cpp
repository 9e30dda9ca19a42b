// What a page shows besides its images, read as the converter reads it: the
// bytes as a PDF file whose every page is looked at (its content, its forms,
// its annotations' appearances), and the bytes as page content whose form
// /F draws the same bytes again; never a crash, a hang or unbounded work.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "converter/PageMarks.h"
#include "converter/PageSource.h"
#include "pdf/kvPDFDoc.h"
#include "platform/rtl/Classes.h"

namespace {

// /I: an image; /M: a stencil mask; /H: a see-through graphics state; /F: a
// form of the same content, another form at each draw.
class TSameContent : public converter::TContentNames {
 public:
  explicit TSameContent(std::shared_ptr<const std::string> content) : content_(std::move(content)) {}
  TKind XObject(std::string_view name, converter::TContentForm& form) override {
    if (name == "/I") return nkImage;
    if (name == "/M") return nkSeeThroughImage;
    if (name != "/F") return nkNothing;
    ids_.push_back(std::make_unique<int>(0));
    form.Content = content_;
    form.HasBBox = true;
    form.BBox[2] = form.BBox[3] = 72;
    form.Id = ids_.back().get();
    form.Names = std::make_unique<TSameContent>(content_);
    return nkForm;
  }

  bool SeeThroughState(std::string_view name) override { return name == "/H"; }

 private:
  std::shared_ptr<const std::string> content_;
  std::vector<std::unique_ptr<int>> ids_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto content = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  const double media[4] = {0, 0, 72, 72};
  converter::TMarkScanner scanner(media);
  TSameContent names(content);
  scanner.Page(*content, names);

  rtl::TMemoryStream source;
  source.WriteBuffer(data, static_cast<int64_t>(size));
  source.SetPosition(0);
  pdf::TkvPDFDocument doc;
  try {
    if (!doc.LoadFromStream(source)) return 0;
  } catch (const std::exception&) {
    return 0;
  }
  auto pages = converter::MakePDFDocPages(doc);
  for (int p = 1; p <= doc.PageCount() && p <= 16; ++p) pages->ShowsMarks(p);
  return 0;
}
