// The driver layer's checks and messages: job options from an outside
// caller checked by the job rules, resources refused with the right name,
// and library failures named with the call and its code.
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/mem_block.h"
#include "driver/job_rules.h"
#include "driver/resource_set.h"
#include "driver/status.h"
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

TEST(ValidateJobTest, ResolutionsFromAnyCallerAreComparedWithoutOverflow) {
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
    vzt::ValidJob job;
    const vzt::RuleBreak broken = vzt::ValidateJob(options, &job);
    const std::string failure = vzt::DescribeRuleBreak(broken, options);
    EXPECT_EQ(broken.rule == vzt::JobRule::kNone, c.fits)
        << c.resolution1 << "x" << c.resolution2 << ": " << failure;
    if (!c.fits) {
      EXPECT_EQ(broken.rule, vzt::JobRule::kResolutionRatio);
      EXPECT_NE(failure.find("--resolution"), std::string::npos) << failure;
    }
  }
}

struct RuleCase {
  const char *name;
  void (*change)(JobOptions *);
  vzt::JobRule rule;
  int adjustment;  // the adjustment named, or -1
  const char *mentions;
};

// Each rule answers what is wrong (the rule, the adjustment and its range)
// for a caller to word; the tool's wording names the option and the value.
TEST(ValidateJobTest, AnswersTheRuleBrokenAndItsRange) {
  const RuleCase cases[] = {
      {"defaults", [](JobOptions *) {}, vzt::JobRule::kNone, -1, ""},
      {"inks 3", [](JobOptions *o) { o->inks = 3; }, vzt::JobRule::kInks, -1, "--inks"},
      {"sub-mode -1", [](JobOptions *o) { o->subMode = -1; }, vzt::JobRule::kSubMode, -1,
       "--sub-mode -1 is outside 0..32767"},
      {"sub-mode 32768", [](JobOptions *o) { o->subMode = 32768; }, vzt::JobRule::kSubMode, -1,
       "--sub-mode 32768"},
      {"sub-mode 32767", [](JobOptions *o) { o->subMode = 32767; }, vzt::JobRule::kNone, -1, ""},
      {"green offset 51", [](JobOptions *o) { o->adjustments[4] = 51; }, vzt::JobRule::kAdjustment,
       4, "--green-offset 51 is outside -50..50"},
      {"brightness -51", [](JobOptions *o) { o->adjustments[0] = -51; }, vzt::JobRule::kAdjustment,
       0, "--brightness -51"},
      {"every adjustment at its ends",
       [](JobOptions *o) {
         for (int i = 0; i < 6; ++i) o->adjustments[i] = i % 2 ? 50 : -50;
       },
       vzt::JobRule::kNone, -1, ""},
      {"combined with six inks",
       [](JobOptions *o) {
         o->inks = 6;
         o->method = vzt::Method::kCombined;
       },
       vzt::JobRule::kCombinedInks, -1, "--method combined needs four inks"},
      {"ink values by the matrix",
       [](JobOptions *o) {
         o->inkValues = true;
         o->method = vzt::Method::kMatrix;
       },
       vzt::JobRule::kInkValues, -1, "CMYK input"},
      {"ink values with one ink",
       [](JobOptions *o) {
         o->inkValues = true;
         o->inks = 1;
       },
       vzt::JobRule::kInkValues, -1, "CMYK input"},
      {"ink values by four-ink diffusion", [](JobOptions *o) { o->inkValues = true; },
       vzt::JobRule::kNone, -1, ""},
  };
  for (const RuleCase &c : cases) {
    SCOPED_TRACE(c.name);
    JobOptions options;
    c.change(&options);
    vzt::ValidJob job;
    job.options.inks = 0;  // stays as it is when the job is refused
    const vzt::RuleBreak broken = vzt::ValidateJob(options, &job);
    EXPECT_EQ(broken.rule, c.rule);
    EXPECT_EQ(broken.adjustment, c.adjustment);
    const std::string text = vzt::DescribeRuleBreak(broken, options);
    EXPECT_NE(text.find(c.mentions), std::string::npos) << text;
    if (c.rule == vzt::JobRule::kNone) {
      EXPECT_EQ(job.options, options);
    } else {
      EXPECT_EQ(job.options.inks, 0);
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
  vzt::ValidJob job;
  ASSERT_EQ(vzt::ValidateJob(options, &job).rule, vzt::JobRule::kNone);
  int lutCallFailures = 0;
  int n = 1;
  for (; n < 100; ++n) {
    vz::MemFailNth(vz::MemOp::kAlloc, n);
    vzt::Status status;
    {
      vzt::PageContexts contexts;
      status = contexts.StartColourMatching(set, job, 64);
    }
    vz::MemResetFaults();
    if (status.ok()) break;
    EXPECT_EQ(status.fault, vzt::Fault::kOutOfMemory) << status.message;
    EXPECT_EQ(status.libraryResult, VZ_ALLOC_FAILED) << status.message;
    EXPECT_NE(status.message.find("answered 257"), std::string::npos) << status.message;
    if (status.message.find("look-up table 41") != std::string::npos) ++lutCallFailures;
  }
  EXPECT_LT(n, 100);
  // The reader's block, the prepared table and the preview context.
  EXPECT_EQ(lutCallFailures, 3);
}

}  // namespace
