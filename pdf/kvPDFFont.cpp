/*
 * Measures a font through the platform font engine at a fixed large size and turns the metrics
 * into the values of a PDF font descriptor: widths, flags, box, ascent and descent, and strike-out
 * and underline lines. The constructor runs ComputeMetrics before MakePostScriptName because the
 * name depends on the FontType that the metrics choose. For an embeddable TrueType face it also
 * reads the face's Unicode cmap and glyph widths. TextToGlyphHex then records each glyph drawn and
 * each character used. BuildCMapText and BuildSubset read those records, so they reflect only text
 * converted before they are called.
 */
#include "pdf/kvPDFFont.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/graphics/FontEngine.h"
#include "platform/rtl/CodePages.h"

namespace pdf {

// The code page of this system (UTF-8) implies none; a program on a
// double-byte code page sets it at start.
uint8_t DefaultCharset = 0;

namespace {

// One row of a two-way lookup between charset bytes and code pages, read by both
// DefaultCharsetOfCodePage and CodePageOfCharset.
struct TCharsetPage {
  uint8_t charset;
  unsigned codePage;
};
constexpr TCharsetPage kCharsetPages[] = {{222, 874},  {128, 932},  {134, 936},  {129, 949},  {136, 950},
                                          {238, 1250}, {204, 1251}, {161, 1253}, {162, 1254}, {177, 1255},
                                          {178, 1256}, {186, 1257}, {163, 1258}, {130, 1361}};

// Metrics are taken at this size, so that pixels at the screen resolution
// become 1/1000 em once converted to points.
constexpr int kMetricsSize = 1000;

// Rounds to the nearest point; for example 600 pixels at 96 pixels per inch gives 600 * 72 / 96 =
// 450.
int32_t PixelsToPoints(int64_t pixels) {
  return static_cast<int32_t>(
      std::lround(static_cast<double>(pixels) * 72.0 / graphics::ScreenPixelsPerInch()));
}

// Integer division first, as the metrics have always been computed: the
// results are multiples of 72.
int32_t WholeInches(int32_t pixels) {
  // At 96 pixels per inch, 1000 pixels gives 1000 / 96 = 10, then 720, not the 750 that rounding
  // after the multiplication would give.
  return (pixels / graphics::ScreenPixelsPerInch()) * 72;
}

// Four uppercase hex digits padded with zeros, as glyph ids and CMap entries are written; 65 gives
// "0041".
std::string Hex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

std::string WithoutSpaces(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// The font descriptor's flags from the face's pitch and family bits.
int32_t FontFlagsOf(uint8_t pitchAndFamily, uint8_t charset, bool italic) {
  // The value starts at 33 and each bit adjusts it. For example, a face with TMPF_FIXED_PITCH and
  // 0x10 both set gives 33 - 1 + 2 = 34. Italic is ORed in last, so it adds 64 only when that bit
  // is not already set.
  int32_t flags = 33;
  if (pitchAndFamily & graphics::TMPF_FIXED_PITCH) flags -= 1;
  if (pitchAndFamily & 0x10) flags += 2;
  if (pitchAndFamily & 0x40) flags += 8;
  if (charset == graphics::SYMBOL_CHARSET) flags -= 28;
  if (italic) flags |= 64;
  return flags;
}

}  // namespace

// An unlisted code page gives charset 0.
uint8_t DefaultCharsetOfCodePage(unsigned codePage) {
  for (const auto& e : kCharsetPages)
    if (e.codePage == codePage) return e.charset;
  return 0;
}

unsigned CodePageOfCharset(uint8_t charset) {
  // Charset 0 is fixed to 1252, while an unlisted charset falls back to the system code page.
  if (charset == 0) return 1252;
  for (const auto& e : kCharsetPages)
    if (e.charset == charset) return e.codePage;
  return rtl::GetACP();
}

// Spaces are removed and the style is appended after a comma, so a bold italic "Times New Roman"
// becomes "TimesNewRoman,BoldItalic".
std::string StyledName(const graphics::TFont& font) {
  const bool bold = font.Style.Contains(graphics::fsBold), italic = font.Style.Contains(graphics::fsItalic);
  std::string name = WithoutSpaces(font.Name);
  if (bold || italic) name += ",";
  if (bold) name += "Bold";
  if (italic) name += "Italic";
  return name;
}

TkvPDFFontInfo::TkvPDFFontInfo(const graphics::TFont& font) {
  // These defaults stand when ComputeMetrics finds no face. Integer division applies here, so a
  // size-12 font gets StrikeOutSize 12 / 20 = 0 and UnderlineSize 1.
  Widths.fill(600);
  StrikeOutSize = font.Size() / 20;
  StrikeOutPosition = std::abs(font.Height()) / 5;
  UnderlineSize = font.Size() / 10;
  UnderlinePosition = -1;
}

TkvPDFFont::TkvPDFFont(const graphics::TFont& font, bool subset)
    : font_(font), info_(std::make_unique<TkvPDFFontInfo>(font)), subset_(subset) {
  ComputeMetrics();
  MakePostScriptName();
  // The cmap and glyph widths are read only for an embedded TrueType face. The exception is a
  // simple-charset font that is not subset, which needs neither.
  if (info_->FontType == 0 && file_ && !(IsSimpleCharset() && !subset_)) {
    cmap_ = file_->ReadUnicodeCmap();
    for (const auto& p : cmap_) glyphOf_.emplace(p.Unicode, p.Glyph);
    glyphWidths_ = file_->ReadGlyphWidths();
  }
}

TkvPDFFont::~TkvPDFFont() = default;

bool TkvPDFFont::IsSimpleCharset() const {
  return font_.Charset == graphics::ANSI_CHARSET ||
         (font_.Charset == graphics::DEFAULT_CHARSET && rtl::GetACP() == 1252);
}

std::u16string TkvPDFFont::CharsToWide(const std::string& bytes, uint8_t charset) {
  try {
    // A conversion that throws yields an empty string. MeasureWidths treats an empty string like
    // any result that is not exactly one character.
    return rtl::MultiByteToWide(bytes, CodePageOfCharset(charset));
  } catch (const rtl::Exception&) {
    return {};
  }
}

bool TkvPDFFont::IsEmbeddableTrueType(const std::vector<graphics::TFontCharset>& familyCharsets) const {
  if (!file_) return false;
  auto has = [&](uint8_t c) {
    return std::find(familyCharsets.begin(), familyCharsets.end(), c) != familyCharsets.end();
  };
  // Matches the font's own charset, or, for DEFAULT_CHARSET, the program-wide DefaultCharset set
  // at start.
  return has(font_.Charset) || (font_.Charset == graphics::DEFAULT_CHARSET && has(DefaultCharset));
}

void TkvPDFFont::MeasureWidths(graphics::TFontFace& face, TkvPDFFontInfo& info) const {
  auto advanceOfCode = [&](int code) -> int32_t {
    std::u16string w = CharsToWide(std::string(1, static_cast<char>(code)), font_.Charset);
    // A byte that is no character of the code page is measured as the
    // Latin-1 character of that value.
    const char32_t c = w.size() == 1 ? w[0] : static_cast<char32_t>(code);
    return face.Advance(c);
  };
  // Widths has one slot per code from 32 to 255, at index code - 32. A fixed-pitch font that is
  // not subset measures only the space, and only into MaxWidth.
  if (!info.FixedPitch || subset_) {
    for (int code = 32; code <= 255; ++code)
      info.Widths[static_cast<size_t>(code - 32)] = PixelsToPoints(advanceOfCode(code));
  } else {
    info.MaxWidth = PixelsToPoints(face.Advance(U' '));
  }
}

void TkvPDFFont::ComputeMetrics() {
  // A copy of the font is measured at kMetricsSize, so every measured pixel value is in
  // thousandths of an em.
  graphics::TFont big = font_;
  big.PixelsPerInch = graphics::ScreenPixelsPerInch();
  big.SetSize(kMetricsSize);
  std::unique_ptr<graphics::TFontFace> face;
  try {
    face = std::make_unique<graphics::TFontFace>(graphics::RequestFor(big));
  } catch (const rtl::Exception&) {
    return;  // no font at all: the defaults stand and nothing is embedded
  }
  const graphics::TFontMetric m = face->Metric();
  pitchAndFamily_ = m.PitchAndFamily;
  weight_ = m.Weight;
  // The font data is kept only for a TrueType face. It is dropped again below unless FontType
  // becomes 0.
  if (m.PitchAndFamily & graphics::TMPF_TRUETYPE) {
    try {
      std::string data = face->FontData();
      if (!data.empty()) file_ = std::make_unique<TkvTrueTypeFile>(std::move(data));
    } catch (const ETrueTypeError&) {
      file_.reset();  // a damaged file is not embedded
    }
  }
  TkvPDFFontInfo& info = *info_;
  const uint8_t pf = m.PitchAndFamily;
  if ((pf & graphics::TMPF_TRUETYPE) && IsEmbeddableTrueType(face->Charsets()))
    info.FontType = 0;
  else if ((pf & (graphics::TMPF_FIXED_PITCH | graphics::TMPF_VECTOR | graphics::TMPF_DEVICE)) ==
           (graphics::TMPF_FIXED_PITCH | graphics::TMPF_VECTOR | graphics::TMPF_DEVICE))
    info.FontType = 1;
  if (info.FontType != 0) file_.reset();
  // FixedPitch is set when the TMPF_FIXED_PITCH bit is clear.
  info.FixedPitch = (pf & graphics::TMPF_FIXED_PITCH) == 0;

  // This call must come before MaxWidth is taken from the metric, because for a fixed-pitch font
  // MeasureWidths is the only source of MaxWidth. BoxRight reads MaxWidth, so it must come after
  // both.
  MeasureWidths(*face, info);
  info.Flags = FontFlagsOf(pf, font_.Charset, font_.Style.Contains(graphics::fsItalic));

  info.Ascent = WholeInches(m.Ascent);
  info.Descent = -WholeInches(std::abs(m.Descent));
  info.CapHeight = info.Ascent;
  info.AvgWidth = WholeInches(m.AveCharWidth);
  if (!info.FixedPitch) info.MaxWidth = WholeInches(m.MaxCharWidth);
  info.BoxTop = info.Ascent;
  info.BoxRight = info.MaxWidth;
  info.BoxBottom = info.Descent;

  if (info.FontType == 0) {
    // The metric's italic angle is divided by 10 with integer division.
    info.ItalicAngle = m.ItalicAngle / 10;
    info.StemV = 78;
    const double size = font_.Size();
    // Converts a metric taken at size 1000 into points at the font's real size: the value goes to
    // points at screen resolution, is scaled by size / 1000, then is rounded.
    auto scaled = [&](int32_t v) {
      return static_cast<int32_t>(std::lround(
          size * (static_cast<double>(v) / graphics::ScreenPixelsPerInch() * 72.0) / kMetricsSize));
    };
    info.StrikeOutSize = scaled(m.StrikeoutSize);
    info.StrikeOutPosition = scaled(m.StrikeoutPosition);
    info.UnderlineSize = scaled(m.UnderscoreSize);
    info.UnderlinePosition = scaled(m.UnderscorePosition) - 1;
  }
}

void TkvPDFFont::MakePostScriptName() {
  const bool bold = font_.Style.Contains(graphics::fsBold), italic = font_.Style.Contains(graphics::fsItalic);
  // Only FontType 2 maps to a standard font name; every other type uses the styled family name.
  if (info_->FontType != 2) {
    postScriptName_ = StyledName(font_);
    return;
  }
  for (const char* standard : kStandardFontNames)
    if (font_.Name == standard) {
      postScriptName_ = standard;
      return;
    }
  if (font_.Charset == graphics::SYMBOL_CHARSET) {
    postScriptName_ = "ZapfDingbats";
    return;
  }
  if (font_.Charset != graphics::ANSI_CHARSET && font_.Charset != graphics::DEFAULT_CHARSET &&
      rtl::GetACP() != 1252) {
    postScriptName_ = "Symbol";
    return;
  }
  // n picks the bold italic entry of a family in kStandardFontNames and steps back from it. With
  // 0x20 set, a non-italic face at weight 400 gives 7 - 2 - 1 = 4; a bold italic face stays at 7.
  // A face with no match keeps its own name.
  int n = -1;
  if (pitchAndFamily_ & 0x20)
    n = 7;
  else if (pitchAndFamily_ & 0x10)
    n = 3;
  else if (info_->FixedPitch || (pitchAndFamily_ & 0xF0) == graphics::FF_MODERN)
    n = 11;
  if (n >= 0) {
    if (!italic) n -= 2;
    if (!bold && weight_ < 700) n -= 1;
  }
  postScriptName_ = n < 0 ? font_.Name : kStandardFontNames[n];
}

void TkvPDFFont::ReadFontFile(rtl::TStream& stream) const {
  // Writes nothing unless the font is embedded TrueType with its data loaded.
  if (info_->FontType != 0 || !file_) return;
  stream.Write(file_->Data().data(), static_cast<int64_t>(file_->Data().size()));
}

std::string TkvPDFFont::TextToGlyphHex(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    auto it = glyphOf_.find(c);
    // A character with no glyph in the cmap is dropped from the output.
    if (it == glyphOf_.end()) continue;
    out += Hex4(it->second);
    // emplace keeps the first character drawn for a glyph, so later characters sharing that glyph
    // do not change its CMap entry.
    drawnChar_.emplace(it->second, c);
    // Only subset fonts record used characters, and the space is never recorded.
    if (subset_ && c != u' ') usedChars_.insert(c);
  }
  return out;
}

void TkvPDFFont::BuildCMapText(rtl::TStream& stream) const {
  if (cmap_.empty()) return;
  // Each glyph maps back to the character it was drawn for (or the first
  // code that names it), in glyph order as a CMap's ranges must be.
  std::vector<std::pair<uint16_t, uint16_t>> map;
  {
    // The map starts from drawnChar_, so characters actually drawn take precedence over cmap
    // entries, which emplace adds only for glyphs not yet present.
    std::unordered_map<uint16_t, uint16_t> seen = drawnChar_;
    for (const auto& p : cmap_) seen.emplace(p.Glyph, p.Unicode);
    map.assign(seen.begin(), seen.end());
    // The pairs sort by glyph id first, which gives the glyph order the bfchar ranges are written
    // in.
    std::sort(map.begin(), map.end());
  }
  std::string t;
  auto line = [&](const std::string& s) { t += s + "\r\n"; };
  for (const char* s : {"%!PS-Adobe-3.0 Resource-CMap",
                        "%%DocumentNeededResources: ProcSet (CIDInit)",
                        "%%IncludeResource: ProcSet (CIDInit)",
                        "%%BeginResource: CMap (Adobe-Identity-UCS)",
                        "%%Title: (Adobe-Identity-UCS Adobe UCS 0)",
                        "%%Version: 10.001",
                        "%%Comment: glyph ids to Unicode text",
                        "%%EndComments",
                        "",
                        "/CIDInit /ProcSet findresource begin",
                        "",
                        "12 dict begin",
                        "",
                        "begincmap",
                        "",
                        "/CIDSystemInfo 3 dict dup begin",
                        "/Registry (Adobe) def",
                        "/Ordering (UCS) def",
                        "/Supplement 0 def",
                        "end def",
                        "",
                        "/CMapName /Adobe-Identity-UCS def",
                        "/CMapVersion 10.001 def",
                        "/CMapType 2 def",
                        "",
                        "1 begincodespacerange",
                        "<0000> <FFFF>",
                        "endcodespacerange",
                        ""})
    line(s);
  // A CMap section holds at most 100 entries.
  for (size_t i = 0; i < map.size(); i += 100) {
    // Entries go out in sections of at most 100; 250 entries, for example, give sections of 100,
    // 100 and 50.
    const size_t n = std::min<size_t>(100, map.size() - i);
    line(std::to_string(n) + " beginbfchar");
    for (size_t k = i; k < i + n; ++k) line("<" + Hex4(map[k].first) + "> <" + Hex4(map[k].second) + ">");
    line("endbfchar");
  }
  for (const char* s :
       {"endcmap", "CMapName currentdict /CMap defineresource pop", "end", "end", "%%EndResource", "%%EOF"})
    line(s);
  stream.Write(t.data(), static_cast<int64_t>(t.size()));
}

void TkvPDFFont::BuildSubset(rtl::TMemoryStream& stream) const {
  if (!file_ || cmap_.empty()) return;
  std::set<uint16_t> glyphs;
  for (uint16_t c : usedChars_)
    if (auto it = glyphOf_.find(c); it != glyphOf_.end()) glyphs.insert(it->second);
  std::string reduced;
  try {
    reduced = file_->Subset(glyphs);
  } catch (const ETrueTypeError&) {
    return;  // the whole font stays
  }
  // The stream is replaced only when the subset is non-empty and smaller than what the stream
  // already holds; otherwise the full font is kept.
  if (reduced.empty() || static_cast<int64_t>(reduced.size()) >= stream.Size()) return;
  stream.Clear();
  stream.Write(reduced.data(), static_cast<int64_t>(reduced.size()));
}

}  // namespace pdf
