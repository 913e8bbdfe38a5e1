#include "colour/default_resources.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/resource_formats.h"
#include "colour/blue_noise.h"
#include "colour/calibrate.h"
#include "colour/data_folder.h"

namespace vzt {
namespace {

// ---- Parameters of the default set ---------------------------------------

constexpr int kLutPoints = 17;  // grid points per axis of the look-up tables
constexpr int kDarkDotPercent = 100;
constexpr int kGridId = 500;
constexpr int kMatrixId = 600;
// The threshold matrix: 128 x 128 blue noise, its filter wider than the
// method's usual 1.5 dots, so that a tint's dots lie evenly at the few
// dots' distance where the eye sees grain (measured: mid grey by black
// alone 0.59 L* rms after a blur of sigma 3 dots with 64 x 64 at sigma 1.5,
// 0.40 with this one); a larger tile also repeats less visibly.
constexpr int kMatrixSize = 128;
constexpr double kMatrixSigma = 2.3;
// Four-ink error diffusion keeps the 64 x 64 matrix of sigma 1.5 under a
// directory of its own: its kernels take the low byte of a matrix entry as
// the grid dither and the threshold step, and calibrated with the larger
// matrix their closed loop lands further from its targets (Debian's
// ps_cmyk.icc: 4.0 dE00 on the chart with this matrix, 4.8 to 5.2 with the
// 128 x 128 ones), for no less grain (the inks they diffuse lay out their
// own dots).
constexpr int kDiffusionMatrixId = 601;
constexpr int kDiffusionMatrixSize = 64;
constexpr double kDiffusionMatrixSigma = 1.5;
// Both made when the package is built, not by every run.
static_assert(kPrebuiltBlueNoise[0].size == kMatrixSize &&
              kPrebuiltBlueNoise[0].sigma == kMatrixSigma);
static_assert(kPrebuiltBlueNoise[1].size == kDiffusionMatrixSize &&
              kPrebuiltBlueNoise[1].sigma == kDiffusionMatrixSigma);
// Four-ink combined tables: lutBaseId + 6 + resolution index + 1.
constexpr int kCombinedLutOffset = 6;
// The four-ink error diffusion with sub-mode 1 at 720x1440
// (DiffuseColorRatio2Sub1): lutBaseId + 10.
constexpr int kDiffusionSub1LutOffset = 10;
constexpr int kRatio2Resolution = 2;  // index of 720x1440 in kResolutions

// The resolutions the look-up tables are calibrated at, one for each way
// the kernels and the print model take a resolution: equal, the horizontal
// twice the vertical, the vertical twice the horizontal. resolution1 is
// the horizontal resolution, resolution2 the vertical one.
constexpr Resolution kResolutions[3] = {{720, 720}, {1440, 720}, {720, 1440}};

// The index in kResolutions of the tables a printer resolution prints
// with: those of the same ratio. The kernels choose by the ratio alone (and
// the threshold matrix by whether the horizontal resolution is twice the
// vertical), and the print model knows no resolution, so every resolution
// of a ratio prints a node as its table was calibrated.
int TablesOfResolution(const Resolution &resolution) {
  if (resolution.horizontal == 2 * resolution.vertical) return 1;
  if (resolution.vertical == 2 * resolution.horizontal) return 2;
  return 0;
}

struct InkSet {
  int inks;
  int modeTableId;
  int directoryId;
  int diffusionDirectoryId;  // the error diffusion's rows
  int lutBaseId;             // + resolution index + 1
  int lightDotPercent[3];    // by resolution index
};
constexpr InkSet kInkSets[3] = {
    {1, 0, 201, 201, 10, {500, 350, 350}},
    {4, 0, 204, 205, 40, {350, 250, 250}},
    {6, 100, 206, 206, 60, {350, 250, 250}},
};

// ---- Mode tables ----------------------------------------------------------

std::string ModeTable(bool sixInk) {
  vz::ModeTableText table;
  table.comment =
      std::string(" virudozi default mode table: ") + (sixInk ? "six inks" : "one and four inks");
  table.heading = "lutId\thalftone\tmethod\tpaper\tres1\tres2\tmode\tinks";
  auto addRow = [&](int lutId, int directoryId, const char *method, const Resolution &res,
                    const char *mode, int rowKey) {
    table.rows.push_back(
        {lutId, directoryId, method, "plain", res.horizontal, res.vertical, mode, rowKey});
  };
  for (const InkSet &set : kInkSets) {
    if ((set.inks == 6) != sixInk) continue;
    for (const Resolution &resolution : kPrinterResolutions) {
      const int r = TablesOfResolution(resolution);
      const char *rows[3][2] = {{"diffusion", "colour"}, {"matrix", "colour"}, {"matrix", "fixed"}};
      for (auto &row : rows) {
        // Error diffusion and the matrix print a level differently: each
        // has its own table.
        const bool matrix = row[0][0] == 'm';
        const int lutId = set.lutBaseId + (matrix ? 3 : 0) + r + 1;
        addRow(lutId, matrix ? set.directoryId : set.diffusionDirectoryId, row[0], resolution,
               row[1], set.inks);
      }
    }
  }
  // Four-ink combined jobs are matrix jobs to the library, told apart by
  // their row key: their kernels diffuse magenta, so they print a node
  // unlike MatrixColor and have tables of their own.
  for (const InkSet &set : kInkSets) {
    if (set.inks != 4 || sixInk) continue;
    for (const Resolution &resolution : kPrinterResolutions) {
      addRow(set.lutBaseId + kCombinedLutOffset + TablesOfResolution(resolution) + 1,
             set.directoryId, "matrix", resolution, "colour", ModeRowKey(set.inks, true));
    }
  }
  // Four-ink error diffusion with sub-mode 1 at twice the horizontal
  // resolution vertically runs DiffuseColorRatio2Sub1, which spreads its
  // error unlike the sub-mode 0 kernel: its row key gives it a table of its
  // own.
  for (const InkSet &set : kInkSets) {
    if (set.inks != 4 || sixInk) continue;
    for (const Resolution &resolution : kPrinterResolutions) {
      if (TablesOfResolution(resolution) != kRatio2Resolution) continue;
      addRow(set.lutBaseId + kDiffusionSub1LutOffset, set.diffusionDirectoryId, "diffusion",
             resolution, "colour", ModeRowKey(set.inks, false, true));
    }
  }
  table.endComment = " end of rows";
  // List 1 is indexed by the settings' method (0 becomes 3 at selection);
  // list 3 by the selection mode: 0 for our jobs, 4 for method 0, which
  // selects through colorMode 2.
  table.lists[0] = {"none", "diffusion", "method2", "matrix"};
  table.lists[1] = {"plain"};
  table.lists[2] = {"colour", "mode1", "mode2", "mode3", "fixed"};
  return vz::WriteModeTable(table);
}

// ---- Look-up tables -------------------------------------------------------

double Clamp01(double v) {
  return v < 0 ? 0 : (v > 1 ? 1 : v);
}
uint8_t Level(double v) {
  return static_cast<uint8_t>(std::lround(Clamp01(v) * 255.0));
}

// Black generation with grey-component replacement: black starts at 15 %
// grey and takes over 85 % of the grey component; the rest stays in CMY so
// that deep shadows print a rich black.
struct Cmyk {
  double c, m, y, k;
};
Cmyk SeparateCmyk(int r, int g, int b) {
  double c = 1 - r / 255.0, m = 1 - g / 255.0, y = 1 - b / 255.0;
  double grey = std::min({c, m, y});
  double k = grey <= 0.15 ? 0 : std::pow((grey - 0.15) / 0.85, 1.4);
  double removed = 0.85 * k;
  return {Clamp01(c - removed), Clamp01(m - removed), Clamp01(y - removed), k};
}

// Splits one ink into a light ink of a third of its density and the dark
// ink: the light ink alone up to 25 %, then handing over to the dark ink.
void SplitLight(double v, double *dark, double *light) {
  double l = v <= 0.25 ? 3 * v : 0.75 * (1 - (v - 0.25) / 0.75);
  *light = Clamp01(l);
  *dark = Clamp01(v - *light / 3);
}

void NodeInks(int inks, int r, int g, int b, uint8_t *node) {
  if (inks == 1) {
    node[0] = Level(1 - (0.30 * r + 0.59 * g + 0.11 * b) / 255.0);
    return;
  }
  Cmyk ink = SeparateCmyk(r, g, b);
  if (inks == 4) {
    node[0] = Level(ink.c);
    node[1] = Level(ink.m);
    node[2] = Level(ink.y);
    node[3] = Level(ink.k);
    return;
  }
  double darkC, lightC, darkM, lightM;
  SplitLight(ink.c, &darkC, &lightC);
  SplitLight(ink.m, &darkM, &lightM);
  node[0] = Level(darkC);
  node[1] = Level(lightC);
  node[2] = Level(darkM);
  node[3] = Level(lightM);
  node[4] = Level(ink.y);
  node[5] = Level(ink.k);
}

Bytes LutResource(int inks, int lightDotPercent) {
  const int n = kLutPoints;
  std::vector<uint8_t> points(n);
  for (int i = 0; i < n; ++i) points[i] = static_cast<uint8_t>(std::min(255, i * 256 / (n - 1)));
  std::vector<uint8_t> table;
  table.reserve(static_cast<size_t>(n) * n * n * inks);
  uint8_t node[6];
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < n; ++k) {
        NodeInks(inks, points[i], points[j], points[k], node);
        table.insert(table.end(), node, node + inks);
      }
    }
  }
  return MakeLutResource(inks, points, table, lightDotPercent, kDarkDotPercent);
}

