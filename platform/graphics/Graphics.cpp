#include "platform/graphics/Graphics.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <cstring>
#include <mutex>
#include <span>
#include <unordered_map>

#include "platform/graphics/FontEngine.h"
#include "platform/graphics/Jpeg.h"
#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/CodePages.h"

namespace graphics {

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string ExtensionOf(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return fileName.substr(dot + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Palettes

const TPaletteEntry& TPalette::Entry(int index) const {
  if (index < 0 || index >= Count())
    throw EInvalidGraphicOperation(rtl::Format("Palette index out of range (%d)", {index}));
  return entries_[static_cast<size_t>(index)];
}

int TPalette::NearestIndex(uint8_t r, uint8_t g, uint8_t b) const {
  int best = -1;
  int bestDistance = 0;
  for (int i = 0; i < Count(); ++i) {
    const TPaletteEntry& e = entries_[static_cast<size_t>(i)];
    int dr = e.peRed - r, dg = e.peGreen - g, db = e.peBlue - b;
    int d = dr * dr + dg * dg + db * db;
    if (best < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
      if (d == 0) break;
    }
  }
  return best;
}

HPALETTE CreatePalette(const TLogPalette& logPalette) {
  size_t n = logPalette.palPalEntry.size();
  if (n == 0 || n > static_cast<size_t>(kMaxPaletteEntries))
    throw EInvalidGraphic(rtl::Format("A palette holds 1 to %d entries, not %d",
                                      {kMaxPaletteEntries, static_cast<int64_t>(n)}));
  return std::make_unique<TPalette>(logPalette.palPalEntry);
}

HPALETTE MakeBlackWhitePalette() {
  return std::make_unique<TPalette>(std::vector<TPaletteEntry>{{0, 0, 0, 0}, {255, 255, 255, 0}});
}

HPALETTE MakeGrayRampPalette(int entries) {
  if (entries < 2 || entries > kMaxPaletteEntries)
    throw EInvalidGraphic(
        rtl::Format("A grey ramp holds 2 to %d entries, not %d", {kMaxPaletteEntries, entries}));
  std::vector<TPaletteEntry> e(static_cast<size_t>(entries));
  for (int i = 0; i < entries; ++i) {
    auto v = static_cast<uint8_t>(i * 255 / (entries - 1));
    e[static_cast<size_t>(i)] = {v, v, v, 0};
  }
  return std::make_unique<TPalette>(std::move(e));
}

HPALETTE MakeVgaPalette() {
  static constexpr uint8_t kColors[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                             {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                             {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                             {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  std::vector<TPaletteEntry> e;
  for (const auto& c : kColors) e.push_back({c[0], c[1], c[2], 0});
  return std::make_unique<TPalette>(std::move(e));
}

HPALETTE MakeColorCubePalette() {
  std::vector<TPaletteEntry> e(256);
  for (int i = 0; i < 256; ++i) {
    int r = (i >> 5) & 7, g = (i >> 2) & 7, b = i & 3;
    e[static_cast<size_t>(i)] = {static_cast<uint8_t>(r * 255 / 7), static_cast<uint8_t>(g * 255 / 7),
                                 static_cast<uint8_t>(b * 255 / 3), 0};
  }
  return std::make_unique<TPalette>(std::move(e));
}

// ---------------------------------------------------------------------------
// Class references and the graphic base

bool TGraphicClassInfo::InheritsFrom(const TGraphicClassInfo* other) const {
  for (const TGraphicClassInfo* c = this; c; c = c->Parent)
    if (c == other) return true;
  return false;
}

TGraphicClass TGraphic::StaticClass() {
  static const TGraphicClassInfo info{"TGraphic", nullptr, nullptr};
  return &info;
}

std::unique_ptr<TGraphic> TGraphic::NewInstance() const {
  TGraphicClass c = ClassType();
  if (!c->Create)
    throw EInvalidGraphicOperation(rtl::Format("Cannot create an instance of %s", {c->ClassName}));
  return c->Create();
}

void TGraphic::LoadFromFile(const std::string& fileName) {
  rtl::TFileStream stream(fileName, rtl::fmOpenRead | rtl::fmShareDenyWrite);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) const {
  rtl::TFileStream stream(fileName, rtl::fmCreate);
  SaveToStream(stream);
}

void TGraphic::Assign(const TGraphic& source) {
  if (&source == this) return;
  source.AssignTo(*this);
}

void TGraphic::AssignTo(TGraphic& dest) const {
  throw rtl::EConvertError(rtl::Format("Cannot assign a %s to a %s", {ClassName(), dest.ClassName()}));
}

void TGraphic::Progress(TProgressStage stage, uint8_t percentDone, bool redrawNow, const TRect& r,
                        const std::string& msg) {
  if (OnProgress) OnProgress(this, stage, percentDone, redrawNow, r, msg);
}

// ---------------------------------------------------------------------------
// Pixel formats and row conversion

int BitsPerPixel(TPixelFormat pf) {
  switch (pf) {
    case pf1bit:
      return 1;
    case pf4bit:
      return 4;
    case pf8bit:
      return 8;
    case pf15bit:
    case pf16bit:
      return 16;
    case pf24bit:
      return 24;
    case pf32bit:
      return 32;
    default:
      return 0;
  }
}

const char* PixelFormatName(TPixelFormat pf) {
  static constexpr const char* kNames[] = {"pfDevice", "pf1bit",  "pf4bit",  "pf8bit",  "pf15bit",
                                           "pf16bit",  "pf24bit", "pf32bit", "pfCustom"};
  int i = static_cast<int>(pf);
  return i >= 0 && i <= 8 ? kNames[i] : "pfCustom";
}

namespace {

bool IsIndexed(TPixelFormat pf) {
  return pf == pf1bit || pf == pf4bit || pf == pf8bit;
}

std::atomic<int64_t>& PixelLimit() {
  static std::atomic<int64_t> limit{TBitmap::kMaxPixelBytes};
  return limit;
}

HPALETTE DefaultPalette(TPixelFormat pf) {
  switch (pf) {
    case pf1bit:
      return MakeBlackWhitePalette();
    case pf4bit:
      return MakeVgaPalette();
    case pf8bit:
      return MakeGrayRampPalette(256);
    default:
      return nullptr;
  }
}

int IndexAt(const uint8_t* row, size_t x, int bpp) {
  switch (bpp) {
    case 1:
      return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
      return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    default:
      return row[x];
  }
}

template <int Bpp>
void SetIndexAt(uint8_t* row, size_t x, int index) {
  if constexpr (Bpp == 1) {
    auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
    if (index & 1)
      row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | mask);
    else
      row[x >> 3] = static_cast<uint8_t>(row[x >> 3] & ~mask);
  } else if constexpr (Bpp == 4) {
    if (x & 1)
      row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & 0xF0) | (index & 0x0F));
    else
      row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & 0x0F) | ((index & 0x0F) << 4));
  } else {
    row[x] = static_cast<uint8_t>(index);
  }
}

uint8_t Expand5(unsigned v) {
  return static_cast<uint8_t>((v << 3) | (v >> 2));
}
uint8_t Expand6(unsigned v) {
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}

// Row converters between a format's row and a row of blue, green, red
// triples. Each does one layout, so a conversion picks its pair once (see
// DecoderFor, EncoderFor) and runs them per row without a switch per pixel.
using TBGRDecoder = void (*)(const uint8_t* row, size_t width, const TPalette* palette, uint8_t* out);
using TBGREncoder = void (*)(const uint8_t* in, size_t width, uint8_t* row);

template <int Bpp>
void IndexedToBGR(const uint8_t* row, size_t width, const TPalette* palette, uint8_t* out) {
  const size_t count = palette ? palette->Entries().size() : 0;
  for (size_t x = 0; x < width; ++x, out += 3) {
    const auto i = static_cast<size_t>(IndexAt(row, x, Bpp));
    if (i < count) {
      const TPaletteEntry& e = palette->Entries()[i];
      out[0] = e.peBlue, out[1] = e.peGreen, out[2] = e.peRed;
    } else {
      out[0] = out[1] = out[2] = 0;
    }
  }
}

void Rgb555ToBGR(const uint8_t* row, size_t width, const TPalette*, uint8_t* out) {
  for (size_t x = 0; x < width; ++x, row += 2, out += 3) {
    unsigned v = row[0] | (row[1] << 8);
    out[0] = Expand5(v & 31), out[1] = Expand5((v >> 5) & 31), out[2] = Expand5((v >> 10) & 31);
  }
}

void Rgb565ToBGR(const uint8_t* row, size_t width, const TPalette*, uint8_t* out) {
  for (size_t x = 0; x < width; ++x, row += 2, out += 3) {
    unsigned v = row[0] | (row[1] << 8);
    out[0] = Expand5(v & 31), out[1] = Expand6((v >> 5) & 63), out[2] = Expand5((v >> 11) & 31);
  }
}

void BGRToBGR(const uint8_t* row, size_t width, const TPalette*, uint8_t* out) {
  std::memcpy(out, row, width * 3);
}

void BGRXToBGR(const uint8_t* row, size_t width, const TPalette*, uint8_t* out) {
  for (size_t x = 0; x < width; ++x, row += 4, out += 3) std::memcpy(out, row, 3);
}

void BGRTo555(const uint8_t* in, size_t width, uint8_t* row) {
  for (size_t x = 0; x < width; ++x, in += 3, row += 2) {
    unsigned v = (in[0] >> 3) | ((in[1] >> 3) << 5) | ((in[2] >> 3) << 10);
    row[0] = static_cast<uint8_t>(v), row[1] = static_cast<uint8_t>(v >> 8);
  }
}

void BGRTo565(const uint8_t* in, size_t width, uint8_t* row) {
  for (size_t x = 0; x < width; ++x, in += 3, row += 2) {
    unsigned v = (in[0] >> 3) | ((in[1] >> 2) << 5) | ((in[2] >> 3) << 11);
    row[0] = static_cast<uint8_t>(v), row[1] = static_cast<uint8_t>(v >> 8);
  }
}

void BGRTo24(const uint8_t* in, size_t width, uint8_t* row) {
  std::memcpy(row, in, width * 3);
}

void BGRToBGRX(const uint8_t* in, size_t width, uint8_t* row) {
  for (size_t x = 0; x < width; ++x, in += 3, row += 4) {
    std::memcpy(row, in, 3);
    row[3] = 0;
  }
}

// nullptr for the formats without a pixel layout.
TBGRDecoder DecoderFor(TPixelFormat pf) {
  switch (pf) {
    case pf1bit:
      return &IndexedToBGR<1>;
    case pf4bit:
      return &IndexedToBGR<4>;
    case pf8bit:
      return &IndexedToBGR<8>;
    case pf15bit:
      return &Rgb555ToBGR;
    case pf16bit:
      return &Rgb565ToBGR;
    case pf24bit:
      return &BGRToBGR;
    case pf32bit:
      return &BGRXToBGR;
    default:
      return nullptr;
  }
}

// The direct-colour formats only; nullptr for the others.
TBGREncoder EncoderFor(TPixelFormat pf) {
  switch (pf) {
    case pf15bit:
      return &BGRTo555;
    case pf16bit:
      return &BGRTo565;
    case pf24bit:
      return &BGRTo24;
    case pf32bit:
      return &BGRToBGRX;
    default:
      return nullptr;
  }
}

// 1 bit to 24 bits through a table of the 8 pixels of every byte value,
// made once per conversion.
class Expander1To24 {
 public:
  explicit Expander1To24(const TPalette* palette) {
    for (size_t i = 0; i < 2; ++i)
      if (palette && i < palette->Entries().size()) {
        const TPaletteEntry& e = palette->Entries()[i];
        bgr_[i][0] = e.peBlue, bgr_[i][1] = e.peGreen, bgr_[i][2] = e.peRed;
      }
    for (size_t v = 0; v < 256; ++v)
      for (size_t b = 0; b < 8; ++b) std::memcpy(&table_[v][3 * b], bgr_[(v >> (7 - b)) & 1], 3);
  }

  void Row(const uint8_t* row, size_t width, uint8_t* out) const {
    const size_t whole = width / 8;
    for (size_t i = 0; i < whole; ++i) std::memcpy(out + 24 * i, table_[row[i]].data(), 24);
    for (size_t x = whole * 8; x < width; ++x)
      std::memcpy(out + 3 * x, bgr_[(row[x >> 3] >> (7 - (x & 7))) & 1], 3);
  }

 private:
  uint8_t bgr_[2][3] = {};
  std::array<std::array<uint8_t, 24>, 256> table_;
};

// Indices to more bits per index (1 to 4 or 8, 4 to 8) through a table of
// the bytes that each source byte becomes, made once per conversion; the
// pixels of a last, partial source byte one at a time, so that bits past
// the width never reach the target.
class IndexWidener {
 public:
  IndexWidener(int fromBpp, int toBpp)
      : fromBpp_(fromBpp), toBpp_(toBpp), perByte_(static_cast<size_t>(toBpp / fromBpp)) {
    const int pixels = 8 / fromBpp;
    for (int v = 0; v < 256; ++v) {
      uint8_t* out = table_[static_cast<size_t>(v)].data();
      for (int p = 0; p < pixels; ++p)
        Set(out, static_cast<size_t>(p), (v >> (8 - fromBpp * (p + 1))) & ((1 << fromBpp) - 1));
    }
  }

  void Row(const uint8_t* src, size_t width, uint8_t* dst) const {
    const size_t whole = width * static_cast<size_t>(fromBpp_) / 8;
    for (size_t i = 0; i < whole; ++i) std::memcpy(dst + perByte_ * i, table_[src[i]].data(), perByte_);
    for (size_t x = whole * 8 / static_cast<size_t>(fromBpp_); x < width; ++x)
      Set(dst, x, IndexAt(src, x, fromBpp_));
  }

 private:
  void Set(uint8_t* row, size_t x, int index) const {
    if (toBpp_ == 4)
      SetIndexAt<4>(row, x, index);
    else
      SetIndexAt<8>(row, x, index);
  }

  int fromBpp_, toBpp_;
  size_t perByte_;
  std::array<std::array<uint8_t, 8>, 256> table_{};
};

// Maps colours onto the entries of a target palette: exact colours through
// a lookup, others to the nearest entry.
class ColorMapper {
 public:
  explicit ColorMapper(const TPalette& palette) : palette_(palette) {
    for (int i = palette.Count() - 1; i >= 0; --i) {
      const TPaletteEntry& e = palette.Entries()[static_cast<size_t>(i)];
      cache_[Key(e.peBlue, e.peGreen, e.peRed)] = i;
    }
  }
  int Map(const uint8_t* bgr) {
    uint32_t k = Key(bgr[0], bgr[1], bgr[2]);
    auto it = cache_.find(k);
    if (it != cache_.end()) return it->second;
    int i = palette_.NearestIndex(bgr[2], bgr[1], bgr[0]);
    cache_.emplace(k, i);
    return i;
  }

 private:
  static uint32_t Key(uint8_t b, uint8_t g, uint8_t r) {
    return b | (g << 8) | (static_cast<uint32_t>(r) << 16);
  }
  const TPalette& palette_;
  std::unordered_map<uint32_t, int> cache_;
};

// Blue, green, red triples to the indices of the mapper's palette.
using TIndexEncoder = void (*)(const uint8_t* in, size_t width, ColorMapper& mapper, uint8_t* row);

template <int Bpp>
void BGRToIndices(const uint8_t* in, size_t width, ColorMapper& mapper, uint8_t* row) {
  for (size_t x = 0; x < width; ++x, in += 3) SetIndexAt<Bpp>(row, x, mapper.Map(in));
}

// 24 bits to 1 bit against the black and white palette: black and white
// exactly, any other colour to the nearer of the two.
void Pack24To1(const uint8_t* in, size_t width, uint8_t* row) {
  const size_t bytes = (width + 7) / 8;
  for (size_t i = 0; i < bytes; ++i) {
    unsigned v = 0;
    const size_t n = std::min<size_t>(8, width - 8 * i);
    const uint8_t* p = in + 24 * i;
    // Scans are mostly runs of white or black: whole bytes of either first.
    static constexpr uint8_t kWhite[24] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                           255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    static constexpr uint8_t kBlack[24] = {};
    if (n == 8) {
      if (std::memcmp(p, kWhite, 24) == 0) {
        row[i] = 0xFF;
        continue;
      }
      if (std::memcmp(p, kBlack, 24) == 0) {
        row[i] = 0;
        continue;
      }
    }
    for (size_t b = 0; b < n; ++b, p += 3) {
      unsigned bit;
      if ((p[0] | p[1] | p[2]) == 0)
        bit = 0;
      else if ((p[0] & p[1] & p[2]) == 255)
        bit = 1;
      else {
        int d0 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
        int d1 = (255 - p[0]) * (255 - p[0]) + (255 - p[1]) * (255 - p[1]) + (255 - p[2]) * (255 - p[2]);
        bit = d1 < d0 ? 1 : 0;
      }
      v |= bit << (7 - b);
    }
    row[i] = static_cast<uint8_t>(v);
  }
}

// A source bitmap's rows as blue, green, red triples: a 24-bit row as it
// stands, any other decoded into the one scratch row, which the caller
// sizes (and counts against the pixel memory limit) only when it is needed.
class BGRRows {
 public:
  BGRRows(const TBitmap& source, std::vector<uint8_t>& scratch)
      : source_(source),
        decode_(source.PixelFormat() == pf24bit ? nullptr : DecoderFor(source.PixelFormat())),
        scratch_(scratch),
        width_(static_cast<size_t>(source.Width())) {}

  const uint8_t* Row(int y) const {
    if (!decode_) return source_.ScanLine(y);
    decode_(source_.ScanLine(y), width_, source_.Palette(), scratch_.data());
    return scratch_.data();
  }

 private:
  const TBitmap& source_;
  TBGRDecoder decode_;
  std::vector<uint8_t>& scratch_;
  size_t width_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Canvas

TCanvas::TCanvas(TBitmap& owner) : owner_(owner) {
  dc_.Magic = TK_DEVICE_CONTEXT_MAGIC;
  dc_.Owner = this;
  dc_.Describe = &TCanvas::Describe;
}

TCanvas::~TCanvas() = default;

TSize TCanvas::TextExtent(const std::string& text) {
  return TextExtent(rtl::MultiByteToWide(text));
}

TSize TCanvas::TextExtent(const std::u16string& text) {
  TFontFace& face = SelectedFace();
  int64_t width = 0;
  for (char32_t c : CodePointsOf(text)) width += face.Advance(c);
  return TSize{static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX)), face.TextMetric().tmHeight};
}

TFontFace& TCanvas::SelectedFace() {
  TFontRequest request = RequestFor(font_);
  if (!face_ || !(face_->Request() == request)) {
    face_.reset();
    face_ = std::make_unique<TFontFace>(request);
  }
  return *face_;
}

TCanvas& ScreenCanvas() {
  static TBitmap screen;
  return screen.Canvas();
}

TBitmap* TCanvas::BitmapFromHandle(HDC dc) {
  if (!dc || dc->Magic != TK_DEVICE_CONTEXT_MAGIC || dc->Describe != &TCanvas::Describe) return nullptr;
  return &static_cast<TCanvas*>(dc->Owner)->owner_;
}

int TCanvas::Describe(const TKDeviceContext* dc, TKDibInfo* info) {
  if (!dc || !info || dc->Magic != TK_DEVICE_CONTEXT_MAGIC) return 0;
  TBitmap& b = static_cast<TCanvas*>(dc->Owner)->owner_;
  int bpp = BitsPerPixel(b.PixelFormat());
  if (bpp == 0 || b.Empty()) return 0;
  info->Width = b.Width();
  info->Height = b.Height();
  info->BitsPerPixel = b.PixelFormat() == pf15bit ? 15 : bpp;
  info->Stride = static_cast<int32_t>(b.Stride());
  info->Rows = b.ScanLine(0);
  const TPalette* p = b.Palette();
  info->PaletteCount = p ? p->Count() : 0;
  info->Palette = p ? reinterpret_cast<const uint8_t*>(p->Entries().data()) : nullptr;
  return 1;
}

static_assert(sizeof(TPaletteEntry) == 4, "palette entries are read as 4 bytes by the device context");

// ---------------------------------------------------------------------------
// Bitmap

TGraphicClass TBitmap::StaticClass() {
  static const TGraphicClassInfo info{"TBitmap", TGraphic::StaticClass(), []() -> std::unique_ptr<TGraphic> {
                                        return std::make_unique<TBitmap>();
                                      }};
  return &info;
}

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

void TBitmap::SetPixelMemoryLimit(int64_t bytes) {
  PixelLimit() = std::clamp<int64_t>(bytes, 0, kMaxPixelBytes);
}

int64_t TBitmap::PixelMemoryLimit() {
  return PixelLimit();
}

int64_t TBitmap::BytesPerScanLine(int width, TPixelFormat pf) {
  int bpp = BitsPerPixel(pf);
  if (bpp == 0)
    throw EInvalidGraphicOperation(rtl::Format("Pixel format %s has no pixel layout", {PixelFormatName(pf)}));
  return (static_cast<int64_t>(width) * bpp + 31) / 32 * 4;
}

int64_t TBitmap::Stride() const {
  return BytesPerScanLine(width_, pixelFormat_);
}

void TBitmap::RequireLayout(const char* what) const {
  if (BitsPerPixel(pixelFormat_) == 0)
    throw EInvalidGraphicOperation(rtl::Format("%s needs pixels, which pixel format %s does not describe",
                                               {what, PixelFormatName(pixelFormat_)}));
}

namespace {

// The pixel bytes of a bitmap of that size and format, refused unless they
// and the extra bytes that making it needs (a conversion's scratch row) fit
// within the pixel memory limit together. Width and height are positive.
size_t RequirePixelMemory(int width, int height, TPixelFormat pf, uint64_t extraBytes) {
  const auto stride = static_cast<uint64_t>(TBitmap::BytesPerScanLine(width, pf));
  const auto limit = static_cast<uint64_t>(TBitmap::PixelMemoryLimit());
  const uint64_t bytes = rtl::SaturatingProduct(stride, static_cast<uint64_t>(height));
  if (bytes > limit || extraBytes > limit - bytes)
    throw EInvalidGraphic(
        rtl::Format("A bitmap of %d x %d pixels at %d bits per pixel exceeds the pixel memory limit",
                    {width, height, BitsPerPixel(pf)}));
  return static_cast<size_t>(bytes);
}

}  // namespace

void TBitmap::Reallocate(int width, int height, TPixelFormat pf, bool keep) {
  if (width < 0 || height < 0)
    throw EInvalidGraphic(rtl::Format("Invalid bitmap size %d x %d", {width, height}));
  if (width == 0 || height == 0) {
    bits_.clear();
    bits_.shrink_to_fit();
    width_ = width, height_ = height;
    return;
  }
  std::vector<uint8_t> bits(RequirePixelMemory(width, height, pf, 0), 0);
  if (keep && !bits_.empty()) {
    const auto stride = static_cast<size_t>(BytesPerScanLine(width, pf));
    const auto oldStride = static_cast<size_t>(Stride());
    const auto rows = static_cast<size_t>(std::min(height, height_));
    const size_t copyBits =
        static_cast<size_t>(std::min(width, width_)) * static_cast<size_t>(BitsPerPixel(pf));
    const size_t whole = copyBits / 8;
    const size_t restBits = copyBits % 8;
    for (size_t y = 0; y < rows; ++y) {
      const uint8_t* src = bits_.data() + y * oldStride;
      uint8_t* dst = bits.data() + y * stride;
      std::memcpy(dst, src, whole);
      if (restBits) dst[whole] = static_cast<uint8_t>(src[whole] & (0xFF00 >> restBits));
    }
  }
  bits_ = std::move(bits);
  width_ = width, height_ = height;
}

void TBitmap::SetSize(int width, int height) {
  if (width == width_ && height == height_) return;
  if (width != 0 && height != 0) RequireLayout("Setting the size");
  Reallocate(width, height, pixelFormat_, true);
}

uint8_t* TBitmap::ScanLine(int y) {
  return const_cast<uint8_t*>(static_cast<const TBitmap*>(this)->ScanLine(y));
}

const uint8_t* TBitmap::ScanLine(int y) const {
  RequireLayout("ScanLine");
  if (y < 0 || y >= height_ || width_ == 0)
    throw EInvalidGraphicOperation(rtl::Format("Scan line index out of range (%d)", {y}));
  return bits_.data() + static_cast<int64_t>(y) * Stride();
}

void TBitmap::SetPalette(HPALETTE palette) {
  if (!palette && IsIndexed(pixelFormat_)) palette = DefaultPalette(pixelFormat_);
  palette_ = std::move(palette);
}

TColor TBitmap::Pixel(int x, int y) const {
  if (x < 0 || x >= width_) throw EInvalidGraphicOperation(rtl::Format("Pixel index out of range (%d)", {x}));
  const uint8_t* row = ScanLine(y);
  int bpp = BitsPerPixel(pixelFormat_);
  uint8_t bgr[3] = {};
  if (IsIndexed(pixelFormat_)) {
    // Decode only the one pixel: find its byte and shift it to position 0.
    int i = IndexAt(row, static_cast<size_t>(x), bpp);
    if (!palette_ || i >= palette_->Count()) return clBlack;
    const TPaletteEntry& e = palette_->Entries()[static_cast<size_t>(i)];
    return RGB(e.peRed, e.peGreen, e.peBlue);
  }
  DecoderFor(pixelFormat_)(row + static_cast<size_t>(x) * static_cast<size_t>(bpp) / 8, 1, nullptr, bgr);
  return RGB(bgr[2], bgr[1], bgr[0]);
}

namespace {

bool WidensIndices(TPixelFormat from, TPixelFormat to) {
  return IsIndexed(from) && IsIndexed(to) && BitsPerPixel(from) < BitsPerPixel(to);
}

// Colours pass through a row of blue, green, red triples, which needs a row
// of its own only where neither side is such a row already (and not at all
// for indices that only widen, or 1 bit to 24 through its table).
bool NeedsColourRow(TPixelFormat from, TPixelFormat to) {
  return !WidensIndices(from, to) && !(from == pf1bit && to == pf24bit) && from != pf24bit && to != pf24bit;
}

// To a direct-colour format: 1 bit to 24 through its table, anything to 24
// bits decoded in place, else decoded and encoded again.
void ConvertToDirect(const TBitmap& source, const BGRRows& colours, TBitmap& target) {
  const auto w = static_cast<size_t>(source.Width());
  const TPixelFormat from = source.PixelFormat(), to = target.PixelFormat();
  if (from == pf1bit && to == pf24bit) {
    const Expander1To24 expander(source.Palette());
    for (int y = 0; y < source.Height(); ++y) expander.Row(source.ScanLine(y), w, target.ScanLine(y));
  } else if (to == pf24bit) {
    const TBGRDecoder decode = DecoderFor(from);
    for (int y = 0; y < source.Height(); ++y)
      decode(source.ScanLine(y), w, source.Palette(), target.ScanLine(y));
  } else {
    const TBGREncoder encode = EncoderFor(to);
    for (int y = 0; y < source.Height(); ++y) encode(colours.Row(y), w, target.ScanLine(y));
  }
}

// The palette for an indexed target of 4 or 8 bits, from what the pixels
// hold: a grey ramp when every pixel is grey (8 bits), the exact colours
// when they fit, else a fixed palette with the nearest entry for each
// colour.
HPALETTE PaletteForColours(const BGRRows& colours, size_t width, int height, TPixelFormat to) {
  const size_t capacity = size_t{1} << BitsPerPixel(to);
  bool allGrey = true;
  std::unordered_map<uint32_t, int> distinct;
  std::vector<TPaletteEntry> exact;
  for (int y = 0; y < height && (allGrey || exact.size() <= capacity); ++y) {
    const uint8_t* p = colours.Row(y);
    for (size_t x = 0; x < width; ++x, p += 3) {
      if (p[0] != p[1] || p[1] != p[2]) allGrey = false;
      if (exact.size() <= capacity) {
        uint32_t k = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
        if (distinct.emplace(k, static_cast<int>(exact.size())).second)
          exact.push_back({p[2], p[1], p[0], 0});
      }
    }
  }
  if (allGrey && to == pf8bit) return MakeGrayRampPalette(256);
  if (exact.size() <= capacity) return std::make_unique<TPalette>(std::move(exact));
  return to == pf4bit ? MakeVgaPalette() : MakeColorCubePalette();
}

}  // namespace

void TBitmap::SetPixelFormat(TPixelFormat pf) {
  if (pf == pixelFormat_) return;
  if (pf < pfDevice || pf > pfCustom) throw EInvalidGraphicOperation("Unknown pixel format");
  if (Empty()) {
    pixelFormat_ = pf;
    palette_ = DefaultPalette(pf);
    if (width_ || height_) Reallocate(width_, height_, pf, false);
    return;
  }
  if (BitsPerPixel(pf) == 0)
    throw EInvalidGraphicOperation(rtl::Format(
        "Cannot convert pixels to pixel format %s, which has no pixel layout", {PixelFormatName(pf)}));
  RequireLayout("Converting the pixel format");

  // A colour row of a wide bitmap can outweigh the bitmap itself, so it is
  // made only where used and counted with the target against the limit.
  const auto w = static_cast<size_t>(width_);
  const uint64_t scratchBytes = NeedsColourRow(pixelFormat_, pf) ? rtl::SaturatingProduct(w, 3) : 0;
  RequirePixelMemory(width_, height_, pf, scratchBytes);
  TBitmap target;
  target.pixelFormat_ = pf;
  target.Reallocate(width_, height_, pf, false);
  std::vector<uint8_t> scratch(static_cast<size_t>(scratchBytes));
  const BGRRows colours(*this, scratch);

  if (!IsIndexed(pf)) {
    ConvertToDirect(*this, colours, target);
  } else if (WidensIndices(pixelFormat_, pf)) {
    // More bits per index: the indices and the palette stay as they are.
    const IndexWidener widener(BitsPerPixel(pixelFormat_), BitsPerPixel(pf));
    for (int y = 0; y < height_; ++y) widener.Row(ScanLine(y), w, target.ScanLine(y));
    target.palette_ = palette_ ? std::make_unique<TPalette>(palette_->Entries()) : DefaultPalette(pf);
  } else if (pf == pf1bit) {
    target.palette_ = MakeBlackWhitePalette();
    for (int y = 0; y < height_; ++y) Pack24To1(colours.Row(y), w, target.ScanLine(y));
  } else {
    target.palette_ = PaletteForColours(colours, w, height_, pf);
    ColorMapper mapper(*target.palette_);
    const TIndexEncoder encode = pf == pf4bit ? &BGRToIndices<4> : &BGRToIndices<8>;
    for (int y = 0; y < height_; ++y) encode(colours.Row(y), w, mapper, target.ScanLine(y));
  }
  bits_ = std::move(target.bits_);
  palette_ = std::move(target.palette_);
  pixelFormat_ = pf;
}

TCanvas& TBitmap::Canvas() {
  if (!canvas_) canvas_ = std::make_unique<TCanvas>(*this);
  return *canvas_;
}

void TBitmap::Assign(const TGraphic& source) {
  if (&source == this) return;
  const TBitmap* src = dynamic_cast<const TBitmap*>(&source);
  if (!src) {
    TGraphic::Assign(source);
    return;
  }
  bits_ = src->bits_;
  width_ = src->width_;
  height_ = src->height_;
  pixelFormat_ = src->pixelFormat_;
  palette_ = src->palette_ ? std::make_unique<TPalette>(src->palette_->Entries()) : nullptr;
  Transparent = src->Transparent;
  TransparentColor = src->TransparentColor;
}

void TBitmap::TakeOver(TBitmap& source) {
  if (&source == this) return;
  bits_ = std::move(source.bits_);
  width_ = source.width_;
  height_ = source.height_;
  pixelFormat_ = source.pixelFormat_;
  palette_ = std::move(source.palette_);
  source.bits_.clear();
  source.width_ = source.height_ = 0;
  source.palette_ = DefaultPalette(source.pixelFormat_);
}

// ---------------------------------------------------------------------------
// BMP files: the bitmap's own stream format.

namespace {

constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
// The older, shorter header (OS/2's, and the first of all): 16-bit sizes,
// always bottom up, and palette entries of three bytes.
constexpr int kCoreHeaderSize = 12;

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF), Put16(p + 2, v >> 16);
}
uint32_t Get16(const uint8_t* p) {
  return p[0] | (p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
  return Get16(p) | (Get16(p + 2) << 16);
}

[[noreturn]] void BadBmp(const std::string& why) {
  throw EInvalidGraphic("Invalid bitmap file: " + why);
}

enum : uint32_t { kBiRGB = 0, kBiRLE8 = 1, kBiRLE4 = 2, kBiBitFields = 3, kBiAlphaBitFields = 6 };

// Decodes run-length coded indices (8 or 4 bits a pixel) into a bitmap of
// that depth, bottom row first. Pixels the data skips (a delta, a line or
// the image ended early) keep index 0; runs and literals are cut at the
// row's end. Data that ends before its end marker and before the last row
// is a cut file.
class TBmpRleDecoder {
 public:
  TBmpRleDecoder(std::span<const uint8_t> data, uint32_t bpp, TBitmap& out)
      : data_(data), bpp_(bpp), out_(out), width_(out.Width()), height_(out.Height()) {}

  void Decode() {
    while (!ended_ && y_ < height_ && i_ + 1 < data_.size()) {
      const uint32_t n = data_[i_], v = data_[i_ + 1];
      i_ += 2;
      if (n > 0)
        Run(n, v);
      else
        Escape(v);
    }
    if (!ended_ && y_ < height_) BadBmp("the pixel data is cut short");
  }

 private:
  // n pixels of the index (8 bits) or of the two indices (4 bits, high
  // nibble first) in v.
  void Run(uint32_t n, uint32_t v) {
    for (uint32_t k = 0; k < n && x_ < width_; ++k) Put(bpp_ == 8 ? v : k % 2 ? v & 0x0F : v >> 4);
  }

  // A zero count: the escape codes, or as many literal indices.
  void Escape(uint32_t v) {
    static constexpr struct {
      uint32_t code;
      void (TBmpRleDecoder::*step)();
    } kEscapes[] = {
        {0, &TBmpRleDecoder::EndLine}, {1, &TBmpRleDecoder::EndImage}, {2, &TBmpRleDecoder::Move}};
    for (const auto& e : kEscapes)
      if (e.code == v) return (this->*e.step)();
    Literal(v);
  }

  void EndLine() {
    x_ = 0;
    ++y_;
  }

  void EndImage() { ended_ = true; }

  // Right and up by the next two bytes.
  void Move() {
    if (i_ + 1 >= data_.size()) BadBmp("the pixel data is cut short");
    x_ = std::min(x_ + data_[i_], width_);  // further right is off the row all the same
    y_ = std::min(y_ + data_[i_ + 1], height_);
    i_ += 2;
  }

  // v literal indices, padded to a 16-bit boundary.
  void Literal(uint32_t v) {
    const size_t bytes = bpp_ == 8 ? v : (v + 1) / 2;
    if (bytes > data_.size() - i_) BadBmp("the pixel data is cut short");
    for (uint32_t k = 0; k < v && x_ < width_; ++k)
      Put(bpp_ == 8 ? data_[i_ + k] : k % 2 ? data_[i_ + k / 2] & 0x0F : data_[i_ + k / 2] >> 4);
    i_ += (bytes + 1) & ~size_t{1};
  }

  // The next pixel, when it lies in the bitmap.
  void Put(uint32_t index) {
    if (x_ < width_ && y_ < height_) {
      uint8_t* row = out_.ScanLine(height_ - 1 - y_);
      if (bpp_ == 8) {
        row[x_] = static_cast<uint8_t>(index);
      } else {
        uint8_t& b = row[x_ / 2];
        b = static_cast<uint8_t>(x_ % 2 ? (b & 0xF0) | index : (b & 0x0F) | index << 4);
      }
    }
    ++x_;
  }

  std::span<const uint8_t> data_;
  uint32_t bpp_;
  TBitmap& out_;
  const int width_, height_;
  int x_ = 0, y_ = 0;
  size_t i_ = 0;
  bool ended_ = false;
};

void DecodeBmpRle(std::span<const uint8_t> data, uint32_t bpp, TBitmap& out) {
  TBmpRleDecoder(data, bpp, out).Decode();
}

// A colour channel of a bit-field pixel, widened to 8 bits by repeating its
// bits, as the bitmap widens its own 5- and 6-bit fields (so a 1-5-5-5 file
// reads as the same colours as a 5-5-5 one); a field wider than 8 bits
// gives its top 8.
struct TBitField {
  uint32_t mask = 0, shift = 0, bits = 0;

  explicit TBitField(uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = static_cast<uint32_t>(std::countr_zero(m));
    bits = static_cast<uint32_t>(std::bit_width(m >> shift));
  }
  uint8_t Of(uint32_t pixel, uint8_t none) const {
    if (bits == 0) return none;
    const uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
    uint32_t out = 0, filled = 0;
    for (; filled < 8; filled += bits) out = out << bits | v;
    return static_cast<uint8_t>(out >> (filled - 8));
  }
};

// What the headers of a BMP file say, gathered step by step as they are
// read and checked; nothing is allocated for the pixels before the last
// check has passed.
struct TBmpFile {
  int64_t start = 0;      // the stream position of the file header
  int64_t available = 0;  // bytes from there to the stream's end
  uint32_t dataOffset = 0, infoSize = 0, bpp = 0, compression = 0, colorsUsed = 0;
  uint32_t paletteEntryBytes = 4;
  int32_t width = 0, height = 0;  // height made positive
  bool topDown = false;
  bool rle = false;
  TPixelFormat pf = pf24bit;
  // Bit fields other than the bitmap's own layouts (5-6-5, 5-5-5, 8-8-8
  // with alpha above) are widened into 32 bits, alpha kept.
  std::array<uint32_t, 4> masks{};
  bool widen = false;
  int64_t stride = 0;        // bytes of a row in the bitmap
  int64_t storedStride = 0;  // bytes of a row in the file
};

// The 12-byte header: unsigned 16-bit sizes, so never top down, and
// neither compression nor a count of colours.
void ReadCoreHeader(const uint8_t* ih, TBmpFile& f) {
  f.width = static_cast<int32_t>(Get16(ih + 4));
  f.height = static_cast<int32_t>(Get16(ih + 6));
  f.bpp = Get16(ih + 10);
  f.paletteEntryBytes = 3;
  if (f.width == 0 || f.height == 0) BadBmp("invalid size");
  // Its depths: 16 and 32 bits came with the longer headers.
  if (f.bpp != 1 && f.bpp != 4 && f.bpp != 8 && f.bpp != 24) BadBmp("unsupported bits per pixel");
}

// The 40-byte header and its longer successors: signed 32-bit sizes, a
// negative height for rows stored top down.
void ReadInfoHeader(const uint8_t* ih, TBmpFile& f) {
  f.width = static_cast<int32_t>(Get32(ih + 4));
  auto height = static_cast<int32_t>(Get32(ih + 8));
  f.bpp = Get16(ih + 14);
  f.compression = Get32(ih + 16);
  f.colorsUsed = Get32(ih + 32);
  f.topDown = height < 0;
  if (f.width <= 0 || height == 0 || height == INT32_MIN) BadBmp("invalid size");
  f.height = f.topDown ? -height : height;
  f.rle = (f.compression == kBiRLE8 && f.bpp == 8) || (f.compression == kBiRLE4 && f.bpp == 4);
}

// The file header and the info header: the signature, the info header's
// size, the image's size and orientation.
TBmpFile ReadBmpHeaders(rtl::TStream& stream) {
  TBmpFile f;
  f.start = stream.Position();
  f.available = stream.Size() - f.start;
  uint8_t head[kFileHeaderSize + kInfoHeaderSize];
  // The info header's size first: it says how much more there is to read.
  constexpr int kSizeEnd = kFileHeaderSize + 4;
  if (f.available < kSizeEnd) BadBmp("the file is shorter than its headers");
  stream.ReadBuffer(head, kSizeEnd);
  if (head[0] != 'B' || head[1] != 'M') BadBmp("no BM signature");
  f.dataOffset = Get32(&head[10]);
  const uint8_t* ih = head + kFileHeaderSize;
  f.infoSize = Get32(ih);
  const bool core = f.infoSize == kCoreHeaderSize;
  if (!core && (f.infoSize < kInfoHeaderSize || f.infoSize > 1024)) BadBmp("unsupported info header size");
  const int headEnd = kFileHeaderSize + (core ? kCoreHeaderSize : kInfoHeaderSize);
  if (f.available < headEnd) BadBmp("the file is shorter than its headers");
  stream.ReadBuffer(head + kSizeEnd, headEnd - kSizeEnd);
  if (core)
    ReadCoreHeader(ih, f);
  else
    ReadInfoHeader(ih, f);
  return f;
}

// The bitmap's format for each depth a BMP file may have; 16 bits without
// bit fields are 5-5-5.
TPixelFormat FormatOfDepth(uint32_t bpp) {
  static constexpr struct {
    uint32_t bpp;
    TPixelFormat pf;
  } kDepths[] = {{1, pf1bit}, {4, pf4bit}, {8, pf8bit}, {16, pf15bit}, {24, pf24bit}, {32, pf32bit}};
  for (const auto& d : kDepths)
    if (d.bpp == bpp) return d.pf;
  BadBmp("unsupported bits per pixel");
}

bool HasBitFields(const TBmpFile& f) {
  return (f.compression == kBiBitFields || f.compression == kBiAlphaBitFields) &&
         (f.bpp == 16 || f.bpp == 32);
}

// The colour masks of a bit-field bitmap: in the info header when it is
// long enough to hold them, else just after it: in the file at the same
// place either way. Alpha only in the longer headers, or with its own
// scheme.
std::array<uint32_t, 4> ReadBmpMasks(rtl::TStream& stream, const TBmpFile& f) {
  const uint32_t count = f.compression == kBiAlphaBitFields || f.infoSize >= kInfoHeaderSize + 16 ? 4 : 3;
  uint8_t raw[16];
  if (f.available < kFileHeaderSize + kInfoHeaderSize + 4 * static_cast<int64_t>(count))
    BadBmp("the colour masks are missing");
  stream.Seek(f.start + kFileHeaderSize + kInfoHeaderSize, rtl::soBeginning);
  stream.ReadBuffer(raw, int64_t{4} * count);
  std::array<uint32_t, 4> masks{};
  for (uint32_t i = 0; i < count; ++i) masks[i] = Get32(raw + size_t{4} * i);
  return masks;
}

// The bitmap's format for the bit-field layouts it holds as they are, with
// the alpha masks each may come with; any other layout is widened (where
// the masks give no alpha, the widened pixels are opaque).
TPixelFormat FormatOfMasks(uint32_t bpp, const std::array<uint32_t, 4>& masks, bool& widen) {
  static constexpr struct {
    uint32_t bpp, r, g, b;
    std::array<uint32_t, 2> alpha;
    TPixelFormat pf;
  } kOwnLayouts[] = {{16, 0xF800, 0x07E0, 0x001F, {0, 0}, pf16bit},
                     {16, 0x7C00, 0x03E0, 0x001F, {0, 0}, pf15bit},
                     {32, 0xFF0000, 0xFF00, 0xFF, {0xFF000000, 0xFF000000}, pf32bit}};
  const uint32_t r = masks[0], g = masks[1], b = masks[2], a = masks[3];
  for (const auto& l : kOwnLayouts)
    if (bpp == l.bpp && r == l.r && g == l.g && b == l.b && (a == l.alpha[0] || a == l.alpha[1])) return l.pf;
  widen = true;
  return pf32bit;
}

// The bitmap's format from the depth and the compression; the masks when
// there are bit fields.
void ChooseBmpFormat(rtl::TStream& stream, TBmpFile& f) {
  f.pf = FormatOfDepth(f.bpp);
  if (HasBitFields(f)) {
    f.masks = ReadBmpMasks(stream, f);
    f.pf = FormatOfMasks(f.bpp, f.masks, f.widen);
  } else if (f.compression != kBiRGB && !f.rle) {
    BadBmp("compressed bitmaps are not supported");
  }
  if (f.rle && f.topDown) BadBmp("a run-length coded bitmap cannot be stored top down");
}

// The number of palette entries. The 12-byte header has no count: a full
// palette, or as many entries as lie before the pixel data where some
// writers leave room for fewer (the indices beyond them are black, as
// they are for a short count of the longer headers).
uint32_t BmpPaletteCount(const TBmpFile& f) {
  const uint32_t full = 1u << f.bpp;
  if (f.paletteEntryBytes == 3) {
    const int64_t room = int64_t{f.dataOffset} - (kFileHeaderSize + kCoreHeaderSize);
    if (room < 3) BadBmp("the palette is missing");
    return static_cast<uint32_t>(std::min<int64_t>(full, room / 3));
  }
  if (f.colorsUsed > full) BadBmp("too many palette entries");
  return f.colorsUsed ? f.colorsUsed : full;
}

// The palette, just after the info header: blue, green, red and (but in
// the 12-byte header's) a spare byte an entry.
HPALETTE ReadBmpPalette(rtl::TStream& stream, const TBmpFile& f) {
  const uint32_t count = BmpPaletteCount(f);
  const size_t size = f.paletteEntryBytes;
  int64_t palStart = f.start + kFileHeaderSize + f.infoSize;
  if (palStart + static_cast<int64_t>(size * count) > f.start + f.available)
    BadBmp("the palette is cut short");
  std::vector<uint8_t> raw(size * count);
  stream.Seek(palStart, rtl::soBeginning);
  stream.ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));
  std::vector<TPaletteEntry> entries(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* bgr = &raw[size * i];
    entries[i] = {bgr[2], bgr[1], bgr[0], 0};
  }
  return std::make_unique<TPalette>(std::move(entries));
}

