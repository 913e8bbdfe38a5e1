// Creation, the resource protocol and deletion of halftoning contexts, run
// through the entry points with real resources.
#include "halftone/halftone_setup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/mem_block.h"
#include "support/halftone_resources.h"
#include "support/mem_checked_test.h"

namespace vz::testing {
namespace {

// Zero-initialises the settings, so methodVariant and auxPointer stay zero unless a test sets
// them. inputFormat follows colorType because the two must agree about monochrome: 0 goes with 0,
// anything else gets 3. Both resolutions are 720, so tests that need another ratio change
// resolution1 alone.
HalftoneSettings Settings(int method, int colorType, uint32_t rowWidth = 100) {
  HalftoneSettings s{};
  s.method = method;
  s.colorType = colorType;
  s.inputFormat = colorType == 0 ? 0 : 3;
  s.resolution1 = 720;
  s.resolution2 = 720;
  s.rowWidth = rowWidth;
  return s;
}

// Doubles as the node size in bytes for colour tables. Callers replace the monochrome answer of 1
// with 4 when they still want a four-byte source table.
int InksOf(int colorType) {
  return colorType == 0 ? 1 : colorType == 3 ? 6 : 4;
}

// Goes through the sized entry point with the vector's exact length, so a resource that ends too
// early is seen as too short. Tests of null data or of unknown sizes call the entry points
// directly instead.
int32_t Give(HalftoneContext *context, const std::vector<uint8_t> &resource, int16_t *nextId) {
  return HalftoneSetResourceSized(context, resource.data(), resource.size(), nextId);
}

// Checks both members of a slot because a view into another slot's block has data but a null
// block. Looking at blocks alone would miss a view left dangling after its owner was released. The
// kernel plan lives outside the slot array and is checked separately.
bool HasBuffers(const HalftoneContext &c) {
  for (const BufferSlot &slot : c.buffers) {
    if (slot.data != nullptr || slot.block != nullptr) return true;
  }
  return c.plan != nullptr || c.planBlock != nullptr;
}

// Derived suites share Create, which hands out the context even where `expected` is an error. It
// uses EXPECT rather than ASSERT because a fatal assertion may only appear in a function returning
// void, so a failed creation goes on to the caller with whatever pointer was produced.
class HalftoneContextTest : public MemCheckedTest {
 protected:
  // Creates a context for `settings` from `lut` and checks the result.
  HalftoneContext *Create(const HalftoneSettings &settings, ColorLut &lut,
                          int32_t expected = VZ_OK) {
    int16_t nextId = 0;
    HalftoneContext *context = nullptr;
    EXPECT_EQ(HalftoneNewThk(&settings, nullptr, &lut, nullptr, &nextId, &context), expected);
    EXPECT_NE(context, nullptr);
    return context;
  }
};

// --- Creation -------------------------------------------------------------

struct CreationCase {
  std::string name;
  // Selects both the settings and the node size of the valid table that `spoil` then damages, so a
  // case fails for the one thing it changes.
  int colorType;
  // Spoils one argument; `lutOwner` may be replaced to test table sizes.
  std::function<void(HalftoneSettings &, ColorLut *&, void *&, int16_t *&)> spoil;
  // In the cases below, 515 answers a reserved argument, 514 a bad table and 513 any other bad
  // argument.
  int32_t expected;
};

class CreationRefusal : public HalftoneContextTest,
                        public ::testing::WithParamInterface<CreationCase> {};

// Starts from arguments that are valid for the colour type, lets the case spoil one of them, then
// checks that refusal has no side effect: no context, no identifier written and no block
// allocated.
TEST_P(CreationRefusal, RefusesBeforeAllocatingAnything) {
  const CreationCase &c = GetParam();
  OwnedLut owned(5, InksOf(c.colorType) == 1 ? 4 : InksOf(c.colorType));
  HalftoneSettings settings = Settings(1, c.colorType);
  ColorLut *lut = &owned.lut;
  void *reserved = nullptr;
  // The marker 0x55 is used throughout these tests to tell an identifier that was not written from
  // one that was answered, including an answered 0 or -1.
  int16_t nextId = 0x55;
  int16_t *nextIdArg = &nextId;
  c.spoil(settings, lut, reserved, nextIdArg);
  // Counted after the source table exists, so the table's own block is part of the baseline and
  // does not look like a leak.
  long before = MemLiveBlocks();
  HalftoneContext *context = reinterpret_cast<HalftoneContext *>(&owned);  // must be cleared
  EXPECT_EQ(HalftoneNewThk(&settings, nullptr, lut, reserved, nextIdArg, &context), c.expected);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(nextId, 0x55);
  EXPECT_EQ(MemLiveBlocks(), before);
}

// Lends its address where a non-null pointer is wanted; its value is not read.
int dummy;
// Has static storage because the spoiling callback returns before the creation call reads the
// table through the pointer. A local copy would be gone by then.
ColorLut spoiledLut;

// Changes a copy, so the OwnedLut in the test keeps its own pointers and counts. The copy is
// shallow and still refers to the same table. One static object is reused, so a second call
// overwrites the result of the first.
ColorLut *Spoiled(ColorLut *lut, const std::function<void(ColorLut &)> &change) {
  spoiledLut = *lut;
  change(spoiledLut);
  return &spoiledLut;
}

// Rows are grouped by what they spoil: the pointers, the ranges of the settings, then the
// consistency of the table. The names become test name suffixes, so they must be unique and purely
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    HalftoneNew, CreationRefusal,
    ::testing::Values(CreationCase{"ReservedNotNull", 2,
                                   [](auto &, auto *&, void *&reserved, auto *&) {
                                     reserved = &dummy;
                                   },
                                   515},
                      CreationCase{"NoLut", 2,
                                   [](auto &, ColorLut *&lut, auto *&, auto *&) { lut = nullptr; },
                                   514},
                      CreationCase{
                          "NoNextId", 2,
                          [](auto &, auto *&, auto *&, int16_t *&nextId) { nextId = nullptr; },
                          513},
                      CreationCase{"RowWidthPast16Bits", 2,
                                   [](HalftoneSettings &s, auto *&, auto *&, auto *&) {
                                     // 65536 is the first width that needs a 17th bit; the error
                                     // row cases below accept 65535.
                                     s.rowWidth = 65536;
                                   },
                                   513},
                      CreationCase{"ResolutionPast16Bits", 2,
                                   [](HalftoneSettings &s, auto *&, auto *&, auto *&) {
                                     s.resolution2 = 1 << 30;
                                   },
                                   513},
                      CreationCase{
                          "MethodPast16Bits", 0,
                          [](HalftoneSettings &s, auto *&, auto *&, auto *&) { s.method = -40000; },
                          513},
                      CreationCase{"GridCountsDiffer", 2,
                                   [](auto &, ColorLut *&lut, auto *&, auto *&) {
                                     // The other two axes keep 5 points, so the counts are 5, 4
                                     // and 5.
                                     lut = Spoiled(lut, [](ColorLut &l) { l.gridCount2 = 4; });
                                   },
                                   514},
                      CreationCase{"PointsNotRising", 0,
                                   [](auto &, ColorLut *&lut, auto *&, auto *&) {
                                     // Makes two neighbouring points equal. This shows that points
                                     // must rise strictly, and that they are checked for
                                     // monochrome too, where no colour table is needed.
                                     lut = Spoiled(lut, [](ColorLut &l) {
                                       l.gridPoints1[2] = l.gridPoints1[1];
                                     });
                                   },
                                   514},
                      CreationCase{"DarkPercentBelow100", 0,
                                   [](auto &, ColorLut *&lut, auto *&, auto *&) {
                                     lut = Spoiled(lut, [](ColorLut &l) { l.darkDotPercent = 0; });
                                   },
                                   514},
                      CreationCase{"NodeSizeNotFourInks", 2,
                                   [](auto &, ColorLut *&lut, auto *&, auto *&) {
                                     lut = Spoiled(lut, [](ColorLut &l) { l.nodeSize = 3; });
                                   },
                                   514},
                      CreationCase{"SixInksWithFourInkNodes", 3,
                                   [](auto &, ColorLut *&lut, auto *&, auto *&) {
                                     // Four-byte nodes are right for four inks, but colour type 3
                                     // needs six, so the node size has to be judged together with
                                     // the colour type.
                                     lut = Spoiled(lut, [](ColorLut &l) { l.nodeSize = 4; });
                                   },
                                   514},
                      CreationCase{"ColourWithoutTable", 2,
                                   [](auto &, ColorLut *&lut, auto *&, auto *&) {
                                     lut = Spoiled(lut, [](ColorLut &l) { l.table = nullptr; });
                                   },
                                   514},
                      CreationCase{"TableBlockTooSmall", 2,
                                   [](auto &, ColorLut *&lut, auto *&, auto *&) {
                                     // 6 points per axis over a table of 5^3 nodes.
                                     lut = Spoiled(lut, [](ColorLut &l) {
                                       // Counts and points are valid in themselves, which leaves
                                       // the size of the block as the reason to refuse. Six points
                                       // per axis need 6 x 6 x 6 x 4 = 864 bytes, while the table
                                       // holds 5 x 5 x 5 x 4 = 500.
                                       l.gridCount1 = l.gridCount2 = l.gridCount3 = 6;
                                       const uint8_t points[6] = {0, 50, 100, 150, 200, 255};
                                       std::memcpy(l.gridPoints1, points, 6);
                                       std::memcpy(l.gridPoints2, points, 6);
                                       std::memcpy(l.gridPoints3, points, 6);
                                     });
                                   },
                                   514}),
    [](const auto &info) { return info.param.name; });

TEST_F(HalftoneContextTest, NullSettingsAreRefused) {
  OwnedLut owned(2, 4);
  int16_t nextId = 0x55;
  HalftoneContext *context = nullptr;
  EXPECT_EQ(HalftoneNewThk(nullptr, nullptr, &owned.lut, nullptr, &nextId, &context), 513);
  EXPECT_EQ(nextId, 0x55);
}

TEST_F(HalftoneContextTest, CreationCopiesSettingsAndTableAndAnswersTheDirectory) {
  OwnedLut owned(17, 4, 301);
  HalftoneSettings settings = Settings(1, 2);
  // Set to a different address from the one passed as the second argument, so the check below can
  // tell that the argument replaces the pointer in the caller's settings.
  settings.auxPointer = &dummy;
  int aux;
  int16_t nextId = 0;
  HalftoneContext *context = nullptr;
  ASSERT_EQ(HalftoneNewThk(&settings, &aux, &owned.lut, nullptr, &nextId, &context), VZ_OK);
  EXPECT_EQ(nextId, 301);
  EXPECT_EQ(context->settings.auxPointer, &aux);
  EXPECT_EQ(context->settings.rowWidth, 100u);
  // Byte equality includes the table pointers: at this stage the context still refers to the
  // caller's table. That table has to stay alive until the grid call has made the context's own
  // copy.
  EXPECT_EQ(std::memcmp(&context->lut, &owned.lut, sizeof(ColorLut)), 0);
  EXPECT_EQ(context->resourcePhase, 0);
  EXPECT_EQ(context->ready, 0);
  EXPECT_FALSE(HasBuffers(*context));
  EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
}

TEST_F(HalftoneContextTest, MonochromeNeedsNoTable) {
  OwnedLut owned(3, 1);
  // Frees the table before creation, so a monochrome context has to be created without one, unlike
  // the colour case that is refused with 514.
  owned.Release();
  HalftoneContext *context = Create(Settings(1, 0), owned.lut);
  EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
}

TEST_F(HalftoneContextTest, CreationAllocationFailuresCreateNothing) {
  OwnedLut owned(2, 4, 302);
  HalftoneSettings settings = Settings(1, 2);
  // A failed allocation is reported as 257 and a failed lock as 258. The source table is built
  // before the fault is armed, so the first counted operation belongs to the creation call.
  for (auto [op, expected] : {std::pair{MemOp::kAlloc, 257}, std::pair{MemOp::kLock, 258}}) {
    MemFailNth(op, 1);
    int16_t nextId = 0;
    HalftoneContext *context = nullptr;
    EXPECT_EQ(HalftoneNewThk(&settings, nullptr, &owned.lut, nullptr, &nextId, &context), expected);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(nextId, 302);  // answered before the allocation
    MemResetFaults();
  }
}

// inputFormat and colorType must agree about monochrome; the context is
// handed out for deletion and never becomes ready, whatever follows.
TEST_F(HalftoneContextTest, InconsistentMonochromeIsHandedOutButNeverReady) {
  // Covers both directions of the mismatch: a monochrome format with a colour type, and a colour
  // format with the monochrome type.
  for (auto [inputFormat, colorType] : {std::pair{0, 2}, std::pair{3, 0}}) {
    OwnedLut owned(5, 4);
    HalftoneSettings settings = Settings(1, colorType);
    settings.inputFormat = inputFormat;
    HalftoneContext *context = nullptr;
    // Creation reports the error and still hands out a context. The three accepted calls below
    // show that no resource had been consumed by then, since a fourth call would be answered with
    // 768.
    EXPECT_EQ(MakeReadyContext(settings, owned.lut, &context), 513);
    ASSERT_NE(context, nullptr);
    int16_t nextId = 0;
    for (const auto &resource :
         {MakeDefaultDirectory(), MakeGridResource(EvenGridPoints()), MakeDefaultMatrix()}) {
      EXPECT_EQ(Give(context, resource, &nextId), VZ_OK);
    }
    EXPECT_EQ(context->ready, 0);
    EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
  }
}

// --- The directory ----------------------------------------------------------

struct DirectoryCase {
  std::string name;
  std::vector<uint8_t> bytes;
  size_t size;  // kUnknownSize: the unsized entry point
  int32_t expected;
  int16_t nextId;  // 0x55: not written
};

// Writes the identifiers 100, 101 and so on as 16-bit words. The terminator -1 is two 0xff bytes,
// which read the same in either byte order.
std::vector<uint8_t> Identifiers(int count, bool terminate) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> w = Words({100 + i});
    bytes.insert(bytes.end(), w.begin(), w.end());
  }
  if (terminate) bytes.push_back(0xff), bytes.push_back(0xff);
  return bytes;
}

