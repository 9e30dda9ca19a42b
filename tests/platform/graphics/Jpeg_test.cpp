/*
 * Checks the JPEG image class by making files with the cjpeg and convert-im6.q16 tools and
 * comparing what it decodes with the djpeg tool's output byte for byte. The JpegFiles fixture
 * writes one odd-sized PPM source into a scratch directory. Make then turns that source into a
 * JPEG with whichever tool the argument list names. Other tests take such files and cut, patch or
 * pad their bytes to check warnings, errors and the size limits applied before decoding. AsPnm
 * renders a decoded bitmap in netpbm form so that pixels can be compared as plain strings.
 */
#include "platform/graphics/Jpeg.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace graphics {
namespace {

// A 37 x 23 picture with smooth and sharp parts, odd sizes so that the
// decoder's blocks and our rows both end part-way.
std::string SourcePpm() {
  // Neither side is a multiple of 8 or 16, so the last block row and column are partial. The
  // header below must spell out the same 37 and 23.
  const int w = 37, h = 23;
  std::string ppm = "P6\n37 23\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // For example, pixel (20, 10) lies inside the box and gets (250, 20, 200). Pixel (3, 2) lies
      // outside and gets (18, 20, 6).
      bool box = x > 10 && x < 25 && y > 5 && y < 15;
      // Samples are pushed in R, G, B order, three bytes a pixel, as P6 with maxval 255 requires.
      ppm += {char(box ? 250 : x * 6), char(box ? 20 : y * 10), char((x * y) % 256)};
    }
  return ppm;
}

// The pixels of a bitmap as netpbm prints them: P5 for 8-bit grey, P6 else.
std::string AsPnm(const TBitmap& b, bool grey) {
  // The header has the same shape as djpeg -pnm prints, so whole strings can be compared with ==.
  std::string out = std::string(grey ? "P5\n" : "P6\n") + std::to_string(b.Width()) + " " +
                    std::to_string(b.Height()) + "\n255\n";
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      TColor c = b.Pixel(x, y);
      // Grey output writes only the red value, one byte a pixel, as P5 has one sample.
      if (grey)
        out += char(GetRValue(c));
      else
        out += {char(GetRValue(c)), char(GetGValue(c)), char(GetBValue(c))};
    }
  return out;
}

class JpegFiles : public ::testing::Test {
 protected:
  // Each test in this fixture needs these three tools, and every Make call reads in.ppm from the
  // scratch directory.
  void SetUp() override {
    TK_REQUIRE_TOOL("cjpeg");
    TK_REQUIRE_TOOL("djpeg");
    TK_REQUIRE_TOOL("convert-im6.q16");
    tk::test::WriteFileBytes(dir_ / "in.ppm", SourcePpm());
  }

