// Hostile look-up table records handed to halftoning. One byte chooses the
// row width (1..64), three the settings (as in the other halftone targets);
// then the record: grid counts (0..33, now and then unequal), node size,
// dot percentages (the usual ones or any 16-bit value), table kind, grey
// treatment, grid points (even or drawn), the grey ramp, the table's nodes,
// and where the table lies: at the start of a block that fits it, in a block
// a few bytes short, a few bytes in, or nowhere. Creation must refuse a
// colour record whose table has no room for every node (514); a context that
// takes the record gets the fixed directory, grid and matrix, and the rest of
// the input drives two row calls.
//
// The record's block is released right after creation, as a colour-matching
// context that reads another table would release it: the halftoning context
// must work from its own copy.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/mem_block.h"
#include "fuzz_support.h"
#include "halftone_job.h"
#include "support/lut_builder.h"
#include "virudozi/virudozi.h"

namespace {

using vz::fuzz::Input;
using vz::fuzz::Require;

void DrawPoints(Input &input, bool even, int32_t count, uint8_t *points) {
  std::vector<uint8_t> evenPoints = vz::testing::EvenPoints(count < 2 ? 2 : count);
  for (int32_t k = 0; k < count && k < 32; ++k) {
    points[k] = even ? evenPoints[k] : input.Byte();
  }
}

// Fills `bytes` with the pattern drawn from the input (a length byte, then
// that many bytes), or a fixed ramp without one, repeated by doubling copies.
void Fill(Input &input, uint8_t *bytes, size_t size) {
  static constexpr uint8_t kRamp[4] = {0, 53, 106, 159};
  std::span<const uint8_t> pattern = input.Block(input.Byte() & 31);
  if (pattern.empty()) pattern = kRamp;
  size_t filled = std::min(size, pattern.size());
  std::memcpy(bytes, pattern.data(), filled);
  while (filled < size) {
    size_t copy = std::min(filled, size - filled);
    std::memcpy(bytes + filled, bytes, copy);
    filled += copy;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input input(data, size);
  vz::fuzz::HalftoneJob job;
  uint32_t rowWidth = 1 + (input.Byte() & 63);
  job.DrawSettings(input, rowWidth);
  // The fixed table DrawSettings made gives way to the drawn one.
  vz::MemFree(job.tableBlock);
  job.tableBlock = nullptr;
  ColorLut &lut = job.lut;
  const int inks = job.Planes();

  // Resampling a colour table to the 32-point grid costs more than all the
  // rest; so colour jobs use the two-point grid of method 0 unless bit 6 of
  // the shape byte asks for the job's own method.
  uint8_t shape = input.Byte();
  if (job.settings.colorType != 0 && (shape & 0x40) == 0) job.settings.method = 0;
  int32_t n = input.Byte() % 34;
  lut.gridCount1 = n;
  lut.gridCount2 = (shape & 3) == 3 ? n + 1 : n;
  lut.gridCount3 = (shape & 12) == 12 ? n - 1 : n;
  switch ((shape >> 4) & 3) {
    case 0: lut.nodeSize = inks; break;
    case 1: lut.nodeSize = inks + 1; break;
    case 2: lut.nodeSize = 1; break;
    default: lut.nodeSize = static_cast<int8_t>(input.Byte()); break;
  }
  static constexpr int32_t kLight[4] = {250, 350, 500, 0};
  static constexpr int32_t kDark[4] = {100, 250, 12849, 0};
  uint8_t percent = input.Byte();
  lut.lightDotPercent = kLight[percent & 3];
  if ((percent & 3) == 3) lut.lightDotPercent = static_cast<int16_t>(input.U16());
  lut.darkDotPercent = kDark[(percent >> 2) & 3];
  if (((percent >> 2) & 3) == 3) lut.darkDotPercent = static_cast<int16_t>(input.U16());
  lut.tableKind = (percent >> 4) & 3;
  lut.greyComposite = (percent >> 6) & 1;
  const bool evenPoints = (percent & 0x80) == 0;
  DrawPoints(input, evenPoints, lut.gridCount1, lut.gridPoints1);
  DrawPoints(input, evenPoints, lut.gridCount2, lut.gridPoints2);
  DrawPoints(input, evenPoints, lut.gridCount3, lut.gridPoints3);
  Fill(input, lut.greyRamp, sizeof lut.greyRamp);

  // Where the table lies; its nodes are drawn for the counts as given.
  uint8_t place = input.Byte();
  size_t nodeBytes = 0;
  if (lut.nodeSize > 0) {
    nodeBytes = static_cast<size_t>(lut.gridCount1 < 0 ? 0 : lut.gridCount1) *
                static_cast<size_t>(lut.gridCount2 < 0 ? 0 : lut.gridCount2) *
                static_cast<size_t>(lut.gridCount3 < 0 ? 0 : lut.gridCount3) *
                static_cast<size_t>(lut.nodeSize);
  }
  size_t shortBy = (place & 7) == 7 ? 1 + ((place >> 3) & 3) : 0;
  size_t offset = (place & 0x60) == 0x60 ? 1 + ((place >> 3) & 3) : 0;
  size_t blockBytes = nodeBytes > shortBy ? nodeBytes - shortBy : 0;
  // Larger tables than any usable one (32^3 nodes of six inks) get no block:
  // filling megabytes would only slow the target down.
  constexpr size_t kMaxNodeBytes = 32 * 32 * 32 * 6;
  if (nodeBytes <= kMaxNodeBytes && (blockBytes > 0 || place == 0x80)) {
    Require(vz::MemAllocLocked(blockBytes + 1, false, &job.tableBlock, &lut.table) == VZ_OK,
            "table block");
    Fill(input, lut.table, blockBytes + 1);
    // The record names one byte less than was allocated, so that a table
    // that ends one byte past what the record names stays inside the heap.
    lut.table += offset;
    lut.tableBlock = job.tableBlock;
  }
  if (place == 0xff) lut.table = nullptr;
  if (place == 0xfe) lut.tableBlock = nullptr;
  const bool fits =
      lut.tableBlock != nullptr && lut.table != nullptr && offset + nodeBytes <= blockBytes + 1;

  bool created = job.Create();
  if (job.settings.colorType != 0 && !fits) {
    Require(!created, "a colour table without room for its nodes was taken");
  }
  // The colour-matching context may read another table now.
  vz::MemFree(job.tableBlock);
  job.tableBlock = nullptr;
  if (!created) return 0;

  bool ready = job.TakeValidResources(16);
  uint16_t row = 0;
  for (int call = 0; call < 2 && !input.Empty(); ++call) {
    vz::fuzz::FuzzRowCall(job, input, row, ready);
  }
  return 0;
}