// ---- Halftone resources ---------------------------------------------------

// Entry 0 names the grid; entry 2 the matrix for resolution1 = 2 x
// resolution2, entry 3 the matrix otherwise; entry 1 is not read.
Bytes DirectoryResource(int matrixId) {
  const int16_t ids[] = {kGridId, static_cast<int16_t>(matrixId), static_cast<int16_t>(matrixId),
                         static_cast<int16_t>(matrixId)};
  return vz::WriteDirectoryResource(ids);
}

Bytes GridResource() {
  return vz::WriteGridResource(vz::kGridPointCount, HalftoneGridPoints());
}

Bytes MatrixResource(int size, double sigma) {
  const std::vector<uint16_t> ranks = BlueNoiseRanks(size, sigma);
  const std::vector<int16_t> entries(ranks.begin(), ranks.end());
  return vz::WriteMatrixResource(size, size, entries);
}

}  // namespace

ResourceSet UncalibratedResources() {
  ResourceSet set;
  set.origin = "the uncalibrated default set";
  for (bool six : {false, true}) {
    std::string text = ModeTable(six);
    set.items[{ResourceKind::kModeTable, six ? 100 : 0}] = Bytes(text.begin(), text.end());
  }
  for (const DefaultLutSlot &slot : DefaultLutSlots()) {
    set.items[{ResourceKind::kLut, slot.lutId}] = LutResource(slot.inks, slot.lightDotPercent);
  }
  for (const InkSet &ink : kInkSets) {
    set.items[{ResourceKind::kDirectory, ink.directoryId}] = DirectoryResource(kMatrixId);
    if (ink.diffusionDirectoryId != ink.directoryId) {
      set.items[{ResourceKind::kDirectory, ink.diffusionDirectoryId}] =
          DirectoryResource(kDiffusionMatrixId);
    }
  }
  set.items[{ResourceKind::kGrid, kGridId}] = GridResource();
  set.items[{ResourceKind::kMatrix, kMatrixId}] = MatrixResource(kMatrixSize, kMatrixSigma);
  set.items[{ResourceKind::kMatrix, kDiffusionMatrixId}] =
      MatrixResource(kDiffusionMatrixSize, kDiffusionMatrixSigma);
  return set;
}

