// The threshold kernels: every dot is a level compared with one matrix entry,
// nothing carried between columns or rows. ThresholdMono places one plane by
// a fixed threshold (method 0) or the matrix (method 3); ThresholdColor turns
// each pixel into one of eight colours of the two-point grid and places its
// four inks on the matrix, planes 3 and 0 stacked on the low matrix values,
// planes 1 and 2 from the top end.
#include "halftone/threshold_kernels.h"

#include <algorithm>
#include <cstdint>

#include "halftone/kernel_plan.h"
#include "halftone/matrix.h"
#include "halftone/matrix_placement.h"
#include "halftone/pixel_rules.h"
#include "halftone/plane_writer.h"
#include "halftone/row_call.h"

namespace vz {

namespace {

// How input pixels map to columns: one per column, one per pair of columns
// (columnMode 1), or (monochrome, columnMode -1) two per column.
enum class Columns { kOne, kPairShared, kTwoPerColumn };

// Runs `fires(i, bit)` for the columns i = 0 .. count - 1 of the run and
// packs the dots: column by column until the writer reaches a byte boundary,
// then eight columns per call of `fires` on the whole bytes, then the rest.
// `fires(i, bit)` returns, per plane, `bit` for a dot at column i and 0
// otherwise, as an array of Planes bytes.
template <int Planes, typename Fires>
inline void PackColumns(PlaneWriter<Planes> &writer, uint32_t count, Fires fires) {
  uint32_t i = 0;
  for (; i < count && !writer.AtByteStart(); ++i) {
    auto dots = fires(i, uint8_t{1});
    for (int p = 0; p < Planes; ++p) writer.DotIf(p, dots[p] != 0);
    writer.Next();
  }
  for (; i + 8 <= count; i += 8) {
    uint8_t bytes[Planes] = {};
#pragma GCC unroll 8
    for (uint32_t k = 0; k < 8; ++k) {
      auto dots = fires(i + k, static_cast<uint8_t>(0x80u >> k));
      for (int p = 0; p < Planes; ++p) bytes[p] |= dots[p];
    }
    for (int p = 0; p < Planes; ++p) writer.PutByte(p, bytes[p]);
    writer.NextByte();
  }
  for (; i < count; ++i) {
    auto dots = fires(i, uint8_t{1});
    for (int p = 0; p < Planes; ++p) writer.DotIf(p, dots[p] != 0);
    writer.Next();
  }
}

template <int Planes>
struct Dots {
  uint8_t plane[Planes];
  uint8_t operator[](int p) const { return plane[p]; }
};

// ---- ThresholdMono ----

// The input byte of column i of the run.
template <Columns Mode>
inline uint8_t MonoPixel(const uint8_t *in, uint32_t i) {
  if constexpr (Mode == Columns::kPairShared) {
    return in[i >> 1];
  } else if constexpr (Mode == Columns::kTwoPerColumn) {
    return std::min(in[2 * i], in[2 * i + 1]);
  } else {
    return in[i];
  }
}

// The level of an input byte. Method 0 has two levels only: the middle
// input 128 still counts as white.
inline int32_t MonoLevel(const int16_t *levelTable, bool fixedThreshold, uint8_t pixel) {
  if (fixedThreshold) return pixel > 128 ? levelTable[255] : levelTable[0];
  return levelTable[pixel];
}

// A column fires when its level is not 0 and the matrix value is below it
// (signed): level 0 never fires, whatever (even negative) value the matrix
// holds. The plan turns the level table into one whose entries need a single
// comparison: level 0 becomes -32768, below every int16 matrix value, and
// method 0's two levels are spread over the 256 bytes.
struct MonoPlan : KernelPlan {
  int16_t levels[256];
};

void BuildEffectiveLevels(const int16_t *levelTable, bool fixedThreshold,
                          int16_t (&effective)[256]) {
  for (int b = 0; b < 256; ++b) {
    const int32_t level = MonoLevel(levelTable, fixedThreshold, static_cast<uint8_t>(b));
    effective[b] = static_cast<int16_t>(level == 0 ? INT16_MIN : level);
  }
}

template <Columns Mode>
[[gnu::always_inline]] inline void MonoRun(const int16_t (&effective)[256],
                                           const HalftoneContext &context, const RowCall &call) {
  const MatrixRow matrix = MatrixRowOf(context, call.row);
  const uint8_t *in = call.in;
  const uint32_t start = call.start;
  PlaneWriter<1> writer(call.out, 0, call.bitOffset);
  PackColumns(writer, call.count, [&](uint32_t i, uint8_t bit) {
    const bool dot = matrix.At(start + i) < effective[MonoPixel<Mode>(in, i)];
    return Dots<1>{{static_cast<uint8_t>(-static_cast<int>(dot) & bit)}};
  });
  writer.Finish();
}

// ---- ThresholdColor ----

// Each point's rules are reduced to four intervals of m once, in the plan
// (see matrix_placement.h): `pair` for the columns of a pair (white sets
// nothing), `tail` for the last column of an odd count; and, for matrices of
// at most kMaxNibbleCells cells, the four dots of every point at every
// matrix cell, plane k in bit k.
using PointRules = Placement;
constexpr uint32_t kMaxNibbleCells = 4096;
struct ColorRules {
  PointRules pair[8];
  PointRules tail[8];
  bool hasNibbles;
  uint8_t nibbles[kMaxNibbleCells][8];
};

struct ColorPlan : KernelPlan {
  ColorRules rules;
};

void BuildColorRules(const HalftoneContext &context, ColorRules &rules) {
  const uint8_t *grid = InputGrid(context);
  const int16_t *levelTable = LevelTable(context);
  const int64_t top = static_cast<int64_t>(context.matrixCells) - 1;
  for (int point = 0; point < 8; ++point) {
    // Points are read as four bytes each, the ink amounts of planes 0 to 3.
    const uint8_t *amounts = grid + 4 * point;
    const int64_t levels[4] = {levelTable[amounts[0]], levelTable[amounts[1]],
                               levelTable[amounts[2]], levelTable[amounts[3]]};
    rules.pair[point] = point == kWhiteCorner ? PointRules{} : PairPlacement(levels, top);
    rules.tail[point] = TailPlacement(levels, top);
  }
}

template <int Planes>
inline Dots<Planes> ColorDots(const PointRules &rules, int32_t m, uint8_t bit) {
  Dots<Planes> dots{};
  for (int p = 0; p < 4; ++p) {
    dots.plane[p] = static_cast<uint8_t>(-static_cast<int>(rules.plane[p].Holds(m)) & bit);
  }
  return dots;  // planes 4 and 5 of a six-ink context stay empty
}

// The four dots of a colour at one matrix value, plane k in bit k.
inline uint32_t NibbleOf(const PointRules &rules, int32_t m) {
  return static_cast<uint32_t>(rules.plane[0].Holds(m)) |
         static_cast<uint32_t>(rules.plane[1].Holds(m)) << 1 |
         static_cast<uint32_t>(rules.plane[2].Holds(m)) << 2 |
         static_cast<uint32_t>(rules.plane[3].Holds(m)) << 3;
}

// A matrix of at most kMaxNibbleCells cells gets, in the plan, the nibbles
// of every point at every cell.
void BuildNibbles(const int16_t *matrix, uint64_t cells, ColorRules &rules) {
  rules.hasNibbles = cells <= kMaxNibbleCells;
  if (!rules.hasNibbles) return;
  for (uint32_t c = 0; c < cells; ++c) {
    for (int point = 0; point < 8; ++point) {
      rules.nibbles[c][point] = static_cast<uint8_t>(NibbleOf(rules.pair[point], matrix[c]));
    }
  }
}

// Packs the columns whose dots `nibbleAt(i)` gives. Eight columns' nibbles
// make one 32-bit word, the first column highest; plane k's byte is then
// every fourth bit of the word from bit k, gathered in three steps.
template <int Planes, typename NibbleAt>
inline void PackNibbles(PlaneWriter<Planes> &writer, uint32_t count, NibbleAt nibbleAt) {
  auto oneColumn = [&](uint32_t i) {
    const uint32_t nibble = nibbleAt(i);
    for (int p = 0; p < 4; ++p) writer.DotIf(p, (nibble >> p) & 1);
    writer.Next();
  };
  uint32_t i = 0;
  for (; i < count && !writer.AtByteStart(); ++i) oneColumn(i);
  for (; i + 8 <= count; i += 8) {
    uint32_t word = 0;
#pragma GCC unroll 8
    for (uint32_t k = 0; k < 8; ++k) word = (word << 4) | nibbleAt(i + k);
    for (int p = 0; p < 4; ++p) {
      uint32_t bits = (word >> p) & 0x11111111u;
      bits = (bits | bits >> 3) & 0x03030303u;
      bits = (bits | bits >> 6) & 0x000F000Fu;
      bits = (bits | bits >> 12) & 0xFFu;
      writer.PutByte(p, static_cast<uint8_t>(bits));
    }
    for (int p = 4; p < Planes; ++p) writer.PutByte(p, 0);
    writer.NextByte();
  }
  for (; i < count; ++i) oneColumn(i);
}

template <int Planes, bool PairShared>
void ColorRun(const ColorRules &rules, const HalftoneContext &context, const RowCall &call) {
  const MatrixRow matrix = MatrixRowOf(context, call.row);
  const uint8_t *in = call.in;
  const uint32_t start = call.start;

  // With pairs sharing a pixel, column i reads pixel i / 2; otherwise pixel
  // i. (A pair's second column takes the second pixel's colour when it
  // differs from the first's and the first's when it is the same: its own
  // colour either way.)
  auto pixelOf = [&](uint32_t i) { return in + 4 * (PairShared ? i >> 1 : i); };
  auto fires = [&](uint32_t i, uint8_t bit) {
    return ColorDots<Planes>(rules.pair[TwoPointCornerOf(pixelOf(i))], matrix.At(start + i), bit);
  };

  PlaneWriter<Planes> writer(call.out, call.planeStride, call.bitOffset);
  const uint32_t paired = call.count & ~1u;
  if (rules.hasNibbles) {
    // The four dots looked up by matrix cell and colour.
    const uint8_t(*const row)[8] = rules.nibbles + (matrix.entries - Matrix(context));
    PackNibbles(writer, paired, [&](uint32_t i) {
      return row[(start + i) & matrix.columnMask][TwoPointCornerOf(pixelOf(i))];
    });
  } else {
    PackColumns(writer, paired, fires);
  }
  if (paired != call.count) {
    // The tail column takes the bit at the mask without moving it on.
    const uint32_t i = paired;
    const Dots<Planes> dots = ColorDots<Planes>(rules.tail[TwoPointCornerOf(pixelOf(i))],
                                                matrix.At(start + i), uint8_t{1});
    for (int p = 0; p < Planes; ++p) writer.DotIf(p, dots[p] != 0);
    writer.Finish(true);
  } else {
    writer.Finish();
  }
}

template <Columns Mode>
void MonoLoop(MonoPlan &plan, HalftoneContext &context, const RowCall &call) {
  context.lastRow = call.row;
  MonoRun<Mode>(plan.levels, context, call);
}

void PrepareMono(const HalftoneContext &context, MonoPlan &plan) {
  BuildEffectiveLevels(LevelTable(context), context.settings.method == 0, plan.levels);
}

void PrepareColor(const HalftoneContext &context, ColorPlan &plan) {
  ColorRules &rules = plan.rules;
  rules.hasNibbles = false;
  // A grid too small for the eight points is refused by every call.
  if (context.buffers[kInputTableSlot].size < 8 * 4) return;
  BuildColorRules(context, rules);
  BuildNibbles(Matrix(context), uint64_t{context.matrixWidth} * context.matrixHeight, rules);
}

void ColorLoop(ColorPlan &plan, HalftoneContext &context, const RowCall &call) {
  context.lastRow = call.row;
  const ColorRules &rules = plan.rules;
  const bool pairShared = context.settings.columnMode == 1;
  // Row calls send six-ink contexts of method 0 to the six-ink threshold
  // kernel. Called directly on one, this kernel reads its grid's first 32
  // bytes as four-byte points for planes 0 to 3 and writes planes 4 and 5
  // empty under the same packing rules, so none of the six planes keeps
  // stale bits.
  if (context.settings.colorType == 3) {
    pairShared ? ColorRun<6, true>(rules, context, call) : ColorRun<6, false>(rules, context, call);
  } else {
    pairShared ? ColorRun<4, true>(rules, context, call) : ColorRun<4, false>(rules, context, call);
  }
}

}  // namespace

// A loop per column mode, chosen when the plan is made: the per-column work
// is small enough for a choice in each call to show.
constinit const KernelParts kThresholdMonoParts =
    WithColumnForms<MonoPlan, MonoLoop<Columns::kPairShared>, MonoLoop<Columns::kTwoPerColumn>>(
        PartsOf<MonoPlan, MonoLoop<Columns::kOne>, PrepareMono>(ThresholdMono,
                                                                {.refusesExtra = true}));

// The eight grid points are read as 32 bytes.
constinit const KernelParts kThresholdColorParts =
    PartsOf<ColorPlan, ColorLoop, PrepareColor>(ThresholdColor, {.gridBytes = 8 * 4});

int32_t ThresholdMono(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan<MonoPlan>(KernelId::kThresholdMono, context, call);
}

int32_t ThresholdColor(HalftoneContext &context, const RowCall &call) {
  return RunWithOwnPlan<ColorPlan>(KernelId::kThresholdColor, context, call);
}

}  // namespace vz
