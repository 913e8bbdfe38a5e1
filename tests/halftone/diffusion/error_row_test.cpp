/*
 * Pins down the arithmetic of an error row: its size in bytes, where column 0 lies and when a
 * context has enough rows. Cells hold errors in 32nds, so it also fixes the rounding on reading
 * and the 16-bit wrap on storing. A last test adds up the spreading weights, whose reach the
 * margins must cover.
 */
#include "halftone/diffusion/error_row.h"

#include <gtest/gtest.h>

#include "halftone/diffusion/spreading.h"
#include "support/halftone_fixture.h"

namespace vz {
namespace {

TEST(ErrorRow, SizeLeavesThirtyMarginCellsOnEachSide) {
  for (uint32_t width : {0u, 1u, 2u, 3u, 10u, 11906u, 65535u}) {
    const size_t bytes = ErrorRowBytes(width);
    EXPECT_EQ(bytes, testing::HalftoneFixture::ErrorRowBytes(width));
    EXPECT_EQ(bytes % 4, 0u);
    EXPECT_GE(bytes / 2, width + 2 * kErrorMarginCells) << width;
  }
  // Ten columns and 60 margin cells make 70 cells of two bytes; width 1 needs 122 bytes, so the
  // multiple of 4 forces at least 124.
  EXPECT_EQ(ErrorRowBytes(10), 140u);
}

TEST(ErrorRow, CellsStartSixtyBytesIn) {
  HalftoneSettings settings{};
  settings.rowWidth = 10;
  testing::HalftoneFixture fixture(settings, 2);
  fixture.Attach();
  ErrorCells(fixture.context, 1)[3] = 99;
  EXPECT_EQ(fixture.Cell(1, 3), 99);
  EXPECT_TRUE(HasErrorRows(fixture.context, 2));
  EXPECT_FALSE(HasErrorRows(fixture.context, 3));
  fixture.context.buffers[kErrorRowSlot + 1].size -= 2;
  EXPECT_FALSE(HasErrorRows(fixture.context, 2));
}

TEST(ErrorRow, ReadingRoundsTowardMinusInfinity) {
  EXPECT_EQ(CellError(63), 1);
  EXPECT_EQ(CellError(64), 2);
  // Truncation would give 0 here; -1 / 32 has to round down to -1.
  EXPECT_EQ(CellError(-1), -1);
  EXPECT_EQ(CellError(-32), -1);
  EXPECT_EQ(CellError(-33), -2);
  EXPECT_EQ(CellError(-32768), -1024);
}

TEST(ErrorRow, StoresKeepTheLowSixteenBits) {
  int16_t cell = 32767;
  AddToCell(cell, 1);
  EXPECT_EQ(cell, -32768);
  AddToCell(cell, -1);
  EXPECT_EQ(cell, 32767);
  cell = 100;
  // Multiples of 65536 vanish, so only 5 is added.
  AddToCell(cell, 3 * 65536 + 5);
  EXPECT_EQ(cell, 105);
  StoreCell(cell, 40000);
  EXPECT_EQ(cell, 40000 - 65536);
  StoreCell(cell, -40000);
  EXPECT_EQ(cell, 65536 - 40000);
}

TEST(ErrorRow, LevelsOutsideTheTablesAreClamped) {
  EXPECT_EQ(ClampLevel(-5), 0);
  EXPECT_EQ(ClampLevel(0), 0);
  EXPECT_EQ(ClampLevel(255), 255);
  EXPECT_EQ(ClampLevel(4096), 255);
}

// Every pattern passes on the whole error, except the widest of the
// DiffuseMono family, which drops 2/32; no pattern reaches past the margins.
TEST(SpreadingPatterns, WeightsAddUpAndStayWithinTheMargins) {
  // Weights are in 32nds; classes are indexed from 0, so 5 is the sixth class, and -1 matches
  // none.
  auto check = [](const auto &patterns, int classes, int droppingClass) {
    for (int c = 0; c < classes; ++c) {
      for (int phase = 0; phase < 2; ++phase) {
        EXPECT_EQ(patterns[c][phase].Total(), c == droppingClass ? 30 : 32)
            << "class " << c << " phase " << phase;
      }
    }
  };
  check(MonoFamily::kPatterns, MonoFamily::kClasses, 5);
  check(Ratio2Family::kPatterns, Ratio2Family::kClasses, -1);
  check(Sub1Family::kPatterns, Sub1Family::kClasses, -1);
  static_assert(kMaxCurrentOffset < kErrorMarginCells);
  static_assert(-kMinNextOffset + 1 < kErrorMarginCells);  // with s = -1
}

}  // namespace
}  // namespace vz
