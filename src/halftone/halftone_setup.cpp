// Creation, the three set-resource calls and deletion of a halftoning
// context, and its buffer table.
//
// Choices where the protocol leaves room, and safety rules for outside input:
// - Method 2 is prepared like method 1 (error rows for every diffused ink, a
//   monochrome input table of levels 0..255), because its row calls go to
//   the error-diffusion kernels.
// - Creation refuses (before allocating) settings that cannot come from the
//   caller's 16-bit form (513) and a look-up table record the kernels cannot
//   read safely (514): broken invariants, or for colour a missing table, a
//   node size other than the number of inks, or a table pointer without room
//   for every node inside its block. A colour context then copies the nodes,
//   so that the colour-matching context may read another table or go before
//   the grid call.
// - Resources are read only inside their view; a directory, grid or matrix
//   that does not fit, or that the tables cannot use, is refused.
// - A context is ready only when all three set-resource calls succeeded and
//   the creation did not report inconsistent settings.
#include "halftone/halftone_setup.h"

#include <cstring>

#include "base/mem_block.h"
#include "base/resource_formats.h"
#include "colormatch/color_lut.h"
#include "halftone/grid_resample.h"
#include "halftone/kernel_plan.h"
#include "halftone/screening_tables.h"
#include "halftone/settings_rules.h"

