#include "colormatch/color_lut.h"

#include <cstddef>
#include <cstring>

#include "base/mem_block.h"
#include "colormatch/cm_context.h"
#include "colormatch/translate.h"

namespace vz {
namespace {

// Byte offsets of the look-up table resource; multi-byte numbers are
// big-endian.
constexpr size_t kGreyCodeOffset = 15;
constexpr size_t kKindOffset = 24;
constexpr size_t kDominantOffset = 32;
constexpr size_t kHueOffset = 36;
constexpr size_t kSaturationBoostOffset = 39;
constexpr size_t kSecondaryOffset = 42;
constexpr size_t kLightPercentOffset = 48;
constexpr size_t kDarkPercentOffset = 50;
constexpr size_t kCountsOffset = 72;
constexpr size_t kPointsOffset = 76;

// Which grey-axis treatment the job asks for: 0 the rewrite from the grey
// values, 1 the composite grey nodes.
int32_t GreyCompositeOf(const CmContext &context) {
  int32_t composite = 0;
  if (context.settings.inputFormat != 0) composite = context.job.greyCode != 50 ? 1 : 0;
  if (context.job.modeOverride == 1) composite = 1;
  return composite;
}

// Every value of the resource except the nodes, read before anything of the
// context changes so that a refused resource leaves the context as it was.
struct LutHeader {
  int16_t greyCode;
  int32_t tableKind;
  int16_t dominant[3], hue[3], secondary[3];
  int16_t saturationBoost;
  ColorLut shape;  // counts, points, nodeSize and percentages only
};

LutHeader ReadHeader(ByteView data) {
  LutHeader header{};
  header.greyCode = data.At(kGreyCodeOffset);
  uint8_t kind = data.At(kKindOffset);
  header.tableKind = kind == 2 ? 1 : kind;
  for (int c = 0; c < 3; ++c) {
    header.dominant[c] = data.At(kDominantOffset + c);
    header.hue[c] = static_cast<int8_t>(data.At(kHueOffset + c));
    header.secondary[c] = static_cast<int8_t>(data.At(kSecondaryOffset + c));
  }
  header.saturationBoost = static_cast<int8_t>(data.At(kSaturationBoostOffset));
  ColorLut &shape = header.shape;
  shape.lightDotPercent = data.BigEndian16(kLightPercentOffset);
  shape.darkDotPercent = data.BigEndian16(kDarkPercentOffset);
  shape.gridCount1 = data.At(kCountsOffset);
  shape.gridCount2 = data.At(kCountsOffset + 1);
  shape.gridCount3 = data.At(kCountsOffset + 2);
  shape.nodeSize = data.At(kCountsOffset + 3);
  return header;
}

size_t TableBytes(const ColorLut &lut) {
  return static_cast<size_t>(lut.gridCount1) * lut.gridCount2 * lut.gridCount3 * lut.nodeSize;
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
  if (!data.Has(0, kPointsOffset)) return VZ_NOTHING_TO_SELECT;
  LutHeader header = ReadHeader(data);
  ColorLut &shape = header.shape;
  // All three point lists are read with the first count; a resource whose
  // counts differ is refused by the shape check below.
  const size_t n = static_cast<size_t>(shape.gridCount1);
  if (n < 2 || n > 32 || !data.Has(kPointsOffset, 3 * n)) return VZ_NOTHING_TO_SELECT;
  std::memcpy(shape.gridPoints1, data.data + kPointsOffset, n);
  std::memcpy(shape.gridPoints2, data.data + kPointsOffset + n, n);
  std::memcpy(shape.gridPoints3, data.data + kPointsOffset + 2 * n, n);
  if (!LutShapeIsValid(shape)) return VZ_NOTHING_TO_SELECT;

  const HalftoneSettings &settings = context.settings;
  const int32_t greyComposite = GreyCompositeOf(context);
  const bool rewriteGreyAxis =
      greyComposite == 0 && (header.tableKind == 1 || header.tableKind == 3);
  const bool compositeGrey =
      context.job.colorMode == 2 && greyComposite == 1 && header.greyCode == 50;

  // Only the parts that will be read must be present: the grey values serve
  // the rewrite, the composite grey nodes the composite treatment.
  const size_t nodeSize = static_cast<size_t>(shape.nodeSize);
  const size_t tableBytes = TableBytes(shape);
  const size_t nodesOffset = kPointsOffset + 3 * n;
  const size_t greyValuesOffset = nodesOffset + tableBytes;
  const size_t compositeOffset = greyValuesOffset + n;
  if (!data.Has(nodesOffset, tableBytes)) return VZ_NOTHING_TO_SELECT;
  if (rewriteGreyAxis && !data.Has(greyValuesOffset, n)) return VZ_NOTHING_TO_SELECT;
  if (compositeGrey && !data.Has(compositeOffset, n * nodeSize)) return VZ_NOTHING_TO_SELECT;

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
  lut.tableKind = header.tableKind;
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
  context.tableGreyCode = header.greyCode;
  for (int c = 0; c < 3; ++c) {
    context.dominantParams[c] = header.dominant[c];
    context.hueParams[c] = header.hue[c];
    context.secondaryParams[c] = header.secondary[c];
  }
  context.saturationBoost = header.saturationBoost;
  std::memcpy(table, data.data + nodesOffset, tableBytes);

  // The grey nodes (j, j, j) lie (n * n + n + 1) nodes apart.
  const size_t greyStride = (n * n + n + 1) * nodeSize;
  if (rewriteGreyAxis) {
    const bool rescale = lut.tableKind == 3 && settings.colorType != 0;
    for (size_t j = 0; j < n; ++j) {
      uint8_t grey = data.At(greyValuesOffset + j);
      uint8_t *node = table + j * greyStride;
      std::memset(node, settings.method == 2 ? grey : 0, nodeSize - 1);
      node[nodeSize - 1] =
          rescale ? RescaleByDotValue(grey, lut.lightDotPercent, lut.darkDotPercent) : grey;
    }
  }
  if (compositeGrey) {
    for (size_t j = 0; j < n; ++j) {
      std::memcpy(table + j * greyStride, data.data + compositeOffset + j * nodeSize, nodeSize);
    }
  }
  BuildTranslationPlan(context);
  return VZ_OK;
}

}  // namespace vz
