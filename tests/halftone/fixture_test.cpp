/*
 * Checks the fixture's grid index table, which holds an index byte and a weight byte for each
 * level tried, and its error rows against values worked out by hand.
 */
#include <gtest/gtest.h>

#include "support/halftone_fixture.h"

namespace vz::testing {
namespace {

TEST(HalftoneFixture, GridIndexTableMatchesTheWorkedValues) {
  HalftoneSettings settings{};
  settings.colorType = 2;
  settings.rowWidth = 10;
  HalftoneFixture fixture(settings, 3);
  fixture.Attach();
  const uint8_t *pairs = GridIndexTable(fixture.context);
  EXPECT_EQ(pairs[2 * 4], 0);
  EXPECT_EQ(pairs[2 * 4 + 1], 127);
  EXPECT_EQ(pairs[2 * 8], 1);
  EXPECT_EQ(pairs[2 * 8 + 1], 255);
  EXPECT_EQ(pairs[2 * 248], 30);
  EXPECT_EQ(pairs[2 * 248 + 1], 119);
  EXPECT_EQ(pairs[2 * 251 + 1], 68);
  EXPECT_EQ(pairs[2 * 255], 31);
  EXPECT_EQ(fixture.errorRows[0].size(), 140u);  // ((20 + 119) & ~3) + 4
  // Cell(2, 9) is element 30 + 9 of row 2.
  fixture.Cell(2, 9) = 7;
  EXPECT_EQ(ErrorRow(fixture.context, 2)[30 + 9], 7);
}

}  // namespace
}  // namespace vz::testing
