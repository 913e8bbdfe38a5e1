/*
 * Tests which stored error cells are zeroed when a new run of columns does not directly continue
 * the previous one. The table test calls the decision function with plain numbers, so it needs no
 * buffers. The fixture tests go through the applying function instead: they set the last row and
 * end in the context, apply one or more calls, then look for zeros in rows prefilled with 7. That
 * context carries over from call to call within a test, so the order of calls decides the outcome.
 */
#include "halftone/diffusion/continuity.h"

#include <gtest/gtest.h>

#include <vector>

#include "halftone/diffusion/error_row.h"
#include "support/halftone_fixture.h"

namespace vz {
namespace {

// Ends are exclusive: prevEnd is one past the last column of the previous run, and begin..end is
// half-open. The table fills the fields by position, so reordering them would silently change the
// cases.
struct ClearingCase {
  const char *name;
  uint32_t prevRow, prevEnd, row, start;
  SeamRule rule;
  BandClearing::Kind kind;
  uint32_t begin, end;
};

constexpr uint32_t kWidth = 1000;

// Rows are chosen by their remainder modulo 16. At remainder 15 (31, 47) the columns left out
// before the start are cleared; at remainder 0 (32) the columns after the previous end are. Rows
// 30, 33 and 46 are neighbours that must stay untouched. A first call is written as previous row 0
// with end 0, which makes row 1 an ordinary next row and row 5 a skip.
const ClearingCase kCases[] = {
    {"first call on row 5 clears the row", 0, 0, 5, 0, SeamRule::kStandard, BandClearing::kColumns,
     0, kWidth},
    {"first call on row 1 keeps the row", 0, 0, 1, 0, SeamRule::kStandard, BandClearing::kNothing,
     0, 0},
    {"first call on row 0 keeps the row", 0, 0, 0, 0, SeamRule::kStandard, BandClearing::kNothing,
     0, 0},
    {"a skipped row clears the row", 40, 300, 42, 0, SeamRule::kStandard, BandClearing::kColumns, 0,
     kWidth},
    {"next row keeps the row", 40, 300, 41, 0, SeamRule::kStandard, BandClearing::kNothing, 0, 0},
    {"row 31 starting at 100 clears to its left", 30, kWidth, 31, 100, SeamRule::kStandard,
     BandClearing::kColumns, 0, 100},
    {"row 30 starting at 100 keeps its left", 29, kWidth, 30, 100, SeamRule::kStandard,
     BandClearing::kNothing, 0, 0},
    {"row 31 starting at 0 clears nothing", 30, kWidth, 31, 0, SeamRule::kStandard,
     BandClearing::kNothing, 0, 0},
    {"row 32 after a row that ended at 500 clears the right", 31, 500, 32, 0, SeamRule::kStandard,
     BandClearing::kColumns, 500, kWidth},
    {"an end equal to the width counts as 0", 31, kWidth, 32, 0, SeamRule::kStandard,
     BandClearing::kNothing, 0, 0},
    {"row 33 after an end of 500 keeps the right", 32, 500, 33, 0, SeamRule::kStandard,
     BandClearing::kNothing, 0, 0},
    {"a gap on row 47 is cleared", 47, 300, 47, 400, SeamRule::kStandard, BandClearing::kColumns,
     300, 400},
    {"a gap on row 46 is kept", 46, 300, 46, 400, SeamRule::kStandard, BandClearing::kNothing, 0,
     0},
    {"no gap on row 47", 47, 400, 47, 400, SeamRule::kStandard, BandClearing::kNothing, 0, 0},
    {"a full previous run on row 47 counts from 0", 47, kWidth, 47, 400, SeamRule::kStandard,
     BandClearing::kColumns, 0, 400},
    {"a step back clears nothing", 50, 300, 20, 400, SeamRule::kStandard, BandClearing::kNothing, 0,
     0},
    {"a step back to a sixteenth row clears nothing", 50, 300, 47, 400, SeamRule::kStandard,
     BandClearing::kNothing, 0, 0},
    {"six inks: a gap off the sixteenth row clears its two end cells", 46, 300, 46, 400,
     SeamRule::kSixInk, BandClearing::kGapEnds, 300, 400},
    {"six inks: a gap on row 47 is cleared whole", 47, 300, 47, 400, SeamRule::kSixInk,
     BandClearing::kColumns, 300, 400},
    {"unsigned: a previous row at the top does not wrap into a gap", 0xffffffffu, 0, 0, 0,
     SeamRule::kStandard, BandClearing::kNothing, 0, 0},
};

TEST(BandContinuity, RulesPickTheColumnsToClear) {
  for (const ClearingCase &c : kCases) {
    const BandClearing got =
        DecideBandClearing(c.prevRow, c.prevEnd, c.row, c.start, kWidth, c.rule);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    // The range is compared only when something is to be cleared; the 0, 0 in the kNothing cases
    // is filler.
    if (c.kind != BandClearing::kNothing) {
      EXPECT_EQ(got.begin, c.begin) << c.name;
      EXPECT_EQ(got.end, c.end) << c.name;
    }
  }
}

struct ContinuityFixture : ::testing::Test {
  static constexpr uint32_t kRowWidth = 40;
  HalftoneSettings settings = [] {
    HalftoneSettings s{};
    s.colorType = 2;
    s.rowWidth = kRowWidth;
    return s;
  }();
  // Declared after settings because members are initialized in declaration order and this one
  // reads settings.
  testing::HalftoneFixture fixture{settings, 3};

