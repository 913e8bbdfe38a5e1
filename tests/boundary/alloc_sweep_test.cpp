// Every creation and set-resource call, with each of its allocations and
// each of its locks failing in turn (n = 1, 2, ... until the call runs
// without reaching the failure): the call reports the failure's code, leaves
// no block behind, and the context it belongs to can still be deleted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_support.h"
#include "boundary/mem_block.h"
#include "support/mem_checked_test.h"
#include "virudozi/virudozi.h"

namespace {

using vz::MemOp;

constexpr int kMaxFaults = 1000;

// Whether the failure set for the n-th `op` was reached since it was set. If
// it was not, one of the next n operations of that kind reaches it; probing
// them tells the two apart without counting the code's own operations.
bool FaultReached(MemOp op, int n) {
  bool reached = true;
  MemBlock probe = op == MemOp::kLock ? vz::MemAlloc(1, false) : nullptr;
  for (int i = 0; i < n && reached; ++i) {
    if (op == MemOp::kAlloc) {
      MemBlock block = vz::MemAlloc(1, false);
      reached = block != nullptr;
      vz::MemFree(block);
    } else {
      reached = vz::MemLock(probe) != nullptr;
    }
  }
  vz::MemFree(probe);
  vz::MemResetFaults();
  return reached;
}

// Runs `run(n)` for n = 1, 2, ... while it reports that its call reached the
// n-th failure; the call must have reached at least the first one.
template <typename Run>
void Sweep(Run run) {
  int n = 1;
  while (n <= kMaxFaults && run(n)) ++n;
  EXPECT_GT(n, 1) << "the call made no such operation";
  EXPECT_LE(n, kMaxFaults) << "the call never ran through";
}

struct Job {
  JobSettings job = vz::fuzz::PlainJob();
  HalftoneSettings settings{};
  Job() {
    settings.method = 3;
    settings.inputFormat = 1;
    settings.colorType = 2;
    settings.resolution1 = settings.resolution2 = 360;
    settings.rowWidth = 64;
  }
};

std::string ModeTable() {
  return vz::fuzz::ModeTableForAll(7, vz::fuzz::kDirectoryId, 360, 360, 0);
}

class AllocSweepTest : public MemCheckedTest, public ::testing::WithParamInterface<MemOp> {
 protected:
  MemOp op() const { return GetParam(); }
  int32_t code() const { return op() == MemOp::kAlloc ? VZ_ALLOC_FAILED : VZ_LOCK_FAILED; }

  // A colour-matching context that has taken its mode table.
  CmContext *NewCmWithModeTable(const Job &job) {
    int16_t nextId = 0;
    CmContext *context = nullptr;
    EXPECT_EQ(CmNewThk(&job.job, nullptr, nullptr, nullptr, &job.settings, nullptr, nullptr,
                       &nextId, &context),
              VZ_OK);
    std::string modes = ModeTable();
    EXPECT_EQ(CmSetResourceSized(context, modes.data(), modes.size(), &nextId), VZ_OK);
    return context;
  }
};

TEST_P(AllocSweepTest, CmNew) {
  Job job;
  job.settings.colorType = 3;
  Sweep([&](int n) {
    long before = vz::MemLiveBlocks();
    int16_t nextId = 5;
    CmContext *context = reinterpret_cast<CmContext *>(&nextId);
    vz::MemFailNth(op(), n);
    int32_t result = CmNewThk(&job.job, nullptr, nullptr, nullptr, &job.settings, nullptr, nullptr,
                              &nextId, &context);
    bool reached = FaultReached(op(), n);
    EXPECT_EQ(nextId, 100) << "the mode table is named also when creation fails";
    if (reached) {
      EXPECT_EQ(result, code());
      EXPECT_EQ(context, nullptr);
      EXPECT_EQ(vz::MemLiveBlocks(), before);
    } else {
      EXPECT_EQ(result, VZ_OK);
      EXPECT_EQ(CmDeleteThk(context), VZ_OK);
    }
    return reached;
  });
}

TEST_P(AllocSweepTest, CmModeTable) {
  Job job;
  std::string modes = ModeTable();
  Sweep([&](int n) {
    int16_t nextId = 0;
    CmContext *context = nullptr;
    EXPECT_EQ(CmNewThk(&job.job, nullptr, nullptr, nullptr, &job.settings, nullptr, nullptr,
                       &nextId, &context),
              VZ_OK);
    long before = vz::MemLiveBlocks();
    vz::MemFailNth(op(), n);
    int32_t result = CmSetResourceSized(context, modes.data(), modes.size(), &nextId);
    bool reached = FaultReached(op(), n);
    EXPECT_EQ(result, reached ? code() : VZ_OK);
    EXPECT_EQ(vz::MemLiveBlocks(), before);
    EXPECT_EQ(CmDeleteThk(context), VZ_OK);
    return reached;
  });
}

TEST_P(AllocSweepTest, PreviewNew) {
  JobSettings job = vz::fuzz::PlainJob();
  job.brightness = 20;
  PreviewOptions options{2, nullptr};
  Sweep([&](int n) {
    long before = vz::MemLiveBlocks();
    PreviewContext *context = nullptr;
    vz::MemFailNth(op(), n);
    int32_t result = PreviewNewThk(&job, nullptr, nullptr, nullptr, &options, nullptr, 3, &context);
    bool reached = FaultReached(op(), n);
    if (reached) {
      EXPECT_EQ(result, code());
      EXPECT_EQ(context, nullptr);
      EXPECT_EQ(vz::MemLiveBlocks(), before);
    } else {
      EXPECT_EQ(result, VZ_OK);
      EXPECT_EQ(PreviewDeleteThk(context), VZ_OK);
    }
    return reached;
  });
}

// The one allocation of a use call: the scratch row of sharpening.
TEST_P(AllocSweepTest, PreviewSharpenedRow) {
  JobSettings job = vz::fuzz::PlainJob();
  PreviewOptions options{3, nullptr};
  PreviewContext *context = nullptr;
  ASSERT_EQ(PreviewNewThk(&job, nullptr, nullptr, nullptr, &options, nullptr, 1, &context), VZ_OK);
  std::vector<uint8_t> in(3 * 40);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 41);
  Sweep([&](int n) {
    std::vector<uint8_t> out(in.size());
    long before = vz::MemLiveBlocks();
    vz::MemFailNth(op(), n);
    int32_t result = PreviewTranslateColorsThk(context, 40, in.data(), out.data(), 0, nullptr);
    bool reached = FaultReached(op(), n);
    EXPECT_EQ(result, reached ? code() : VZ_OK);
    EXPECT_EQ(vz::MemLiveBlocks(), before);
    return reached;
  });
  EXPECT_EQ(PreviewDeleteThk(context), VZ_OK);
}

INSTANTIATE_TEST_SUITE_P(Ops, AllocSweepTest, ::testing::Values(MemOp::kAlloc, MemOp::kLock),
                         [](const ::testing::TestParamInfo<MemOp> &info) {
                           return info.param == MemOp::kAlloc ? "Alloc" : "Lock";
                         });

}  // namespace
