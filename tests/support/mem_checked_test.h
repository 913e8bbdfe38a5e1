// A fixture that resets the memory-block fault hooks and checks that a test
// leaves no block allocated.
#pragma once

#include <gtest/gtest.h>

#include "base/mem_block.h"

class MemCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vz::MemResetFaults();
    baseline_ = vz::MemLiveBlocks();
  }
  void TearDown() override {
    vz::MemResetFaults();
    EXPECT_EQ(vz::MemLiveBlocks(), baseline_) << "memory blocks left allocated";
  }

 private:
  long baseline_ = 0;
};