namespace vz {
namespace {

constexpr size_t Up4(size_t x) {
  return (x + 3) & ~size_t{3};
}

bool FitsInt16(int32_t value) {
  return value >= INT16_MIN && value <= INT16_MAX;
}

// Everything from `method` to `columnMode` travels as a signed 16-bit value
// and `rowWidth` as an unsigned one (the row call's start and count are
// 16-bit too); larger values cannot come from the caller.
bool SettingsFit(const HalftoneSettings &s) {
  return FitsInt16(s.method) && FitsInt16(s.methodVariant) && FitsInt16(s.inputFormat) &&
         FitsInt16(s.colorType) && FitsInt16(s.resolution1) && FitsInt16(s.resolution2) &&
         FitsInt16(s.subMode) && FitsInt16(s.columnMode) && s.rowWidth <= UINT16_MAX;
}

size_t NodeBytes(const ColorLut &lut) {
  const size_t n = static_cast<size_t>(lut.gridCount1);
  return n * n * n * static_cast<size_t>(lut.nodeSize);
}

// Monochrome reads only greyRamp, gridPoints1 and the percentages; colour
// kernels read nodes of one byte per ink from the table.
bool LutIsUsable(const ColorLut &lut, int32_t colorType) {
  if (!LutShapeIsValid(lut)) return false;
  if (colorType == 0) return true;
  const int32_t inks = colorType == 3 ? 6 : 4;
  if (lut.nodeSize != inks || lut.table == nullptr || lut.tableBlock == nullptr) return false;
  return MemHolds(lut.tableBlock, lut.table, NodeBytes(lut));
}

bool MonochromeMismatch(const HalftoneSettings &s) {
  return (s.inputFormat == 0) != (s.colorType == 0);
}

int32_t ErrorRowCountOf(const HalftoneSettings &s) {
  if (IsThresholdMethod(s.method)) {
    return s.colorType != 0 && (s.methodVariant == 0 || s.methodVariant == 2) ? 1 : 0;
  }
  if (s.colorType == 0) return 1;
  return s.colorType == 3 ? 2 : 4;
}

// The matrix is chosen by the resolution ratio.
int16_t MatrixIdOf(const HalftoneContext &context) {
  const HalftoneSettings &s = context.settings;
  return FirstResolutionDoubled(s) ? context.resourceIds[kDirectoryFirstDoubledMatrixEntry]
                                   : context.resourceIds[kDirectoryMatrixEntry];
}

// Unlocks and releases a block the context owns outside the buffer table:
// 259 (the block kept) / 260 (released all the same) as for a slot.
int32_t ReleaseOwnBlock(MemBlock &block) {
  if (block == nullptr) return VZ_OK;
  if (MemUnlock(block) != 0) return VZ_UNLOCK_FAILED;
  const int32_t released = MemFree(block);
  block = nullptr;
  return released != 0 ? VZ_RELEASE_FAILED : VZ_OK;
}

// Releases the copy of the look-up table's nodes.
int32_t ReleaseNodes(HalftoneContext &context) {
  BufferSlot &nodes = context.lutNodes;
  nodes.data = nullptr;
  const int32_t result = ReleaseOwnBlock(nodes.block);
  if (nodes.block == nullptr) nodes = BufferSlot{};
  return result;
}

// An allocation failure in a set-resource call releases everything.
int32_t Fail(HalftoneContext &context, int32_t result) {
  ReleaseSlots(context);
  return result;
}

int32_t TakeDirectory(HalftoneContext &context, ByteView data, int16_t *nextId) {
  context.errorRowCount = ErrorRowCountOf(context.settings);

  // At most 15 identifiers and the -1 terminator; the directory must hold
  // its terminator.
  const int length = DirectoryLength(data);
  if (length < 0) return VZ_NOTHING_TO_SELECT;
  for (int i = 0; i <= length; ++i) context.resourceIds[i] = DirectoryId(data, i);
  *nextId = context.resourceIds[kDirectoryGridEntry];

  const int rows = context.errorRowCount;
  if (rows == 0) return VZ_OK;
  const size_t rowBytes = ErrorRowBytes(context.settings.rowWidth);
  // Rows share one block while it stays within 65535 bytes.
  if (65535 / rows >= static_cast<int>(rowBytes)) {
    int32_t result = AllocSlot(context, kErrorRowSlot, rows * rowBytes, true);
    if (result != VZ_OK) return Fail(context, result);
    uint8_t *shared = context.buffers[kErrorRowSlot].data;
    for (int e = 1; e < rows; ++e)
      ViewSlot(context, kErrorRowSlot + e, shared + e * rowBytes, rowBytes);
  } else {
    for (int e = 0; e < rows; ++e) {
      int32_t result = AllocSlot(context, kErrorRowSlot + e, rowBytes, true);
      if (result != VZ_OK) return Fail(context, result);
    }
  }
  return VZ_OK;
}

int32_t TakeGrid(HalftoneContext &context, ByteView data, int16_t *nextId) {
  const int16_t matrixId = MatrixIdOf(context);
  if (matrixId == -1) return VZ_NOTHING_TO_SELECT;
  *nextId = matrixId;
  ColorLut &lut = context.lut;

  if (context.settings.colorType == 0) {
    // Monochrome: the grey ramp is the input table; the resource is not read.
    int32_t result = AllocSlot(context, kInputTableSlot, 512, false);
    if (result != VZ_OK) return Fail(context, result);
    auto *input = reinterpret_cast<int16_t *>(context.buffers[kInputTableSlot].data);
    for (int i = 0; i < 256; ++i) input[i] = lut.greyRamp[i];
    // Nothing of the colour-matching context is kept past this call.
    lut.table = nullptr;
    lut.tableBlock = nullptr;
    return VZ_OK;
  }

  BufferSlot &nodes = context.lutNodes;
  if (lut.table == nullptr || lut.tableBlock == nullptr || nodes.data == nullptr) {
    return Fail(context, VZ_BAD_SETTINGS);
  }
  uint8_t points[32];
  int32_t count;
  if (context.settings.method == 0) {
    count = 2;
    points[0] = 0;
    points[1] = 255;
  } else {
    // A count of 32, then 32 grid points that start at 0, rise strictly and
    // end at 255 (the grid-index walk relies on it).
    GridFields grid;
    if (!DecodeGrid(data, &grid) || grid.count != kGridPointCount) {
      return Fail(context, VZ_BAD_SECOND_INPUT);
    }
    std::memcpy(points, grid.points, kGridPointCount);
    if (!GridPointsAreValid(points, kGridPointCount)) return Fail(context, VZ_BAD_SECOND_INPUT);
    count = kGridPointCount;
  }

  const size_t gridBytes = Up4(static_cast<size_t>(count * count * count) * lut.nodeSize);
  int32_t result = AllocSlot(context, kInputTableSlot, gridBytes, false);
  if (result != VZ_OK) return Fail(context, result);

  ColorLut source = lut;
  source.table = nodes.data;
  lut.gridCount1 = lut.gridCount2 = lut.gridCount3 = count;
  std::memcpy(lut.gridPoints1, points, count);
  std::memcpy(lut.gridPoints2, points, count);
  std::memcpy(lut.gridPoints3, points, count);
  lut.tableBlock = nullptr;
  lut.table = context.buffers[kInputTableSlot].data;
  ResampleGrid(source, lut);
  ReleaseNodes(context);
  return VZ_OK;
}

int32_t TakeMatrix(HalftoneContext &context, ByteView data, int16_t *nextId) {
  if (MatrixIdOf(context) == -1) return VZ_NOTHING_TO_SELECT;
  *nextId = -1;

  // Width (a power of two, for the column mask), height, element size 2,
  // one unread byte, then the int16 entries. Refused before anything is
  // allocated; the buffers already there are kept for the delete call.
  MatrixHeader header;
  if (!DecodeMatrixHeader(data, &header)) return VZ_NOTHING_TO_SELECT;
  const uint32_t width = header.width;
  const uint32_t height = header.height;
  if (width == 0 || (width & (width - 1)) != 0 || height == 0 ||
      header.elementSize != kMatrixElementSize) {
    return VZ_NOTHING_TO_SELECT;
  }
  const uint32_t cells = header.cells;
  // Level-table entries are int16 counts of cells; byte-sized dimensions
  // with a power-of-two width cannot exceed that.
  static_assert(128 * 255 <= 32767);
  if (!data.Has(kMatrixEntriesOffset, header.entriesBytes)) return VZ_NOTHING_TO_SELECT;

  context.matrixWidth = width;
  context.matrixHeight = height;
  context.matrixCells = cells;

  int32_t result = AllocSlot(context, kMatrixSlot, Up4(2 * size_t{cells}) + 512, false);
  if (result != VZ_OK) return Fail(context, result);
  BufferSlot &matrix = context.buffers[kMatrixSlot];
  ViewSlot(context, kLevelTableSlot, matrix.data + matrix.size - 512, 512);
  auto *entries = reinterpret_cast<int16_t *>(matrix.data);
  for (uint32_t i = 0; i < cells; ++i) entries[i] = MatrixEntry(data, i);

  // dotValueTable, thresholdTable and gridIndexTable share one block; six
  // inks have a double-length threshold table and leave the first 1024
  // bytes unused.
  const bool sixInks = context.settings.colorType == 3;
  result = AllocSlot(context, kDotValueTableSlot, sixInks ? 2560 : 1536, true);
  if (result != VZ_OK) return Fail(context, result);
  uint8_t *tables = context.buffers[kDotValueTableSlot].data;
  if (sixInks) {
    ViewSlot(context, kThresholdTableSlot, tables + 1024, 1024);
    ViewSlot(context, kGridIndexTableSlot, tables + 2048, 512);
  } else {
    ViewSlot(context, kThresholdTableSlot, tables + 512, 512);
    ViewSlot(context, kGridIndexTableSlot, tables + 1024, 512);
  }
  return BuildScreeningTables(context);
}

}  // namespace

int32_t AllocSlot(HalftoneContext &context, int slot, size_t size, bool zeroFill) {
  BufferSlot &buffer = context.buffers[slot];
  buffer = BufferSlot{};
  int32_t result = MemAllocLocked(size, zeroFill, &buffer.block, &buffer.data);
  if (result == VZ_OK) buffer.size = static_cast<uint32_t>(size);
  return result;
}

void ViewSlot(HalftoneContext &context, int slot, uint8_t *data, size_t size) {
  context.buffers[slot] = BufferSlot{static_cast<uint32_t>(size), data, nullptr};
}

int32_t ReleaseSlots(HalftoneContext &context) {
  context.ready = 0;
  context.plan = nullptr;
  for (BufferSlot &slot : context.buffers) {
    if (slot.block == nullptr) continue;
    slot.data = nullptr;
    if (MemUnlock(slot.block) != 0) return VZ_UNLOCK_FAILED;
  }
  int32_t result = VZ_OK;
  for (BufferSlot &slot : context.buffers) {
    if (slot.block != nullptr && MemFree(slot.block) != 0) result = VZ_RELEASE_FAILED;
    slot = BufferSlot{};
  }
  const int32_t plan = ReleaseKernelPlan(context);
  const int32_t nodes = ReleaseNodes(context);
  if (result != VZ_OK) return result;
  return plan != VZ_OK ? plan : nodes;
}

int32_t MakeKernelPlan(HalftoneContext &context) {
  const KernelId kernel = SelectKernel(context.settings);
  void *memory = nullptr;
  // Not zero-filled: the plan is made whole.
  const int32_t result =
      MemAllocLocked(KernelPlanBytes(kernel), false, &context.planBlock, &memory);
  if (result != VZ_OK) return result;
  context.plan = &BuildKernelPlan(kernel, context, memory);
  return VZ_OK;
}

int32_t ReleaseKernelPlan(HalftoneContext &context) {
  context.plan = nullptr;
  return ReleaseOwnBlock(context.planBlock);
}

int32_t HalftoneNew(const HalftoneSettings *settings, void *auxPointer, ColorLut *lut,
                    void *reserved, int16_t *nextId, HalftoneContext **context) {
  if (context != nullptr) *context = nullptr;
  if (reserved != nullptr) return VZ_UNSUPPORTED_ARGUMENT;
  if (settings == nullptr) return VZ_BAD_SETTINGS;
  if (lut == nullptr) return VZ_BAD_SECOND_INPUT;
  if (nextId == nullptr || context == nullptr) return VZ_BAD_SETTINGS;
  if (!SettingsFit(*settings)) return VZ_BAD_SETTINGS;
  if (!LutIsUsable(*lut, settings->colorType)) return VZ_BAD_SECOND_INPUT;

  *nextId = static_cast<int16_t>(lut->halftoneId);
  MemBlock block;
  HalftoneContext *created;
  void *memory;
  int32_t result = MemAllocLocked(sizeof(HalftoneContext), true, &block, &memory);
  if (result != VZ_OK) return result;
  created = static_cast<HalftoneContext *>(memory);
  if (settings->colorType != 0) {
    // At most 32^3 nodes of six inks.
    const size_t bytes = NodeBytes(*lut);
    BufferSlot &nodes = created->lutNodes;
    result = MemAllocLocked(bytes, false, &nodes.block, &nodes.data);
    if (result != VZ_OK) {
      MemFree(block);
      return result;
    }
    nodes.size = static_cast<uint32_t>(bytes);
    std::memcpy(nodes.data, lut->table, bytes);
  }
  *context = created;
  created->ownBlock = block;
  created->settings = *settings;
  created->settings.auxPointer = auxPointer;
  created->lut = *lut;
  // The caller deletes a context whose settings disagree about monochrome;
  // it never becomes ready.
  return MonochromeMismatch(*settings) ? VZ_BAD_SETTINGS : VZ_OK;
}

int32_t HalftoneSetResource(HalftoneContext *context, ByteView data, int16_t *nextId) {
  if (context == nullptr || nextId == nullptr) return VZ_BAD_SETTINGS;
  // The phase advances also when the call fails: a failed call is not
  // repeated, the caller deletes the context.
  const int32_t phase = context->resourcePhase;
  if (phase < INT32_MAX) context->resourcePhase = phase + 1;
  int32_t result;
  switch (phase) {
    case 0: result = TakeDirectory(*context, data, nextId); break;
    case 1: result = TakeGrid(*context, data, nextId); break;
    case 2: result = TakeMatrix(*context, data, nextId); break;
    default: return VZ_NOTHING_TO_SELECT;
  }
  if (result != VZ_OK) return result;
  ++context->resourcesTaken;
  if (phase == 2 && context->resourcesTaken == 3 && !MonochromeMismatch(context->settings)) {
    // Everything the row calls read is in place: the plan is made once.
    result = MakeKernelPlan(*context);
    if (result != VZ_OK) return Fail(*context, result);
    context->ready = 1;
  }
  return VZ_OK;
}

int32_t HalftoneDelete(HalftoneContext *context) {
  if (context == nullptr) return VZ_OK;
  int32_t result = ReleaseSlots(*context);
  if (result != VZ_OK) return result;
  // The record lives in its own block: read the handle first.
  MemBlock own = context->ownBlock;
  if (MemUnlock(own) != 0) return VZ_UNLOCK_FAILED;
  if (MemFree(own) != 0) return VZ_RELEASE_FAILED;
  return VZ_OK;
}

}  // namespace vz