class DirectoryTest : public HalftoneContextTest,
                      public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(DirectoryTest, TakesAtMostFifteenIdentifiersInsideTheResource) {
  const DirectoryCase &c = GetParam();
  OwnedLut owned(5, 4);
  HalftoneContext *context = Create(Settings(1, 2), owned.lut);
  int16_t nextId = 0x55;
  // data() of an empty vector need not be null, so the null case is passed explicitly.
  const uint8_t *data = c.bytes.empty() ? nullptr : c.bytes.data();
  int32_t result = c.size == kUnknownSize
                       ? HalftoneSetResourceThk(context, data, &nextId)
                       : HalftoneSetResourceSized(context, data, c.size, &nextId);
  EXPECT_EQ(result, c.expected);
  EXPECT_EQ(nextId, c.nextId);
  // The phase moves on for refused directories as well; a caller cannot retry the same resource.
  EXPECT_EQ(context->resourcePhase, 1);
  if (result == VZ_OK) {
    // The count includes the terminator. With fifteen identifiers it is 16: entries 0 to 14 hold
    // 100 to 114 and entry 15 holds -1. Entries past the terminator must still be 0.
    int count = static_cast<int>(c.bytes.size() / 2);
    for (int i = 0; i < 16; ++i) {
      int16_t expected = i < count - 1 ? static_cast<int16_t>(100 + i) : i == count - 1 ? -1 : 0;
      EXPECT_EQ(context->resourceIds[i], expected) << i;
    }
  } else {
    EXPECT_FALSE(HasBuffers(*context));
  }
  EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
}

