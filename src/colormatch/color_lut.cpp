#include "colormatch/color_lut.h"

#include <cstddef>
#include <cstring>

#include "base/mem_block.h"
#include "base/resource_formats.h"
#include "colormatch/cm_context.h"
#include "colormatch/translate.h"

namespace vz {
namespace {

// Which grey-axis treatment the job asks for: 0 the rewrite from the grey
// values, 1 the composite grey nodes.
int32_t GreyCompositeOf(const CmContext &context) {
  int32_t composite = 0;
  if (context.settings.inputFormat != 0) composite = context.job.greyCode != 50 ? 1 : 0;
  if (context.job.modeOverride == 1) composite = 1;
  return composite;
}

// The counts, node size and percentages of the header as a record, for the
// shape check; the points are filled in once they are known to be inside.
ColorLut ShapeOf(const LutFields &fields) {
  ColorLut shape{};
  shape.lightDotPercent = fields.lightDotPercent;
  shape.darkDotPercent = fields.darkDotPercent;
  shape.gridCount1 = fields.gridCounts[0];
  shape.gridCount2 = fields.gridCounts[1];
  shape.gridCount3 = fields.gridCounts[2];
  shape.nodeSize = fields.nodeSize;
  return shape;
}

}  // namespace

bool LutShapeIsValid(const ColorLut &lut) {
  int32_t n = lut.gridCount1;
  if (n < 2 || n > 32 || lut.gridCount2 != n || lut.gridCount3 != n) return false;
  if (lut.nodeSize < 1) return false;
  if (lut.lightDotPercent < 100 || lut.darkDotPercent < 100) return false;
  return GridPointsAreValid(lut.gridPoints1, n) && GridPointsAreValid(lut.gridPoints2, n) &&
         GridPointsAreValid(lut.gridPoints3, n);
}

int32_t ReadLutResource(CmContext &context, ByteView data) {
  // Every value of the resource is read before anything of the context
  // changes, so that a refused resource leaves the context as it was.
  LutHeader header;
  if (!DecodeLutHeader(data, &header)) return VZ_NOTHING_TO_SELECT;
  const LutFields &fields = header.fields;
  const LutLayout &layout = header.layout;
  const int32_t tableKind = fields.tableKind == 2 ? 1 : fields.tableKind;
  ColorLut shape = ShapeOf(fields);
  // All three point lists are read with the first count; a resource whose
  // counts differ is refused by the shape check below.
  const size_t n = fields.gridCounts[0];
  if (n < 2 || n > 32 || !data.Has(layout.pointsOffsets[0], 3 * n)) return VZ_NOTHING_TO_SELECT;
  std::memcpy(shape.gridPoints1, data.data + layout.pointsOffsets[0], n);
  std::memcpy(shape.gridPoints2, data.data + layout.pointsOffsets[1], n);
  std::memcpy(shape.gridPoints3, data.data + layout.pointsOffsets[2], n);
  if (!LutShapeIsValid(shape)) return VZ_NOTHING_TO_SELECT;

  const HalftoneSettings &settings = context.settings;
  const int32_t greyComposite = GreyCompositeOf(context);
  const bool rewriteGreyAxis = greyComposite == 0 && (tableKind == 1 || tableKind == 3);
  const bool compositeGrey =
      context.job.colorMode == 2 && greyComposite == 1 && fields.greyCode == 50;

  // Only the parts that will be read must be present: the grey values serve
  // the rewrite, the composite grey nodes the composite treatment.
  const size_t nodeSize = fields.nodeSize;
  const size_t tableBytes = layout.nodeBytes;
  if (!data.Has(layout.nodesOffset, tableBytes)) return VZ_NOTHING_TO_SELECT;
  if (rewriteGreyAxis && !data.Has(layout.greyValuesOffset, n)) return VZ_NOTHING_TO_SELECT;
  if (compositeGrey && !data.Has(layout.compositeOffset, layout.compositeBytes)) {
    return VZ_NOTHING_TO_SELECT;
  }

  // The new table first: a failed allocation leaves the record and the
  // context exactly as they were, still usable with the table they had.
  MemBlock tableBlock;
  uint8_t *table;
  int32_t result = MemAllocLocked(tableBytes, true, &tableBlock, &table);
  if (result != VZ_OK) return result;

  ColorLut &lut = *context.lut;
  MemFree(lut.tableBlock);
  lut.table = table;
  lut.tableBlock = tableBlock;
  lut.lutId = context.selectedLutId;
  lut.halftoneId = context.selectedHalftoneId;
  lut.tableKind = tableKind;
  lut.nodeSize = shape.nodeSize;
  lut.greyComposite = greyComposite;
  lut.lightDotPercent = shape.lightDotPercent;
  lut.darkDotPercent = shape.darkDotPercent;
  lut.gridCount1 = shape.gridCount1;
  lut.gridCount2 = shape.gridCount2;
  lut.gridCount3 = shape.gridCount3;
  std::memcpy(lut.gridPoints1, shape.gridPoints1, sizeof lut.gridPoints1);
  std::memcpy(lut.gridPoints2, shape.gridPoints2, sizeof lut.gridPoints2);
  std::memcpy(lut.gridPoints3, shape.gridPoints3, sizeof lut.gridPoints3);
  context.tableGreyCode = fields.greyCode;
  for (int c = 0; c < 3; ++c) {
    context.dominantParams[c] = fields.dominantParams[c];
    context.hueParams[c] = fields.hueParams[c];
    context.secondaryParams[c] = fields.secondaryParams[c];
  }
  context.saturationBoost = fields.saturationBoost;
  std::memcpy(table, data.data + layout.nodesOffset, tableBytes);

  // The grey nodes (j, j, j) lie (n * n + n + 1) nodes apart.
  const size_t greyStride = (n * n + n + 1) * nodeSize;
  if (rewriteGreyAxis) {
    const bool rescale = lut.tableKind == 3 && settings.colorType != 0;
    for (size_t j = 0; j < n; ++j) {
      uint8_t grey = data.At(layout.greyValuesOffset + j);
      uint8_t *node = table + j * greyStride;
      std::memset(node, settings.method == 2 ? grey : 0, nodeSize - 1);
      node[nodeSize - 1] =
          rescale ? RescaleByDotValue(grey, lut.lightDotPercent, lut.darkDotPercent) : grey;
    }
  }
  if (compositeGrey) {
    for (size_t j = 0; j < n; ++j) {
      std::memcpy(table + j * greyStride, data.data + layout.compositeOffset + j * nodeSize,
                  nodeSize);
    }
  }
  BuildTranslationPlan(context);
  return VZ_OK;
}

}  // namespace vz
