// The page images the tool writes, read by their headers.
#include "converter/PageImages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/TestSupport.h"

namespace {

// The size a page image's header gives, read without its pixels.
TEST(PageImageSize, Table) {
  // The frame segment is built with an explicit length because its bytes hold a zero that would
  // end a plain literal; the cases below cut it at fixed offsets to move or drop its marker.
  const std::string sof = std::string("\xFF\xC0\x00\x11\x08", 5) + "\x9C\x40" + "\x4E\x20";
  // A segment ahead of the frame, which the reader has to step over by its length to reach the
  // frame.
  const std::string app = std::string("\xFF\xE1\x00\x06", 4) + "Exif";
  struct Case {
    const char* name;
    std::string bytes;
    // Whether PageImageSize is expected to succeed; width and height are compared only when it
    // does.
    bool told;
    int width, height;
  } cases[] = {
      {"a bilevel map", "P4\n40000 9000\n", true, 40000, 9000},
      {"a grey map with a comment", "P5\n# made\n 7 \t5\n255\n", true, 7, 5},
      {"a colour map on one line", "P6 19000 19000 255 ", true, 19000, 19000},
      {"a map of width 0", "P6\n0 10\n255\n", false, 0, 0},
      {"a map without its height", "P6\n10", false, 0, 0},
      {"a map whose size is past 32 bits", "P6\n99999999999 10\n255\n", false, 0, 0},
      {"a JPEG frame after a segment", "\xFF\xD8" + app + sof, true, 20000, 40000},
      {"a JPEG frame after stray bytes and fill bytes", "\r\n\xFF\xD8\xFF\xFF" + sof.substr(1), true, 20000,
       40000},
      {"a progressive JPEG frame", "\xFF\xD8" + std::string("\xFF\xC2", 2) + sof.substr(2), true, 20000,
       40000},
      {"JPEG tables are no frame", "\xFF\xD8" + std::string("\xFF\xC4\x00\x02", 4) + sof, true, 20000, 40000},
      {"a JPEG image's data before any frame", "\xFF\xD8" + std::string("\xFF\xDA\x00\x02", 4) + sof, false,
       0, 0},
      {"a JPEG file cut short in its frame", "\xFF\xD8" + sof.substr(0, 7), false, 0, 0},
      {"neither", "garbage", false, 0, 0},
      {"nothing", "", false, 0, 0},
  };
  // Every case writes its bytes to the same file name in one scratch folder.
  tk::test::ScratchDir scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (scratch.path() / "image").string();
    tk::test::WriteFileBytes(file, c.bytes);
    // Both start at 0, and a failing case leaves them unchecked, so what a failed read stores in
    // them is not pinned down.
    int width = 0, height = 0;
    EXPECT_EQ(converter::PageImageSize(file, width, height), c.told);
    if (c.told) {
      EXPECT_EQ(width, c.width);
      EXPECT_EQ(height, c.height);
    }
  }
  int width = 0, height = 0;
  // A file that does not exist is a failure, not a size of 0 by 0.
  EXPECT_FALSE(converter::PageImageSize((scratch.path() / "missing").string(), width, height));
}

// Whether a map holds fewer bytes of pixels than its header says, and how
// many fewer (0: none).
TEST(PortableMapCutShort, Table) {
  struct Case {
    const char* name;
    std::string bytes;
    // Bytes short of what the header promises, 0 when nothing should be reported. A bilevel map of
    // 9 by 2 packs each row of 9 pixels into 2 bytes, so it needs 4 bytes, and 3 written leave 1
    // missing. A maxval of 65535 takes two bytes a sample, so 2 by 2 grey needs 8 bytes, and 4
    // written leave 4.
    uint64_t missing;
  } cases[] = {
      {"a whole bilevel map", std::string("P4\n9 2\n") + std::string(4, '\0'), 0},
      {"a bilevel map a byte short", std::string("P4\n9 2\n") + std::string(3, '\0'), 1},
      {"a whole grey map of two bytes a sample", std::string("P5 2 2 65535\n") + std::string(8, 'x'), 0},
      {"a grey map of two bytes a sample, half of it", std::string("P5 2 2 65535\n") + std::string(4, 'x'),
       4},
      {"a colour map with a comment, whole", std::string("P6\n# c\n2 1\n255\n") + std::string(6, 'x'), 0},
      {"a colour map without its pixels", "P6\n2 1\n255\n", 6},
      {"a colour map with more than its pixels", std::string("P6\n2 1\n255\n") + std::string(9, 'x'), 0},
      {"a plain map, whose length tells nothing", "P3\n2 1\n255\n1 2 3", 0},
      {"a header cut short", "P6\n2 1\n25", 0},
      // 1431724848 x 2147380029 samples of 6 bytes: past what 64 bits
      // count, where the product would wrap round to 11936 bytes.
      {"a colour map larger than any file",
       std::string("P6\n1431724848 2147380029\n65535\n") + std::string(20000, 'x'), UINT64_MAX - 20000},
      {"no map", "garbage", 0},
  };
  tk::test::ScratchDir scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (scratch.path() / "image").string();
    tk::test::WriteFileBytes(file, c.bytes);
    uint64_t missing = 0;
    // The result must be true exactly when something is missing. The count is checked in every
    // case, so a false result must leave it at 0.
    EXPECT_EQ(converter::PortableMapCutShort(file, &missing), c.missing != 0);
    EXPECT_EQ(missing, c.missing);
  }
  // Called without the count, so that argument is optional; a missing file is not a map cut short.
  EXPECT_FALSE(converter::PortableMapCutShort((scratch.path() / "missing").string()));
}

}  // namespace