// An empty directory is valid and answers its terminator, -1. Fifteen identifiers and the
// terminator fill 16 entries, and a sixteenth identifier leaves no room for the terminator. The
// sized cases stop reading at 6 bytes, where the terminator is absent, and at 7, where half of it
// is cut off.
INSTANTIATE_TEST_SUITE_P(
    HalftoneSetResource, DirectoryTest,
    ::testing::Values(DirectoryCase{"Empty", Identifiers(0, true), kUnknownSize, 0, -1},
                      DirectoryCase{"Fifteen", Identifiers(15, true), kUnknownSize, 0, 100},
                      DirectoryCase{"FifteenSized", Identifiers(15, true), 32, 0, 100},
                      DirectoryCase{"Sixteen", Identifiers(16, true), kUnknownSize, 768, 0x55},
                      DirectoryCase{"Unterminated", Identifiers(3, false), 6, 768, 0x55},
                      DirectoryCase{"TerminatorCut", Identifiers(3, true), 7, 768, 0x55},
                      DirectoryCase{"NullData", {}, kUnknownSize, 768, 0x55}),
    [](const auto &info) { return info.param.name; });

// --- Error rows -------------------------------------------------------------

struct ErrorRowCase {
  // The row count depends on these three together, while the size of one row depends on the width
  // alone.
  int method, methodVariant, colorType;
  uint32_t rowWidth;
  int rows;
  size_t rowBytes;
  // True where the rows would fit in one block of 65535 bytes. It has no effect on cases with no
  // rows.
  bool shared;
};

class ErrorRowTest : public HalftoneContextTest,
                     public ::testing::WithParamInterface<ErrorRowCase> {};

