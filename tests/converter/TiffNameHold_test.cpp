// Converters side by side on one TIFF name: one places at a time, whatever
// path names the TIFF, and a TIFF another converter claims is seen as such
// for as long as that converter lives.
#include "converter/TiffNameHold.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/os/Windows.h"
#include "support/TestSupport.h"

namespace tk::test::converter {
namespace {

namespace fs = std::filesystem;
using ::converter::TTiffNameHold;

class TiffNameHold : public ::testing::Test {
 protected:
  TiffNameHold() {
    fs::create_directories(scratch.path() / "runtime");
    records_ = scratch.path() / "runtime" / "records";
    os::TWindowDirectory::SetDefaultFolder(records_);
    fs::create_directories(scratch.path() / "docs");
    fs::create_directory_symlink(scratch.path() / "docs", scratch.path() / "linked");
  }
  ~TiffNameHold() override { os::TWindowDirectory::SetDefaultFolder({}); }

  // A hold on name that finds it held: the first look lets the other go.
  bool HadToWait(const std::string& name, std::unique_ptr<TTiffNameHold>& other) {
    int looks = 0;
    TTiffNameHold hold(name, [&] {
      if (++looks == 1) other.reset();
    });
    return looks > 0;
  }
  // The lock files left in the records' folder.
  int LockFiles() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(records_)) n += e.path().extension() == ".lock";
    return n;
  }

  ScratchDir scratch;
  fs::path records_;
};

TEST_F(TiffNameHold, OneNameByAnyPathIsHeldByOneAtATime) {
  const fs::path tif = scratch.path() / "docs" / "a.tif";
  struct Case {
    const char* label;
    std::string other;
    bool waits;
  } cases[] = {
      {"the same path", tif.string(), true},
      {"through a linked folder", (scratch.path() / "linked" / "a.tif").string(), true},
      {"with dots in it", (scratch.path() / "docs" / "." / "a.tif").string(), true},
      // One file where the folder's file system ignores case.
      {"in other letters' case", (scratch.path() / "docs" / "A.TIF").string(), true},
      {"another name", (scratch.path() / "docs" / "b.tif").string(), false},
      {"the name in another folder", (scratch.path() / "runtime" / "a.tif").string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto first = std::make_unique<TTiffNameHold>(tif.string(), nullptr);
    EXPECT_EQ(HadToWait(c.other, first), c.waits);
    first.reset();
    // The last hold took its lock file along.
    EXPECT_EQ(LockFiles(), 0);
  }
}

TEST_F(TiffNameHold, AClaimedTiffIsAnotherConvertersUntilItsClaimGoes) {
  const fs::path tif = scratch.path() / "docs" / "a.tif";
  WriteFileBytes(tif, "II*\0placed");
  auto placing = std::make_unique<TTiffNameHold>(tif.string(), nullptr);
  EXPECT_FALSE(placing->ClaimedElsewhere());  // its own name, not claimed yet
  placing->Claim(::converter::IdentifyRegularFile(tif.string()));
  {
    // The claim does not hold the name: the next converter gets it at once.
    int looks = 0;
    TTiffNameHold next((scratch.path() / "linked" / "a.tif").string(), [&] { ++looks; });
    EXPECT_EQ(looks, 0);
    EXPECT_TRUE(next.ClaimedElsewhere());
  }
  {
    // Another file at the name is not the one claimed.
    WriteFileBytes(scratch.path() / "docs" / "other", "II*\0someone's");
    const fs::path kept = scratch.path() / "docs" / "kept.tif";
    fs::rename(tif, kept);
    fs::rename(scratch.path() / "docs" / "other", tif);
    TTiffNameHold next(tif.string(), nullptr);
    EXPECT_FALSE(next.ClaimedElsewhere());
    fs::rename(tif, scratch.path() / "docs" / "other");
    fs::rename(kept, tif);
  }
  EXPECT_EQ(LockFiles(), 1);
  placing.reset();
  TTiffNameHold next(tif.string(), nullptr);
  EXPECT_FALSE(next.ClaimedElsewhere());
}

TEST_F(TiffNameHold, AConverterKilledWhileItHoldsAndClaimsBlocksNothing) {
  const fs::path tif = scratch.path() / "docs" / "a.tif";
  WriteFileBytes(tif, "II*\0placed");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // One hold claims the TIFF, another holds a second name; neither is
    // let go by the program.
    auto* claimed = new TTiffNameHold(tif.string(), nullptr);
    claimed->Claim(::converter::IdentifyRegularFile(tif.string()));
    new TTiffNameHold((scratch.path() / "docs" / "b.tif").string(), nullptr);
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  {
    TTiffNameHold next(tif.string(), nullptr);
    EXPECT_TRUE(next.ClaimedElsewhere());
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Its lock files stay behind, and hold nothing.
  EXPECT_EQ(LockFiles(), 2);
  for (const char* name : {"a.tif", "b.tif"}) {
    SCOPED_TRACE(name);
    int looks = 0;
    TTiffNameHold next((scratch.path() / "docs" / name).string(), [&] { ++looks; });
    EXPECT_EQ(looks, 0);
    EXPECT_FALSE(next.ClaimedElsewhere());
  }
  EXPECT_EQ(LockFiles(), 0);
}

}  // namespace
}  // namespace tk::test::converter
