// HalftoneThk on a context made ready with valid resources. Two bytes give
// the row width (up to 256 columns; up to 9000 when the top bit is set),
// three bytes the settings (method, colour type, method variant, ratio,
// sub-mode, column mode, input format, the table's dot percentages), one
// byte the matrix size; then up to eight row calls (two on a row wider than
// 256 columns) draw their arguments and pixels from the rest of the input.
//
// Making a colour context ready resamples the whole grid, which costs far
// more than the row calls; so contexts are kept (up to kKeptContexts of
// them) and an input that asks for one already made reuses it, with its
// error rows cleared and its last row and end reset, which is the state a
// new context starts row calls in. Row calls may change nothing else: every
// input checks that the rest of the context and its tables are as they were
// made.
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "halftone/halftone_context.h"
#include "halftone_job.h"
#include "virudozi/virudozi.h"

namespace {

using vz::fuzz::Require;

constexpr int kFirstErrorSlot = vz::kErrorRowSlot;
constexpr int kLastErrorSlot = vz::kErrorRowSlot + 3;

bool IsErrorRow(int slot) {
  return slot >= kFirstErrorSlot && slot <= kLastErrorSlot;
}

// The context record and the bytes of every buffer but the error rows.
struct Snapshot {
  HalftoneContext record{};
  std::vector<std::vector<uint8_t>> buffers;
};

Snapshot Take(const HalftoneContext &context) {
  Snapshot snapshot;
  snapshot.record = context;
  snapshot.record.lastRow = snapshot.record.lastEnd = 0;
  for (int slot = 0; slot < vz::kSlotCount; ++slot) {
    const BufferSlot &buffer = context.buffers[slot];
    if (IsErrorRow(slot) || buffer.data == nullptr) {
      snapshot.buffers.emplace_back();
    } else {
      snapshot.buffers.emplace_back(buffer.data, buffer.data + buffer.size);
    }
  }
  return snapshot;
}

void RequireUnchanged(const Snapshot &made, const HalftoneContext &context) {
  HalftoneContext record = context;
  record.lastRow = record.lastEnd = 0;
  Require(std::memcmp(&record, &made.record, sizeof record) == 0,
          "a row call changed the context record");
  for (int slot = 0; slot < vz::kSlotCount; ++slot) {
    const std::vector<uint8_t> &bytes = made.buffers[slot];
    if (bytes.empty()) continue;
    Require(std::memcmp(context.buffers[slot].data, bytes.data(), bytes.size()) == 0,
            "a row call changed a table", slot);
  }
}

// What makes a context: the settings and table percentages as drawn, and the
// matrix size. Inputs whose first bytes differ only in bits the drawing
// ignores share a context.
using Key = std::array<int32_t, 12>;

Key KeyOf(const vz::fuzz::HalftoneJob &job, int matrixSize) {
  const HalftoneSettings &s = job.settings;
  return {s.method,
          s.colorType,
          s.methodVariant,
          s.resolution1,
          s.resolution2,
          s.subMode,
          s.columnMode,
          s.inputFormat,
          static_cast<int32_t>(s.rowWidth),
          job.lut.lightDotPercent,
          job.lut.darkDotPercent,
          matrixSize};
}

struct Kept {
  Key key{};
  std::unique_ptr<vz::fuzz::HalftoneJob> job;
  bool ready = false;
  Snapshot made;
};

constexpr size_t kKeptContexts = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::map<Key, Kept> keptContexts;
  vz::fuzz::Input input(data, size);

  // Narrow rows keep the row calls cheap; wide ones (separate error-row
  // blocks) stay reachable.
  uint16_t width = input.U16();
  uint32_t rowWidth = (width & 0x8000) ? (width & 0x7fff) % 9001 : width % 257;
  auto job = std::make_unique<vz::fuzz::HalftoneJob>();
  job->DrawSettings(input, rowWidth);
  int matrixSize = (input.Byte() & 1) ? 32 : 16;
  const Key key = KeyOf(*job, matrixSize);

  auto found = keptContexts.find(key);
  if (found == keptContexts.end()) {
    if (!job->Create()) return 0;
    if (keptContexts.size() == kKeptContexts) keptContexts.clear();
    Kept &kept = keptContexts[key];
    kept.ready = job->TakeValidResources(matrixSize);
    kept.made = Take(*job->context);
    kept.job = std::move(job);
    kept.key = key;
    found = keptContexts.find(key);
  } else {
    Kept &kept = found->second;
    HalftoneContext &context = *kept.job->context;
    for (int slot = kFirstErrorSlot; slot <= kLastErrorSlot; ++slot) {
      if (context.buffers[slot].data != nullptr) {
        std::memset(context.buffers[slot].data, 0, context.buffers[slot].size);
      }
    }
    context.lastRow = context.lastEnd = 0;
  }

  Kept &kept = found->second;
  uint16_t row = 0;
  // Wide rows cost the most per call: two calls reach their blocks.
  const int calls = rowWidth > 256 ? 2 : 8;
  for (int call = 0; call < calls && !input.Empty(); ++call) {
    vz::fuzz::FuzzRowCall(*kept.job, input, row, kept.ready);
  }
  RequireUnchanged(kept.made, *kept.job->context);
  return 0;
}
