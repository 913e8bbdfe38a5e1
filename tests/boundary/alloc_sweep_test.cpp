// Every creation and set-resource call, with each of its allocations and
// each of its locks failing in turn (n = 1, 2, ... until the call runs
// without reaching the failure): the call reports the failure's code, leaves
// no block behind, and the context it belongs to can still be deleted.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "base/mem_block.h"
#include "halftone/halftone_context.h"
#include "support/halftone_resources.h"
#include "support/lut_builder.h"
#include "support/mem_checked_test.h"
#include "support/mode_table_builder.h"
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
// With `none`, the call must make no such operation at all.
template <typename Run>
void Sweep(Run run, bool none = false) {
  int n = 1;
  while (n <= kMaxFaults && run(n)) ++n;
  if (none) {
    EXPECT_EQ(n, 1) << "the call made such an operation";
  } else {
    EXPECT_GT(n, 1) << "the call made no such operation";
  }
  EXPECT_LE(n, kMaxFaults) << "the call never ran through";
}

struct Job {
  JobSettings job = vz::testing::PlainJob();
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
  return vz::testing::ModeTableForAll(7, vz::testing::kDirectoryId, 360, 360, 0);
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

// The look-up table call: the reader's own block (the first allocation and
// the first lock) fails with its code and leaves the record as it was; a
// failure inside the preparation fails with its code too, the table then
// staying as read (unadjusted). Either way the context translates with
// whatever table it holds and can be deleted. `again` reads a table over one
// already read.
void SweepLutCall(MemOp op, int32_t code, bool again) {
  Job job;
  job.job.brightness = 10;  // so that the preparation translates the table
  std::vector<uint8_t> lut = vz::testing::MakeSmoothLutResource(5, 4, 3, 250, 100, 0);
  std::string modes = ModeTable();
  uint8_t in[3 * 4] = {0, 10, 200, 30, 0, 255, 255, 255, 0, 1, 2, 3};

  // What a context translates with the table as read: one whose job leaves
  // the table unadjusted.
  uint8_t asRead[3 * 4] = {};
  {
    Job unadjusted = job;
    unadjusted.job.adjustMode = 1;
    int16_t nextId = 0;
    CmContext *context = nullptr;
    ASSERT_EQ(CmNewThk(&unadjusted.job, nullptr, nullptr, nullptr, &unadjusted.settings, nullptr,
                       nullptr, &nextId, &context),
              VZ_OK);
    ASSERT_EQ(CmSetResourceSized(context, modes.data(), modes.size(), &nextId), VZ_OK);
    ASSERT_EQ(CmSetResourceSized(context, lut.data(), lut.size(), &nextId), VZ_OK);
    ASSERT_EQ(CmTranslateColorsThk(context, 3, in, asRead, 0, nullptr), VZ_OK);
    CmDeleteThk(context);
  }

  Sweep([&](int n) {
    int16_t nextId = 0;
    CmContext *context = nullptr;
    EXPECT_EQ(CmNewThk(&job.job, nullptr, nullptr, nullptr, &job.settings, nullptr, nullptr,
                       &nextId, &context),
              VZ_OK);
    EXPECT_EQ(CmSetResourceSized(context, modes.data(), modes.size(), &nextId), VZ_OK);
    if (again) {
      EXPECT_EQ(CmSetResourceSized(context, lut.data(), lut.size(), &nextId), VZ_OK);
    }
    long live = vz::MemLiveBlocks();
    vz::MemFailNth(op, n);
    nextId = 0x55;
    int32_t result = CmSetResourceSized(context, lut.data(), lut.size(), &nextId);
    bool reached = FaultReached(op, n);
    EXPECT_EQ(result, reached ? code : VZ_OK) << n;
    const bool readerFailed = reached && n == 1;
    const bool preparationFailed = reached && n > 1;
    // The preparation's failure ends a call that otherwise ran through.
    EXPECT_EQ(nextId, readerFailed ? 0x55 : -1) << n;
    const ColorLut *record = CmGetLutThk(context);
    bool hasTable = !readerFailed || again;
    // The table block is the one block the call may leave behind.
    EXPECT_EQ(vz::MemLiveBlocks(), live + (hasTable && !again ? 1 : 0));
    EXPECT_EQ(record->table != nullptr, hasTable);
    uint8_t out[3 * 4] = {};
    EXPECT_EQ(CmTranslateColorsThk(context, 3, in, out, 0, nullptr),
              hasTable ? VZ_OK : VZ_NOTHING_TO_SELECT);
    if (preparationFailed) {
      EXPECT_EQ(std::memcmp(out, asRead, sizeof out), 0) << "the table is used as read, n=" << n;
    }
    EXPECT_EQ(CmDeleteThk(context), VZ_OK);
    return reached;
  });
}

TEST_P(AllocSweepTest, CmLut) {
  SweepLutCall(op(), code(), false);
}

TEST_P(AllocSweepTest, CmLutOverAnother) {
  SweepLutCall(op(), code(), true);
}

TEST_P(AllocSweepTest, PreviewNew) {
  JobSettings job = vz::testing::PlainJob();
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
  JobSettings job = vz::testing::PlainJob();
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

// Halftoning jobs whose resource calls allocate differently: no error row, one
// row per ink sharing one block, rows too long to share a block, six inks.
struct HalftoneJobCase {
  const char *name;
  int32_t method, colorType, methodVariant;
  uint32_t rowWidth;
};

void PrintTo(const HalftoneJobCase &c, std::ostream *os) {
  *os << c.name;
}

constexpr HalftoneJobCase kHalftoneJobs[] = {
    {"MonoMatrix", 3, 0, 0, 64},
    {"MonoDiffusion", 1, 0, 0, 64},
    {"ColourCombined", 3, 2, 0, 64},
    {"ColourDiffusion", 1, 2, 0, 5000},
    {"ColourDiffusionWide", 1, 2, 0, 9000},
    {"SixInkDiffusion", 1, 3, 0, 64},
    {"SixInkMatrix", 3, 3, 1, 64},
};

class HalftoneAllocSweepTest
    : public MemCheckedTest,
      public ::testing::WithParamInterface<std::tuple<MemOp, HalftoneJobCase>> {
 protected:
  MemOp op() const { return std::get<0>(GetParam()); }
  int32_t code() const { return op() == MemOp::kAlloc ? VZ_ALLOC_FAILED : VZ_LOCK_FAILED; }
  HalftoneSettings Settings() const {
    const HalftoneJobCase &job = std::get<1>(GetParam());
    HalftoneSettings settings{};
    settings.method = job.method;
    settings.colorType = job.colorType;
    settings.methodVariant = job.methodVariant;
    settings.inputFormat = job.colorType == 0 ? 0 : 1;
    settings.resolution1 = settings.resolution2 = 720;
    settings.rowWidth = job.rowWidth;
    return settings;
  }

  // Sweeps resource call `call` (0 directory, 1 grid, 2 matrix) after the
  // calls before it were made without faults.
  void SweepResourceCall(int call, bool none = false) {
    HalftoneSettings settings = Settings();
    vz::testing::OwnedLut lut(5, settings.colorType == 3 ? 6 : 4);
    const std::vector<uint8_t> resources[3] = {
        vz::testing::MakeDefaultDirectory(),
        vz::testing::MakeGridResource(vz::testing::EvenGridPoints()),
        vz::testing::MakeDefaultMatrix()};
    Sweep(
        [&](int n) {
          int16_t nextId = 0;
          HalftoneContext *context = nullptr;
          EXPECT_EQ(HalftoneNewThk(&settings, nullptr, &lut.lut, nullptr, &nextId, &context),
                    VZ_OK);
          for (int before = 0; before < call; ++before) {
            EXPECT_EQ(HalftoneSetResourceSized(context, resources[before].data(),
                                               resources[before].size(), &nextId),
                      VZ_OK);
          }
          long live = vz::MemLiveBlocks();
          vz::MemFailNth(op(), n);
          int32_t result = HalftoneSetResourceSized(context, resources[call].data(),
                                                    resources[call].size(), &nextId);
          bool reached = FaultReached(op(), n);
          if (reached) {
            EXPECT_EQ(result, code());
            // A failed resource call releases every buffer of the context.
            for (const BufferSlot &slot : context->buffers) {
              EXPECT_EQ(slot.block, nullptr);
              EXPECT_EQ(slot.data, nullptr);
            }
            EXPECT_EQ(context->plan, nullptr);
            EXPECT_EQ(context->planBlock, nullptr);
            EXPECT_LE(vz::MemLiveBlocks(), live);
            // The context is not ready: a row call is refused and writes nothing.
            uint8_t out[6] = {1, 2, 3, 4, 5, 6};
            uint8_t in[8] = {};
            EXPECT_NE(HalftoneThk(context, in, out, 1, 0, 1, 0, 0, 0, 0, nullptr), VZ_OK);
            EXPECT_EQ(out[0], 1);
          } else {
            EXPECT_EQ(result, VZ_OK);
            // The matrix call makes the ready context's kernel plan, in a
            // block of its own: one of the allocations swept.
            EXPECT_EQ(context->plan != nullptr, call == 2);
            EXPECT_EQ(vz::MemHolds(context->planBlock, context->plan, 1), call == 2);
          }
          EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
          return reached;
        },
        none);
  }
};

TEST_P(HalftoneAllocSweepTest, New) {
  HalftoneSettings settings = Settings();
  vz::testing::OwnedLut lut(5, settings.colorType == 3 ? 6 : 4);
  Sweep([&](int n) {
    long before = vz::MemLiveBlocks();
    int16_t nextId = 0;
    HalftoneContext *context = nullptr;
    vz::MemFailNth(op(), n);
    int32_t result = HalftoneNewThk(&settings, nullptr, &lut.lut, nullptr, &nextId, &context);
    bool reached = FaultReached(op(), n);
    EXPECT_EQ(nextId, 300) << "the directory is named also when creation fails";
    if (reached) {
      EXPECT_EQ(result, code());
      EXPECT_EQ(context, nullptr);
      EXPECT_EQ(vz::MemLiveBlocks(), before);
    } else {
      EXPECT_EQ(result, VZ_OK);
      EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
    }
    return reached;
  });
}

TEST_P(HalftoneAllocSweepTest, Directory) {
  // Jobs without error rows allocate nothing in the directory call.
  HalftoneSettings settings = Settings();
  bool rows =
      settings.method == 1 ||
      (settings.colorType != 0 && (settings.methodVariant == 0 || settings.methodVariant == 2));
  SweepResourceCall(0, !rows);
}

TEST_P(HalftoneAllocSweepTest, Grid) {
  SweepResourceCall(1);
}

TEST_P(HalftoneAllocSweepTest, Matrix) {
  SweepResourceCall(2);
}

INSTANTIATE_TEST_SUITE_P(Ops, HalftoneAllocSweepTest,
                         ::testing::Combine(::testing::Values(MemOp::kAlloc, MemOp::kLock),
                                            ::testing::ValuesIn(kHalftoneJobs)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param) == MemOp::kAlloc ? "Alloc"
                                                                                       : "Lock") +
                                  std::get<1>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(Ops, AllocSweepTest, ::testing::Values(MemOp::kAlloc, MemOp::kLock),
                         [](const ::testing::TestParamInfo<MemOp> &info) {
                           return info.param == MemOp::kAlloc ? "Alloc" : "Lock";
                         });

}  // namespace