TEST_P(ErrorRowTest, RowsShareOneBlockWithin65535Bytes) {
  const ErrorRowCase &c = GetParam();
  OwnedLut owned(5, InksOf(c.colorType) == 1 ? 4 : InksOf(c.colorType));
  HalftoneSettings settings = Settings(c.method, c.colorType, c.rowWidth);
  settings.methodVariant = c.methodVariant;
  HalftoneContext *context = Create(settings, owned.lut);
  int16_t nextId = 0;
  ASSERT_EQ(Give(context, MakeDefaultDirectory(), &nextId), VZ_OK);
  EXPECT_EQ(nextId, 10);
  ASSERT_EQ(context->errorRowCount, c.rows);
  // Holds for cases without rows too, because the size is computed from the width. The expected
  // sizes all equal twice the width plus 120, rounded up to a multiple of 4: width 8131 gives
  // 16262 + 120 = 16382, hence 16384.
  ASSERT_EQ(ErrorRowBytes(c.rowWidth), c.rowBytes);
  const BufferSlot *rows = &context->buffers[kErrorRowSlot];
  for (int e = 0; e < c.rows; ++e) {
    ASSERT_NE(rows[e].data, nullptr);
    // In a shared block the first slot owns the memory and records the total size, while later
    // slots are views with a null block. Releasing by block therefore frees the memory once;
    // giving a view the block as well would free it twice.
    if (c.shared) {
      EXPECT_EQ(rows[e].data, rows[0].data + e * c.rowBytes);
      EXPECT_EQ(rows[e].block == nullptr, e > 0);
      EXPECT_EQ(rows[e].size, e == 0 ? c.rows * c.rowBytes : c.rowBytes);
    } else {
      EXPECT_EQ(MemSize(rows[e].block), c.rowBytes);
      EXPECT_EQ(rows[e].size, c.rowBytes);
    }
    // Rows have to start cleared, so that the first row of a page takes over no error.
    for (size_t i = 0; i < c.rowBytes; ++i) ASSERT_EQ(rows[e].data[i], 0) << e;
  }
  if (c.rows > 0) {
    EXPECT_EQ(MemSize(rows[0].block), c.shared ? c.rows * c.rowBytes : c.rowBytes);
  }
  for (int e = c.rows; e < 4; ++e) EXPECT_EQ(rows[e].data, nullptr);
  EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
}

// The cases sit on both sides of the limit. Four rows of 16380 bytes make 65520 and share a block;
// one more pixel gives 4 x 16384 = 65536, one byte too many. With two rows the step is from 65528
// to 65536. A single row of 131192 bytes exceeds the limit alone and still gets its own block.
INSTANTIATE_TEST_SUITE_P(
    HalftoneSetResource, ErrorRowTest,
    ::testing::Values(
        // Error diffusion: one row per diffused ink (three of four for four inks).
        ErrorRowCase{1, 0, 2, 5000, 4, 10120, true},  // 40480 bytes in one block
        ErrorRowCase{1, 0, 2, 9000, 4, 18120, false},
        ErrorRowCase{1, 0, 2, 8130, 4, 16380, true},  // 4 x 16380 = 65520
        ErrorRowCase{1, 0, 2, 8131, 4, 16384, false}, ErrorRowCase{1, 0, 3, 16322, 2, 32764, true},
        ErrorRowCase{1, 0, 3, 16323, 2, 32768, false},
        ErrorRowCase{1, 0, 0, 65535, 1, 131192, false},
        ErrorRowCase{7, 1, 2, 0, 4, 120, true},  // other methods are error diffusion
        // Method 2 is prepared like error diffusion.
        ErrorRowCase{2, 0, 0, 100, 1, 320, true}, ErrorRowCase{2, 1, 2, 100, 4, 320, true},
        ErrorRowCase{2, 0, 3, 100, 2, 320, true},
        // Threshold methods: one row for colour with variant 0 or 2.
        ErrorRowCase{0, 0, 0, 100, 0, 320, true}, ErrorRowCase{3, 0, 0, 100, 0, 320, true},
        ErrorRowCase{0, 0, 2, 100, 1, 320, true}, ErrorRowCase{3, 2, 2, 100, 1, 320, true},
        ErrorRowCase{3, 1, 2, 100, 0, 320, true}, ErrorRowCase{3, 0, 3, 100, 1, 320, true}));

// --- The grid resource --------------------------------------------------------

TEST_F(HalftoneContextTest, MatrixIdentifierFollowsTheResolutionRatio) {
  // Two identifiers: entry 2 is the terminator, entry 3 stays 0.
  for (auto [resolution1, result, answer] : {std::tuple{1440, 768, 0x55}, std::tuple{720, 0, 0}}) {
    OwnedLut owned(5, 4);
    // resolution2 stays 720, so the ratios are 2 and 1. Ratio 2 picks entry 2, which is the
    // terminator and is refused; ratio 1 picks entry 3, whose 0 is answered like any identifier.
    HalftoneSettings settings = Settings(1, 2);
    settings.resolution1 = resolution1;
    HalftoneContext *context = Create(settings, owned.lut);
    int16_t nextId = 0;
    ASSERT_EQ(Give(context, Words({20, 21, -1}), &nextId), VZ_OK);
    // Restored to the marker because the directory call has already written 20 here.
    nextId = 0x55;
    EXPECT_EQ(Give(context, MakeGridResource(EvenGridPoints()), &nextId), result);
    EXPECT_EQ(nextId, answer);
    EXPECT_NE(context->buffers[kErrorRowSlot].data, nullptr);  // nothing released
    EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
  }
}