  // Makes a JPEG with a tool; returns its path.
  std::string Make(const std::string& name, std::vector<std::string> argv) {
    std::string out = (dir_ / name).string();
    // cjpeg takes its options, then -outfile and the output, and the input last. convert-im6.q16
    // takes the input right after the program name and the output last.
    if (argv[0] == "cjpeg") {
      argv.insert(argv.end(), {"-outfile", out, (dir_ / "in.ppm").string()});
    } else {
      argv.insert(argv.begin() + 1, (dir_ / "in.ppm").string());
      argv.push_back(out);
    }
    auto r = tk::test::RunTool(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return out;
  }

  // gtest builds a new fixture for each test, so every test gets its own directory.
  tk::test::ScratchDir dir_;
};

TEST_F(JpegFiles, DecodesLikeDjpeg) {
  struct Case {
    const char* name;
    std::vector<std::string> make;
    bool grey;
    bool progressive;
  } cases[] = {
      {"grey baseline", {"cjpeg", "-grayscale"}, true, false},
      {"grey progressive", {"cjpeg", "-grayscale", "-progressive"}, true, true},
      {"colour baseline 4:2:0", {"cjpeg", "-quality", "85"}, false, false},
      {"colour baseline 4:4:4", {"cjpeg", "-sample", "1x1"}, false, false},
      {"colour progressive", {"cjpeg", "-progressive"}, false, true},
      {"RGB without YCbCr", {"cjpeg", "-rgb"}, false, false},
      {"CMYK (Adobe)", {"convert-im6.q16", "-colorspace", "CMYK", "-quality", "90"}, false, false},
      {"CMYK progressive", {"convert-im6.q16", "-colorspace", "CMYK", "-interlace", "JPEG"}, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own name, f0.jpg to f7.jpg, so one case's output never replaces
    // another's.
    std::string path = Make("f" + std::to_string(n++) + ".jpg", c.make);
    auto reference = tk::test::RunTool({"djpeg", "-pnm", path});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    TJPEGImage jpeg;
    std::vector<std::string> warnings;
    jpeg.OnWarning = [&](TJPEGImage*, const std::string& w) { warnings.push_back(w); };
    jpeg.LoadFromFile(path);
    // gtest streams the message only when the expectation fails, so front() is reached only when a
    // warning exists.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(jpeg.Width(), 37);
    EXPECT_EQ(jpeg.Height(), 23);
    EXPECT_EQ(jpeg.Grayscale(), c.grey);
    EXPECT_EQ(jpeg.ProgressiveEncoding(), c.progressive);
    // Grey files must decode to 8-bit bitmaps; all others, CMYK included, must decode to 24-bit
    // RGB.
    EXPECT_EQ(jpeg.Bitmap().PixelFormat(), c.grey ? pf8bit : pf24bit);
    // An exact match with djpeg, header included, means the colour conversion and upsampling must
    // equal djpeg's, not just come close.
    EXPECT_TRUE(AsPnm(jpeg.Bitmap(), c.grey) == reference.out) << "pixels differ from djpeg";
  }
}

TEST_F(JpegFiles, SamplesAreReadAsTheirStorageSays) {
  // Flat colours, each 8 x 8: CMYK with an Adobe marker stores its inks
  // inverted, as Adobe's files do; grey and colour are as stored.
  struct File {
    const char* name;
    std::vector<std::string> make;
  } files[] = {
      {"cmyk.jpg", {"xc:cyan", "-colorspace", "CMYK"}},
      {"rgb.jpg", {"xc:cyan"}},
      {"grey.jpg", {"xc:gray25", "-colorspace", "Gray"}},
  };
  for (const File& f : files) {
    // -size 8x8 with an xc: colour gives a flat 8 x 8 picture, one full JPEG block. Quality 100
    // keeps the stored samples near the requested colour.
    std::vector<std::string> argv{"convert-im6.q16", "-size", "8x8"};
    argv.insert(argv.end(), f.make.begin(), f.make.end());
    argv.insert(argv.end(), {"-quality", "100", (dir_ / f.name).string()});
    auto made = tk::test::RunTool(argv);
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }
  struct Case {
    const char* file;
    TJPEGImage::TSampleStorage storage;
    int r, g, b;  // the middle pixel, give or take a little
  } cases[] = {
      {"cmyk.jpg", TJPEGImage::ssByAdobeMarker, 0, 255, 255},
      {"cmyk.jpg", TJPEGImage::ssInverted, 0, 255, 255},
      {"cmyk.jpg", TJPEGImage::ssAsStored, 0, 0, 0},  // full ink on every plate
      {"rgb.jpg", TJPEGImage::ssByAdobeMarker, 0, 255, 255},
      {"rgb.jpg", TJPEGImage::ssAsStored, 0, 255, 255},
      {"rgb.jpg", TJPEGImage::ssInverted, 255, 0, 0},
      {"grey.jpg", TJPEGImage::ssByAdobeMarker, 64, 64, 64},
      {"grey.jpg", TJPEGImage::ssAsStored, 64, 64, 64},
      {"grey.jpg", TJPEGImage::ssInverted, 191, 191, 191},
  };
  for (const Case& c : cases) {
    // The storage enum prints as its integer value.
    SCOPED_TRACE(std::string(c.file) + " storage " + std::to_string(c.storage));
    TJPEGImage jpeg;
    jpeg.SampleStorage = c.storage;
    jpeg.LoadFromFile((dir_ / c.file).string());
    // (4, 4) is the middle of the 8 x 8 picture, and EXPECT_NEAR allows up to 8 steps of coding
    // error.
    const TColor px = jpeg.Bitmap().Pixel(4, 4);
    EXPECT_NEAR(GetRValue(px), c.r, 8);
    EXPECT_NEAR(GetGValue(px), c.g, 8);
    EXPECT_NEAR(GetBValue(px), c.b, 8);
  }
}

TEST_F(JpegFiles, PictureLoadsByExtensionAndBitmapTakesThePixels) {
  // The upper-case extension still has to pick TJPEGImage, which the class check below shows.
  std::string path = Make("photo.JPG", {"cjpeg"});
  TPicture picture;
  std::vector<TProgressStage> stages;
  picture.OnProgress = [&](TGraphic*, TProgressStage s, uint8_t, bool, const TRect&, const std::string&) {
    // Only changes of stage are recorded, so any number of psRunning calls counts once.
    if (stages.empty() || stages.back() != s) stages.push_back(s);
  };
  picture.LoadFromFile(path);
  ASSERT_NE(picture.Graphic(), nullptr);
  EXPECT_EQ(picture.Graphic()->ClassType(), TJPEGImage::StaticClass());
  EXPECT_EQ(stages, (std::vector<TProgressStage>{psStarting, psRunning, psEnding}));
  TBitmap bitmap;
  bitmap.Assign(*picture.Graphic());
  EXPECT_EQ(bitmap.Width(), 37);
  EXPECT_EQ(bitmap.Pixel(20, 10), static_cast<const TJPEGImage*>(picture.Graphic())->Bitmap().Pixel(20, 10));

  // The image keeps the file's bytes as they were.
  rtl::TMemoryStream saved;
  picture.Graphic()->SaveToStream(saved);
  // Saving must give back the loaded bytes unchanged, not a newly encoded file.
  EXPECT_TRUE(saved.DataString() == tk::test::ReadFileBytes(path));
  TPicture copy;
  copy.Assign(picture);
  EXPECT_EQ(copy.Graphic()->ClassType(), TJPEGImage::StaticClass());
  EXPECT_EQ(copy.Width(), 37);
}

TEST_F(JpegFiles, DamagedFilesRaiseOrWarnNeverCrash) {
  // A progressive file has several scans, so the cuts below can fall in headers, inside a scan or
  // between scans.
  std::string good = tk::test::ReadFileBytes(Make("good.jpg", {"cjpeg", "-progressive"}));
  // Cut short: either an error or a picture with a warning, never more.
  for (size_t cut : {size_t{1}, size_t{2}, size_t{20}, size_t{200}, good.size() / 2, good.size() - 2}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    rtl::TStringStream s(good.substr(0, cut));
    TJPEGImage jpeg;
    int warnings = 0;
    jpeg.OnWarning = [&](TJPEGImage*, const std::string&) { ++warnings; };
    try {
      jpeg.LoadFromStream(s);
      EXPECT_GT(warnings, 0) << "a cut file loaded without a word";
      EXPECT_EQ(jpeg.Width(), 37);
    } catch (const EJPEG& e) {
      // rfind with position 0 tests whether the message starts with the prefix.
      EXPECT_EQ(std::string(e.what()).rfind("JPEG error: ", 0), 0u) << e.what();
      EXPECT_TRUE(jpeg.Empty()) << "a failed load leaves the image as it was";
    }
  }
  struct Bad {
    const char* name;
    std::string bytes;
    const char* message;
  } bad[] = {
      {"empty", "", "no data"},
      {"text", "this is not a JPEG file at all", "Not a JPEG file"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    rtl::TStringStream s(b.bytes);
    TJPEGImage jpeg;
    // An empty stream and text without a JPEG start marker each raise EJPEG whose message contains
    // the given text.
    tk::test::ExpectRaisesWith<EJPEG>([&] { jpeg.LoadFromStream(s); }, b.message);
  }
}

TEST_F(JpegFiles, HugeDeclaredSizeIsRefusedBeforeDecoding) {
  // A real file whose frame header is made to claim 60000 x 60000 pixels.
  std::string bytes = tk::test::ReadFileBytes(Make("small.jpg", {"cjpeg"}));
  // After FF C0 the frame header holds two length bytes and one precision byte, then height and
  // width as big-endian 16-bit values. So sof+5..6 is the height and sof+7..8 the width.
  size_t sof = bytes.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  bytes[sof + 5] = char(0xEA), bytes[sof + 6] = char(0x60);  // height 60000
  bytes[sof + 7] = char(0xEA), bytes[sof + 8] = char(0x60);  // width 60000
  // Enough bytes behind the end marker that the size alone is not suspect.
  bytes += std::string(2 << 20, '\0');
  rtl::TStringStream s(bytes);
  TJPEGImage jpeg;
  // With plenty of bytes present, only the pixel limit can refuse this file, and its message must
  // contain "limit".
  tk::test::ExpectRaisesWith<EInvalidGraphic>([&] { jpeg.LoadFromStream(s); }, "limit");
}

TEST_F(JpegFiles, FewBytesClaimingAHugeImageAreRefusedBeforeThePixelsAreAllocated) {
  // 30000 x 30000 grey fits under the pixel limit (900 MB), but a file of a
  // few hundred bytes cannot code it.
  std::string bytes = tk::test::ReadFileBytes(Make("small.jpg", {"cjpeg", "-grayscale"}));
  size_t sof = bytes.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  bytes[sof + 5] = char(0x75), bytes[sof + 6] = char(0x30);  // height 30000
  bytes[sof + 7] = char(0x75), bytes[sof + 8] = char(0x30);  // width 30000
  rtl::TStringStream s(bytes);
  TJPEGImage jpeg;
  int started = 0;
  jpeg.OnProgress = [&](TGraphic*, TProgressStage, uint8_t, bool, const TRect&, const std::string&) {
    ++started;
  };
  try {
    jpeg.LoadFromStream(s);
    // Reached only if the load returns, which would mean the short-file check did not fire.
    FAIL() << "loaded";
  } catch (const EJPEG& e) {
    EXPECT_NE(std::string(e.what()).find("too short for an image of 30000 x 30000"), std::string::npos)
        << e.what();
  }
  // OnProgress never firing shows the refusal came before decoding started.
  EXPECT_EQ(started, 0) << "decoding began";
}

TEST_F(JpegFiles, FlatImagesCompressBestAndStillLoad) {
  // One colour all over is the most a real coder compresses: these must stay
  // above the floor the size check assumes.
  const int side = 2048;
  // 2048 * 2048 gives 4,194,304 samples of one grey value. The colour source is three times that.
  const std::string grey = "P5\n2048 2048\n255\n" + std::string(size_t{side} * side, char(128));
  std::string colour = "P6\n2048 2048\n255\n";
  for (int i = 0; i < side * side; ++i) colour += {char(200), char(30), char(90)};
  tk::test::WriteFileBytes(dir_ / "flat.pgm", grey);
  tk::test::WriteFileBytes(dir_ / "flat.ppm", colour);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* source;
  } cases[] = {
      {"grey baseline", {"-grayscale", "-optimize"}, "flat.pgm"},
      {"grey progressive", {"-grayscale", "-progressive"}, "flat.pgm"},
      {"colour 4:2:0", {"-optimize", "-sample", "2x2"}, "flat.ppm"},
      {"colour progressive", {"-progressive"}, "flat.ppm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{"cjpeg"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Every case writes to the same flat.jpg, and the file is read back before the next case
    // overwrites it.
    const std::string out = (dir_ / "flat.jpg").string();
    argv.insert(argv.end(), {"-outfile", out, (dir_ / c.source).string()});
    ASSERT_EQ(tk::test::RunTool(argv).exitCode, 0);
    rtl::TStringStream s(tk::test::ReadFileBytes(out));
    TJPEGImage jpeg;
    ASSERT_NO_THROW(jpeg.LoadFromStream(s));
    EXPECT_EQ(jpeg.Width(), side);
    EXPECT_EQ(jpeg.Height(), side);
  }
}

TEST_F(JpegFiles, CutShortFilesRaiseAndAFileWithoutItsEndMarkerLoads) {
  const std::string baseline = tk::test::ReadFileBytes(Make("b.jpg", {"cjpeg", "-grayscale"}));
  const std::string progressive = tk::test::ReadFileBytes(Make("p.jpg", {"cjpeg", "-progressive"}));
  // Where the n-th scan header starts (the file's end when there is none).
  auto scan = [](const std::string& file, int n) {
    size_t at = 0;
    // Each later search starts two bytes past the last FF DA found, so that marker is skipped. n =
    // 2 gives the second scan header.
    for (int i = 0; i < n && at != std::string::npos; ++i) at = file.find("\xFF\xDA", i ? at + 2 : 0);
    return at == std::string::npos ? file.size() : at;
  };
  // The first coded byte after the n-th scan header.
  auto scanData = [&](const std::string& file, int n) {
    const size_t at = scan(file, n);
    // The SOS length is big-endian and counts its own two bytes, so marker + 2 + length is the
    // first coded byte. The uint8_t casts keep bytes above 127 from sign-extending.
    return at + 2 + (uint8_t(file[at + 2]) << 8 | uint8_t(file[at + 3]));
  };
  // The progressive file must have at least two scans, or that case could not cut between them.
  const size_t secondScan = scan(progressive, 2);
  ASSERT_LT(secondScan, progressive.size());
  const size_t baselineData = scanData(baseline, 1);
  struct Case {
    const char* name;
    std::string bytes;
    const std::string* whole;  // the file it must decode like, or null: refused
  } cases[] = {
      {"baseline without its end marker", baseline.substr(0, baseline.size() - 2), &baseline},
      {"progressive without its end marker", progressive.substr(0, progressive.size() - 2), &progressive},
      {"baseline cut in its coded data", baseline.substr(0, (baselineData + baseline.size()) / 2), nullptr},
      {"baseline missing its last coded byte", baseline.substr(0, baseline.size() - 3), nullptr},
      {"progressive cut in a scan", progressive.substr(0, scanData(progressive, 2) + 2), nullptr},
      {"progressive cut between scans", progressive.substr(0, secondScan), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtl::TStringStream s(c.bytes);
    TJPEGImage jpeg;
    std::vector<std::string> warnings;
    jpeg.OnWarning = [&](TJPEGImage*, const std::string& w) { warnings.push_back(w); };
    // Only a file missing just its end marker should load: it gives exactly one warning and pixels
    // equal to the whole file's.
    if (c.whole) {
      ASSERT_NO_THROW(jpeg.LoadFromStream(s));
      EXPECT_EQ(warnings, std::vector<std::string>{"Premature end of JPEG file"});
      rtl::TStringStream ws(*c.whole);
      TJPEGImage whole;
      whole.LoadFromStream(ws);
      const bool grey = whole.Grayscale();
      EXPECT_TRUE(AsPnm(jpeg.Bitmap(), grey) == AsPnm(whole.Bitmap(), grey))
          << "pixels differ from the whole file";
    } else {
      // Every other cut must raise this exact message and leave the image empty.
      tk::test::ExpectRaises<EJPEG>([&] { jpeg.LoadFromStream(s); },
                                    "JPEG error: Premature end of JPEG file");
      EXPECT_TRUE(jpeg.Empty());
    }
  }
}

TEST(TJPEGImage, EmptyImage) {
  TJPEGImage jpeg;
  EXPECT_TRUE(jpeg.Empty());
  EXPECT_EQ(jpeg.Width(), 0);
  // An empty JPEG image refuses a change of width rather than resizing.
  EXPECT_THROW(jpeg.SetWidth(3), EInvalidGraphicOperation);
  // Both extensions must map to TJPEGImage in the picture class registry.
  EXPECT_EQ(TPicture::FindGraphicClass("jpeg"), TJPEGImage::StaticClass());
  EXPECT_EQ(TPicture::FindGraphicClass("jfif"), TJPEGImage::StaticClass());
}

}  // namespace
}  // namespace graphics