// The rows' sizes, and the checks that the bitmap may be made and that the
// file holds its pixels.
void MeasureBmpRows(TBmpFile& f) {
  f.stride = TBitmap::BytesPerScanLine(f.width, f.pf);
  f.storedStride = (static_cast<int64_t>(f.width) * f.bpp + 31) / 32 * 4;
  if (rtl::SaturatingProduct(static_cast<uint64_t>(f.stride), static_cast<uint64_t>(f.height)) >
      static_cast<uint64_t>(TBitmap::PixelMemoryLimit()))
    BadBmp("the image is too large");
  // Coded rows need at least their end-of-line pair, or an end marker.
  if (f.dataOffset > f.available || (f.rle ? 2 : f.storedStride * f.height) > f.available - f.dataOffset)
    BadBmp("the pixel data is cut short");
}

// The bitmap's row for the i-th row the file stores.
int BitmapRow(const TBmpFile& f, int i) {
  return f.topDown ? i : f.height - 1 - i;
}

// The row decoders. Each reads the pixel data from the stream's position
// (the start of the data) into a bitmap of the file's size and format.
using TBmpRowReader = void (*)(rtl::TStream& stream, const TBmpFile& f, TBitmap& out);

// Run-length coded rows: the data runs to the end of the file.
void ReadCodedRows(rtl::TStream& stream, const TBmpFile& f, TBitmap& out) {
  std::vector<uint8_t> data(static_cast<size_t>(f.available - f.dataOffset));
  stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
  DecodeBmpRle(data, f.bpp, out);
}

