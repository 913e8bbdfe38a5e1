// The entry points called as a careless or hostile caller would: missing
// rows and resources, adjustments out of range, look-up table records that
// point where they should not, tables pulled away under a halftoning
// context. Each case answers its code, writes nothing when it refuses, and
// leaves nothing allocated (the sanitizer build runs these too).
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "base/mem_block.h"
#include "support/halftone_resources.h"
#include "support/lut_builder.h"
#include "support/mem_checked_test.h"
#include "support/mode_table_builder.h"
#include "virudozi/virudozi.h"

namespace {

using vz::MemOp;

constexpr uint8_t kGuard = 0xA5;

struct Job {
  JobSettings job = vz::testing::PlainJob();
  HalftoneSettings settings{};
  Job() {
    settings.method = 1;
    settings.inputFormat = 3;
    settings.colorType = 2;
    settings.resolution1 = settings.resolution2 = 360;
    settings.rowWidth = 64;
  }
};

std::string ModeTable() {
  return vz::testing::ModeTableForAll(7, vz::testing::kDirectoryId, 360, 360, 0);
}

// A colour-matching context with its mode table, and with a look-up table
// when `lut` is not empty. Deleted with the scene.
struct CmScene {
  CmContext *context = nullptr;
  explicit CmScene(const Job &job, const std::vector<uint8_t> &lut = {}) {
    int16_t nextId = 0;
    EXPECT_EQ(CmNewThk(&job.job, nullptr, nullptr, nullptr, &job.settings, nullptr, nullptr,
                       &nextId, &context),
              VZ_OK);
    std::string modes = ModeTable();
    EXPECT_EQ(CmSetResourceSized(context, modes.data(), modes.size(), &nextId), VZ_OK);
    if (!lut.empty()) {
      EXPECT_EQ(CmSetResourceSized(context, lut.data(), lut.size(), &nextId), VZ_OK);
    }
  }
  ~CmScene() { CmDeleteThk(context); }
  CmScene(const CmScene &) = delete;
  CmScene &operator=(const CmScene &) = delete;
};

std::vector<uint8_t> FourInkLut() {
  return vz::testing::MakeSmoothLutResource(5, 4, 1, 250, 100, 0);
}

// Each case makes its one call with `out` (a guarded buffer) wherever the
// call writes, and answers the call's result.
struct MisuseCase {
  const char *name;
  int32_t code;
  std::function<int32_t(uint8_t *out)> call;
};

void PrintTo(const MisuseCase &c, std::ostream *os) {
  *os << c.name;
}

int32_t NewCm(JobSettings job) {
  Job j;
  j.job = job;
  int16_t nextId = 5;
  CmContext *context = reinterpret_cast<CmContext *>(&nextId);
  int32_t result =
      CmNewThk(&j.job, nullptr, nullptr, nullptr, &j.settings, nullptr, nullptr, &nextId, &context);
  EXPECT_EQ(nextId, 0) << "the mode table is named also when creation fails";
  if (result == VZ_OK) {
    CmDeleteThk(context);
  } else {
    EXPECT_EQ(context, nullptr);
  }
  return result;
}

JobSettings JobWith(int field, int32_t value, int32_t adjustMode = 0) {
  JobSettings job = vz::testing::PlainJob();
  job.adjustMode = adjustMode;
  int32_t *adjustments[6] = {&job.brightness, &job.contrast,    &job.saturation,
                             &job.redOffset,  &job.greenOffset, &job.blueOffset};
  *adjustments[field] = value;
  return job;
}

int32_t ModeTableCall(const void *data, size_t size, bool sized) {
  Job job;
  int16_t nextId = 0;
  CmContext *context = nullptr;
  EXPECT_EQ(CmNewThk(&job.job, nullptr, nullptr, nullptr, &job.settings, nullptr, nullptr, &nextId,
                     &context),
            VZ_OK);
  int32_t result = sized ? CmSetResourceSized(context, data, size, &nextId)
                         : CmSetResourceThk(context, data, &nextId);
  CmDeleteThk(context);
  return result;
}

int32_t Translate(int16_t count, bool nullIn, uint8_t *out) {
  CmScene scene(Job{}, FourInkLut());
  std::vector<uint8_t> in(4 * 8, 128);
  return CmTranslateColorsThk(scene.context, count, nullIn ? nullptr : in.data(), out, 0, nullptr);
}

// A look-up table record whose table pointer is moved by `shift` bytes from
// the start of its block (or, with `elsewhere`, points into a buffer of
// its own outside any block).
int32_t NewHalftoneWithTableAt(ptrdiff_t shift, bool elsewhere = false) {
  vz::testing::OwnedLut owned(5, 4);
  std::vector<uint8_t> outside(5 * 5 * 5 * 4);
  ColorLut lut = owned.lut;
  lut.table = elsewhere ? outside.data() : owned.lut.table + shift;
  Job job;
  int16_t nextId = 0;
  HalftoneContext *context = nullptr;
  int32_t result = HalftoneNewThk(&job.settings, nullptr, &lut, nullptr, &nextId, &context);
  if (context != nullptr) HalftoneDeleteThk(context);
  return result;
}

int32_t SharpenedPreviewWithFailing(MemOp op, uint8_t *out) {
  JobSettings job = vz::testing::PlainJob();
  PreviewOptions options{2, nullptr};
  PreviewContext *context = nullptr;
  EXPECT_EQ(PreviewNewThk(&job, nullptr, nullptr, nullptr, &options, nullptr, 1, &context), VZ_OK);
  std::vector<uint8_t> in(3 * 8, 200);
  vz::MemFailNth(op, 1);
  int32_t result = PreviewTranslateColorsThk(context, 8, in.data(), out, 0, nullptr);
  vz::MemResetFaults();
  PreviewDeleteThk(context);
  return result;
}

const MisuseCase kMisuseCases[] = {
    // Creation of a colour-matching context refuses what the preview refuses.
    {"CmNewBrightness99", VZ_BAD_SETTINGS, [](uint8_t *) { return NewCm(JobWith(0, 99)); }},
    {"CmNewContrastMillion", VZ_BAD_SETTINGS, [](uint8_t *) { return NewCm(JobWith(1, 1000000)); }},
    {"CmNewSaturationMinus51", VZ_BAD_SETTINGS, [](uint8_t *) { return NewCm(JobWith(2, -51)); }},
    {"CmNewBlueOffset51", VZ_BAD_SETTINGS, [](uint8_t *) { return NewCm(JobWith(5, 51)); }},
    {"CmNewInt32MinRedOffset", VZ_BAD_SETTINGS,
     [](uint8_t *) { return NewCm(JobWith(3, INT32_MIN)); }},
    // With adjustMode not 0 the adjustments are not applied, so not checked.
    {"CmNewUnadjustedJobIgnoresRange", VZ_OK, [](uint8_t *) { return NewCm(JobWith(0, 99, 1)); }},
    {"CmNewEdgeOfRange", VZ_OK, [](uint8_t *) { return NewCm(JobWith(4, -50)); }},

    // A mode table that is not there.
    {"ModeTableNullUnsized", VZ_BAD_SECOND_INPUT,
     [](uint8_t *) { return ModeTableCall(nullptr, 0, false); }},
    {"ModeTableNullSized", VZ_BAD_SECOND_INPUT,
     [](uint8_t *) { return ModeTableCall(nullptr, 4096, true); }},
    {"ModeTableNullSizeZero", VZ_BAD_SECOND_INPUT,
     [](uint8_t *) { return ModeTableCall(nullptr, 0, true); }},

    // Colour translation of rows that are not there.
    {"TranslateNullIn", VZ_BAD_SECOND_INPUT, [](uint8_t *out) { return Translate(8, true, out); }},
    {"TranslateNullOut", VZ_BAD_SECOND_INPUT,
     [](uint8_t *) { return Translate(8, false, nullptr); }},
    {"TranslateNoPixelsNullRows", VZ_OK,
     [](uint8_t *) {
       CmScene scene(Job{}, FourInkLut());
       return CmTranslateColorsThk(scene.context, 0, nullptr, nullptr, 0, nullptr);
     }},

    // A look-up table record whose table lies outside its block.
    {"TableAtItsBlock", VZ_OK, [](uint8_t *) { return NewHalftoneWithTableAt(0); }},
    {"TableOneByteShort", VZ_BAD_SECOND_INPUT, [](uint8_t *) { return NewHalftoneWithTableAt(1); }},
    {"TableBeforeItsBlock", VZ_BAD_SECOND_INPUT,
     [](uint8_t *) { return NewHalftoneWithTableAt(-16); }},
    {"TableFarPastItsBlock", VZ_BAD_SECOND_INPUT,
     [](uint8_t *) { return NewHalftoneWithTableAt(1 << 20); }},
    {"TableInAnotherBuffer", VZ_BAD_SECOND_INPUT,
     [](uint8_t *) { return NewHalftoneWithTableAt(0, true); }},

    // The preview validates, and gets its scratch row, before it writes.
    {"PreviewScratchAllocFails", VZ_ALLOC_FAILED,
     [](uint8_t *out) { return SharpenedPreviewWithFailing(MemOp::kAlloc, out); }},
    {"PreviewScratchLockFails", VZ_LOCK_FAILED,
     [](uint8_t *out) { return SharpenedPreviewWithFailing(MemOp::kLock, out); }},
    {"PreviewNullIn", VZ_BAD_SECOND_INPUT,
     [](uint8_t *out) {
       JobSettings job = vz::testing::PlainJob();
       PreviewOptions options{0, nullptr};
       PreviewContext *context = nullptr;
       EXPECT_EQ(PreviewNewThk(&job, nullptr, nullptr, nullptr, &options, nullptr, 1, &context),
                 VZ_OK);
       int32_t result = PreviewTranslateColorsThk(context, 8, nullptr, out, 0, nullptr);
       PreviewDeleteThk(context);
       return result;
     }},
};

class MisuseTest : public MemCheckedTest, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(MisuseTest, AnswersItsCodeAndWritesNothingWhenRefused) {
  std::array<uint8_t, 256> out;
  out.fill(kGuard);
  EXPECT_EQ(GetParam().call(out.data()), GetParam().code);
  if (GetParam().code != VZ_OK) {
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, MisuseTest, ::testing::ValuesIn(kMisuseCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Row calls without rows, on a ready context of each kernel family. The
// checks come before any kernel runs, six-ink ones included.
struct RowJob {
  const char *name;
  int32_t method, colorType, methodVariant, resolution2;
};

void PrintTo(const RowJob &c, std::ostream *os) {
  *os << c.name;
}

constexpr RowJob kRowJobs[] = {
    {"MonoMatrix", 3, 0, 0, 720},      {"MonoDiffusion", 1, 0, 0, 720},
    {"MonoRatio2", 1, 0, 0, 1440},     {"ColourThreshold", 0, 2, 0, 720},
    {"ColourCombined", 3, 2, 0, 720},  {"ColourMatrix", 3, 2, 1, 720},
    {"ColourDiffusion", 1, 2, 0, 720}, {"ColourRatio2", 1, 2, 0, 1440},
    {"SixInkDiffusion", 1, 3, 0, 720}, {"SixInkMatrix", 3, 3, 1, 720},
};

// A row job's settings: 64 columns, ink values for the colour kernels.
HalftoneSettings SettingsOf(const RowJob &job) {
  HalftoneSettings settings{};
  settings.method = job.method;
  settings.colorType = job.colorType;
  settings.methodVariant = job.methodVariant;
  settings.inputFormat = job.colorType == 0 ? 0 : 4;
  settings.resolution1 = 720;
  settings.resolution2 = job.resolution2;
  settings.rowWidth = 64;
  return settings;
}

struct RowMisuse {
  const char *name;
  bool nullIn, nullOut;
  int16_t bitOffset;
  uint16_t count;
  int32_t code;
};

constexpr RowMisuse kRowMisuses[] = {
    {"NullIn", true, false, 0, 8, VZ_BAD_SECOND_INPUT},
    {"NullOut", false, true, 0, 8, VZ_BAD_SECOND_INPUT},
    {"NullBoth", true, true, 5, 1, VZ_BAD_SECOND_INPUT},
    {"NoColumnsBitOffsetNullOut", false, true, 3, 0, VZ_BAD_SECOND_INPUT},
    {"NoColumnsBitOffsetNullIn", true, false, 3, 0, VZ_OK},
    {"NoColumnsNullRows", true, true, 0, 0, VZ_OK},
};

class RowMisuseTest : public MemCheckedTest,
                      public ::testing::WithParamInterface<std::tuple<RowJob, RowMisuse>> {};

TEST_P(RowMisuseTest, AnswersItsCodeAndWritesNothingWhenRefused) {
  const auto &[job, misuse] = GetParam();
  vz::testing::OwnedLut lut(5, job.colorType == 3 ? 6 : job.colorType == 0 ? 1 : 4);
  HalftoneContext *context = nullptr;
  ASSERT_EQ(vz::testing::MakeReadyContext(SettingsOf(job), lut.lut, &context), VZ_OK);
  std::vector<uint8_t> in(6 * 64, 100);
  std::vector<uint8_t> out(6 * 16, kGuard);
  int32_t result = HalftoneThk(context, misuse.nullIn ? nullptr : in.data(),
                               misuse.nullOut ? nullptr : out.data(), 16, misuse.bitOffset,
                               misuse.count, 0, 0, 0, 0, nullptr);
  EXPECT_EQ(result, misuse.code);
  if (misuse.code != VZ_OK) {
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << "byte " << i;
  }
  EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
}

INSTANTIATE_TEST_SUITE_P(HalftoneThk, RowMisuseTest,
                         ::testing::Combine(::testing::ValuesIn(kRowJobs),
                                            ::testing::ValuesIn(kRowMisuses)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

// A negative stride lays the planes out backwards, plane k before plane 0:
// each plane gets the bytes it gets forwards, and nothing around the planes
// is written. Strides whose planes would wrap around the address space can
// be no caller's buffer: refused, writing nothing.
class PlaneStrideTest : public MemCheckedTest, public ::testing::WithParamInterface<RowJob> {
 protected:
  HalftoneContext *Ready() {
    HalftoneContext *context = nullptr;
    EXPECT_EQ(vz::testing::MakeReadyContext(SettingsOf(GetParam()), lut.lut, &context), VZ_OK);
    return context;
  }
  int Planes() const { return GetParam().colorType == 3 ? 6 : 4; }
  vz::testing::OwnedLut lut{5, GetParam().colorType == 3 ? 6 : 4};
};

TEST_P(PlaneStrideTest, BackwardsPlanesGetTheBytesOfForwardOnes) {
  constexpr int32_t kStride = 16, kGuardBytes = 32;
  std::vector<uint8_t> in(4 * 64);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 37 + 11);
  std::vector<uint8_t> forward(Planes() * kStride, kGuard);
  std::vector<uint8_t> backward(kGuardBytes + Planes() * kStride + kGuardBytes, kGuard);
  uint8_t *lastPlane = backward.data() + kGuardBytes + (Planes() - 1) * kStride;
  HalftoneContext *a = Ready(), *b = Ready();
  for (uint16_t row = 0; row < 3; ++row) {
    ASSERT_EQ(HalftoneThk(a, in.data(), forward.data(), kStride, 2, 61, 0, 0, row, 0, nullptr),
              VZ_OK);
    ASSERT_EQ(HalftoneThk(b, in.data(), lastPlane, -kStride, 2, 61, 0, 0, row, 0, nullptr), VZ_OK);
  }
  for (int k = 0; k < Planes(); ++k) {
    for (int i = 0; i < kStride; ++i) {
      ASSERT_EQ(backward[kGuardBytes + (Planes() - 1 - k) * kStride + i], forward[k * kStride + i])
          << "plane " << k << " byte " << i;
    }
  }
  for (int i = 0; i < kGuardBytes; ++i) {
    ASSERT_EQ(backward[i], kGuard) << "before, byte " << i;
    ASSERT_EQ(backward[backward.size() - 1 - i], kGuard) << "after, byte " << i;
  }
  EXPECT_EQ(HalftoneDeleteThk(a), VZ_OK);
  EXPECT_EQ(HalftoneDeleteThk(b), VZ_OK);
}

TEST_P(PlaneStrideTest, PlanesAroundTheEndsOfTheAddressSpaceAreRefused) {
  std::vector<uint8_t> in(4 * 64, 100);
  HalftoneContext *context = Ready();
  // Plane 0 just above zero and the others below it; plane 0 just below the
  // top and the others past it.
  uint8_t *low = reinterpret_cast<uint8_t *>(uintptr_t{4096});
  uint8_t *high = reinterpret_cast<uint8_t *>(UINTPTR_MAX - 4095);
  EXPECT_EQ(HalftoneThk(context, in.data(), low, -8192, 0, 8, 0, 0, 0, 0, nullptr),
            VZ_UNSUPPORTED_ARGUMENT);
  EXPECT_EQ(HalftoneThk(context, in.data(), high, 8192, 0, 8, 0, 0, 0, 0, nullptr),
            VZ_UNSUPPORTED_ARGUMENT);
  EXPECT_EQ(HalftoneThk(context, in.data(), low, INT32_MIN, 3, 0, 0, 0, 0, 0, nullptr),
            VZ_UNSUPPORTED_ARGUMENT);
  EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
}

INSTANTIATE_TEST_SUITE_P(HalftoneThk, PlaneStrideTest,
                         ::testing::ValuesIn(std::begin(kRowJobs) + 3, std::end(kRowJobs)),
                         [](const auto &info) { return std::string(info.param.name); });

// The halftoning context keeps the look-up table it was created with: the
// colour-matching context may read another table, or go, before the grid
// call, and the dots are those of the first table.
class TableLifetimeTest : public MemCheckedTest {
 protected:
  // Dots of one row through a halftoning context made from the colour
  // context's table; `meddle` runs between creation and the grid call.
  std::vector<uint8_t> Dots(const std::function<void(CmScene &)> &meddle) {
    Job job;
    auto scene = std::make_unique<CmScene>(job, FourInkLut());
    int16_t nextId = 0;
    HalftoneContext *context = nullptr;
    EXPECT_EQ(HalftoneNewThk(&job.settings, nullptr, CmGetLutThk(scene->context), nullptr, &nextId,
                             &context),
              VZ_OK);
    meddle(*scene);
    const std::vector<uint8_t> resources[3] = {
        vz::testing::MakeDefaultDirectory(),
        vz::testing::MakeGridResource(vz::testing::EvenGridPoints()),
        vz::testing::MakeDefaultMatrix()};
    for (const auto &resource : resources) {
      EXPECT_EQ(HalftoneSetResourceSized(context, resource.data(), resource.size(), &nextId),
                VZ_OK);
    }
    // RGB pixels (x, R, G, B): the kernel reads the context's own grid.
    std::vector<uint8_t> in(4 * 64);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 37);
    std::vector<uint8_t> out(4 * 8);
    EXPECT_EQ(HalftoneThk(context, in.data(), out.data(), 8, 0, 64, 0, 0, 0, 0, nullptr), VZ_OK);
    EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
    return out;
  }
};

TEST_F(TableLifetimeTest, AnotherTableOrDeletionBeforeTheGridCallChangesNothing) {
  const std::vector<uint8_t> reference = Dots([](CmScene &) {});
  EXPECT_EQ(Dots([](CmScene &scene) {
              // Different nodes, so that reading it would show.
              std::vector<uint8_t> other = vz::testing::MakeSmoothLutResource(9, 4, 1, 250, 100, 0);
              for (size_t i = 200; i < other.size(); ++i) other[i] ^= 0x5a;
              int16_t nextId = 0;
              EXPECT_EQ(CmSetResourceSized(scene.context, other.data(), other.size(), &nextId),
                        VZ_OK);
            }),
            reference);
  EXPECT_EQ(Dots([](CmScene &scene) {
              CmDeleteThk(scene.context);
              scene.context = nullptr;
            }),
            reference);
}

// A mode-table call that failed for want of memory or of a table can be
// made again; one that selected nothing moves on to the look-up table.
TEST(ModeTableRetryTest, FailedCallCanBeRepeated) {
  std::string modes = ModeTable();
  for (int attempt = 0; attempt < 3; ++attempt) {
    Job job;
    int16_t nextId = 0;
    CmContext *context = nullptr;
    ASSERT_EQ(CmNewThk(&job.job, nullptr, nullptr, nullptr, &job.settings, nullptr, nullptr,
                       &nextId, &context),
              VZ_OK);
    int32_t expected = VZ_BAD_SECOND_INPUT;
    if (attempt == 2) {
      ASSERT_EQ(CmSetResourceThk(context, nullptr, &nextId), VZ_BAD_SECOND_INPUT);
    } else {
      MemOp op = attempt == 0 ? MemOp::kAlloc : MemOp::kLock;
      expected = attempt == 0 ? VZ_ALLOC_FAILED : VZ_LOCK_FAILED;
      vz::MemFailNth(op, 1);
      EXPECT_EQ(CmSetResourceSized(context, modes.data(), modes.size(), &nextId), expected);
      vz::MemResetFaults();
    }
    EXPECT_EQ(CmSetResourceSized(context, modes.data(), modes.size(), &nextId), VZ_OK) << expected;
    EXPECT_EQ(nextId, 7);
    std::vector<uint8_t> lut = FourInkLut();
    EXPECT_EQ(CmSetResourceSized(context, lut.data(), lut.size(), &nextId), VZ_OK);
    EXPECT_EQ(nextId, -1);
    CmDeleteThk(context);
  }
}

}  // namespace