TEST_F(HalftoneContextTest, MonochromeGridCallTakesTheGreyRampAndReadsNoResource) {
  OwnedLut owned(5, 1);
  // The ramp falls from 255 to 128, so an identity table or a cleared one would not pass the
  // comparison below.
  for (int i = 0; i < 256; ++i) owned.lut.greyRamp[i] = static_cast<uint8_t>(255 - i / 2);
  HalftoneContext *context = Create(Settings(1, 0), owned.lut);
  int16_t nextId = 0;
  ASSERT_EQ(Give(context, MakeDefaultDirectory(), &nextId), VZ_OK);
  // The call is still required even though it needs no data: it builds the input table, answers
  // the matrix identifier and advances the phase.
  ASSERT_EQ(HalftoneSetResourceThk(context, nullptr, &nextId), VZ_OK);
  EXPECT_EQ(nextId, 13);
  // 256 entries of two bytes each, although the source ramp has one byte per level.
  EXPECT_EQ(context->buffers[kInputTableSlot].size, 512u);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(InputTable(*context)[i], 255 - i / 2);
  EXPECT_EQ(context->lut.table, nullptr);  // nothing of the colour-matching context kept
  EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
}

struct GridRefusal {
  std::string name;
  std::function<std::vector<uint8_t>()> resource;
  size_t cut;  // bytes removed from the end of the sized resource
};

class GridRefusalTest : public HalftoneContextTest,
                        public ::testing::WithParamInterface<GridRefusal> {};

TEST_P(GridRefusalTest, MalformedGridReleasesAllBuffers) {
  OwnedLut owned(5, 4);
  HalftoneContext *context = Create(Settings(1, 2), owned.lut);
  int16_t nextId = 0;
  ASSERT_EQ(Give(context, MakeDefaultDirectory(), &nextId), VZ_OK);
  std::vector<uint8_t> grid = GetParam().resource();
  EXPECT_EQ(HalftoneSetResourceSized(context, grid.data(), grid.size() - GetParam().cut, &nextId),
            514);
  // A malformed grid also drops the error rows made by the directory call. A refused matrix
  // behaves differently and keeps what earlier calls built.
  EXPECT_FALSE(HasBuffers(*context));
  // The table description must not be half replaced: counts and points are still those of the
  // source after a refusal.
  EXPECT_EQ(std::memcmp(&context->lut, &owned.lut, sizeof(ColorLut)), 0);
  EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
}

// Damages one point of an otherwise valid grid. The index must be below the 32 points, as it is
// not checked here.
std::vector<uint8_t> GridWith(int index, uint8_t value) {
  std::vector<uint8_t> points = EvenGridPoints();
  points[index] = value;
  return MakeGridResource(points);
}

// A valid resource is a 16-bit count of 32 followed by 32 point bytes, 34 bytes in all. The count
// 288 is 256 + 32, so its low byte alone would look right. Points must start at 0, rise strictly
// and end at 255.
INSTANTIATE_TEST_SUITE_P(
    HalftoneSetResource, GridRefusalTest,
    ::testing::Values(
        GridRefusal{"Count31", [] { return MakeGridResource(EvenGridPoints(), 31); }, 0},
        GridRefusal{"Count288", [] { return MakeGridResource(EvenGridPoints(), 288); }, 0},
        GridRefusal{"ShorterThan34Bytes", [] { return MakeGridResource(EvenGridPoints()); }, 1},
        GridRefusal{"CountOnly", [] { return MakeGridResource({}); }, 0},
        GridRefusal{"FirstPointNotZero", [] { return GridWith(0, 1); }, 0},
        GridRefusal{"PointsRepeat", [] { return GridWith(5, 32); }, 0},
        GridRefusal{"PointsFall", [] { return GridWith(30, 10); }, 0},
        GridRefusal{"LastPointNot255", [] { return GridWith(31, 254); }, 0}),
    [](const auto &info) { return info.param.name; });

// Creation refuses such a table already; the grid call checks again
// because it is the one that reads the table.
TEST_F(HalftoneContextTest, ColourGridCallWithoutTableReleasesEverything) {
  OwnedLut owned(5, 4);
  HalftoneContext *context = Create(Settings(1, 2), owned.lut);
  int16_t nextId = 0;
  ASSERT_EQ(Give(context, MakeDefaultDirectory(), &nextId), VZ_OK);
  // Simulates a table that disappeared after creation. Only the block handle is cleared, so a
  // check of the table pointer alone would not notice. The answer is 513 here, not the 514 of a
  // malformed grid.
  context->lut.tableBlock = nullptr;
  EXPECT_EQ(Give(context, MakeGridResource(EvenGridPoints()), &nextId), 513);
  EXPECT_FALSE(HasBuffers(*context));
  EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
}

TEST_F(HalftoneContextTest, ColourGridIsResampledIntoItsOwnBlock) {
  // A source with the destination's own 32 points resamples to itself.
  for (int colorType : {2, 3}) {
    OwnedLut owned(32, InksOf(colorType));
    std::vector<uint8_t> points = EvenGridPoints();
    // Source and destination points coincide, so interpolation has nothing to change and the
    // result can be compared byte for byte.
    owned.SetPoints(points.data());
    HalftoneContext *context = Create(Settings(1, colorType), owned.lut);
    int16_t nextId = 0;
    ASSERT_EQ(Give(context, MakeDefaultDirectory(), &nextId), VZ_OK);
    ASSERT_EQ(Give(context, MakeGridResource(points), &nextId), VZ_OK);
    EXPECT_EQ(nextId, 13);
    const ColorLut &lut = context->lut;
    // The context's table now points into its own slot. tableBlock is null because the slot owns
    // the memory; a second owner would lead to a double release.
    EXPECT_EQ(lut.table, context->buffers[kInputTableSlot].data);
    EXPECT_EQ(lut.tableBlock, nullptr);
    EXPECT_EQ(lut.gridCount1 + lut.gridCount2 + lut.gridCount3, 96);
    EXPECT_EQ(std::memcmp(lut.gridPoints3, points.data(), 32), 0);
    // 32 x 32 x 32 = 32768 nodes with one byte per ink: 131072 bytes for four inks and 196608 for
    // six.
    size_t bytes = 32768u * InksOf(colorType);
    EXPECT_EQ(context->buffers[kInputTableSlot].size, bytes);
    EXPECT_EQ(std::memcmp(InputGrid(*context), owned.lut.table, bytes), 0);
    // The colour-matching context may go now.
    owned.Release();
    // Succeeds after the source table is gone, which shows that the last call no longer depends on
    // it.
    ASSERT_EQ(Give(context, MakeDefaultMatrix(), &nextId), VZ_OK);
    EXPECT_EQ(context->ready, 1);
    EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
  }
}