// Bit fields of another layout than the bitmap's: each channel scaled to
// 8 bits, into 32 bits a pixel.
void ReadWidenedRows(rtl::TStream& stream, const TBmpFile& f, TBitmap& out) {
  const TBitField r(f.masks[0]), g(f.masks[1]), b(f.masks[2]), a(f.masks[3]);
  std::vector<uint8_t> row(static_cast<size_t>(f.storedStride));
  for (int i = 0; i < f.height; ++i) {
    stream.ReadBuffer(row.data(), f.storedStride);
    uint8_t* line = out.ScanLine(BitmapRow(f, i));
    for (int x = 0; x < f.width; ++x) {
      const uint32_t v =
          f.bpp == 16 ? Get16(&row[2 * static_cast<size_t>(x)]) : Get32(&row[4 * static_cast<size_t>(x)]);
      uint8_t* px = line + 4 * static_cast<size_t>(x);
      px[0] = b.Of(v, 0), px[1] = g.Of(v, 0), px[2] = r.Of(v, 0), px[3] = a.Of(v, 255);
    }
  }
}

// Rows stored as the bitmap holds them: read straight into its scan lines.
void ReadPlainRows(rtl::TStream& stream, const TBmpFile& f, TBitmap& out) {
  for (int i = 0; i < f.height; ++i) stream.ReadBuffer(out.ScanLine(BitmapRow(f, i)), f.stride);
}

