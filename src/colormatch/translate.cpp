#include "colormatch/translate.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "colormatch/cm_context.h"
#include "colormatch/color_lut.h"

namespace vz {
namespace {

// The cell of each level on one axis: the first grid index i >= 1 whose point
// is not below the level, so that level 0 falls in the first cell and a level
// equal to a grid point in the cell that ends at it. Yields i - 1.
void FindCells(const uint8_t *points, uint8_t *cellOfLevel) {
  int i = 1;
  for (int level = 0; level < 256; ++level) {
    while (points[i] < level) ++i;
    cellOfLevel[level] = static_cast<uint8_t>(i - 1);
  }
}

// One axis other than red: the offset of each level's lower node, and its
// position scaled to every red span (truncating, as the rules divide).
void BuildScaledAxis(const uint8_t *points, int32_t stride, const TranslationPlan &plan,
                     int redCells, int32_t *offsetOfLevel, uint8_t (*positionOfLevel)[256]) {
  uint8_t cellOfLevel[256];
  FindCells(points, cellOfLevel);
  for (int level = 0; level < 256; ++level) {
    const int cell = cellOfLevel[level];
    offsetOfLevel[level] = cell * stride;
    const int distance = level - points[cell];
    const int width = points[cell + 1] - points[cell];
    for (int redCell = 0; redCell < redCells; ++redCell) {
      const int span = plan.spanOfCell[redCell];
      positionOfLevel[redCell][level] = static_cast<uint8_t>(distance * span / width);
    }
  }
}

// The four corners of a pixel's tetrahedron: V(0,0,0) at the base node, the
// two middle nodes at base + offset1 and base + offset2, V(1,1,1) at the far
// corner; the weights add up to the span.
struct Tetrahedron {
  int32_t offset1, offset2;
  int weight0, weight1, weight2, weight3;
};

// The larger and the smaller of two keys by arithmetic: a compiler may turn
// std::max into a branch, which random pixels would miss. C++20 >> on a
// negative value is arithmetic: all ones.
constexpr int LargerOf(int a, int b) {
  return a - ((a - b) & ((a - b) >> 31));
}
constexpr int SmallerOf(int a, int b) {
  return b + ((a - b) & ((a - b) >> 31));
}

// The six cases of the rule (tested in order, ties taking the first that
// matches) are the three positions sorted, largest first: the weights are
// span - largest, largest - middle, middle - smallest and smallest, the first
// middle corner steps along the largest position's axis and the second along
// the two largest positions' axes, that is to the far corner less a step
// along the smallest one's. Where two positions are equal the weight between
// them is 0, so either order gives the same sums. The sort needs no branch
// (on random pixels the branches of the case table miss about one pixel in
// two): each position carries its axis in its two low bits, which also
// makes the three keys distinct.
inline Tetrahedron SortedTetrahedron(const TranslationPlan &plan, int span, int fr, int fg,
                                     int fb) {
  const int red = fr * 4 + 2, green = fg * 4 + 1, blue = fb * 4;
  const int largest = LargerOf(red, LargerOf(green, blue));
  const int smallest = SmallerOf(red, SmallerOf(green, blue));
  const int middle = red + green + blue - largest - smallest;
  const int l = largest >> 2, m = middle >> 2, s = smallest >> 2;
  return {plan.axisStride[largest & 3],
          plan.farCorner - plan.axisStride[smallest & 3],
          span - l,
          l - m,
          m - s,
          s};
}

// The ink bytes of one pixel: sum(v_k[q] * weight_k) / span for every ink q.
// Straightforward, for any node size; kNodeSize is the node size when it is
// known at compile time, 0 otherwise.
template <int kNodeSize>
[[gnu::always_inline]] inline void Interpolate(const uint8_t *v0, const uint8_t *v1,
                                               const uint8_t *v2, const uint8_t *v3,
                                               const Tetrahedron &t, uint32_t reciprocal,
                                               int nodeSize, uint8_t *out) {
#pragma GCC unroll 8
  for (int q = 0; q < (kNodeSize != 0 ? kNodeSize : nodeSize); ++q) {
    const uint32_t sum = static_cast<uint32_t>(v0[q] * t.weight0 + v1[q] * t.weight1 +
                                               v2[q] * t.weight2 + v3[q] * t.weight3);
    out[q] = static_cast<uint8_t>(DivideBySpan(sum, reciprocal));
  }
}

#if defined(__SSE2__)
// Four inks at once (the SSE2 of every x86-64): the nodes' bytes widened to
// 16 bits, v0 beside v1 and v2 beside v3, so that one multiply-add per pair
// gives v0 * w0 + v1 * w1 (and v2 * w2 + v3 * w3) for each ink in 32 bits.
// The sum (at most 255 * span) divided by the span in single precision is
// exact after truncation: a quotient that is not a whole number lies at
// least 1 / span below the next one, far more than the rounding error of a
// value below 256.
inline uint32_t Load4(const uint8_t *b) {
  uint32_t v;
  std::memcpy(&v, b, 4);
  return v;
}

[[gnu::always_inline]] inline void Interpolate4(const uint8_t *v0, const uint8_t *v1,
                                                const uint8_t *v2, const uint8_t *v3,
                                                const Tetrahedron &t, float span, uint8_t *out) {
  const __m128i zero = _mm_setzero_si128();
  auto pair = [&](const uint8_t *a, const uint8_t *b, int wa, int wb) {
    const __m128i bytes = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(Load4(a))),
                                            _mm_cvtsi32_si128(static_cast<int>(Load4(b))));
    const __m128i weights = _mm_set1_epi32(wa | wb << 16);
    return _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), weights);
  };
  const __m128i sum =
      _mm_add_epi32(pair(v0, v1, t.weight0, t.weight1), pair(v2, v3, t.weight2, t.weight3));
  const __m128i q = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(sum), _mm_set1_ps(span)));
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q, zero), zero);
  const uint32_t inks = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
  std::memcpy(out, &inks, 4);
}
#endif