TEST_F(HalftoneContextTest, MethodZeroTakesTheCornersAndReadsNoResource) {
  OwnedLut owned(9, 4);
  HalftoneContext *context = Create(Settings(0, 2), owned.lut);
  int16_t nextId = 0;
  ASSERT_EQ(Give(context, MakeDefaultDirectory(), &nextId), VZ_OK);
  ASSERT_EQ(HalftoneSetResourceThk(context, nullptr, &nextId), VZ_OK);
  EXPECT_EQ(context->lut.gridCount1, 2);
  EXPECT_EQ(context->lut.gridPoints2[1], 255);
  // Two points per axis give 8 nodes of 4 bytes.
  EXPECT_EQ(context->buffers[kInputTableSlot].size, 32u);
  for (int corner = 0; corner < 8; ++corner) {
    // The corner number holds one bit per axis, the first axis in the highest bit, which matches
    // the node order of the table with the third axis running fastest. Corner 5 is a = 1, b = 0, c
    // = 1: source node (8 x 9 + 0) x 9 + 8 = 656, byte offset 2624, compared with destination
    // offset 20.
    int a = corner >> 2 & 1, b = corner >> 1 & 1, c = corner & 1;
    size_t node = ((a * 8 * 9 + b * 8) * 9 + c * 8) * 4;
    EXPECT_EQ(std::memcmp(InputGrid(*context) + corner * 4, owned.lut.table + node, 4), 0)
        << corner;
  }
  EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
}

// --- The matrix ---------------------------------------------------------------

struct MatrixRefusal {
  std::string name;
  std::vector<uint8_t> resource;
  size_t cut;
};

class MatrixRefusalTest : public HalftoneContextTest,
                          public ::testing::WithParamInterface<MatrixRefusal> {};

// Refusal must happen before the matrix and table slots are filled, and must leave the earlier
// slots alone so that deletion can release them.
TEST_P(MatrixRefusalTest, UnusableMatrixIsRefusedAndTheContextStaysDeletable) {
  OwnedLut owned(5, 4);
  HalftoneContext *context = Create(Settings(1, 2), owned.lut);
  int16_t nextId = 0;
  ASSERT_EQ(Give(context, MakeDefaultDirectory(), &nextId), VZ_OK);
  ASSERT_EQ(Give(context, MakeGridResource(EvenGridPoints()), &nextId), VZ_OK);
  const MatrixRefusal &c = GetParam();
  EXPECT_EQ(
      HalftoneSetResourceSized(context, c.resource.data(), c.resource.size() - c.cut, &nextId),
      768);
  EXPECT_EQ(context->ready, 0);
  EXPECT_EQ(context->buffers[kMatrixSlot].data, nullptr);
  EXPECT_EQ(context->buffers[kDotValueTableSlot].data, nullptr);
  EXPECT_NE(context->buffers[kInputTableSlot].data, nullptr);  // kept for the delete call
  EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
}

// The cell values play no part in the refusals; the number of cells just has to fit the header.
std::vector<int16_t> Cells(int count) {
  return std::vector<int16_t>(count, 1);
}

// Widths 3 and 12 fail for not being powers of two, although 12 is a multiple of 4. Elements must
// be two bytes. The last two cases lose a single byte, one from the header and one from the end of
// 128 x 255 entries.
INSTANTIATE_TEST_SUITE_P(
    HalftoneSetResource, MatrixRefusalTest,
    ::testing::Values(MatrixRefusal{"WidthZero", MakeMatrixResource(0, 4, {}), 0},
                      MatrixRefusal{"WidthThree", MakeMatrixResource(3, 4, Cells(12)), 0},
                      MatrixRefusal{"WidthTwelve", MakeMatrixResource(12, 1, Cells(12)), 0},
                      MatrixRefusal{"HeightZero", MakeMatrixResource(4, 0, {}), 0},
                      MatrixRefusal{"ElementSizeOne", MakeMatrixResource(4, 4, Cells(16), 1), 0},
                      MatrixRefusal{"ElementSizeFour", MakeMatrixResource(4, 4, Cells(16), 4), 0},
                      MatrixRefusal{"HeaderCut", MakeMatrixResource(4, 4, {}), 1},
                      MatrixRefusal{"EntriesCut", MakeMatrixResource(128, 255, Cells(128 * 255)),
                                    1}),
    [](const auto &info) { return info.param.name; });