const std::vector<DefaultLutSlot> &DefaultLutSlots() {
  static const std::vector<DefaultLutSlot> slots = [] {
    std::vector<DefaultLutSlot> list;
    for (const InkSet &ink : kInkSets) {
      for (int matrix = 0; matrix < 2; ++matrix) {
        for (int r = 0; r < 3; ++r) {
          list.push_back({ink.inks, ink.lutBaseId + 3 * matrix + r + 1, matrix == 1, false,
                          kResolutions[r].horizontal, kResolutions[r].vertical,
                          ink.lightDotPercent[r], 0});
        }
      }
    }
    for (const InkSet &ink : kInkSets) {
      if (ink.inks != 4) continue;
      for (int r = 0; r < 3; ++r) {
        list.push_back({ink.inks, ink.lutBaseId + kCombinedLutOffset + r + 1, false, true,
                        kResolutions[r].horizontal, kResolutions[r].vertical,
                        ink.lightDotPercent[r], 0});
      }
    }
    for (const InkSet &ink : kInkSets) {
      if (ink.inks != 4) continue;
      const int r = kRatio2Resolution;
      list.push_back({ink.inks, ink.lutBaseId + kDiffusionSub1LutOffset, false, false,
                      kResolutions[r].horizontal, kResolutions[r].vertical, ink.lightDotPercent[r],
                      1});
    }
    return list;
  }();
  return slots;
}

