#include "colormatch/translate.h"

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

// The six cases tested in order; ties take the first case that matches.
inline Tetrahedron PickTetrahedron(const TranslationPlan &plan, int span, int fr, int fg, int fb) {
  const int32_t r = plan.redStride, g = plan.greenStride, b = plan.blueStride;
  if (fg <= fr) {
    if (fb > fr) return {b, r + b, span - fb, fb - fr, fr - fg, fg};
    if (fb > fg) return {r, r + b, span - fr, fr - fb, fb - fg, fg};
    return {r, r + g, span - fr, fr - fg, fg - fb, fb};
  }
  if (fb <= fr) return {g, r + g, span - fg, fg - fr, fr - fb, fb};
  if (fb <= fg) return {g, g + b, span - fg, fg - fb, fb - fr, fr};
  return {b, g + b, span - fb, fb - fg, fg - fr, fr};
}

// kNodeSize is the node size when it is known at compile time, 0 otherwise.
template <int kNodeSize>
void TranslateRow(const TranslationPlan &plan, const uint8_t *table, int32_t count,
                  const uint8_t *in, int pixelBytes, int redPos, int greenPos, int bluePos,
                  uint8_t *out) {
  const int nodeSize = kNodeSize != 0 ? kNodeSize : plan.nodeSize;
  const int32_t farCorner = plan.redStride + plan.greenStride + plan.blueStride;
  for (int32_t p = 0; p < count; ++p, in += pixelBytes, out += nodeSize) {
    const TranslationPlan::RedEntry red = plan.red[in[redPos]];
    const uint8_t greenLevel = in[greenPos], blueLevel = in[bluePos];
    const int fg = plan.greenPosition[red.cell][greenLevel];
    const int fb = plan.bluePosition[red.cell][blueLevel];
    const Tetrahedron t = PickTetrahedron(plan, red.span, red.position, fg, fb);
    const uint8_t *v0 =
        table + red.offset + plan.greenOffset[greenLevel] + plan.blueOffset[blueLevel];
    const uint8_t *v1 = v0 + t.offset1, *v2 = v0 + t.offset2, *v3 = v0 + farCorner;
    const uint32_t reciprocal = plan.spanReciprocal[red.cell];
    for (int q = 0; q < nodeSize; ++q) {
      const uint32_t sum = static_cast<uint32_t>(v0[q] * t.weight0 + v1[q] * t.weight1 +
                                                 v2[q] * t.weight2 + v3[q] * t.weight3);
      out[q] = static_cast<uint8_t>(DivideBySpan(sum, reciprocal));
    }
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
  plan.valid = 1;
}

int32_t TranslateColors(CmContext &context, int32_t count, const uint8_t *in, uint8_t *out) {
  const ColorLut &lut = *context.lut;
  if (lut.table == nullptr) return VZ_NOTHING_TO_SELECT;
  if (!context.plan.valid) BuildTranslationPlan(context);
  const TranslationPlan &plan = context.plan;
  if (!plan.valid) return VZ_NOTHING_TO_SELECT;
  if (count <= 0) return VZ_OK;
  const int pixelBytes = context.pixelBytes, redPos = context.redPos;
  const int greenPos = context.greenPos, bluePos = context.bluePos;
  switch (plan.nodeSize) {
    case 4:
      TranslateRow<4>(plan, lut.table, count, in, pixelBytes, redPos, greenPos, bluePos, out);
      break;
    case 1:
      TranslateRow<1>(plan, lut.table, count, in, pixelBytes, redPos, greenPos, bluePos, out);
      break;
    case 6:
      TranslateRow<6>(plan, lut.table, count, in, pixelBytes, redPos, greenPos, bluePos, out);
      break;
    default:
      TranslateRow<0>(plan, lut.table, count, in, pixelBytes, redPos, greenPos, bluePos, out);
      break;
  }
  return VZ_OK;
}

}  // namespace vz