TEST_F(HalftoneContextTest, MatrixAndTablesLandInTheirSlots) {
  for (int colorType : {2, 3}) {
    OwnedLut owned(5, InksOf(colorType));
    HalftoneContext *context = Create(Settings(1, colorType), owned.lut);
    int16_t nextId = 0;
    ASSERT_EQ(Give(context, MakeDefaultDirectory(), &nextId), VZ_OK);
    ASSERT_EQ(Give(context, MakeGridResource(EvenGridPoints()), &nextId), VZ_OK);
    // One column of three cells: 6 bytes of entries rounded up to 8.
    ASSERT_EQ(Give(context, MakeMatrixResource(1, 3, {-2, 300, 0x7fff}), &nextId), VZ_OK);
    EXPECT_EQ(nextId, -1);
    EXPECT_EQ(context->ready, 1);
    EXPECT_EQ(context->matrixWidth, 1u);
    EXPECT_EQ(context->matrixHeight, 3u);
    EXPECT_EQ(context->matrixCells, 3u);
    const BufferSlot *b = context->buffers;
    // The matrix takes 8 bytes after rounding and the level table follows with 256 two-byte
    // entries, 8 + 512 = 520. The level table's slot is a view, so its block is null.
    EXPECT_EQ(b[kMatrixSlot].size, 520u);
    EXPECT_EQ(Matrix(*context)[0], -2);
    EXPECT_EQ(Matrix(*context)[1], 300);
    EXPECT_EQ(Matrix(*context)[2], 0x7fff);
    EXPECT_EQ(b[kLevelTableSlot].data, b[kMatrixSlot].data + 8);
    EXPECT_EQ(b[kLevelTableSlot].block, nullptr);
    bool six = colorType == 3;
    // Three tables share one block in the order dot values, thresholds, grid index. For four inks
    // they take 512 bytes each, 1536 in total. For six inks the first two double to 1024 while the
    // grid index table stays at 512, giving 2560.
    EXPECT_EQ(MemSize(b[kDotValueTableSlot].block), six ? 2560u : 1536u);
    EXPECT_EQ(b[kThresholdTableSlot].data, b[kDotValueTableSlot].data + (six ? 1024 : 512));
    EXPECT_EQ(b[kThresholdTableSlot].size, six ? 1024u : 512u);
    EXPECT_EQ(b[kGridIndexTableSlot].data, b[kDotValueTableSlot].data + (six ? 2048 : 1024));
    EXPECT_EQ(b[kThresholdTableSlot].block, nullptr);
    EXPECT_EQ(b[kGridIndexTableSlot].block, nullptr);
    EXPECT_EQ(b[kGridIndexTableSlot].size, 512u);
    // The highest level maps to the number of cells, 3 for this matrix.
    EXPECT_EQ(LevelTable(*context)[255], 3);
    EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
  }
}

// These errors appear only in the last call, after the matrix and tables are in place: resolution
// 2160 against 720 is a ratio of 3. The buffers stay for the delete call, but the context must not
// become ready.
TEST_F(HalftoneContextTest, ScreeningRefusalsKeepTheBuffers) {
  // An unsupported ratio (513) and an unsupported light percentage (768).
  for (auto [resolution1, light, expected] :
       {std::tuple{2160, 250, 513}, std::tuple{720, 300, 768}}) {
    OwnedLut owned(5, 4);
    owned.lut.lightDotPercent = light;
    HalftoneSettings settings = Settings(1, 2);
    settings.resolution1 = resolution1;
    HalftoneContext *context = nullptr;
    EXPECT_EQ(MakeReadyContext(settings, owned.lut, &context), expected);
    EXPECT_EQ(context->ready, 0);
    EXPECT_NE(context->buffers[kMatrixSlot].data, nullptr);
    EXPECT_NE(context->buffers[kGridIndexTableSlot].data, nullptr);
    EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
  }
}

// --- Phases -------------------------------------------------------------------

TEST_F(HalftoneContextTest, FourthCallChangesNothing) {
  OwnedLut owned(5, 4);
  HalftoneContext *context = nullptr;
  ASSERT_EQ(MakeReadyContext(Settings(1, 2), owned.lut, &context), VZ_OK);
  // Snapshot of the raw bytes of the whole context, so a change to any field shows up without
  // listing the fields.
  std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(context),
                              reinterpret_cast<uint8_t *>(context + 1));
  int16_t nextId = 0x55;
  EXPECT_EQ(Give(context, MakeDefaultMatrix(), &nextId), 768);
  EXPECT_EQ(nextId, 0x55);
  EXPECT_EQ(context->resourcePhase, 4);
  // The phase counter is the one field the extra call may change, from 3 to 4. Setting it back
  // lets the comparison cover everything else.
  context->resourcePhase = 3;
  EXPECT_EQ(std::memcmp(before.data(), context, sizeof(HalftoneContext)), 0);
  EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
}