// One row in a layout known at compile time (kLayout.bytes 0: `layout`).
template <int kNodeSize, PixelLayout kLayout>
void TranslateRow(const TranslationPlan &plan, const uint8_t *table, int32_t count,
                  const uint8_t *in, const PixelLayout &layout, uint8_t *out) {
  const PixelLayout l = kLayout.bytes != 0 ? kLayout : layout;
  const int nodeSize = kNodeSize != 0 ? kNodeSize : plan.nodeSize;
  for (int32_t p = 0; p < count; ++p, in += l.bytes, out += nodeSize) {
    const TranslationPlan::RedEntry red = plan.red[in[l.red]];
    const uint8_t greenLevel = in[l.green], blueLevel = in[l.blue];
    const int fg = plan.greenPosition[red.cell][greenLevel];
    const int fb = plan.bluePosition[red.cell][blueLevel];
    const Tetrahedron t = SortedTetrahedron(plan, red.span, red.position, fg, fb);
    const uint8_t *v0 =
        table + red.offset + plan.greenOffset[greenLevel] + plan.blueOffset[blueLevel];
    const uint8_t *v1 = v0 + t.offset1, *v2 = v0 + t.offset2, *v3 = v0 + plan.farCorner;
#if defined(__SSE2__)
    if constexpr (kNodeSize == 4) {
      Interpolate4(v0, v1, v2, v3, t, static_cast<float>(red.span), out);
      continue;
    }
#endif
    Interpolate<kNodeSize>(v0, v1, v2, v3, t, plan.spanReciprocal[red.cell], nodeSize, out);
  }
}

