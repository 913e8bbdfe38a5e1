/*
 * Checks how a colour-matching context is created and how it then picks a row from a text mode
 * table. Creation copies the job and settings, may adjust method and colour mode, sets phase 1 and
 * answers the id of the resource to ask for. Handing in the mode table moves the phase to 2, even
 * when no row matches, and answers the chosen table's id or 0. Memory faults count from the moment
 * they are set, so their place before a call matters.
 */
#include "colormatch/cm_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "base/mem_block.h"
#include "support/lut_builder.h"
#include "support/mem_checked_test.h"

namespace vz {
namespace {

using CmContextTest = MemCheckedTest;

// Methods: thr(0) ed(1) x(2) mat(3); papers: plain(0) photo(1); modes: mono(0) c1 c2 c3 auto(4).
const char *kModeTable =
    "/* modes\r\n"
    "lut ht method paper r1 r2 mode key\r\n"
    "11 301 ed plain 720 720 c1 0\r\n"
    "12 0 ed plain 720 720 c1 0\r\n"
    "13 302 mat photo 1440 720 auto 7\r\n"
    "14 303 mat plain 720 720 mono 0\r\n"
    "15 304 thr plain 720 720 c2 0\r\n"
    "/\r\n"
    "thr ed x mat\r\n"
    "plain photo\r\n"
    "mono c1 c2 c3 auto\r\n";

using Job = testing::ColourJob;

// Records a failed creation with EXPECT, since the ASSERT macros fit only functions that return
// void. The caller owns the context and ends it with CmDeleteThk.
CmContext *Create(const Job &j, int16_t *nextId = nullptr) {
  int16_t id = 0x55;
  CmContext *context = nullptr;
  int32_t result = CmNewThk(&j.job, nullptr, nullptr, nullptr, &j.settings, nullptr, nullptr,
                            nextId != nullptr ? nextId : &id, &context);
  EXPECT_EQ(result, VZ_OK);
  return context;
}

TEST_F(CmContextTest, CreationAnswersModeTableAndCopiesSettings) {
  Job j;
  int p1, p2, p3, aux;
  // Starts at a value no test here expects as an answer, so the 0 below shows that the call wrote
  // it.
  int16_t nextId = 0x55;
  CmContext *context = nullptr;
  ASSERT_EQ(CmNewThk(&j.job, &p1, &p2, &p3, &j.settings, &aux, nullptr, &nextId, &context), VZ_OK);
  EXPECT_EQ(nextId, 0);
  EXPECT_EQ(context->phase, 1);
  EXPECT_EQ(context->job.extraPointers[0], &p1);
  EXPECT_EQ(context->job.extraPointers[2], &p3);
  EXPECT_EQ(context->settings.auxPointer, &aux);
  ColorLut *lut = CmGetLutThk(context);
  ASSERT_NE(lut, nullptr);
  EXPECT_EQ(lut->gridCount1, 0);
  EXPECT_EQ(lut->nodeSize, 0);
  EXPECT_EQ(lut->table, nullptr);
  EXPECT_EQ(lut->lutId, 0);
  EXPECT_EQ(lut->halftoneId, 0);
  // The otherwise empty record knows the block it lives in, the same one the context keeps.
  EXPECT_EQ(lut->selfBlock, context->lutBlock);
  EXPECT_EQ(CmDeleteThk(context), VZ_OK);
}

TEST_F(CmContextTest, SixInkJobsAskForModeTable100EvenWhenCreationFails) {
  Job j;
  j.settings.colorType = 3;
  int16_t nextId = 0;
  CmContext *context = nullptr;
  MemFailNth(MemOp::kAlloc, 1);
  EXPECT_EQ(
      CmNewThk(&j.job, nullptr, nullptr, nullptr, &j.settings, nullptr, nullptr, &nextId, &context),
      VZ_ALLOC_FAILED);
  // 100 follows from colorType 3 and is answered although the very first allocation failed.
  EXPECT_EQ(nextId, 100);
}

struct FailureCase {
  MemOp op;
  int nth;
  int32_t result;
};

void PrintTo(const FailureCase &c, std::ostream *os) {
  *os << "op" << static_cast<int>(c.op) << "_call" << c.nth;
}

class CmNewFailureTest : public MemCheckedTest,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CmNewFailureTest, LeavesNothingAllocated) {
  Job j;
  int16_t nextId = 0;
  CmContext *context = nullptr;
  MemFailNth(GetParam().op, GetParam().nth);
  EXPECT_EQ(
      CmNewThk(&j.job, nullptr, nullptr, nullptr, &j.settings, nullptr, nullptr, &nextId, &context),
      GetParam().result);
  EXPECT_EQ(context, nullptr);
}

// Allocations and locks are counted apart. The second of either fails while the first block is
// already held, so creation has to give that block back.
INSTANTIATE_TEST_SUITE_P(EachAllocation, CmNewFailureTest,
                         ::testing::Values(FailureCase{MemOp::kAlloc, 1, VZ_ALLOC_FAILED},
                                           FailureCase{MemOp::kLock, 1, VZ_LOCK_FAILED},
                                           FailureCase{MemOp::kAlloc, 2, VZ_ALLOC_FAILED},
                                           FailureCase{MemOp::kLock, 2, VZ_LOCK_FAILED}));

struct SelectionCase {
  const char *name;
  // In table terms: method indexes the first list, list2Index the paper list, rowKey the key
  // column and resolution1 the r1 column.
  int32_t method, colorMode, modeOverride, list2Index, rowKey, resolution1;
  int16_t lutId;
  int32_t halftoneId;
  int32_t result;
};

void PrintTo(const SelectionCase &c, std::ostream *os) {
  *os << c.name;
}

class ModeSelectionTest : public MemCheckedTest,
                          public ::testing::WithParamInterface<SelectionCase> {};

// For example, method 3, paper index 1, key 7 and resolution 1440 fit row 13 once override 1 has
// turned the mode index into 4, "auto". Without a match nextId is 0 and the selected ids are not
// compared.
TEST_P(ModeSelectionTest, SelectsTheLastMatchingRow) {
  const SelectionCase &c = GetParam();
  Job j;
  j.settings.method = c.method;
  j.settings.resolution1 = c.resolution1;
  j.job.colorMode = c.colorMode;
  j.job.modeOverride = c.modeOverride;
  j.job.list2Index = c.list2Index;
  j.job.rowKey = c.rowKey;
  CmContext *context = Create(j);
  int16_t nextId = 0x55;
  EXPECT_EQ(CmSetResourceThk(context, kModeTable, &nextId), c.result);
  EXPECT_EQ(nextId, c.lutId);
  EXPECT_EQ(context->phase, 2);
  if (c.result == VZ_OK) {
    EXPECT_EQ(context->selectedLutId, c.lutId);
    EXPECT_EQ(context->selectedHalftoneId, c.halftoneId);
  }
  CmDeleteThk(context);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ModeSelectionTest,
    ::testing::Values(
        // Rows 11 and 12 both match; the later one wins, its 0 held as -1.
        SelectionCase{"LaterRowWins", 1, 1, 0, 0, 0, 720, 12, -1, VZ_OK},
        SelectionCase{"OverrideOneSelectsIndex4", 3, 1, 1, 1, 7, 1440, 13, 302, VZ_OK},
        SelectionCase{"ColorMode2SelectsIndex4", 3, 2, 0, 1, 7, 1440, 13, 302, VZ_OK},
        SelectionCase{"Override4SelectsIndex0", 3, 2, 4, 0, 0, 720, 14, 303, VZ_OK},
        // Method 0 becomes 3 in colour mode 2: the "thr" row never matches.
        SelectionCase{"MethodZeroNeverMatchesIndexZero", 0, 2, 0, 0, 0, 720, 0, 0,
                      VZ_NOTHING_TO_SELECT},
        SelectionCase{"NoMatch", 1, 1, 0, 1, 0, 720, 0, 0, VZ_NOTHING_TO_SELECT}),
    [](const auto &info) { return std::string(info.param.name); });

// The job asks for colour mode 1, yet method 0 changes both values: the method becomes 3 and the
// mode 2, which leads to list index 4.
TEST_F(CmContextTest, MethodZeroBecomesMatrixInColourMode2) {
  Job j;
  j.settings.method = 0;
  j.job.colorMode = 1;
  CmContext *context = Create(j);
  EXPECT_EQ(context->settings.method, 3);
  EXPECT_EQ(context->job.colorMode, 2);
  EXPECT_EQ(context->list3Index, 4);
  CmDeleteThk(context);
}

// Override 4 wins over colour mode 2, which alone would give index 4.
TEST_F(CmContextTest, Override4ClearsColourMode) {
  Job j;
  j.job.colorMode = 2;
  j.job.modeOverride = 4;
  CmContext *context = Create(j);
  EXPECT_EQ(context->list3Index, 0);
  EXPECT_EQ(context->job.colorMode, 0);
  CmDeleteThk(context);
}

TEST_F(CmContextTest, MalformedModeTableIsRefusedAndPhaseAdvances) {
  Job j;
  CmContext *context = Create(j);
  int16_t nextId = 0x55;
  const char text[] = "no marker";
  // The size leaves out the terminating zero, so the text has to be read by its length.
  EXPECT_EQ(CmSetResourceSized(context, text, sizeof text - 1, &nextId), VZ_NOTHING_TO_SELECT);
  EXPECT_EQ(nextId, 0);
  EXPECT_EQ(context->phase, 2);
  CmDeleteThk(context);
}

TEST_F(CmContextTest, RowTableAllocationFailuresAreReported) {
  for (MemOp op : {MemOp::kAlloc, MemOp::kLock}) {
    Job j;
    CmContext *context = Create(j);
    int16_t nextId = 0x55;
    // Set after Create, so the first call counted is one made while the mode table is read.
    MemFailNth(op, 1);
    EXPECT_EQ(CmSetResourceThk(context, kModeTable, &nextId),
              op == MemOp::kAlloc ? VZ_ALLOC_FAILED : VZ_LOCK_FAILED);
    MemResetFaults();
    // A memory failure leaves the caller's id alone, whereas a malformed table sets it to 0.
    EXPECT_EQ(nextId, 0x55);
    CmDeleteThk(context);
  }
}

// Copies the bytes instead of casting the pointer, which keeps to the aliasing rules.
TEST_F(CmContextTest, MinusOneReadsAsFFFFInTheCallersVariable) {
  int16_t nextId = -1;
  uint16_t raw;
  std::memcpy(&raw, &nextId, sizeof raw);
  EXPECT_EQ(raw, 0xFFFF);
}

}  // namespace
}  // namespace vz