TBmpRowReader ChooseRowReader(const TBmpFile& f) {
  if (f.rle) return &ReadCodedRows;
  return f.widen ? &ReadWidenedRows : &ReadPlainRows;
}

}  // namespace

void TBitmap::SaveToStream(rtl::TStream& stream) const {
  if (BitsPerPixel(pixelFormat_) == 0 && !Empty()) RequireLayout("Saving");
  TPixelFormat pf = BitsPerPixel(pixelFormat_) ? pixelFormat_ : pf24bit;
  int64_t stride = BytesPerScanLine(width_, pf);
  int paletteCount = IsIndexed(pf) && palette_ ? std::min(palette_->Count(), 1 << BitsPerPixel(pf)) : 0;
  bool bitfields = pf == pf16bit;
  uint32_t headerBytes = kFileHeaderSize + kInfoHeaderSize + (bitfields ? 12 : 0) + 4 * paletteCount;
  // The file's sizes are 32-bit fields: a bitmap too large for them is
  // refused rather than written with a wrapped size.
  const auto imageBytes =
      rtl::CheckedCast<uint32_t>(static_cast<uint64_t>(stride) * static_cast<uint64_t>(height_));
  std::vector<uint8_t> head(headerBytes, 0);
  head[0] = 'B', head[1] = 'M';
  Put32(&head[2], rtl::CheckedSum<uint32_t>(headerBytes, imageBytes));
  Put32(&head[10], headerBytes);
  uint8_t* ih = &head[kFileHeaderSize];
  Put32(ih, kInfoHeaderSize);
  Put32(ih + 4, static_cast<uint32_t>(width_));
  Put32(ih + 8, static_cast<uint32_t>(height_));
  Put16(ih + 12, 1);
  Put16(ih + 14, static_cast<uint32_t>(BitsPerPixel(pf)));
  Put32(ih + 16, bitfields ? 3 : 0);
  Put32(ih + 20, imageBytes);
  Put32(ih + 32, static_cast<uint32_t>(paletteCount));
  uint8_t* tail = ih + kInfoHeaderSize;
  if (bitfields) {
    Put32(tail, 0xF800), Put32(tail + 4, 0x07E0), Put32(tail + 8, 0x001F);
    tail += 12;
  }
  for (int i = 0; i < paletteCount; ++i) {
    const TPaletteEntry& e = palette_->Entries()[static_cast<size_t>(i)];
    uint8_t* quad = tail + 4 * static_cast<size_t>(i);
    quad[0] = e.peBlue, quad[1] = e.peGreen, quad[2] = e.peRed;
  }
  stream.WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
  for (int y = height_ - 1; y >= 0 && width_ > 0; --y) stream.WriteBuffer(ScanLine(y), stride);
}

