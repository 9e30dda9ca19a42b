// How a document's pages are cut into runs of the page tool, and how the
// tool's image names are read back to their pages.
#include "converter/PageTool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "converter/Rw_ini.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"
#include "support/TestSupport.h"

namespace {

using Ranges = std::vector<std::pair<int, int>>;

TEST(PageRanges, Table) {
  struct Case {
    int pages, tools, maxPerRun;
    Ranges want;
  } cases[] = {
      {0, 8, 32, {}},
      {1, 8, 32, {{1, 1}}},
      {3, 8, 32, {{1, 1}, {2, 2}, {3, 3}}},
      // Sizes differ by one page at most, the larger ones first.
      {10, 3, 32, {{1, 4}, {5, 7}, {8, 10}}},
      {200, 8, 32, {{1, 25}, {26, 50}, {51, 75}, {76, 100}, {101, 125}, {126, 150}, {151, 175}, {176, 200}}},
      // More runs than tools where a run would be longer than allowed.
      {100, 2, 32, {{1, 25}, {26, 50}, {51, 75}, {76, 100}}},
      // One page a run.
      {4, 2, 1, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
      // Nonsense counts still give every page once.
      {3, 0, 0, {{1, 1}, {2, 2}, {3, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pages) + " pages, " + std::to_string(c.tools) + " tools, at most " +
                 std::to_string(c.maxPerRun));
    EXPECT_EQ(converter::PageRanges(c.pages, c.tools, c.maxPerRun), c.want);
  }
  // Every page once, in order, for any split.
  for (int pages = 1; pages <= 70; ++pages)
    for (int tools = 1; tools <= 9; ++tools) {
      int next = 1;
      for (const auto& [first, last] : converter::PageRanges(pages, tools, 8)) {
        ASSERT_EQ(first, next) << pages << " pages, " << tools << " tools";
        ASSERT_GE(last, first);
        ASSERT_LE(last - first + 1, 8);
        next = last + 1;
      }
      ASSERT_EQ(next, pages + 1) << pages << " pages, " << tools << " tools";
    }
}

TEST(ImagePage, Table) {
  struct Case {
    const char* name;
    int page, number;
  } cases[] = {
      {"$temp-026-001-000.pbm", 1, 0},
      {"$temp-026-002-017.jpg", 2, 17},
      {"$temp-026-1000-1234.ppm", 1000, 1234},
      // The names of a run without page numbers, and others, are no page's.
      {"$temp-026-000.pbm", 0, -1},
      {"$temp-026-01-000.pbm", 0, -1},
      {"$temp-026-001-00.pbm", 0, -1},
      {"$temp-026-001-000", 0, -1},
      {"$temp-026-001-0x0.pbm", 0, -1},
      {"$temp-0260-001-000.pbm", 0, -1},
      {"$temp-026.pdf", 0, -1},
      {"other-001-000.pbm", 0, -1},
      {"$temp-026-99999999999-000.pbm", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int number = -1;
    EXPECT_EQ(converter::ImagePage(c.name, "$temp-026", &number), c.page);
    EXPECT_EQ(number, c.number);
  }
}

// The size a page image's header gives, read without its pixels.
TEST(PageImageSize, Table) {
  const std::string sof = std::string("\xFF\xC0\x00\x11\x08", 5) + "\x9C\x40" + "\x4E\x20";
  const std::string app = std::string("\xFF\xE1\x00\x06", 4) + "Exif";
  struct Case {
    const char* name;
    std::string bytes;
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
  tk::test::ScratchDir scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (scratch.path() / "image").string();
    tk::test::WriteFileBytes(file, c.bytes);
    int width = 0, height = 0;
    EXPECT_EQ(converter::PageImageSize(file, width, height), c.told);
    if (c.told) {
      EXPECT_EQ(width, c.width);
      EXPECT_EQ(height, c.height);
    }
  }
  int width = 0, height = 0;
  EXPECT_FALSE(converter::PageImageSize((scratch.path() / "missing").string(), width, height));
}

// Whether a map holds fewer bytes of pixels than its header says, and how
// many fewer (0: none).
TEST(PortableMapCutShort, Table) {
  struct Case {
    const char* name;
    std::string bytes;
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
    EXPECT_EQ(converter::PortableMapCutShort(file, &missing), c.missing != 0);
    EXPECT_EQ(missing, c.missing);
  }
  EXPECT_FALSE(converter::PortableMapCutShort((scratch.path() / "missing").string()));
}

// A run of three pages whose tool never ends, while a file in the work
// folder grows by a byte every 600 ms of a clock that the test turns: the
// run is renewed at its time limit (1 s) only by its own pages' images, and
// ended at the limit times its pages (3 s) however much it writes.
TEST(PageRuns, ARunIsEndedWhenItsImagesStopGrowingAndAtItsWholeBound) {
  struct Case {
    const char* name;
    const char* grows;
    uint64_t endsAt;
    const char* said;
  } cases[] = {
      {"a file beside its images", "$temp-001-log.txt", 1200,
       "Exec Timeout: pdfimages did not finish within 1 seconds"},
      {"the image of a page past its own", "$temp-001-004-000.pbm", 1200,
       "Exec Timeout: pdfimages did not finish within 1 seconds"},
      {"the image of one of its pages", "$temp-001-002-000.pbm", 3000,
       "Exec Timeout: pdfimages did not finish within 3 seconds on pages 4-6 (1 seconds a page), though it "
       "kept "
       "writing"},
  };
  tk::test::ScratchDir scratch;
  rtl::SetExecutableFileName((scratch.path() / "run" / "tarnwick").string());
  const std::filesystem::path root = converter::WorkRoot();
  const std::filesystem::path work = root / "w";
  std::filesystem::create_directories(work);
  tk::test::WriteFileBytes(root / "pdfimages", "#!/bin/sh\nexec sleep 60\n");
  ::chmod((root / "pdfimages").c_str(), 0755);
  rtl::TManualClock clock;
  rtl::SetClock(&clock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (work / "$temp-001.pdf").string();
    tk::test::WriteFileBytes(file, "%PDF");
    converter::TPageRuns runs(work.string(), 1000);
    runs.Start(file, 3);
    const uint64_t start = clock.TickCount();
    uint64_t endedAt = 0;
    for (int step = 1; step <= 10 && endedAt == 0; ++step) {
      clock.Advance(600);
      std::ofstream(work / c.grows, std::ios::app) << 'x';
      runs.Wait(0);
      if (runs.Ended(file)) endedAt = clock.TickCount() - start;
    }
    EXPECT_EQ(endedAt, c.endsAt);
    EXPECT_EQ(runs.TimeOut(file, 4, 6), c.said);
    runs.Release(file);
    std::filesystem::remove(work / c.grows);
  }
  rtl::SetClock(nullptr);
  rtl::SetExecutableFileName("");
}

}  // namespace
