// The page API (virudozi/page.h) as a hostile driver uses it: a resource set
// filled from memory, a settings struct with any values, then row calls with
// any arguments.
//
// Byte 0 chooses which resources of the uncalibrated default set go into the
// set (mode tables, look-up tables, directories, the grid, the matrix), so
// that jobs start without the fuzzer having to find every resource; its look-up
// tables are small ones of the same kind (a grid of 2 to 9 points, byte 1), to
// keep jobs fast, and its matrix a 16 x 16 one. Then up to six records add resources: raw bytes of
// any kind and identifier, or a default resource with a few bytes changed. The settings struct
// follows (each field a likely value or raw bytes), then up to eight calls: the next row, a row out
// of order, the whole image, each with null or short buffers now and then.
//
// Checked on every call: the status is one of VzpStatus, a failure leaves a
// message, a refused call leaves the job and the caller's planes as they
// were, a halftoned row leaves the unused bits of its planes 0.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/resource_formats.h"
#include "colour/default_resources.h"
#include "driver/resource_set.h"
#include "fuzz_support.h"
#include "support/halftone_resources.h"
#include "support/lut_builder.h"
#include "virudozi/page.h"

namespace {

using vz::fuzz::Input;
using vz::fuzz::Require;

struct Item {
  int32_t kind;
  int32_t id;
  std::vector<uint8_t> bytes;
};

// The uncalibrated default set with small look-up tables, by kind, built
// once. Index n - 2 holds the set whose tables have n points per axis.
const std::vector<Item> &Defaults(int points) {
  static const std::vector<std::vector<Item>> sets = [] {
    const vzt::ResourceSet base = vzt::UncalibratedResources();
    std::vector<std::vector<Item>> made;
    for (int n = 2; n <= 9; ++n) {
      std::vector<Item> items;
      for (const auto &[key, bytes] : base.items) {
        Item item{static_cast<int32_t>(key.kind), key.id, bytes};
        // A 16 x 16 matrix: the default 64 x 64 one costs more to check and
        // take than the rest of a job and reaches nothing more.
        if (key.kind == vzt::ResourceKind::kMatrix) item.bytes = vz::testing::MakeDefaultMatrix();
        vz::LutHeader header;
        if (key.kind == vzt::ResourceKind::kLut &&
            vz::DecodeLutHeader(vz::ByteView{bytes.data(), bytes.size()}, &header)) {
          const vz::LutFields &fields = header.fields;
          item.bytes = vz::testing::MakeSmoothLutResource(
              n, fields.nodeSize, 1, fields.lightDotPercent, fields.darkDotPercent, 0);
        }
        items.push_back(std::move(item));
      }
      made.push_back(std::move(items));
    }
    return made;
  }();
  return sets[std::clamp(points, 2, 9) - 2];
}

bool IsStatus(VzpStatus status) {
  return status >= VZP_OK && status <= VZP_JOB_FAILED;
}

void RequireMessage(VzpStatus status, const char *message, const char *call) {
  Require(IsStatus(status), call, status);
  if (status != VZP_OK) Require(message[0] != '\0', "a failure without a message", status);
}

int32_t Int32(Input &input) {
  uint32_t low = input.U16();
  return static_cast<int32_t>(low | static_cast<uint32_t>(input.U16()) << 16);
}

// A value from `likely` for most bytes, raw 32 bits for the last ones.
template <size_t N>
int32_t Choose(Input &input, const int32_t (&likely)[N]) {
  const uint8_t b = input.Byte();
  if (b < 0xf0) return likely[b % N];
  return Int32(input);
}

void FillSettings(Input &input, VzpJobSettings *s) {
  VzpJobSettingsInit(s);
  const uint8_t size = input.Byte();
  if (size >= 0xf8) s->structSize = static_cast<uint32_t>(Int32(input));
  if (size >= 0xfc) s->structSize = sizeof(VzpJobSettings) + static_cast<int8_t>(size << 2);
  s->inks = Choose(input, {4, 1, 6, 4, 1, 6, 0, 2});
  s->method = Choose(input, {0, 1, 2, 3, 0, 1, 2, -1});
  s->resolution = Choose(input, {0, 1, 2, 3, 0, 1, 2, 4});
  s->pixelFormat = Choose(input, {0, 1, 2, 3, 0, 1, 2, 4});
  s->subMode = Choose(input, {0, 1, 0, 2, 32767, -1, 0, 32768});
  // The adjustments, when bit 0 says so: -64..63 around the range -50..50.
  const uint8_t adjust = input.Byte();
  if (adjust & 1) {
    int32_t *values[6] = {&s->brightness, &s->contrast,    &s->saturation,
                          &s->redOffset,  &s->greenOffset, &s->blueOffset};
    for (int32_t *value : values) *value = static_cast<int8_t>(input.Byte()) / 2;
  }
  if (s->resolution == VZP_RESOLUTION_CUSTOM) {
    static constexpr int32_t kDpi[8] = {720, 1440, 360, 180, 1, 32767, 0, 16384};
    s->horizontalDpi = Choose(input, kDpi);
    s->verticalDpi = Choose(input, kDpi);
  }
  // Narrow pages mostly: a row of up to 64 dots reaches every kernel.
  const uint8_t width = input.Byte();
  if (width < 0xf0) {
    s->width = width % 64 + 1;
  } else if (width < 0xf8) {
    s->width = input.U16();
  } else {
    s->width = static_cast<uint32_t>(Int32(input));
  }
  const uint8_t height = input.Byte();
  s->height = height < 0xf0 ? height % 8 + 1 : static_cast<uint32_t>(Int32(input));
}

// Row calls on a job that started. `width` and `height` as the settings say.
void RunCalls(Input &input, VzpJob *job, const VzpJobSettings &s) {
  const int planes = VzpJobPlanes(job);
  const size_t rowBytes = VzpJobPlaneRowBytes(job);
  Require(planes == s.inks, "planes other than the inks", planes);
  Require(rowBytes == (size_t{s.width} + 7) / 8, "a plane row of another size",
          static_cast<long>(rowBytes));
  for (int k = 0; k < planes; ++k)
    Require(VzpJobPlaneName(job, k) != nullptr, "a plane without a name", k);
  Require(VzpJobPlaneName(job, planes) == nullptr, "a name past the planes");
  Require(VzpJobPlaneName(job, -1) == nullptr, "a name before the planes");
  int32_t light = 0, dark = 0;
  Require(VzpJobDotPercents(job, &light, &dark) == VZP_OK, "the dot sizes of a job");
  Require(VzpJobDotPercents(job, nullptr, &dark) == VZP_NULL_ARGUMENT, "dot sizes into null");
  const size_t pixelBytes =
      s.pixelFormat == VZP_PIXELS_RGB ? 3 : (s.pixelFormat == VZP_PIXELS_GREY ? 1 : 4);
  const size_t pixelRow = size_t{s.width} * pixelBytes;
  // Wide pages get a single row call: their rows cost the most.
  const int calls = s.width > 256 ? 1 : 8;
  for (int call = 0; call < calls && !input.Empty(); ++call) {
    const uint8_t op = input.Byte();
    const uint32_t before = VzpJobNextRow(job);
    const bool whole = (op & 7) == 7;
    // The whole image only for small pages.
    if (whole && uint64_t{s.height} * pixelRow > 4096) continue;
    const uint32_t rows = whole ? s.height : 1;
    // Strides with some slack now and then; sizes as needed unless cut.
    const size_t pixelStride = pixelRow + ((op & 0x08) ? 3 : 0);
    const size_t planeStride = whole ? rowBytes * s.height : rowBytes + ((op & 0x08) ? 2 : 0);
    size_t pixelsSize = pixelStride * (rows - 1) + pixelRow;
    size_t planesSize = planeStride * (planes - 1) + (whole ? planeStride : rowBytes);
    const uint8_t cut = (op >> 4) & 3;  // 1: pixels short, 2: planes short
    if (cut == 1 && pixelsSize > 0) --pixelsSize;
    if (cut == 2) --planesSize;
    std::vector<uint8_t> pixels(pixelsSize);
    std::span<const uint8_t> drawn = input.Block(input.Byte());
    for (size_t i = 0; i < pixels.size() && !drawn.empty(); ++i)
      pixels[i] = drawn[i % drawn.size()];
    std::vector<uint8_t> out(planesSize, 0xa5);
    const bool nullPixels = (op & 0xc0) == 0x40, nullPlanes = (op & 0xc0) == 0x80;
    const void *in = nullPixels ? nullptr : pixels.data();
    uint8_t *to = nullPlanes ? nullptr : out.data();
    VzpStatus status;
    if (whole) {
      status = VzpJobImage(job, in, pixelStride, pixelsSize, to, planesSize);
    } else {
      uint32_t y = before;
      if ((op & 7) == 6) y = static_cast<uint32_t>(Int32(input));
      status = VzpJobRow(job, y, in, pixelsSize, to, planeStride, planesSize);
    }
    RequireMessage(status, VzpJobMessage(job), whole ? "VzpJobImage" : "VzpJobRow");
    const uint32_t after = VzpJobNextRow(job);
    if (status == VZP_OK) {
      Require(after == before + rows, "a row call that moved on by another count",
              static_cast<long>(after - before));
      // Unused low bits of each plane row's last byte are 0.
      const int unused = static_cast<int>(rowBytes * 8 - s.width);
      if (unused > 0) {
        for (int k = 0; k < planes; ++k) {
          for (uint32_t r = 0; r < rows; ++r) {
            const uint8_t last = out[k * planeStride + r * rowBytes + rowBytes - 1];
            Require((last & ((1 << unused) - 1)) == 0, "dots past the row's end", k);
          }
        }
      }
    } else if (status != VZP_LIBRARY_FAILED && status != VZP_OUT_OF_MEMORY) {
      // A refused call leaves the job where it was and the planes unwritten;
      // a job that ended answers as much every time.
      Require(after == before, "a refused row call moved the job", status);
      Require(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xa5; }),
              "a refused row call wrote planes", status);
    }
  }
}

}  // namespace