void TBitmap::LoadFromStream(rtl::TStream& stream) {
  // The file is read whole into a bitmap of its own first: on an error this
  // one keeps what it held.
  TBmpFile f = ReadBmpHeaders(stream);
  ChooseBmpFormat(stream, f);
  HPALETTE palette = IsIndexed(f.pf) ? ReadBmpPalette(stream, f) : nullptr;
  MeasureBmpRows(f);
  const TBmpRowReader readRows = ChooseRowReader(f);
  TBitmap loaded;
  loaded.SetPixelFormat(f.pf);
  loaded.SetSize(f.width, f.height);
  if (palette) loaded.SetPalette(std::move(palette));
  stream.Seek(f.start + f.dataOffset, rtl::soBeginning);
  readRows(stream, f, loaded);
  bits_ = std::move(loaded.bits_);
  width_ = f.width, height_ = f.height;
  pixelFormat_ = f.pf;
  palette_ = std::move(loaded.palette_);
}

// ---------------------------------------------------------------------------
// Registered but unreadable graphics

TGraphicClass TIcon::StaticClass() {
  static const TGraphicClassInfo info{"TIcon", TBitmap::StaticClass(), []() -> std::unique_ptr<TGraphic> {
                                        return std::make_unique<TIcon>();
                                      }};
  return &info;
}

