// What a page's content shows besides its images, read from content made
// for each case over a page of 72 by 72 points.
#include "converter/PageMarks.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

using converter::TContentForm;
using converter::TContentNames;

// /Im: an image. /Mask: a stencil mask. /Half: a graphics state that draws
// half see-through; /Opaque, one that does not. /F, /Full, /Small: forms of the given content (the last two
// drawing a full-page image inside a box of the whole page or of a
// quarter of it). /Deep: a form that draws another like it, without end.
// /Loop: a form that draws itself. /Bad: a form that cannot be read.
class TNames : public TContentNames {
 public:
  explicit TNames(std::string form) : form_(std::make_shared<const std::string>(std::move(form))) {}
  TKind XObject(std::string_view name, TContentForm& form) override {
    if (name == "/Im") return nkImage;
    if (name == "/Mask") return nkSeeThroughImage;
    if (name == "/Bad") return nkUnreadable;
    static const int ids[4] = {};
    const std::map<std::string_view, std::pair<std::string, double>> forms = {
        {"/F", {*form_, 72}},
        {"/Full", {"72 0 0 72 0 0 cm /Im Do", 72}},
        {"/Small", {"72 0 0 72 0 0 cm /Im Do", 36}},
        {"/Loop", {"/Loop Do", 72}},
        {"/Deep", {"/Deep Do", 72}}};
    auto it = forms.find(name);
    if (it == forms.end()) return nkNothing;
    form.Content = std::make_shared<const std::string>(it->second.first);
    form.HasBBox = true;
    form.BBox[2] = form.BBox[3] = it->second.second;
    // Each form of the chain is another.
    form.Id =
        name == "/Deep" ? static_cast<const void*>(new int(0)) : &ids[std::distance(forms.begin(), it) % 4];
    if (name == "/Deep") deep_.emplace_back(static_cast<const int*>(form.Id));
    form.Names = std::make_unique<TNames>(*form_);
    return nkForm;
  }

  bool SeeThroughState(std::string_view name) override { return name == "/Half"; }

 private:
  std::shared_ptr<const std::string> form_;
  std::vector<std::unique_ptr<const int>> deep_;
};

TEST(PageMarks, Table) {
  const std::string full = " 72 0 0 72 0 0 cm /Im Do";
  struct Case {
    const char* name;
    std::string content;
    std::string form;
    bool marks;
  } cases[] = {
      {"a scan", full, "", false},
      {"a small image", "/Im Do", "", false},
      {"text over a scan", "q" + full + " Q BT (x) Tj ET", "", true},
      {"invisible text", "BT 3 Tr (x) Tj ET", "", false},
      {"clipping text", "BT 7 Tr [(x)] TJ ET", "", false},
      {"a render mode given back by Q", "3 Tr q 0 Tr Q BT (x) ' ET", "", false},
      {"a render mode that Q takes back", "q 3 Tr Q BT (x) Tj ET", "", true},
      {"a clip", "0 0 10 10 re W n", "", false},
      {"a clip that is filled too", "0 0 10 10 re W f", "", true},
      {"a stroke", "0 0 m 10 10 l S", "", true},
      {"a shading", "/Sh sh", "", true},
      {"operators in strings, names and comments", "(f S Tj) pop /S /f % 0 0 m f\n<53> pop", "", false},
      {"a box under a scan", "0 0 10 10 re f" + full, "", false},
      {"a box under a scan turned a quarter", "0 0 10 10 re f 0 72 -72 0 72 0 cm /Im Do", "", false},
      {"a box under a scan a point short of the page", "0 0 10 10 re f 71.8 0 0 71.8 0.1 0.1 cm /Im Do", "",
       false},
      {"a box under half the page", "0 0 10 10 re f 36 0 0 72 0 0 cm /Im Do", "", true},
      {"a box under a clipped scan", "0 0 10 10 re f 0 0 36 36 re W n" + full, "", true},
      {"a box under an inline scan", "0 0 10 10 re f 72 0 0 72 0 0 cm BI /W 1 /H 1 ID x EI", "", false},
      {"an inline image whose data reads as operators", "BI /W 1 /H 1 ID 0 0 m S Tj\nEI", "", false},
      {"a box under a stencil mask over the page", "0 0 10 10 re f 72 0 0 72 0 0 cm /Mask Do", "", true},
      {"a box under an inline stencil mask", "0 0 10 10 re f 72 0 0 72 0 0 cm BI /W 1 /H 1 /IM true ID x EI",
       "", true},
      {"a box under a scan drawn see-through", "0 0 10 10 re f /Half gs" + full, "", true},
      {"a box under a scan drawn in an opaque state", "0 0 10 10 re f /Opaque gs" + full, "", false},
      {"a see-through state that Q takes back", "0 0 10 10 re f q /Half gs Q" + full, "", false},
      {"a box after a scan", full + " 1 0 0 1 0 0 cm 0 0 10 10 re f", "", true},
      {"text in a form", "/F Do", "BT (x) Tj ET", true},
      {"a render mode inherited by a form", "3 Tr /F Do", "BT (x) Tj ET", false},
      {"a box under a scan in a form of the page's size", "0 0 1 1 re f /Full Do", "", false},
      {"a box under a scan in a small form", "0 0 1 1 re f /Small Do", "", true},
      {"a form that draws itself", "/Loop Do", "", false},
      {"forms without end", "/Deep Do", "", true},
      {"a form that cannot be read", "/Bad Do", "", true},
      {"saved states past the followed ones",
       std::string(3000, 'q') + " 3 Tr " + std::string(3000, 'Q') + " BT (x) Tj ET", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content = c.content;
    // Saved states, each its own operator.
    if (c.content.find("qqq") != std::string::npos) {
      content.clear();
      for (char ch : c.content)
        content += ch == 'q' || ch == 'Q' ? std::string(1, ch) + " " : std::string(1, ch);
    }
    const double media[4] = {0, 0, 72, 72};
    converter::TMarkScanner scanner(media);
    TNames names(c.form);
    scanner.Page(content, names);
    EXPECT_EQ(scanner.ShowsMarks(), c.marks);
  }
}

// An annotation's appearance is a mark when it paints anything, an image
// too, and not when it is empty.
TEST(PageMarks, AnnotationAppearances) {
  struct Case {
    const char* content;
    bool marks;
  } cases[] = {{"", false}, {"/Tx BMC EMC", false}, {"1 0 0 rg 0 0 5 5 re f", true}, {"/Im Do", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const double media[4] = {0, 0, 72, 72};
    converter::TMarkScanner scanner(media);
    TContentForm form;
    form.Content = std::make_shared<const std::string>(c.content);
    form.Names = std::make_unique<TNames>("");
    scanner.Appearance(form);
    EXPECT_EQ(scanner.ShowsMarks(), c.marks);
  }
}

}  // namespace