std::vector<ResourceKey> DefaultHalftoneResources(int inks) {
  std::vector<ResourceKey> keys;
  for (const InkSet &ink : kInkSets) {
    if (ink.inks != inks) continue;
    keys = {{ResourceKind::kDirectory, ink.directoryId},
            {ResourceKind::kGrid, kGridId},
            {ResourceKind::kMatrix, kMatrixId}};
    if (ink.diffusionDirectoryId != ink.directoryId) {
      keys.push_back({ResourceKind::kDirectory, ink.diffusionDirectoryId});
      keys.push_back({ResourceKind::kMatrix, kDiffusionMatrixId});
    }
  }
  return keys;
}

std::vector<uint8_t> HalftoneGridPoints() {
  std::vector<uint8_t> points(32);
  for (int i = 0; i < 32; ++i) points[i] = static_cast<uint8_t>((i * 255 + 15) / 31);
  return points;
}

Bytes MakeLutResource(int nodeSize, const std::vector<uint8_t> &points,
                      const std::vector<uint8_t> &table, int lightDotPercent, int darkDotPercent) {
  const int n = static_cast<int>(points.size());
  vz::LutFields fields;
  fields.greyCode = 0;   // no composite grey nodes
  fields.tableKind = 1;  // ink amounts: 0 is no ink
  fields.lightDotPercent = static_cast<int16_t>(lightDotPercent);
  fields.darkDotPercent = static_cast<int16_t>(darkDotPercent);
  fields.gridCounts[0] = fields.gridCounts[1] = fields.gridCounts[2] = static_cast<uint8_t>(n);
  fields.nodeSize = static_cast<uint8_t>(nodeSize);
  // Grey values (the last ink of each grey node), then the grey nodes whole.
  std::vector<uint8_t> greyValues, greyNodes;
  for (int j = 0; j < n; ++j) {
    auto node = table.begin() + ((static_cast<size_t>(j) * n + j) * n + j) * nodeSize;
    greyValues.push_back(node[nodeSize - 1]);
    greyNodes.insert(greyNodes.end(), node, node + nodeSize);
  }
  vz::LutParts parts;
  parts.points[0] = parts.points[1] = parts.points[2] = points;
  parts.nodes = table;
  parts.greyValues = greyValues;
  parts.compositeGrey = greyNodes;
  return vz::WriteLutResource(fields, parts);
}