void TIcon::LoadFromStream(rtl::TStream&) {
  throw EInvalidGraphic("Icon files cannot be read on this platform");
}

TGraphicClass TMetafile::StaticClass() {
  static const TGraphicClassInfo info{"TMetafile", TBitmap::StaticClass(), []() -> std::unique_ptr<TGraphic> {
                                        return std::make_unique<TMetafile>();
                                      }};
  return &info;
}

void TMetafile::LoadFromStream(rtl::TStream&) {
  throw EInvalidGraphic("Metafiles cannot be read on this platform");
}

// ---------------------------------------------------------------------------
// Picture and its registry

namespace {

struct Registry {
  std::mutex lock;
  std::vector<TFileFormat> formats;
};

// Never destroyed: libraries unregister their classes from static
// destructors whose order against ours is unknown.
Registry& TheRegistry() {
  static Registry* r = [] {
    auto* reg = new Registry;
    reg->formats.push_back({"bmp", "Bitmaps", TBitmap::StaticClass()});
    for (const char* ext : {"jpg", "jpeg", "jpe", "jfif"})
      reg->formats.push_back({ext, "JPEG images", TJPEGImage::StaticClass()});
    return reg;
  }();
  return *r;
}

}  // namespace

TPicture::~TPicture() = default;

void TPicture::SetGraphic(const TGraphic* graphic) {
  if (!graphic) {
    graphic_.reset();
    return;
  }
  if (graphic == graphic_.get()) return;
  std::unique_ptr<TGraphic> copy = graphic->NewInstance();
  copy->Assign(*graphic);
  graphic_ = std::move(copy);
}