// The start and end of a run, for the fuzz build's reuse of large blocks
// (block_reuse.cpp); absent from the replay build.
extern "C" void VzFuzzBlockReuseNextRun() __attribute__((weak));
extern "C" void VzFuzzBlockReuseEndRun() __attribute__((weak));

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (VzFuzzBlockReuseNextRun != nullptr) VzFuzzBlockReuseNextRun();
  Input input(data, size);
  const uint8_t choice = input.Byte();
  const int points = input.Byte() % 8 + 2;
  char message[256];
  VzpResources *resources = nullptr;
  VzpStatus status =
      VzpResourcesNew((choice & 0x80) ? "fuzz" : nullptr, &resources, message, sizeof message);
  Require(status == VZP_OK && resources != nullptr, "an empty set could not be made", status);

  // Bits 0..4: mode tables, look-up tables, directories, grid, matrix.
  for (const Item &item : Defaults(points)) {
    if (!(choice & (1 << item.kind))) continue;
    status = VzpResourcesAdd(resources, item.kind, item.id, item.bytes.data(), item.bytes.size(),
                             message, sizeof message);
    Require(status == VZP_OK, "a default resource was refused", status);
  }
  const std::vector<Item> &defaults = Defaults(points);
  const int records = input.Byte() % 7;
  for (int r = 0; r < records && !input.Empty(); ++r) {
    const uint8_t what = input.Byte();
    int32_t kind, id;
    std::vector<uint8_t> bytes;
    if (what & 0x80) {
      // A default resource with up to eight bytes changed (offset, xor).
      const Item &base = defaults[input.Byte() % defaults.size()];
      kind = base.kind;
      id = base.id;
      bytes = base.bytes;
      const int edits = what & 7;
      for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const size_t at = input.U16() % bytes.size();
        bytes[at] ^= input.Byte();
      }
      if (what & 0x40) bytes.resize(bytes.size() - std::min<size_t>(bytes.size(), input.U16()));
    } else {
      kind = (what & 0x40) ? Int32(input) : what % 5;
      static constexpr int32_t kIds[8] = {0, 100, 204, 201, 500, 600, 41, 11};
      id = (what & 0x20) ? Int32(input) : kIds[(what >> 2) & 7];
      std::span<const uint8_t> block = input.LengthPrefixed();
      bytes.assign(block.begin(), block.end());
    }
    // Null bytes with a size of 0 are allowed; with a size, refused.
    const bool null = bytes.empty() && (what & 0x10);
    status = VzpResourcesAdd(resources, kind, id, null ? nullptr : bytes.data(),
                             null ? 1 : bytes.size(), message, sizeof message);
    RequireMessage(status, message, "VzpResourcesAdd");
    const bool valid = kind >= VZP_RESOURCE_MODE_TABLE && kind <= VZP_RESOURCE_MATRIX && id >= 0 &&
                       id <= 32767 && !null;
    Require((status == VZP_OK) == valid, "VzpResourcesAdd judged wrongly", status);
  }

  VzpJobSettings settings;
  FillSettings(input, &settings);
  VzpJob *job = nullptr;
  status = VzpJobNew(resources, &settings, &job, message, sizeof message);
  RequireMessage(status, message, "VzpJobNew");
  Require((status == VZP_OK) == (job != nullptr), "a job handed out with a failure", status);
  // The set may go while the job runs.
  if (choice & 0x20) {
    VzpResourcesClose(resources);
    resources = nullptr;
  }
  if (job != nullptr) {
    RunCalls(input, job, settings);
    VzpJobDelete(job);
  }
  VzpResourcesClose(resources);
  if (VzFuzzBlockReuseEndRun != nullptr) VzFuzzBlockReuseEndRun();
  return 0;
}
