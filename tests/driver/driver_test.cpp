// The driver layer's checks and messages: job options from an outside
// caller, resources refused with the right name, and library failures named
// with the call and its code.
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/mem_block.h"
#include "driver/resource_set.h"
#include "support/halftone_resources.h"
#include "support/lut_builder.h"
#include "support/mem_checked_test.h"
#include "support/mode_table_builder.h"

namespace {

using vzt::JobOptions;

struct ResolutionCase {
  int resolution1, resolution2;
  bool fits;
};

TEST(CheckJobOptionsTest, ResolutionsFromAnyCallerAreComparedWithoutOverflow) {
  const ResolutionCase cases[] = {
      {720, 720, true},
      {1440, 720, true},
      {720, 1440, true},
      {720, 1080, false},
      {1, 1500000000, false},
      {1500000000, 1, false},
      {INT32_MAX, INT32_MAX, true},
      {INT32_MIN, INT32_MAX, false},
      {1073741824, 2147483647, false},
  };
  for (const ResolutionCase &c : cases) {
    JobOptions options;
    options.resolution1 = c.resolution1;
    options.resolution2 = c.resolution2;
    std::string failure = vzt::CheckJobOptions(options);
    EXPECT_EQ(failure.empty(), c.fits) << c.resolution1 << "x" << c.resolution2 << ": " << failure;
    if (!c.fits) {
      EXPECT_NE(failure.find("--resolution"), std::string::npos) << failure;
    }
  }
}

// A resource set for a four-ink job at 720 x 720 dpi: mode table 0 names
// look-up table 41.
vzt::ResourceSet FourInkSet(int darkDotPercent = 100) {
  vzt::ResourceSet set;
  set.origin = "test set";
  std::string modes = vz::testing::ModeTableForAll(41, vz::testing::kDirectoryId, 720, 720, 4);
  set.items[{vzt::ResourceKind::kModeTable, 0}] = vzt::Bytes(modes.begin(), modes.end());
  set.items[{vzt::ResourceKind::kLut, 41}] =
      vz::testing::MakeSmoothLutResource(5, 4, 1, 250, darkDotPercent, 0);
  return set;
}

TEST(CheckResourceTest, DarkDotPercentageTheHalftoningCannotUseBlamesTheLookUpTable) {
  for (int dark : {12849, 12850, 30000}) {
    vzt::ResourceSet set = FourInkSet(dark);
    std::string failure =
        vzt::CheckResource(vzt::ResourceKind::kLut, set.items[{vzt::ResourceKind::kLut, 41}], 4);
    if (dark <= 12849) {
      EXPECT_EQ(failure, "");
    } else {
      EXPECT_EQ(failure, "dark dot percentage " + std::to_string(dark) + " is above 12849");
    }
  }
  // Six-ink tables have no such limit.
  vzt::Bytes six = vz::testing::MakeSmoothLutResource(5, 6, 1, 250, 30000, 0);
  EXPECT_EQ(vzt::CheckResource(vzt::ResourceKind::kLut, six, 6), "");
}

class StartColourMatchingTest : public MemCheckedTest {};

// Every allocation of the colour-matching start failing in turn: the message
// names the call and its code; those of the look-up table call (its reader
// and the preparation for the job) name the table.
TEST_F(StartColourMatchingTest, MemoryFailuresAreReportedWithTheirCode) {
  vzt::ResourceSet set = FourInkSet();
  JobOptions options;
  options.adjustments[0] = 10;
  int lutCallFailures = 0;
  int n = 1;
  for (; n < 100; ++n) {
    vz::MemFailNth(vz::MemOp::kAlloc, n);
    std::string failure;
    {
      vzt::PageContexts contexts;
      failure = contexts.StartColourMatching(set, options, 64);
    }
    vz::MemResetFaults();
    if (failure.empty()) break;
    EXPECT_NE(failure.find("answered 257"), std::string::npos) << failure;
    if (failure.find("look-up table 41") != std::string::npos) ++lutCallFailures;
  }
  EXPECT_LT(n, 100);
  // The reader's block, the prepared table and the preview context.
  EXPECT_EQ(lutCallFailures, 3);
}

}  // namespace
