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
