#include "platform/graphics/Graphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "support/TestSupport.h"

namespace graphics {
namespace {

// A 24-bit bitmap from rows of colours (0x00BBGGRR).
std::unique_ptr<TBitmap> Make24(const std::vector<std::vector<TColor>>& rows) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) {
      uint8_t* p = b->ScanLine(static_cast<int>(y)) + 3 * x;
      p[0] = GetBValue(rows[y][x]), p[1] = GetGValue(rows[y][x]), p[2] = GetRValue(rows[y][x]);
    }
  return b;
}

std::vector<std::vector<TColor>> Pixels(const TBitmap& b) {
  std::vector<std::vector<TColor>> out(static_cast<size_t>(b.Height()));
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) out[static_cast<size_t>(y)].push_back(b.Pixel(x, y));
  return out;
}

TEST(TBitmap, RowsArePaddedToFourBytes) {
  struct Case {
    int width;
    TPixelFormat pf;
    int64_t stride;
  } cases[] = {
      {1, pf1bit, 4},   {33, pf1bit, 8},  {1, pf4bit, 4},  {9, pf4bit, 8},   {1, pf8bit, 4},
      {5, pf8bit, 8},   {1, pf15bit, 4},  {3, pf16bit, 8}, {1, pf24bit, 4},  {3, pf24bit, 12},
      {5, pf24bit, 16}, {7, pf24bit, 24}, {1, pf32bit, 4}, {7, pf32bit, 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(PixelFormatName(c.pf)) + " width " + std::to_string(c.width));
    EXPECT_EQ(TBitmap::BytesPerScanLine(c.width, c.pf), c.stride);
    TBitmap b;
    b.SetPixelFormat(c.pf);
    b.SetSize(c.width, 3);
    EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), c.stride);
    EXPECT_EQ(b.ScanLine(2) - b.ScanLine(1), c.stride);
  }
}

TEST(TBitmap, NewBitmapIsEmpty24Bit) {
  TBitmap b;
  EXPECT_TRUE(b.Empty());
  EXPECT_EQ(b.PixelFormat(), pf24bit);
  EXPECT_EQ(b.Palette(), nullptr);
  EXPECT_THROW(b.ScanLine(0), EInvalidGraphicOperation);
}

