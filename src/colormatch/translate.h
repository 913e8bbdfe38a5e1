// Colour translation: RGB pixels to ink values by tetrahedral interpolation
// in the context's look-up table.
#pragma once

#include <cstdint>

#include "base/pixel_layout.h"

struct CmContext;

namespace vz {

// Per-axis tables derived from the grid of the current look-up table, built
// when the table is read, so that the pixel loop does no search and no
// division. They depend on the counts, points and nodeSize only, not on the
// node values, so preparing the table in place keeps them valid.
struct TranslationPlan {
  struct RedEntry {
    int32_t offset;    // byte offset of the cell's lower red node
    uint8_t cell;      // the cell's lower red index, i - 1
    uint8_t position;  // fr: the level's distance from the cell's lower point
    uint8_t span;      // the width of the red cell
  };
  int32_t valid;     // 0 until built for the current table
  int32_t nodeSize;  // bytes per node
  int32_t tableBytes;
  int32_t redStride, greenStride, blueStride;  // bytes between neighbouring nodes
  RedEntry red[256];
  int32_t greenOffset[256];  // byte offset of the cell's lower green node
  int32_t blueOffset[256];
  // For each red cell (its span), the green and blue positions scaled to
  // that span: (level - lower point) * span / width of the level's cell.
  uint8_t greenPosition[32][256];
  uint8_t bluePosition[32][256];
  uint8_t spanOfCell[32];       // per red cell: its width
  uint32_t spanReciprocal[32];  // per red cell: see DivideBySpan
  // Byte offsets from a cell's lower corner: one step along the blue, green
  // and red axis (by the axis numbers of the sort of the positions), and the
  // far corner.
  int32_t axisStride[3];
  int32_t farCorner;
};

// The weighted sums of a pixel are below 256 * span with span at most 255,
// so sum / span equals (sum * ceil(2^24 / span)) >> 24, exactly, in 32 bits.
constexpr uint32_t SpanReciprocal(uint32_t span) {
  return ((uint32_t{1} << 24) + span - 1) / span;
}
constexpr uint32_t DivideBySpan(uint32_t sum, uint32_t reciprocal) {
  return (sum * reciprocal) >> 24;
}

// Rebuilds context.plan from context.lut; call after the grid changes (once
// per table: the plan does not depend on the node values).
void BuildTranslationPlan(CmContext &context);

// Translates `count` pixels of `in` (in `layout`) into count * nodeSize ink
// bytes in `out`. VZ_NOTHING_TO_SELECT (writing nothing) when the context has
// no table; a count of 0 or below translates nothing.
int32_t TranslateColors(CmContext &context, const PixelLayout &layout, int32_t count,
                        const uint8_t *in, uint8_t *out);
// The same in the context's own pixel layout (that of its job's input).
int32_t TranslateColors(CmContext &context, int32_t count, const uint8_t *in, uint8_t *out);

}  // namespace vz