void TPicture::TakeGraphic(std::unique_ptr<TGraphic> graphic) {
  graphic_ = std::move(graphic);
}

TBitmap& TPicture::Bitmap() {
  if (!graphic_) graphic_ = std::make_unique<TBitmap>();
  auto* b = dynamic_cast<TBitmap*>(graphic_.get());
  if (!b)
    throw EInvalidGraphicOperation(
        rtl::Format("The picture holds a %s, not a bitmap", {graphic_->ClassName()}));
  return *b;
}

void TPicture::Assign(const TPicture& source) {
  if (&source != this) SetGraphic(source.Graphic());
}

void TPicture::LoadFromFile(const std::string& fileName) {
  std::string ext = ExtensionOf(fileName);
  TGraphicClass c = FindGraphicClass(ext);
  if (!c || !c->Create) throw EInvalidGraphic(rtl::Format("Unknown picture file extension (.%s)", {ext}));
  std::unique_ptr<TGraphic> g = c->Create();
  g->OnProgress = OnProgress;
  g->LoadFromFile(fileName);
  graphic_ = std::move(g);
}

void TPicture::SaveToFile(const std::string& fileName) const {
  if (graphic_) graphic_->SaveToFile(fileName);
}

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  TGraphicClass graphicClass) {
  std::string ext = Lower(extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty() || !graphicClass) return;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (TFileFormat& f : r.formats)
    if (f.Extension == ext) {
      f.Description = description;
      f.GraphicClass = graphicClass;
      return;
    }
  r.formats.push_back({ext, description, graphicClass});
}

void TPicture::UnregisterGraphicClass(TGraphicClass graphicClass) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  std::erase_if(r.formats, [&](const TFileFormat& f) { return f.GraphicClass == graphicClass; });
}

TGraphicClass TPicture::FindGraphicClass(const std::string& extension) {
  std::string ext = Lower(extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (const TFileFormat& f : r.formats)
    if (f.Extension == ext) return f.GraphicClass;
  return nullptr;
}

std::vector<TFileFormat> TPicture::RegisteredFormats() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.formats;
}

}  // namespace graphics