  // Fills margins as well as columns, so a clear that strays into a margin shows up as a zero too.
  void FillRows(int16_t value) {
    for (auto &row : fixture.errorRows) {
      std::fill(reinterpret_cast<int16_t *>(row.data()),
                reinterpret_cast<int16_t *>(row.data() + row.size()), value);
    }
  }
  RowCall Call(uint16_t row, uint16_t start, uint16_t count) {
    RowCall call{};
    call.row = row;
    call.start = start;
    call.count = count;
    return call;
  }
  // Passes only the first `rows` error rows, which lets a test check that an unlisted row keeps
  // its values.
  void Apply(const RowCall &call, int rows, SeamRule rule = SeamRule::kStandard) {
    std::vector<int16_t *> cells;
    for (int e = 0; e < rows; ++e) cells.push_back(ErrorCells(fixture.context, e));
    ApplyBandContinuity(fixture.context, call, cells, rule);
  }
  // Columns (margins included, from -30) of row `entry` that are 0.
  std::vector<int> ZeroColumns(int entry) {
    std::vector<int> zeros;
    // Two size units make one 16-bit cell; the count includes both margins, hence the shifted loop
    // bounds.
    const int cells = static_cast<int>(fixture.errorRows[entry].size() / 2);
    for (int x = -kErrorMarginCells; x < cells - kErrorMarginCells; ++x) {
      if (fixture.Cell(entry, x) == 0) zeros.push_back(x);
    }
    return zeros;
  }
  static std::vector<int> Columns(int begin, int end) {
    std::vector<int> v;
    for (int x = begin; x < end; ++x) v.push_back(x);
    return v;
  }

  void SetUp() override {
    fixture.Attach();
    FillRows(7);
  }
};

TEST_F(ContinuityFixture, SkippedRowsClearEveryListedRowButNotTheMargins) {
  fixture.context.lastRow = 3;
  fixture.context.lastEnd = 12;
  // Row 9 after row 3 is a skip, so the whole width goes, not just the part outside this run. The
  // recorded end becomes 5 + 10 = 15.
  Apply(Call(9, 5, 10), 2);
  EXPECT_EQ(ZeroColumns(0), Columns(0, kRowWidth));
  EXPECT_EQ(ZeroColumns(1), Columns(0, kRowWidth));
  EXPECT_TRUE(ZeroColumns(2).empty());  // not listed
  EXPECT_EQ(fixture.context.lastRow, 9u);
  EXPECT_EQ(fixture.context.lastEnd, 15u);
}

TEST_F(ContinuityFixture, SeamsAreClearedOnSixteenthRowsOnly) {
  // Row 15 in two runs, 0..9 and 20..39: the gap 10..19 is cleared.
  fixture.context.lastRow = 14;
  fixture.context.lastEnd = kRowWidth;
  Apply(Call(15, 0, 10), 3);
  EXPECT_TRUE(ZeroColumns(0).empty());
  Apply(Call(15, 20, 20), 3);
  EXPECT_EQ(ZeroColumns(2), Columns(10, 20));
  // Row 16 after a row that ended at the width: nothing on the right.
  Apply(Call(16, 0, 25), 3);
  // There was no refill since row 15, so the zeros at 10..19 are the old ones and the test is that
  // none were added.
  EXPECT_EQ(ZeroColumns(2), Columns(10, 20));
  // Row 17 in two runs with a gap: kept.
  FillRows(7);
  Apply(Call(17, 0, 10), 3);
  Apply(Call(17, 20, 10), 3);
  EXPECT_TRUE(ZeroColumns(0).empty());
  // Row 32 after row 31 ended at 30 (in a run that left 0..4 out).
  fixture.context.lastRow = 30;
  // The previous row was set to 30 by hand to make 31 the next row; coming from 17 it would count
  // as a skip and clear the full width. This run ends at 5 + 25 = 30, which the call for row 32
  // then uses.
  Apply(Call(31, 5, 25), 3);
  EXPECT_EQ(ZeroColumns(1), Columns(0, 5));
  Apply(Call(32, 0, 10), 3);
  // Zeros accumulate across the two calls: 0..4 from row 31 and 30..39 from row 32.
  std::vector<int> want = Columns(0, 5);
  for (int x : Columns(30, kRowWidth)) want.push_back(x);
  EXPECT_EQ(ZeroColumns(1), want);
}

TEST_F(ContinuityFixture, AStepBackClearsNothingAndIsRecorded) {
  fixture.context.lastRow = 200;
  fixture.context.lastEnd = 4;
  // Row 47 has remainder 15, so on a same-row call the gap 4..29 would be cleared; coming back
  // from row 200 suppresses that. The position is still updated, to 30 + 5 = 35.
  Apply(Call(47, 30, 5), 3);
  EXPECT_TRUE(ZeroColumns(0).empty());
  EXPECT_EQ(fixture.context.lastRow, 47u);
  EXPECT_EQ(fixture.context.lastEnd, 35u);
}

TEST_F(ContinuityFixture, SixInkGapEndsOffTheSixteenthRow) {
  fixture.context.lastRow = 20;
  fixture.context.lastEnd = 10;
  Apply(Call(20, 18, 4), 2, SeamRule::kSixInk);
  // The gap is 10..18 with an exclusive end, so its end cells are 10 and 17, and 11..16 keep their
  // 7.
  EXPECT_EQ(ZeroColumns(0), (std::vector<int>{10, 17}));
  EXPECT_EQ(ZeroColumns(1), (std::vector<int>{10, 17}));
}

TEST_F(ContinuityFixture, APreviousEndBeyondTheRowClearsNothingPastIt) {
  fixture.context.lastRow = 15;
  fixture.context.lastEnd = 5000;  // never left by a kernel
  // Row 16 clears from the previous end to the width, here 5000 to 40, which must act as an empty
  // range.
  Apply(Call(16, 0, 4), 1);
  EXPECT_TRUE(ZeroColumns(0).empty());
}

}  // namespace
}  // namespace vz