namespace {

uint64_t Fnv1a(uint64_t hash, const void *data, size_t size) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

bool HasAllTables(const ResourceSet &set) {
  for (const DefaultLutSlot &slot : DefaultLutSlots()) {
    const Bytes *lut = set.Find(ResourceKind::kLut, slot.lutId);
    if (lut == nullptr || !CheckResource(ResourceKind::kLut, *lut, slot.inks).empty()) return false;
  }
  return true;
}

// The look-up tables of `set` alone.
ResourceSet TablesOf(const ResourceSet &set) {
  ResourceSet tables;
  for (const DefaultLutSlot &slot : DefaultLutSlots()) {
    tables.items[{ResourceKind::kLut, slot.lutId}] = *set.Find(ResourceKind::kLut, slot.lutId);
  }
  return tables;
}

// The default set to be calibrated for the default print profile: the
// uncalibrated set, the profile and the name of the folder its tables go
// in, "tables-" and a key of everything they depend on (the parameters,
// the profile, the other resources). False, with the uncalibrated set and
// why in its origin, without the profile.
struct DefaultCalibration {
  ResourceSet set = UncalibratedResources();
  std::unique_ptr<PrintProfile> profile;
  CalibrationParameters parameters;
  std::string folder;
};
bool StartDefaultCalibration(DefaultCalibration *calibration) {
  std::string error;
  calibration->profile = PrintProfile::Load(DefaultPrintProfilePath(), &error);
  if (!calibration->profile) {
    calibration->set.origin = "the uncalibrated default set (" + error + ")";
    return false;
  }
  uint64_t key = 0xcbf29ce484222325ull;
  const std::string text = DescribeParameters(calibration->parameters);
  key = Fnv1a(key, text.data(), text.size());
  const Bytes &profile = calibration->profile->bytes();
  key = Fnv1a(key, profile.data(), profile.size());
  for (const auto &[id, bytes] : calibration->set.items) {
    if (id.kind != ResourceKind::kLut) key = Fnv1a(key, bytes.data(), bytes.size());
  }
  char name[40];
  std::snprintf(name, sizeof name, "tables-%016llx", static_cast<unsigned long long>(key));
  calibration->folder = name;
  return true;
}

std::string CalibratedOrigin(const PrintProfile &profile) {
  return "the default set, calibrated for " + profile.name();
}

ResourceSet BuildDefaultSet() {
  DefaultCalibration calibration;
  if (!StartDefaultCalibration(&calibration)) return calibration.set;
  ResourceSet &set = calibration.set;
  // The tables made when the package was built, nearest first.
  for (const std::filesystem::path &data : DataFolders()) {
    ResourceSet installed;
    if (ImportResources((data / calibration.folder).string(), &installed).empty() &&
        HasAllTables(installed)) {
      for (const DefaultLutSlot &slot : DefaultLutSlots()) {
        set.items[{ResourceKind::kLut, slot.lutId}] =
            *installed.Find(ResourceKind::kLut, slot.lutId);
      }
      set.origin = CalibratedOrigin(*calibration.profile);
      return set;
    }
  }
  // None for this profile and these parameters (a profile other than the
  // build's, or a program run from outside a build or an installation):
  // calibrated here, for this process alone.
  const std::string error = CalibrateTables(*calibration.profile, calibration.parameters, 0, &set);
  if (!error.empty()) {
    set = UncalibratedResources();
    set.origin = "the uncalibrated default set (" + error + ")";
    return set;
  }
  set.origin = CalibratedOrigin(*calibration.profile);
  return set;
}

}  // namespace

std::string WriteDefaultTables(const std::string &dataDir, std::string *folder) {
  DefaultCalibration calibration;
  if (!StartDefaultCalibration(&calibration)) return calibration.set.origin;
  std::string error =
      CalibrateTables(*calibration.profile, calibration.parameters, 0, &calibration.set);
  if (!error.empty()) return error;
  *folder = calibration.folder;
  return ExportResources(TablesOf(calibration.set),
                         (std::filesystem::path(dataDir) / calibration.folder).string(),
                         "The look-up tables of " + CalibratedOrigin(*calibration.profile) +
                             ", made when the package was built.");
}

const ResourceSet &DefaultResources() {
  static const ResourceSet set = BuildDefaultSet();
  return set;
}

}  // namespace vzt