TEST(TBitmap, IndexedFormatsHaveAPalette) {
  struct Case {
    TPixelFormat pf;
    int entries;
  } cases[] = {{pf1bit, 2}, {pf4bit, 16}, {pf8bit, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(PixelFormatName(c.pf));
    TBitmap b;
    b.SetPixelFormat(c.pf);
    ASSERT_NE(b.Palette(), nullptr);
    EXPECT_EQ(b.Palette()->Count(), c.entries);
    b.SetPalette(nullptr);  // an indexed bitmap never goes without one
    ASSERT_NE(b.Palette(), nullptr);
  }
  TBitmap mono;
  mono.SetPixelFormat(pf1bit);
  EXPECT_EQ(mono.Palette()->Entry(0), (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(mono.Palette()->Entry(1), (TPaletteEntry{255, 255, 255, 0}));
}

TEST(TBitmap, DeviceAndCustomFormatsRefusePixelWork) {
  for (TPixelFormat pf : {pfDevice, pfCustom}) {
    SCOPED_TRACE(PixelFormatName(pf));
    TBitmap empty;
    empty.SetPixelFormat(pf);  // allowed while there are no pixels
    EXPECT_EQ(empty.PixelFormat(), pf);
    tk::test::ExpectRaisesWith<EInvalidGraphicOperation>([&] { empty.SetSize(4, 4); }, PixelFormatName(pf));
    EXPECT_THROW(TBitmap::BytesPerScanLine(4, pf), EInvalidGraphicOperation);

    TBitmap full;
    full.SetSize(2, 2);
    EXPECT_THROW(full.SetPixelFormat(pf), EInvalidGraphicOperation);
    EXPECT_EQ(full.PixelFormat(), pf24bit);
  }
}

TEST(TBitmap, SizeGuardRefusesBeforeAllocating) {
  TBitmap b;
  EXPECT_THROW(b.SetSize(100000, 100000), EInvalidGraphic);
  EXPECT_TRUE(b.Empty());
  EXPECT_THROW(b.SetSize(-1, 5), EInvalidGraphic);
  // 1 GiB exactly is allowed in principle; just over is not.
  TBitmap mono;
  mono.SetPixelFormat(pf1bit);
  EXPECT_THROW(mono.SetSize(32 * 1024 * 8, 32 * 1024 + 1), EInvalidGraphic);
}

TEST(TBitmap, ScanLineOutOfRangeRaises) {
  TBitmap b;
  b.SetSize(2, 2);
  EXPECT_NO_THROW(b.ScanLine(1));
  EXPECT_THROW(b.ScanLine(2), EInvalidGraphicOperation);
  EXPECT_THROW(b.ScanLine(-1), EInvalidGraphicOperation);
}

TEST(TBitmap, ResizeKeepsSharedPixels) {
  auto b = Make24({{clRed, clLime, clBlue}, {clWhite, clGray, clRed}});
  b->SetSize(2, 3);
  EXPECT_EQ(Pixels(*b),
            (std::vector<std::vector<TColor>>{{clRed, clLime}, {clWhite, clGray}, {clBlack, clBlack}}));

  TBitmap mono;
  mono.SetPixelFormat(pf1bit);
  mono.SetSize(10, 1);
  std::memset(mono.ScanLine(0), 0xFF, 2);
  mono.SetSize(3, 1);
  mono.SetSize(10, 1);  // the bits beyond width 3 were dropped, not kept
  EXPECT_EQ(mono.ScanLine(0)[0], 0xE0);
  EXPECT_EQ(mono.ScanLine(0)[1], 0x00);
}

TEST(TBitmap, OneBitToTwentyFourIsExact) {
  TBitmap b;
  b.SetPixelFormat(pf1bit);
  b.SetSize(11, 2);
  b.ScanLine(0)[0] = 0xA5;  // 1010 0101
  b.ScanLine(0)[1] = 0xE0;  // 111
  b.ScanLine(1)[0] = 0x00;
  b.ScanLine(1)[1] = 0x20;  // x = 10
  b.SetPixelFormat(pf24bit);
  EXPECT_EQ(b.Palette(), nullptr);
  const TColor W = clWhite, K = clBlack;
  EXPECT_EQ(Pixels(b), (std::vector<std::vector<TColor>>{{W, K, W, K, K, W, K, W, W, W, W},
                                                         {K, K, K, K, K, K, K, K, K, K, W}}));
  // A 1-bit bitmap with its own two colours keeps them.
  TBitmap c;
  c.SetPixelFormat(pf1bit);
  c.SetPalette(CreatePalette({0x300, {{255, 0, 0, 0}, {0, 0, 255, 0}}}));
  c.SetSize(2, 1);
  c.ScanLine(0)[0] = 0x40;
  c.SetPixelFormat(pf24bit);
  EXPECT_EQ(Pixels(c), (std::vector<std::vector<TColor>>{{clRed, clBlue}}));
}

TEST(TBitmap, TwentyFourToOneBit) {
  // Black and white exactly, any other colour to the nearer of the two.
  auto b = Make24({{clBlack, clWhite, RGB(100, 100, 100), RGB(200, 180, 190), RGB(255, 0, 0),
                    RGB(0, 255, 255), clBlack, clWhite, clWhite}});
  b->SetPixelFormat(pf1bit);
  EXPECT_EQ(b->Width(), 9);
  ASSERT_NE(b->Palette(), nullptr);
  EXPECT_EQ(b->Palette()->Entry(0), (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(b->ScanLine(0)[0], 0b01010101);
  EXPECT_EQ(b->ScanLine(0)[1], 0b10000000);
}

TEST(TBitmap, OneBitRoundTripThroughTwentyFour) {
  TBitmap b;
  b.SetPixelFormat(pf1bit);
  b.SetSize(37, 5);
  for (int y = 0; y < 5; ++y)
    for (int i = 0; i < 5; ++i) b.ScanLine(y)[i] = static_cast<uint8_t>(y * 53 + i * 17);
  b.ScanLine(0)[4] &= 0xF8;  // bits beyond the width stay zero
  for (int y = 1; y < 5; ++y) b.ScanLine(y)[4] &= 0xF8;
  TBitmap copy;
  copy.Assign(b);
  b.SetPixelFormat(pf24bit);
  b.SetPixelFormat(pf1bit);
  for (int y = 0; y < 5; ++y) EXPECT_EQ(std::memcmp(b.ScanLine(y), copy.ScanLine(y), 5), 0) << "row " << y;
}

TEST(TBitmap, TwentyFourToEightBit) {
  // All grey: a grey ramp, the index being the grey value.
  auto grey = Make24({{RGB(0, 0, 0), RGB(17, 17, 17)}, {RGB(128, 128, 128), RGB(255, 255, 255)}});
  grey->SetPixelFormat(pf8bit);
  ASSERT_EQ(grey->Palette()->Count(), 256);
  for (int i = 0; i < 256; ++i) {
    auto v = static_cast<uint8_t>(i);
    ASSERT_EQ(grey->Palette()->Entry(i), (TPaletteEntry{v, v, v, 0}));
  }
  EXPECT_EQ(grey->ScanLine(0)[0], 0);
  EXPECT_EQ(grey->ScanLine(0)[1], 17);
  EXPECT_EQ(grey->ScanLine(1)[0], 128);
  EXPECT_EQ(grey->ScanLine(1)[1], 255);

  // Few colours: kept exactly.
  std::vector<std::vector<TColor>> few = {{clRed, RGB(1, 2, 3)}, {RGB(1, 2, 3), clGray}};
  auto colour = Make24(few);
  colour->SetPixelFormat(pf8bit);
  EXPECT_EQ(Pixels(*colour), few);
  colour->SetPixelFormat(pf24bit);
  EXPECT_EQ(Pixels(*colour), few);

  // More colours than entries: the nearest entry of the colour cube.
  TBitmap many;
  many.SetSize(300, 1);
  for (int x = 0; x < 300; ++x) {
    uint8_t* p = many.ScanLine(0) + 3 * x;
    p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(x / 2),
    p[2] = static_cast<uint8_t>(255 - x % 256);
  }
  many.SetPixelFormat(pf8bit);
  for (int x : {0, 150, 299}) {
    TColor c = many.Pixel(x, 0);
    int b = x % 256, g = x / 2, r = 255 - x % 256;
    EXPECT_LE(std::abs(GetRValue(c) - r), 19) << x;
    EXPECT_LE(std::abs(GetGValue(c) - g), 19) << x;
    EXPECT_LE(std::abs(GetBValue(c) - b), 43) << x;
  }
}

TEST(TBitmap, DirectColourFormatsRoundTrip) {
  // Colours that every direct format holds exactly.
  std::vector<std::vector<TColor>> rows = {{clBlack, clWhite, clRed}, {clLime, clBlue, RGB(255, 255, 0)}};
  for (TPixelFormat pf : {pf15bit, pf16bit, pf32bit, pf4bit, pf8bit}) {
    SCOPED_TRACE(PixelFormatName(pf));
    auto b = Make24(rows);
    b->SetPixelFormat(pf);
    EXPECT_EQ(b->PixelFormat(), pf);
    EXPECT_EQ(Pixels(*b), rows);
    b->SetPixelFormat(pf24bit);
    EXPECT_EQ(Pixels(*b), rows);
  }
  auto b = Make24({{RGB(0x84, 0x42, 0x21)}});
  b->SetPixelFormat(pf16bit);
  EXPECT_EQ(b->ScanLine(0)[0] | (b->ScanLine(0)[1] << 8), (0x84 >> 3) << 11 | (0x42 >> 2) << 5 | (0x21 >> 3));
  b = Make24({{RGB(0x84, 0x42, 0x21)}});
  b->SetPixelFormat(pf15bit);
  EXPECT_EQ(b->ScanLine(0)[0] | (b->ScanLine(0)[1] << 8), (0x84 >> 3) << 10 | (0x42 >> 3) << 5 | (0x21 >> 3));
}

TEST(TBitmap, IndexedToWiderIndexedKeepsIndicesAndPalette) {
  TBitmap b;
  b.SetPixelFormat(pf1bit);
  b.SetPalette(CreatePalette({0x300, {{10, 20, 30, 0}, {40, 50, 60, 0}}}));
  b.SetSize(3, 1);
  b.ScanLine(0)[0] = 0xA0;  // 1 0 1
  b.SetPixelFormat(pf8bit);
  EXPECT_EQ(b.Palette()->Count(), 2);
  EXPECT_EQ(b.ScanLine(0)[0], 1);
  EXPECT_EQ(b.ScanLine(0)[1], 0);
  EXPECT_EQ(b.ScanLine(0)[2], 1);
  EXPECT_EQ(b.Pixel(0, 0), RGB(40, 50, 60));
}

TEST(TBitmap, IndexWideningKeepsEveryIndexAndNoBitPastTheWidth) {
  struct Case {
    TPixelFormat from, to;
  } cases[] = {{pf1bit, pf4bit}, {pf1bit, pf8bit}, {pf4bit, pf8bit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(PixelFormatName(c.from)) + " to " + PixelFormatName(c.to));
    // 13 pixels: whole source bytes and a last partial one, whose bits past
    // the width are set and must not come through.
    TBitmap b;
    b.SetPixelFormat(c.from);
    b.SetPalette(MakeVgaPalette());
    b.SetSize(13, 2);
    for (int y = 0; y < 2; ++y)
      for (int i = 0; i < b.Stride(); ++i) b.ScanLine(y)[i] = static_cast<uint8_t>(0x5A + 37 * i + 101 * y);
    const auto before = Pixels(b);
    b.SetPixelFormat(c.to);
    EXPECT_EQ(Pixels(b), before);
    const int bpp = c.to == pf4bit ? 4 : 8;
    for (int y = 0; y < 2; ++y) {
      const uint8_t* row = b.ScanLine(y);
      if (bpp == 4) {
        EXPECT_EQ(row[6] & 0x0F, 0);  // the half byte past the last pixel
      }
      for (int64_t i = (13 * bpp + 7) / 8; i < b.Stride(); ++i) EXPECT_EQ(row[i], 0) << "byte " << i;
    }
  }
}

TEST(TBitmap, EveryFormatConvertsToEveryOther) {
  // Colours every format holds exactly; the 1-bit bitmap holds black and
  // white only.
  const std::vector<std::vector<TColor>> colours = {
      {clBlack, clWhite, clRed, clLime, clBlue, RGB(255, 255, 0), RGB(0, 255, 255), clWhite, clBlack}};
  const std::vector<std::vector<TColor>> mono = {
      {clBlack, clWhite, clWhite, clBlack, clBlack, clWhite, clBlack, clWhite, clWhite}};
  const TPixelFormat formats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit};
  for (TPixelFormat from : formats)
    for (TPixelFormat to : formats) {
      if (from == to) continue;
      SCOPED_TRACE(std::string(PixelFormatName(from)) + " to " + PixelFormatName(to));
      const auto& rows = from == pf1bit || to == pf1bit ? mono : colours;
      auto b = Make24(rows);
      b->SetPixelFormat(from);
      ASSERT_EQ(Pixels(*b), rows);
      b->SetPixelFormat(to);
      EXPECT_EQ(b->PixelFormat(), to);
      EXPECT_EQ(Pixels(*b), rows);
    }
}

// Sets the process's pixel memory limit for one test.
class PixelLimitScope {
 public:
  explicit PixelLimitScope(int64_t bytes) : saved_(TBitmap::PixelMemoryLimit()) {
    TBitmap::SetPixelMemoryLimit(bytes);
  }
  ~PixelLimitScope() { TBitmap::SetPixelMemoryLimit(saved_); }

 private:
  int64_t saved_;
};

TEST(TBitmap, ConversionCountsItsColourRowAgainstTheLimit) {
  // 1000 pixels a row: the target's row and, where colours pass through
  // a row of their own, 3000 bytes more.
  struct Case {
    TPixelFormat from, to;
    int64_t needed;  // target bytes plus the colour row, if any
  } cases[] = {
      {pf16bit, pf8bit, 1000 + 3000},   // decoded, then mapped to a palette
      {pf32bit, pf15bit, 2000 + 3000},  // decoded, then encoded
      {pf8bit, pf1bit, 128 + 3000},     // decoded, then packed
      {pf16bit, pf24bit, 3000},         // decoded straight into the target
      {pf24bit, pf4bit, 500},           // the source row is the colour row
      {pf1bit, pf4bit, 500},            // indices only widen
      {pf1bit, pf24bit, 3000},          // through the table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(PixelFormatName(c.from)) + " to " + PixelFormatName(c.to));
    TBitmap b;
    b.SetPixelFormat(c.from);
    b.SetSize(1000, 1);
    {
      PixelLimitScope limit(c.needed - 1);
      EXPECT_THROW(b.SetPixelFormat(c.to), EInvalidGraphic);
      EXPECT_EQ(b.PixelFormat(), c.from);  // left as it was
      EXPECT_EQ(b.Width(), 1000);
    }
    PixelLimitScope limit(c.needed);
    EXPECT_NO_THROW(b.SetPixelFormat(c.to));
    EXPECT_EQ(b.PixelFormat(), c.to);
  }
}

// The net growth of the heap between Start and Peak, as the sanitizer's
// allocator sees it; unavailable in a build without one.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*))
    __attribute__((weak));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));

class HeapGrowth {
 public:
  static bool Available() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks &&
                                  __sanitizer_get_allocated_size &&
                                  __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    return installed;
  }
  static void Start() { live_ = peak_ = 0, armed_ = true; }
  static int64_t Peak() {
    armed_ = false;
    return peak_;
  }

 private:
  static void OnMalloc(const volatile void*, size_t size) {
    if (!armed_) return;
    live_ += static_cast<int64_t>(size);
    peak_ = std::max<int64_t>(peak_, live_);
  }
  static void OnFree(const volatile void* p) {
    if (armed_) live_ -= static_cast<int64_t>(__sanitizer_get_allocated_size(p));
  }
  static inline std::atomic<bool> armed_{false};
  static inline std::atomic<int64_t> live_{0}, peak_{0};
};

TEST(TBitmap, WideOneBitToFourBitsPeaksAtTheResult) {
  if (!HeapGrowth::Available()) GTEST_SKIP() << "needs the sanitizer's allocator hooks (the test build)";
  // 400,000,000 x 1: 50 MB of pixels that become 200 MB. A colour row for
  // it would be 1.2 GB, beyond the pixel memory limit the bitmap keeps.
  constexpr int kWidth = 400'000'000;
  TBitmap b;
  b.SetPixelFormat(pf1bit);
  b.SetSize(kWidth, 1);
  uint8_t* row = b.ScanLine(0);
  row[0] = 0x80;               // pixel 0 white
  row[kWidth / 8 - 1] = 0x01;  // the last pixel white
  row[kWidth / 16] = 0x40;     // one in the middle
  const int64_t result = TBitmap::BytesPerScanLine(kWidth, pf4bit);
  HeapGrowth::Start();
  b.SetPixelFormat(pf4bit);
  const int64_t peak = HeapGrowth::Peak();
  EXPECT_LE(peak, result + (int64_t{1} << 20))
      << "peak heap growth " << peak << " for a result of " << result;
  EXPECT_EQ(b.PixelFormat(), pf4bit);
  EXPECT_EQ(b.Pixel(0, 0), clWhite);
  EXPECT_EQ(b.Pixel(1, 0), clBlack);
  EXPECT_EQ(b.Pixel(kWidth / 2 + 1, 0), clWhite);
  EXPECT_EQ(b.Pixel(kWidth - 1, 0), clWhite);
  EXPECT_EQ(b.Pixel(kWidth - 2, 0), clBlack);
}

TEST(TBitmap, AssignCopiesIndependently) {
  auto a = Make24({{clRed, clBlue}});
  TBitmap b;
  b.Assign(*a);
  a->ScanLine(0)[0] = 7;
  EXPECT_EQ(b.Pixel(0, 0), clRed);
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(b.PixelFormat(), pf24bit);
}

TEST(TCanvas, HandleIdentifiesTheBitmap) {
  TBitmap b;
  b.SetPixelFormat(pf8bit);
  b.SetSize(3, 2);
  HDC dc = b.Canvas().Handle();
  EXPECT_EQ(TCanvas::BitmapFromHandle(dc), &b);
  EXPECT_EQ(TCanvas::BitmapFromHandle(nullptr), nullptr);
  TKDibInfo info{};
  ASSERT_EQ(dc->Describe(dc, &info), 1);
  EXPECT_EQ(info.Width, 3);
  EXPECT_EQ(info.Height, 2);
  EXPECT_EQ(info.BitsPerPixel, 8);
  EXPECT_EQ(info.Stride, 4);
  EXPECT_EQ(info.Rows, b.ScanLine(0));
  EXPECT_EQ(info.PaletteCount, 256);
  // The description follows the bitmap as it changes.
  b.SetPixelFormat(pf24bit);
  ASSERT_EQ(dc->Describe(dc, &info), 1);
  EXPECT_EQ(info.BitsPerPixel, 24);
  EXPECT_EQ(info.Rows, b.ScanLine(0));
  b.SetSize(0, 0);
  EXPECT_EQ(dc->Describe(dc, &info), 0);
}

TEST(TBitmap, ProgressEventFiresOnlyWhenAssigned) {
  TBitmap b;
  b.Progress(psStarting, 0, false, Rect(0, 0, 1, 1), "Preparing...");  // no handler: nothing
  std::vector<std::string> seen;
  b.OnProgress = [&](TGraphic* sender, TProgressStage stage, uint8_t pct, bool, const TRect& r,
                     const std::string& msg) {
    EXPECT_EQ(sender, &b);
    seen.push_back(std::to_string(stage) + ":" + std::to_string(pct) + ":" + std::to_string(r.Right) + ":" +
                   msg);
  };
  b.Progress(psStarting, 0, false, Rect(0, 0, 5, 1), "Preparing...");
  b.Progress(psRunning, 50, true, Rect(0, 1, 5, 2), "");
  b.Progress(psEnding, 0, false, Rect(0, 0, 5, 1), "");
  EXPECT_EQ(seen, (std::vector<std::string>{"0:0:5:Preparing...", "1:50:5:", "2:0:5:"}));
}

// BMP files: what we write other programs read, and the other way round.
TEST(TBitmapFile, WrittenBmpDecodesWithNetpbm) {
  TK_REQUIRE_TOOL("bmptopnm");
  tk::test::ScratchDir dir;
  std::vector<std::vector<TColor>> rows = {{clRed, clLime, clBlue, clWhite, clBlack},
                                           {RGB(1, 2, 3), RGB(200, 100, 50), clGray, clRed, clBlue}};
  for (TPixelFormat pf : {pf24bit, pf8bit, pf32bit}) {
    SCOPED_TRACE(PixelFormatName(pf));
    auto b = Make24(rows);
    b->SetPixelFormat(pf);
    std::string path = (dir / "out.bmp").string();
    b->SaveToFile(path);
    auto r = tk::test::RunTool({"bmptopnm", path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string expected = "P6\n5 2\n255\n";
    for (const auto& row : rows)
      for (TColor c : row) expected += {char(GetRValue(c)), char(GetGValue(c)), char(GetBValue(c))};
    EXPECT_EQ(r.out, expected);
  }
}

TEST(TBitmapFile, ReadsBmpFromImageMagickAndRejectsTruncated) {
  TK_REQUIRE_TOOL("convert-im6.q16");
  tk::test::ScratchDir dir;
  // 7 x 3 so that rows are padded; pixels from a portable pixmap we control.
  std::string ppm = "P6\n7 3\n255\n";
  for (int i = 0; i < 21; ++i) ppm += {char(i * 12), char(255 - i * 5), char(i * 3)};
  tk::test::WriteFileBytes(dir / "in.ppm", ppm);
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {{"24-bit", {"-type", "TrueColor"}}, {"8-bit palette", {"-type", "Palette"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {"convert-im6.q16", (dir / "in.ppm").string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"-compress", "none", "BMP3:" + (dir / "in.bmp").string()});
    auto r = tk::test::RunTool(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    TBitmap b;
    b.LoadFromFile((dir / "in.bmp").string());
    ASSERT_EQ(b.Width(), 7);
    ASSERT_EQ(b.Height(), 3);
    for (int i = 0; i < 21; ++i)
      EXPECT_EQ(b.Pixel(i % 7, i / 7), RGB(uint8_t(i * 12), uint8_t(255 - i * 5), uint8_t(i * 3))) << i;

    std::string bytes = tk::test::ReadFileBytes(dir / "in.bmp");
    for (size_t cut : {size_t{10}, size_t{60}, bytes.size() - 1}) {
      rtl::TStringStream s(bytes.substr(0, cut));
      TBitmap t;
      EXPECT_THROW(t.LoadFromStream(s), EInvalidGraphic) << "cut at " << cut;
    }
  }
}

// A BMP file of a 40-byte info header: bits per pixel, compression, the
// palette (blue, green, red, 0 each) and the pixel data.
std::string BmpFile(int width, int height, int bpp, uint32_t compression, const std::string& palette,
                    const std::string& pixels) {
  auto le = [](uint32_t v, int n) {
    std::string b;
    for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i) & 0xFF);
    return b;
  };
  const auto offset = static_cast<uint32_t>(14 + 40 + palette.size());
  return "BM" + le(static_cast<uint32_t>(offset + pixels.size()), 4) + le(0, 4) + le(offset, 4) + le(40, 4) +
         le(static_cast<uint32_t>(width), 4) + le(static_cast<uint32_t>(height), 4) + le(1, 2) +
         le(static_cast<uint32_t>(bpp), 2) + le(compression, 4) +
         le(static_cast<uint32_t>(pixels.size()), 4) + le(2835, 4) + le(2835, 4) +
         le(static_cast<uint32_t>(palette.size() / 4), 4) + le(0, 4) + palette + pixels;
}

// Run-length coded bitmaps and bit fields of any layout, with alpha, as
// other programs write them: the same pixels (and alpha) as ImageMagick
// reads from them.
TEST(TBitmapFile, ReadsCodedAndBitFieldBmpsLikeImageMagick) {
  TK_REQUIRE_TOOL("convert-im6.q16");
  tk::test::ScratchDir dir;
  const std::string path = (dir / "in.bmp").string();
  auto magick = [&](std::vector<std::string> args, const std::string& format) {
    std::vector<std::string> argv = {"convert-im6.q16", "-size", "7x3", "gradient:#F03010-#2080E0"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(format + ":" + path);
    auto r = tk::test::RunTool(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return tk::test::ReadFileBytes(dir / "in.bmp");
  };
  // Sixteen greys; a 5 x 3 picture of 4-bit runs: a run and an odd literal
  // (padded), a delta over a row and a half, then the last row and the end.
  std::string greys;
  for (int i = 0; i < 16; ++i) greys += {char(i * 17), char(i * 17), char(i * 17), 0};
  const std::string rle4 =
      BmpFile(5, 3, 4, 2, greys,
              std::string("\x02\x12\x00\x03\x34\x50\x00\x00\x00\x02\x02\x01\x02\xAB\x00\x00\x00\x01", 18));
  std::string ramp;
  for (int i = 0; i < 256; ++i) ramp += {char(i), char(255 - i), char(i / 2), 0};
  // 8-bit runs; the image ends before the last row does.
  const std::string rle8 = BmpFile(4, 2, 8, 1, ramp, std::string("\x04\x07\x00\x00\x02\x09\x00\x01", 8));
  // 32-bit pixels whose masks leave the top byte unused, which holds 0x55:
  // they are opaque. The masks stand where a palette would.
  std::string unused;
  for (int i = 0; i < 6; ++i) unused += {char(i * 40), char(100 + i), char(250 - i * 30), '\x55'};
  const std::string x888 = BmpFile(3, 2, 32, 3, std::string("\0\0\xFF\0\0\xFF\0\0\xFF\0\0\0", 12), unused);
  // bits, alphaBits: the bits of each sample and of alpha (none: 0) that
  // both readers must agree on. ImageMagick widens a field by a shift (a
  // 4-bit 15 reads as 240, a 1-bit alpha as 128) where we repeat its bits
  // (255 both): the field itself agrees.
  struct Case {
    const char* name;
    std::string file;
    int alphaBits;
    int bits;
  } cases[] = {
      {"8-bit run-length", magick({"-type", "Palette", "-compress", "RLE"}, "BMP3"), 0, 8},
      {"16-bit 4-4-4-4 with alpha",
       magick({"-alpha", "set", "-channel", "A", "-fx", "i/7", "-define", "bmp:subtype=ARGB4444"}, "BMP"), 4,
       4},
      {"16-bit 1-5-5-5 with alpha",
       magick({"-alpha", "set", "-channel", "A", "-fx", "i/7", "-define", "bmp:subtype=ARGB1555"}, "BMP"), 1,
       8},
      {"32-bit with alpha", magick({"-alpha", "set", "-channel", "A", "-fx", "i/7"}, "BMP"), 8, 8},
      {"32-bit with an unused byte", x888, 8, 8},
      {"4-bit run-length made here", rle4, 0, 8},
      {"8-bit run-length made here", rle8, 0, 8},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    tk::test::WriteFileBytes(dir / "in.bmp", c.file);
    const std::string rgba = tk::test::RunTool({"convert-im6.q16", path, "-depth", "8", "rgba:-"}).out;
    TBitmap b;
    b.LoadFromFile(path);
    ASSERT_EQ(rgba.size(), 4u * static_cast<size_t>(b.Width() * b.Height()));
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        const size_t i = 4 * static_cast<size_t>(y * b.Width() + x);
        auto field = [&](int v) { return v >> (8 - c.bits); };
        const TColor got = b.Pixel(x, y);
        EXPECT_EQ(field(GetRValue(got)), field(uint8_t(rgba[i]))) << x << ", " << y;
        EXPECT_EQ(field(GetGValue(got)), field(uint8_t(rgba[i + 1]))) << x << ", " << y;
        EXPECT_EQ(field(GetBValue(got)), field(uint8_t(rgba[i + 2]))) << x << ", " << y;
        if (c.alphaBits > 0) {
          ASSERT_EQ(b.PixelFormat(), pf32bit);
          EXPECT_EQ(b.ScanLine(y)[4 * x + 3] >> (8 - c.alphaBits), uint8_t(rgba[i + 3]) >> (8 - c.alphaBits))
              << x << ", " << y;
        }
      }
  }
  // Coded data that ends before its last row and without its end marker is
  // a cut file.
  for (const std::string& cut : {rle4.substr(0, rle4.size() - 4), rle8.substr(0, rle8.size() - 4)}) {
    rtl::TStringStream s(cut);
    TBitmap t;
    EXPECT_THROW(t.LoadFromStream(s), EInvalidGraphic);
  }
}

// A BMP file of the 12-byte (OS/2) info header: 16-bit sizes, the
// palette's entries blue, green, red, the pixel data just after it unless
// dataOffset says otherwise.
std::string Os2BmpFile(int width, int height, int bpp, const std::string& palette, const std::string& pixels,
                       uint32_t dataOffset = 0) {
  auto le = [](uint32_t v, int n) {
    std::string b;
    for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i) & 0xFF);
    return b;
  };
  const auto offset = dataOffset ? dataOffset : static_cast<uint32_t>(14 + 12 + palette.size());
  return "BM" + le(static_cast<uint32_t>(offset + pixels.size()), 4) + le(0, 4) + le(offset, 4) + le(12, 4) +
         le(static_cast<uint32_t>(width), 2) + le(static_cast<uint32_t>(height), 2) + le(1, 2) +
         le(static_cast<uint32_t>(bpp), 2) + palette + pixels;
}

// A full palette of distinct colours for the depth, three bytes an entry.
std::string Os2Palette(int bpp) {
  std::string palette;
  for (int i = 0; bpp <= 8 && i < 1 << bpp; ++i)
    palette += {char(i * 67), char(255 - i * 29), char(i * 13 + 5)};
  return palette;
}

// Every depth of the 12-byte header, rows padded, and a height past what
// a signed 16-bit field holds (still bottom up): the pixels netpbm reads.
TEST(TBitmapFile, ReadsOs2BmpsLikeNetpbm) {
  TK_REQUIRE_TOOL("bmptopnm");
  tk::test::ScratchDir dir;
  const std::string path = (dir / "os2.bmp").string();
  const struct {
    const char* name;
    int width, height, bpp;
  } cases[] = {{"1-bit", 13, 3, 1},
               {"4-bit", 7, 2, 4},
               {"8-bit", 5, 3, 8},
               {"24-bit", 5, 3, 24},
               {"1-bit, 40000 rows", 3, 40000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pixels(static_cast<size_t>((c.width * c.bpp + 31) / 32 * 4 * c.height), '\0');
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>((i * 37 + 11) % 251);
    const std::string file = Os2BmpFile(c.width, c.height, c.bpp, Os2Palette(c.bpp), pixels);
    tk::test::WriteFileBytes(path, file);
    // No entry of the palettes is grey: netpbm writes every one as a pixmap.
    const tk::test::ToolResult netpbm = tk::test::RunTool({"bmptopnm", path});
    ASSERT_EQ(netpbm.exitCode, 0) << netpbm.err;
    rtl::TStringStream stream(file);
    TBitmap b;
    b.LoadFromStream(stream);
    std::string ours = "P6\n" + std::to_string(b.Width()) + " " + std::to_string(b.Height()) + "\n255\n";
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        const TColor c = b.Pixel(x, y);
        ours += {char(GetRValue(c)), char(GetGValue(c)), char(GetBValue(c))};
      }
    ASSERT_EQ(netpbm.out.size(), ours.size());
    EXPECT_TRUE(netpbm.out == ours) << "the pixels differ from netpbm's";
    for (size_t cut : {size_t{20}, size_t{27}, file.size() - 1}) {
      rtl::TStringStream s(file.substr(0, cut));
      TBitmap t;
      EXPECT_THROW(t.LoadFromStream(s), EInvalidGraphic) << "cut at " << cut;
    }
  }
}

// The 12-byte header has no count of colours: its palette is as long as
// the depth, but no longer than the room before the pixel data; one that
// runs past the file's end, or has no room at all, is refused.
TEST(TBitmapFile, Os2PaletteIsBoundedByTheData) {
  // Four entries where 256 would go; indices beyond them are black.
  const std::string four = Os2Palette(8).substr(0, 12);
  rtl::TStringStream shortPalette(Os2BmpFile(5, 1, 8, four, std::string("\x00\x01\x02\x03\xC8\0\0\0", 8)));
  TBitmap b;
  b.LoadFromStream(shortPalette);
  const std::vector<TColor> expected = {RGB(5, 255, 0), RGB(18, 226, 67), RGB(31, 197, 134),
                                        RGB(44, 168, 201), clBlack};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(b.Pixel(x, 0), expected[static_cast<size_t>(x)]) << x;

  const struct {
    const char* fault;
    std::string file;
    std::string error;
  } cases[] = {
      {"palette-past-the-end", Os2BmpFile(5, 1, 8, four, "", 26 + 768), "the palette is cut short"},
      {"data-inside-the-header", Os2BmpFile(1, 1, 8, "", std::string(16, '\0'), 14),
       "the palette is missing"},
      {"16-bit", Os2BmpFile(2, 1, 16, "", std::string(4, '\0')), "unsupported bits per pixel"},
      {"no-width", Os2BmpFile(0, 1, 24, "", std::string(4, '\0')), "invalid size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    rtl::TStringStream s(c.file);
    TBitmap t;
    tk::test::ExpectRaisesWith<EInvalidGraphic>([&] { t.LoadFromStream(s); }, c.error);
  }
}

// ---------------------------------------------------------------------------
// Picture and registry

class TTestGraphic : public TBitmap {
 public:
  static TGraphicClass StaticClass() {
    static const TGraphicClassInfo info{
        "TTestGraphic", TBitmap::StaticClass(),
        []() -> std::unique_ptr<TGraphic> { return std::make_unique<TTestGraphic>(); }};
    return &info;
  }
  TGraphicClass ClassType() const override { return StaticClass(); }
  void LoadFromStream(rtl::TStream& stream) override {
    Progress(psStarting, 0, false, Rect(0, 0, 1, 1), "Transfering...");
    char c = 0;
    stream.ReadBuffer(&c, 1);
    SetSize(c, 1);
  }
};

TEST(TPicture, RegistryByExtension) {
  TPicture::RegisterFileFormat("TST", "Test images", TTestGraphic::StaticClass());
  EXPECT_EQ(TPicture::FindGraphicClass("tst"), TTestGraphic::StaticClass());
  EXPECT_EQ(TPicture::FindGraphicClass(".Tst"), TTestGraphic::StaticClass());
  EXPECT_EQ(TPicture::FindGraphicClass("bmp"), TBitmap::StaticClass());
  bool found = false;
  for (const TFileFormat& f : TPicture::RegisteredFormats())
    if (f.Extension == "tst") found = f.Description == "Test images";
  EXPECT_TRUE(found);

  tk::test::ScratchDir dir;
  tk::test::WriteFileBytes(dir / "a.TST", "\x05");
  TPicture p;
  int progress = 0;
  p.OnProgress = [&](TGraphic*, TProgressStage, uint8_t, bool, const TRect&, const std::string&) {
    ++progress;
  };
  p.LoadFromFile((dir / "a.TST").string());
  ASSERT_NE(p.Graphic(), nullptr);
  EXPECT_EQ(p.Graphic()->ClassType(), TTestGraphic::StaticClass());
  EXPECT_EQ(p.Width(), 5);
  EXPECT_EQ(progress, 1);

  // Removing a class that is not registered does nothing; removing ours
  // takes its extensions away.
  TPicture::UnregisterGraphicClass(TIcon::StaticClass());
  EXPECT_EQ(TPicture::FindGraphicClass("tst"), TTestGraphic::StaticClass());
  TPicture::UnregisterGraphicClass(TTestGraphic::StaticClass());
  EXPECT_EQ(TPicture::FindGraphicClass("tst"), nullptr);
  EXPECT_THROW(p.LoadFromFile((dir / "a.TST").string()), EInvalidGraphic);
  EXPECT_EQ(p.Width(), 5) << "a failed load keeps what the picture held";
}

TEST(TPicture, AssignCopiesAndBitmapAccess) {
  TPicture empty;
  EXPECT_EQ(empty.Graphic(), nullptr);
  EXPECT_EQ(empty.Width(), 0);
  TBitmap& fresh = empty.Bitmap();
  EXPECT_TRUE(fresh.Empty());

  TPicture a;
  auto b = Make24({{clRed, clBlue, clLime}});
  a.SetGraphic(b.get());
  b->ScanLine(0)[2] = 0;
  EXPECT_EQ(a.Bitmap().Pixel(0, 0), clRed);
  TPicture c;
  c.Assign(a);
  a.Bitmap().SetSize(1, 1);
  EXPECT_EQ(c.Width(), 3);
  EXPECT_EQ(c.Graphic()->ClassType(), TBitmap::StaticClass());

  TPicture d;
  TTestGraphic t;
  d.SetGraphic(&t);
  EXPECT_EQ(d.Graphic()->ClassType(), TTestGraphic::StaticClass());
  d.TakeGraphic(std::make_unique<TIcon>());
  EXPECT_NO_THROW(d.Bitmap());  // an icon is a bitmap here
  c.SetGraphic(nullptr);
  EXPECT_EQ(c.Graphic(), nullptr);
}

TEST(TGraphic, ClassReferences) {
  EXPECT_TRUE(TIcon::StaticClass()->InheritsFrom(TBitmap::StaticClass()));
  EXPECT_TRUE(TBitmap::StaticClass()->InheritsFrom(TGraphic::StaticClass()));
  EXPECT_FALSE(TBitmap::StaticClass()->InheritsFrom(TIcon::StaticClass()));
  TMetafile m;
  EXPECT_STREQ(m.ClassName(), "TMetafile");
  auto copy = m.NewInstance();
  EXPECT_EQ(copy->ClassType(), TMetafile::StaticClass());
  rtl::TStringStream s("anything");
  EXPECT_THROW(m.LoadFromStream(s), EInvalidGraphic);
}

}  // namespace
}  // namespace graphics
