// What a page of a scan shows besides its scanned image. The page tool
// writes a page's images and nothing else: text, a painted box or a stamp
// drawn over the scan would be lost with the source. The page's content is
// read here as a viewer would draw it, without drawing it: what paints (text
// in a visible render mode, a filled or stroked path, a shading) is a mark,
// unless an opaque image that covers the whole page is drawn over it after
// (a stencil mask, or an image drawn see-through, lets it show); a clip
// paints nothing, and neither does invisible text (the recognised text a
// searchable scan lays under its image).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace converter {

// The tokens of page content, with strings, names and comments read as
// whole tokens so that nothing inside them passes for an operator.
class TContentLexer {
 public:
  enum TKind { tkEnd, tkNumber, tkName, tkString, tkOperator, tkOther };
  explicit TContentLexer(std::string_view content) : s_(content) {}
  // The next token (a name with its "/", a string with its brackets).
  TKind Next(std::string_view& token);
  // After an inline image's "ID": passes over its data, to just after the
  // "EI" that ends it (or to the end of the content).
  void SkipInlineData();

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// The deepest forms draw forms: far beyond any real page, short of a stack
// that a hostile chain of them would exhaust.
inline constexpr int kMaxFormNesting = 64;
// Forms drawn on one page, and bytes of content read for it (a form drawn
// again is read again): past either, the page is not judged but kept.
inline constexpr int kMaxFormDraws = 4096;
inline constexpr uint64_t kMaxScannedContentBytes = uint64_t{256} << 20;
// The most graphics states saved at once that are followed; deeper saves
// are counted only.
inline constexpr size_t kMaxSavedStates = 1024;
// How far (a part of the page's width or height) an image may fall short of
// an edge of the page and still cover it: scanner software rounds the
// image's size in points.
inline constexpr double kFullPageTolerance = 0.005;

class TContentNames;

// A form XObject, or an annotation's appearance, as the scanner reads it.
struct TContentForm {
  // Its content, decoded.
  std::shared_ptr<const std::string> Content;
  double Matrix[6] = {1, 0, 0, 1, 0, 0};
  // Its /BBox in its own space, which clips what it draws.
  bool HasBBox = false;
  double BBox[4] = {0, 0, 0, 0};
  // The same for each use of one form: a form that draws itself ends.
  const void* Id = nullptr;
  // The names its content draws.
  std::unique_ptr<TContentNames> Names;
};

// The XObjects and graphics states that content names (its resources).
class TContentNames {
 public:
  // nkSeeThroughImage: an image that lets what lies beneath it show (a
  // stencil mask, an image with a soft mask or a mask of its own): it hides
  // nothing, whatever it covers.
  enum TKind { nkNothing, nkImage, nkSeeThroughImage, nkForm, nkUnreadable };
  virtual ~TContentNames() = default;
  // What the name (with its "/") draws; a form is read into form.
  virtual TKind XObject(std::string_view name, TContentForm& form) = 0;
  // Whether the graphics state of that name (with its "/") lets what lies
  // beneath show through what is drawn after it (a constant alpha below 1,
  // a soft mask, a blend mode); one that cannot be read does.
  virtual bool SeeThroughState(std::string_view name) = 0;
};

// Reads the content of one page and its annotations' appearances, and
// tells whether the page shows anything besides its images. Anything that
// could not be read (a stream that does not decode, forms nested too deep
// or drawn too often) counts as a mark: the page cannot be vouched for.
class TMarkScanner {
 public:
  // media: the page's /MediaBox (two corners, in its user space); nullptr
  // when it has none, and no image then covers the page.
  explicit TMarkScanner(const double* media);
  // The page's content, its names looked up in names.
  void Page(std::string_view content, TContentNames& names);
  // An annotation's appearance, drawn over the page: anything it paints,
  // an image too, is a mark.
  void Appearance(const TContentForm& appearance);
  // Something of the page could not be read.
  void Unreadable() { unreadable_ = true; }
  bool ShowsMarks() const { return marks_ || unreadable_; }

 private:
  struct TState {
    double Ctm[6] = {1, 0, 0, 1, 0, 0};
    int TextMode = 0;
    bool Clipped = false;
    // What is drawn lets what lies beneath show.
    bool SeeThrough = false;
  };
  void Run(std::string_view content, TContentNames* names, TState state, int depth, bool& painted);
  void DrawForm(const TContentForm& form, const TState& state, int depth, bool& painted);
  void DrawImage(const TState& state, bool opaque, bool& painted);
  // Whether rect, mapped by m, covers the media box.
  bool Covers(const double (&rect)[4], const double (&m)[6]) const;

  bool hasMedia_ = false;
  double media_[4] = {0, 0, 0, 0};
  bool marks_ = false;
  bool unreadable_ = false;
  int formDraws_ = 0;
  uint64_t bytes_ = 0;
  std::set<const void*> open_;
};

// Whether page content draws an image: an XObject (an image, or a form that
// may hold one) or an inline image, with strings, names and comments passed
// over.
bool DrawsImages(std::string_view content);

}  // namespace converter