// A failed call is not repeated: the next call takes the next resource, and
// the context never becomes ready.
TEST_F(HalftoneContextTest, PhaseAdvancesOnFailureAndTheContextNeverBecomesReady) {
  struct Case {
    int failing;  // call that gets a bad resource
    int32_t expected;
  };
  // Sixteen words without a terminator are wrong for all three calls. As a directory they never
  // end, and as a grid they begin with a count of 1 instead of 32.
  const std::vector<uint8_t> bad = Words({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  for (Case c : {Case{0, 768}, Case{1, 514}, Case{2, 768}}) {
    OwnedLut owned(5, 4);
    HalftoneContext *context = Create(Settings(1, 2), owned.lut);
    const std::vector<uint8_t> good[3] = {MakeDefaultDirectory(),
                                          MakeGridResource(EvenGridPoints()), MakeDefaultMatrix()};
    int16_t nextId = 0;
    for (int call = 0; call < 3; ++call) {
      int32_t result = Give(context, call == c.failing ? bad : good[call], &nextId);
      // Calls after the failing one still succeed on good resources, so a caller that looks at the
      // last result alone would miss the failure; `ready` is what records it.
      EXPECT_EQ(result, call == c.failing ? c.expected : 0) << c.failing << " " << call;
      EXPECT_EQ(context->resourcePhase, call + 1);
    }
    EXPECT_EQ(context->ready, 0) << c.failing;
    EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
  }
}

TEST_F(HalftoneContextTest, NullContextOrNextIdIsRefused) {
  int16_t nextId = 0;
  EXPECT_EQ(HalftoneSetResourceThk(nullptr, "", &nextId), 513);
  OwnedLut owned(5, 4);
  HalftoneContext *context = Create(Settings(1, 2), owned.lut);
  // The two bytes are a valid empty directory, so the null identifier pointer is the sole cause of
  // the refusal. The phase stays at 0, unlike after a bad resource, and the call could be
  // repeated.
  EXPECT_EQ(HalftoneSetResourceThk(context, "\xff\xff", nullptr), 513);
  EXPECT_EQ(context->resourcePhase, 0);
  EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
  EXPECT_EQ(HalftoneDeleteThk(nullptr), VZ_OK);
}

// --- Allocation failures ------------------------------------------------------

struct FailureCase {
  std::string name;
  int method, colorType;
  uint32_t rowWidth;
};

class AllocationFailureTest : public HalftoneContextTest,
                              public ::testing::WithParamInterface<FailureCase> {};

// Each allocation and each lock of the set-resource calls fails in turn: the
// failing call reports it, every buffer is released, and the delete call
// leaves nothing behind.
TEST_P(AllocationFailureTest, EachFailureReleasesEverything) {
  const FailureCase &c = GetParam();
  for (auto [op, code] : {std::pair{MemOp::kAlloc, 257}, std::pair{MemOp::kLock, 258}}) {
    int failures = 0;
    // Fails operation n in round n and has no upper bound of its own: it ends once n exceeds the
    // number of such operations and all three calls succeed.
    for (int n = 1;; ++n) {
      OwnedLut owned(17, InksOf(c.colorType) == 1 ? 4 : InksOf(c.colorType));
      long baseline = MemLiveBlocks();
      HalftoneContext *context = Create(Settings(c.method, c.colorType, c.rowWidth), owned.lut);
      // Armed after creation, so n counts operations of the set-resource calls alone.
      MemFailNth(op, n);
      const std::vector<uint8_t> resources[3] = {
          MakeDefaultDirectory(), MakeGridResource(EvenGridPoints()), MakeDefaultMatrix()};
      int16_t nextId = 0;
      int32_t result = VZ_OK;
      for (const auto &resource : resources) {
        result = Give(context, resource, &nextId);
        if (result != VZ_OK) break;
      }
      // Disarmed before the checks and the deletion, so a fault that did not fire cannot hit the
      // cleanup.
      MemResetFaults();
      if (result == VZ_OK) {
        EXPECT_EQ(context->ready, 1);
        EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
        EXPECT_EQ(MemLiveBlocks(), baseline);
        break;
      }
      ++failures;
      EXPECT_EQ(result, code) << n;
      EXPECT_FALSE(HasBuffers(*context)) << n;
      EXPECT_EQ(context->ready, 0);
      EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
      EXPECT_EQ(MemLiveBlocks(), baseline) << n;
    }
    // Error rows, the grid or input table, the matrix, the table block and
    // the kernel plan.
    EXPECT_GE(failures, 3);
  }
}

// The widths choose the error row layout: four rows of 320 bytes share a block, four of 18120 need
// 72480 bytes and are allocated singly, as are two of 40120 for six inks. The monochrome threshold
// case has no error rows at all, so it makes fewer allocations.
INSTANTIATE_TEST_SUITE_P(HalftoneSetResource, AllocationFailureTest,
                         ::testing::Values(FailureCase{"MonoDiffusion", 1, 0, 100},
                                           FailureCase{"MonoThreshold", 3, 0, 100},
                                           FailureCase{"ColourSharedRows", 1, 2, 100},
                                           FailureCase{"ColourSeparateRows", 1, 2, 9000},
                                           FailureCase{"ColourMethodZero", 0, 2, 100},
                                           FailureCase{"SixInks", 1, 3, 20000}),
                         [](const auto &info) { return info.param.name; });

// --- Deletion -----------------------------------------------------------------

TEST_F(HalftoneContextTest, DeletionReportsUnlockAndReleaseFailures) {
  // Slots are unlocked in slot order (grid, error rows, matrix, tables), then
  // released; the kernel plan's block comes fifth in both, the context's own
  // block sixth.
  struct Case {
    MemOp op;
    // Counts operations of one kind within the delete call, as the fault is armed just before it.
    int nth;
    int32_t expected;
    // False only when freeing the context's own block reports the failure. The pointer must not be
    // used after that, and the live count has to be back at the baseline without a second delete.
    bool contextRemains;
  };
  OwnedLut owned(5, 4);
  for (Case c : {Case{MemOp::kUnlock, 1, 259, true}, Case{MemOp::kUnlock, 3, 259, true},
                 Case{MemOp::kFree, 2, 260, true}, Case{MemOp::kUnlock, 5, 259, true},
                 Case{MemOp::kFree, 5, 260, true}, Case{MemOp::kUnlock, 6, 259, true},
                 Case{MemOp::kFree, 6, 260, false}}) {
    long baseline = MemLiveBlocks();
    HalftoneContext *context = nullptr;
    ASSERT_EQ(MakeReadyContext(Settings(1, 2), owned.lut, &context), VZ_OK);
    // Owned: error rows (slot 1), grid (0), matrix (5), tables (7), the plan,
    // then the context.
    ASSERT_EQ(MemLiveBlocks() - baseline, 6);
    MemFailNth(c.op, c.nth);
    EXPECT_EQ(HalftoneDeleteThk(context), c.expected) << c.nth;
    MemResetFaults();
    if (c.contextRemains) {
      // Readiness is withdrawn even though deletion failed, so a context with some of its buffers
      // gone cannot be used for halftoning.
      EXPECT_EQ(context->ready, 0);
      // Deleting again finishes the job.
      EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
    }
    EXPECT_EQ(MemLiveBlocks(), baseline);
  }
}

TEST_F(HalftoneContextTest, ReleaseSlotsClearsViewsToo) {
  OwnedLut owned(5, 4);
  HalftoneContext *context = nullptr;
  ASSERT_EQ(MakeReadyContext(Settings(1, 2), owned.lut, &context), VZ_OK);
  // With four short rows, the fourth is a view into the first row's block. Releasing the block
  // without clearing this pointer would leave it dangling.
  EXPECT_NE(context->buffers[kErrorRowSlot + 3].data, nullptr);
  EXPECT_EQ(ReleaseSlots(*context), VZ_OK);
  EXPECT_FALSE(HasBuffers(*context));
  EXPECT_EQ(context->ready, 0);
  // The context's own block outlives ReleaseSlots, and deletion must cope with slots that are
  // already empty.
  EXPECT_EQ(HalftoneDeleteThk(context), VZ_OK);
}

}  // namespace
}  // namespace vz::testing
