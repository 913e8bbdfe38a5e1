/*
 * Pins down what the memory block calls give their callers: contents, results for null, and codes
 * when an operation fails. Failures are staged with MemFailNth, which makes the n-th following
 * operation of one kind fail. A test must release the blocks it obtains, because the fixture looks
 * for leaks.
 */
#include "base/mem_block.h"

#include <gtest/gtest.h>

#include "support/mem_checked_test.h"

namespace vz {
namespace {

using MemBlockTest = MemCheckedTest;

TEST_F(MemBlockTest, AllocatesZeroFilledLockedBlocks) {
  MemBlock block;
  uint8_t *data;
  ASSERT_EQ(MemAllocLocked(100, true, &block, &data), VZ_OK);
  EXPECT_EQ(MemSize(block), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(data[i], 0);
  EXPECT_EQ(MemLock(block), data);
  EXPECT_EQ(MemUnlock(block), 0);
  EXPECT_EQ(MemFree(block), 0);
}

TEST_F(MemBlockTest, NullBlockLocksToNullAndFreesAsNoOp) {
  EXPECT_EQ(MemLock(nullptr), nullptr);
  EXPECT_EQ(MemFree(nullptr), 0);
  EXPECT_EQ(MemSize(nullptr), 0u);
}

TEST_F(MemBlockTest, HookFailsTheNthCallOnly) {
  // Counting starts here and the fault is spent once hit, so the third call succeeds again.
  MemFailNth(MemOp::kAlloc, 2);
  MemBlock first = MemAlloc(8, false);
  MemBlock second = MemAlloc(8, false);
  MemBlock third = MemAlloc(8, false);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  MemFree(first);
  MemFree(third);
}

TEST_F(MemBlockTest, FailedLockReleasesTheBlock) {
  MemFailNth(MemOp::kLock, 1);
  MemBlock block;
  void *data;
  // Both outputs start uninitialised, so the nulls below must come from the call.
  EXPECT_EQ(MemAllocLocked(16, true, &block, &data), VZ_LOCK_FAILED);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(data, nullptr);
}

TEST_F(MemBlockTest, FailedAllocationAndImpossibleSizeGive257) {
  MemBlock block;
  void *data;
  MemFailNth(MemOp::kAlloc, 1);
  EXPECT_EQ(MemAllocLocked(16, true, &block, &data), VZ_ALLOC_FAILED);
  // The fault is already spent, so the size alone causes this refusal.
  EXPECT_EQ(MemAllocLocked(SIZE_MAX - 4, true, &block, &data), VZ_ALLOC_FAILED);
}

TEST_F(MemBlockTest, UnlockAndFreeReportHookFailures) {
  MemBlock block = MemAlloc(4, false);
  MemFailNth(MemOp::kUnlock, 1);
  MemFailNth(MemOp::kFree, 1);
  EXPECT_NE(MemUnlock(block), 0);
  EXPECT_NE(MemFree(block), 0);  // reported, yet released: the fixture sees no leak
}

}  // namespace
}  // namespace vz