template <int kNodeSize>
void TranslateRowIn(const TranslationPlan &plan, const uint8_t *table, int32_t count,
                    const uint8_t *in, const PixelLayout &layout, uint8_t *out) {
  constexpr PixelLayout kAny{0, 0, 0, 0};
  if (layout.bytes == 3 && layout.red == 0) {
    TranslateRow<kNodeSize, kPixelLayouts[1]>(plan, table, count, in, layout, out);
  } else if (layout.bytes == 3 && layout.red == 2) {
    TranslateRow<kNodeSize, kPixelLayouts[2]>(plan, table, count, in, layout, out);
  } else if (layout.bytes == 4 && layout.red == 1) {
    TranslateRow<kNodeSize, kPixelLayouts[3]>(plan, table, count, in, layout, out);
  } else {
    TranslateRow<kNodeSize, kAny>(plan, table, count, in, layout, out);
  }
}

}  // namespace

void BuildTranslationPlan(CmContext &context) {
  TranslationPlan &plan = context.plan;
  plan.valid = 0;
  const ColorLut &lut = *context.lut;
  if (lut.table == nullptr || !LutShapeIsValid(lut)) return;
  const int n = lut.gridCount1;
  plan.nodeSize = lut.nodeSize;
  plan.blueStride = lut.nodeSize;
  plan.greenStride = n * plan.blueStride;
  plan.redStride = n * plan.greenStride;
  plan.tableBytes = n * plan.redStride;

  uint8_t redCellOfLevel[256];
  FindCells(lut.gridPoints1, redCellOfLevel);
  for (int level = 0; level < 256; ++level) {
    const int cell = redCellOfLevel[level];
    TranslationPlan::RedEntry &red = plan.red[level];
    red.offset = cell * plan.redStride;
    red.cell = static_cast<uint8_t>(cell);
    red.position = static_cast<uint8_t>(level - lut.gridPoints1[cell]);
    red.span = static_cast<uint8_t>(lut.gridPoints1[cell + 1] - lut.gridPoints1[cell]);
  }
  for (int cell = 0; cell < n - 1; ++cell) {
    const int span = lut.gridPoints1[cell + 1] - lut.gridPoints1[cell];
    plan.spanOfCell[cell] = static_cast<uint8_t>(span);
    plan.spanReciprocal[cell] = SpanReciprocal(static_cast<uint32_t>(span));
  }
  BuildScaledAxis(lut.gridPoints2, plan.greenStride, plan, n - 1, plan.greenOffset,
                  plan.greenPosition);
  BuildScaledAxis(lut.gridPoints3, plan.blueStride, plan, n - 1, plan.blueOffset,
                  plan.bluePosition);
  plan.axisStride[0] = plan.blueStride;
  plan.axisStride[1] = plan.greenStride;
  plan.axisStride[2] = plan.redStride;
  plan.farCorner = plan.redStride + plan.greenStride + plan.blueStride;
  plan.valid = 1;
}

int32_t TranslateColors(CmContext &context, const PixelLayout &layout, int32_t count,
                        const uint8_t *in, uint8_t *out) {
  const ColorLut &lut = *context.lut;
  if (lut.table == nullptr) return VZ_NOTHING_TO_SELECT;
  if (!context.plan.valid) BuildTranslationPlan(context);
  const TranslationPlan &plan = context.plan;
  if (!plan.valid) return VZ_NOTHING_TO_SELECT;
  if (count <= 0) return VZ_OK;
  switch (plan.nodeSize) {
    case 4: TranslateRowIn<4>(plan, lut.table, count, in, layout, out); break;
    case 1: TranslateRowIn<1>(plan, lut.table, count, in, layout, out); break;
    case 6: TranslateRowIn<6>(plan, lut.table, count, in, layout, out); break;
    default: TranslateRowIn<0>(plan, lut.table, count, in, layout, out); break;
  }
  return VZ_OK;
}

int32_t TranslateColors(CmContext &context, int32_t count, const uint8_t *in, uint8_t *out) {
  const PixelLayout layout{context.pixelBytes, context.redPos, context.greenPos, context.bluePos};
  return TranslateColors(context, layout, count, in, out);
}

}  // namespace vz
