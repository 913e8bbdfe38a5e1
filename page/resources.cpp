/*
 * Builds a default set of halftoning resources as raw bytes, writes a resource set to a folder,
 * reads one back and checks single resources for shape. kInkSets and kResolutions drive both the
 * mode-table rows and the list of look-up tables, so the identifiers named in the text match the
 * tables that UncalibratedResources stores under kind and id. Export and import share kKinds for
 * file names, so a written set is found again under the same keys. Import takes the bytes as they
 * are; judging their content is left to CheckResource, which the caller runs separately. Functions
 * that can fail return a message, with the empty string meaning success.
 */
#include "resources.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "atomic_file.h"
#include "blue_noise.h"

namespace vzt {
namespace {

// ---- Parameters of the default set ---------------------------------------

constexpr int kLutPoints = 17;  // grid points per axis of the look-up tables
// This is the smallest dot percentage CheckLut accepts.
constexpr int kDarkDotPercent = 100;
constexpr int kGridId = 500;
constexpr int kMatrixId = 600;
// The matrix header stores this in one byte, and CheckMatrix wants a power of 2 for the width and
// a cell count divisible by 256: 64 x 64 = 4096 = 16 x 256.
constexpr int kMatrixSize = 64;
// Four-ink combined tables: lutBaseId + 6 + resolution index + 1.
constexpr int kCombinedLutOffset = 6;
// The four-ink error diffusion with sub-mode 1 at 720x1440
// (DiffuseColorRatio2Sub1): lutBaseId + 10.
constexpr int kDiffusionSub1LutOffset = 10;
constexpr int kRatio2Resolution = 2;  // index of 720x1440 in kResolutions

// The position of an entry in kResolutions matters: it is added to the table identifiers and
// indexes lightDotPercent, so reordering the list means reordering those percentages too.
struct Resolution {
  int horizontal, vertical;
};
// resolution1 is the horizontal resolution, resolution2 the vertical one.
constexpr Resolution kResolutions[3] = {{720, 720}, {1440, 720}, {720, 1440}};

struct InkSet {
  int inks;
  int modeTableId;
  int directoryId;
  int lutBaseId;           // + resolution index + 1
  int lightDotPercent[3];  // by resolution index
};
// The identifiers derived from lutBaseId must not overlap between sets. As the offsets stand, one
// ink uses 11 to 16, four inks 41 to 50 and six inks 61 to 66.
constexpr InkSet kInkSets[3] = {
    {1, 0, 201, 10, {500, 350, 350}},
    {4, 0, 204, 40, {350, 250, 250}},
    {6, 100, 206, 60, {350, 250, 250}},
};

// Overwrites two bytes in place, so the vector must already reach offset + 1. The look-up table
// header uses this order: 350 becomes 0x01 0x5E.
void Put16BigEndian(Bytes &bytes, size_t offset, int value) {
  bytes[offset] = static_cast<uint8_t>((value >> 8) & 0xff);
  bytes[offset + 1] = static_cast<uint8_t>(value & 0xff);
}
// Grows the vector by two bytes, in the order used by the directory, grid and matrix resources. A
// value of -1 comes out as 0xFF 0xFF, the terminator CheckDirectory looks for.
void Append16LittleEndian(Bytes &bytes, int value) {
  bytes.push_back(static_cast<uint8_t>(value & 0xff));
  bytes.push_back(static_cast<uint8_t>((value >> 8) & 0xff));
}

// ---- Mode tables ----------------------------------------------------------

// List 1 is indexed by the settings' method (0 becomes 3 at selection);
// list 3 by the selection mode: 0 for our jobs, 4 for method 0, which
// selects through colorMode 2.
constexpr const char *kMethodNames = "none diffusion method2 matrix";
constexpr const char *kModeNames = "colour mode1 mode2 mode3 fixed";

// The text starts with a "/" line, which CheckResource requires, and ends with the three word
// lists. The rows spell method, paper and mode with words from those lists, so a word has to be
// changed in both places.
std::string ModeTable(bool sixInk) {
  std::ostringstream text;
  text << "/ virudozi default mode table: " << (sixInk ? "six inks" : "one and four inks") << "\n";
  text << "lutId\thalftone\tmethod\tpaper\tres1\tres2\tmode\tinks\n";
  for (const InkSet &set : kInkSets) {
    // The six-ink set goes into one table and the one-ink and four-ink sets into the other.
    if ((set.inks == 6) != sixInk) continue;
    for (int r = 0; r < 3; ++r) {
      // Three rows per resolution share two look-up tables: both matrix rows, colour and fixed,
      // name the same lutId.
      const char *rows[3][2] = {{"diffusion", "colour"}, {"matrix", "colour"}, {"matrix", "fixed"}};
      for (auto &row : rows) {
        // Error diffusion and the matrix print a level differently: each
        // has its own table.
        const bool matrix = row[0][0] == 'm';
        // For four inks with the matrix at 720x1440 this gives 40 + 3 + 2 + 1 = 46.
        // DefaultLutSlots repeats the sum, and the two must stay in step or a row names a table
        // that is not in the set.
        const int lutId = set.lutBaseId + (matrix ? 3 : 0) + r + 1;
        text << lutId << '\t' << set.directoryId << '\t' << row[0] << "\tplain\t"
             << kResolutions[r].horizontal << '\t' << kResolutions[r].vertical << '\t' << row[1]
             << '\t' << set.inks << '\n';
      }
    }
  }
  // Four-ink combined jobs are matrix jobs to the library, told apart by
  // their row key: their kernels diffuse magenta, so they print a node
  // unlike MatrixColor and have tables of their own.
  for (const InkSet &set : kInkSets) {
    if (set.inks != 4 || sixInk) continue;
    for (int r = 0; r < 3; ++r) {
      // Gives 47, 48 and 49 for the four-ink set, directly after its matrix tables.
      text << set.lutBaseId + kCombinedLutOffset + r + 1 << '\t' << set.directoryId
           << "\tmatrix\tplain\t" << kResolutions[r].horizontal << '\t' << kResolutions[r].vertical
           << "\tcolour\t" << ModeRowKey(set.inks, true) << '\n';
    }
  }
  // Four-ink error diffusion with sub-mode 1 at 720x1440 runs
  // DiffuseColorRatio2Sub1, which spreads its error unlike the sub-mode 0
  // kernel: its row key gives it a table of its own.
  for (const InkSet &set : kInkSets) {
    if (set.inks != 4 || sixInk) continue;
    const Resolution &res = kResolutions[kRatio2Resolution];
    // Gives 50. The offset already holds the final step, so no resolution index or 1 is added
    // here.
    text << set.lutBaseId + kDiffusionSub1LutOffset << '\t' << set.directoryId
         << "\tdiffusion\tplain\t" << res.horizontal << '\t' << res.vertical << "\tcolour\t"
         << ModeRowKey(set.inks, false, true) << '\n';
  }
  text << "/ end of rows\n" << kMethodNames << "\nplain\n" << kModeNames << "\n";
  std::string s = text.str();
  return s;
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
// Takes RGB levels 0 to 255. Black (0, 0, 0) has grey 1, so k is 1, 0.85 is removed and 0.15 stays
// in each of cyan, magenta and yellow. A pure red has no cyan, so its grey is 0 and no black is
// printed.
Cmyk SeparateCmyk(int r, int g, int b) {
  double c = 1 - r / 255.0, m = 1 - g / 255.0, y = 1 - b / 255.0;
  double grey = std::min({c, m, y});
  // The test also keeps a negative base away from pow, which would yield NaN with this fractional
  // exponent. Because the exponent is above 1, the amount removed never exceeds grey - 0.15, so
  // the subtraction cannot take more than an ink holds.
  double k = grey <= 0.15 ? 0 : std::pow((grey - 0.15) / 0.85, 1.4);
  double removed = 0.85 * k;
  return {Clamp01(c - removed), Clamp01(m - removed), Clamp01(y - removed), k};
}

// Splits one ink into a light ink of a third of its density and the dark
// ink: the light ink alone up to 25 %, then handing over to the dark ink.
void SplitLight(double v, double *dark, double *light) {
  // Both branches give 0.75 at v = 0.25, so there is no jump. Light ink then falls to 0 at full
  // density while the dark ink supplies the rest: v = 0.625 gives light 0.375 and dark 0.625 -
  // 0.125 = 0.5.
  double l = v <= 0.25 ? 3 * v : 0.75 * (1 - (v - 0.25) / 0.75);
  *light = Clamp01(l);
  *dark = Clamp01(v - *light / 3);
}

// Writes as many bytes as there are inks, so node must have room for six. Counts other than 1 and
// 4 are treated as six inks.
void NodeInks(int inks, int r, int g, int b, uint8_t *node) {
  if (inks == 1) {
    // The weights add up to 1, so white gives 0 and black gives 255, matching the rule that 0
    // means no ink.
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
  // Dark and light bytes alternate here, as NodeInkNames lists them. The planes use another order,
  // given by PlaneInkNames.
  node[0] = Level(darkC);
  node[1] = Level(lightC);
  node[2] = Level(darkM);
  node[3] = Level(lightM);
  node[4] = Level(ink.y);
  node[5] = Level(ink.k);
}

// Samples NodeInks over the whole RGB cube, 17 x 17 x 17 = 4913 nodes, and hands the result to
// MakeLutResource for packing.
Bytes LutResource(int inks, int lightDotPercent) {
  const int n = kLutPoints;
  std::vector<uint8_t> points(n);
  // The points step by 16: 0, 16, up to 240, then 256 capped to 255. Without the cap the last one
  // would wrap to 0 in a byte and CheckPoints would refuse the axis.
  for (int i = 0; i < n; ++i) points[i] = static_cast<uint8_t>(std::min(255, i * 256 / (n - 1)));
  std::vector<uint8_t> table;
  table.reserve(static_cast<size_t>(n) * n * n * inks);
  uint8_t node[6];
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      // Blue runs fastest and red slowest. The grey diagonal in MakeLutResource is computed from
      // this layout.
      for (int k = 0; k < n; ++k) {
        NodeInks(inks, points[i], points[j], points[k], node);
        // Only the first inks bytes of node were filled, so only those are copied.
        table.insert(table.end(), node, node + inks);
      }
    }
  }
  return MakeLutResource(inks, points, table, lightDotPercent, kDarkDotPercent);
}

// ---- Halftone resources ---------------------------------------------------

// Entry 0 names the grid; entry 2 the matrix for resolution1 = 2 x
// resolution2, entry 3 the matrix otherwise; entry 1 is not read.
Bytes DirectoryResource() {
  Bytes bytes;
  // The position in this list is the entry number, and -1 ends it. All three matrix entries name
  // the same matrix, so the resolution makes no difference to the matrix chosen.
  for (int id : {kGridId, kMatrixId, kMatrixId, kMatrixId, -1}) Append16LittleEndian(bytes, id);
  return bytes;
}

Bytes GridResource() {
  Bytes bytes;
  // The count comes first, then one byte per point, 34 bytes in all, which is the least CheckGrid
  // accepts.
  Append16LittleEndian(bytes, 32);
  for (uint8_t point : HalftoneGridPoints()) bytes.push_back(point);
  return bytes;
}

Bytes MatrixResource() {
  std::vector<uint16_t> ranks = VoidAndCluster(kMatrixSize);
  // The header is width, height, entry size in bytes and a zero. The ranks follow as 16-bit
  // entries and must lie in 0 to 4095 for CheckMatrix to accept them.
  Bytes bytes = {kMatrixSize, kMatrixSize, 2, 0};
  for (uint16_t rank : ranks) Append16LittleEndian(bytes, rank);
  return bytes;
}

}  // namespace

ResourceSet UncalibratedResources() {
  ResourceSet set;
  set.origin = "the uncalibrated default set";
  for (bool six : {false, true}) {
    std::string text = ModeTable(six);
    // The keys 0 and 100 repeat the modeTableId values in kInkSets.
    set.items[{ResourceKind::kModeTable, six ? 100 : 0}] = Bytes(text.begin(), text.end());
  }
  // Taking the identifiers from the slot list keeps this set and any other user of the list on the
  // same tables.
  for (const DefaultLutSlot &slot : DefaultLutSlots()) {
    set.items[{ResourceKind::kLut, slot.lutId}] = LutResource(slot.inks, slot.lightDotPercent);
  }
  for (const InkSet &ink : kInkSets) {
    set.items[{ResourceKind::kDirectory, ink.directoryId}] = DirectoryResource();
  }
  set.items[{ResourceKind::kGrid, kGridId}] = GridResource();
  set.items[{ResourceKind::kMatrix, kMatrixId}] = MatrixResource();
  return set;
}

// The list is built on the first call and shared afterwards, so the returned reference stays
// valid. It holds six slots per ink set, then three combined slots and one sub-mode 1 slot for
// four inks, 22 in all.
const std::vector<DefaultLutSlot> &DefaultLutSlots() {
  static const std::vector<DefaultLutSlot> slots = [] {
    std::vector<DefaultLutSlot> list;
    for (const InkSet &ink : kInkSets) {
      for (int matrix = 0; matrix < 2; ++matrix) {
        for (int r = 0; r < 3; ++r) {
          // The identifier is the same sum as in ModeTable, with matrix as 0 or 1 choosing the
          // lower or upper three.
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

std::vector<uint8_t> HalftoneGridPoints() {
  std::vector<uint8_t> points(32);
  // Adding 15 before dividing by 31 rounds to the nearest level. Point 1 is 270 / 31 = 8 and point
  // 31 is 7920 / 31 = 255, so the ends are exactly 0 and 255.
  for (int i = 0; i < 32; ++i) points[i] = static_cast<uint8_t>((i * 255 + 15) / 31);
  return points;
}

// Packs a 76-byte header, the points once per axis, the full table, one grey value per point and
// the grey nodes. The table must hold n x n x n x nodeSize bytes, as the grey nodes are picked
// from it without a bounds check. With 17 points and 4 inks the result is 76 + 51 + 19652 + 17 +
// 68 = 19864 bytes, the size CheckLut computes.
Bytes MakeLutResource(int nodeSize, const std::vector<uint8_t> &points,
                      const std::vector<uint8_t> &table, int lightDotPercent, int darkDotPercent) {
  const int n = static_cast<int>(points.size());
  Bytes bytes(76 + 3 * n, 0);
  bytes[15] = 0;  // no composite grey nodes
  bytes[24] = 1;  // ink amounts: 0 is no ink
  Put16BigEndian(bytes, 48, lightDotPercent);
  Put16BigEndian(bytes, 50, darkDotPercent);
  // The counts are stored in single bytes, and CheckLut accepts only 2 to 32 points.
  bytes[72] = bytes[73] = bytes[74] = static_cast<uint8_t>(n);
  bytes[75] = static_cast<uint8_t>(nodeSize);
  for (int axis = 0; axis < 3; ++axis) {
    std::copy(points.begin(), points.end(), bytes.begin() + 76 + axis * n);
  }
  bytes.insert(bytes.end(), table.begin(), table.end());
  // Grey values (the last ink of each grey node), then the grey nodes whole.
  auto greyNode = [&](int j) {
    // Finds the node where all three indices equal j. With 17 points they lie 17 x 17 + 17 + 1 =
    // 307 nodes apart, so j = 16 lands on node 4912, the last one.
    return table.begin() + ((static_cast<size_t>(j) * n + j) * n + j) * nodeSize;
  };
  for (int j = 0; j < n; ++j) bytes.push_back(greyNode(j)[nodeSize - 1]);
  for (int j = 0; j < n; ++j) bytes.insert(bytes.end(), greyNode(j), greyNode(j) + nodeSize);
  return bytes;
}

namespace {

struct KindInfo {
  ResourceKind kind;
  const char *name;
  const char *prefix;
  const char *extension;
};
// Info uses the enumerator's value as an index, so the rows must stay in the order of the
// ResourceKind values.
constexpr KindInfo kKinds[] = {
    {ResourceKind::kModeTable, "mode table", "modetable", ".txt"},
    {ResourceKind::kLut, "look-up table", "lut", ".bin"},
    {ResourceKind::kDirectory, "resource directory", "directory", ".bin"},
    {ResourceKind::kGrid, "grid resource", "grid", ".bin"},
    {ResourceKind::kMatrix, "threshold matrix", "matrix", ".bin"},
};
const KindInfo &Info(ResourceKind kind) {
  return kKinds[static_cast<int>(kind)];
}

constexpr const char *kExportNotes =
    "virudozi resource set\n"
    "\n"
    "Files are named KIND-ID.EXT after the identifier the library asks for:\n"
    "  modetable-ID.txt  mode table (text; 0: one and four inks, 100: six inks)\n"
    "  lut-ID.bin        colour look-up table (big-endian 16-bit numbers)\n"
    "  directory-ID.bin  halftone resource directory (little-endian int16 ids, -1 ends)\n"
    "  grid-ID.bin       grid resource (uint16 count 32, then 32 grid points)\n"
    "  matrix-ID.bin     threshold matrix (width, height, 2, 0, then int16 entries)\n"
    "\n"
    "Mode-table columns: lutId, halftone directory id, method (list 1), paper\n"
    "(list 2), horizontal dpi, vertical dpi, selection mode (list 3: 'colour'\n"
    "for diffusion and matrix jobs, 'fixed' for the fixed-threshold method),\n"
    "number of inks.\n"
    "\n"
    "Ink order of the look-up table node bytes and of the planes:\n"
    "  one ink:   byte 0 black; plane 0 black\n"
    "  four inks: bytes cyan, magenta, yellow, black; plane k = byte k\n"
    "  six inks:  bytes cyan, light cyan, magenta, light magenta, yellow, black;\n"
    "             planes cyan, magenta, yellow, black, light cyan, light magenta\n"
    "\n"
    "Edit them and pass the directory back with: virudozi halftone --resources DIR ...\n"
    "\n"
    "Every format, with a worked example, and the identifiers of the default set:\n"
    "docs/resources.md in the sources, installed as share/doc/virudozi/resources.md.\n";

}  // namespace

const char *KindName(ResourceKind kind) {
  return Info(kind).name;
}

// The inverse of the name parsing in ImportResources: kind kLut with id 41 gives lut-41.bin.
std::string ResourceFileName(ResourceKind kind, int id) {
  return std::string(Info(kind).prefix) + "-" + std::to_string(id) + Info(kind).extension;
}

// The pointer refers to bytes owned by the set, so it must not be used after the entry is removed,
// for instance when ImportResources clears the set. A null result means the set has no such
// resource.
const Bytes *ResourceSet::Find(ResourceKind kind, int id) const {
  auto it = items.find({kind, id});
  return it == items.end() ? nullptr : &it->second;
}

std::string ExportResources(const ResourceSet &set, const std::string &dir,
                            const std::string &about) {
  // The set appears as a whole or not at all: a failure (a full disk) leaves
  // the folder as it was.
  StagingFolder folder;
  std::string error;
  if (!folder.Create(dir, &error)) return error;
  // Data goes to the staged path, while the write error names the final path, the one the user
  // knows. On failure the reason is left in error, which the callers return.
  auto write = [&](const std::string &name, const uint8_t *data, size_t size) {
    AtomicFile file;
    if (!file.Open(folder.Stage(name), &error, folder.Final(name))) return false;
    if (std::fwrite(data, 1, size, file.file()) != size) {
      error = folder.Final(name) + ": cannot write (" + std::strerror(errno) + ")";
      return false;
    }
    return file.Commit(&error);
  };
  for (const auto &[key, bytes] : set.items) {
    if (!write(ResourceFileName(key.kind, key.id), bytes.data(), bytes.size())) return error;
  }
  std::string notes = kExportNotes;
  if (!about.empty()) {
    // After the title line: what this set is.
    const size_t title = notes.find('\n') + 1;
    // The text lands between the title and the rest of the notes. A line end is added only if
    // about lacks one, and back() is allowed because about is not empty here.
    notes.insert(title, "\n" + about + (about.back() == '\n' ? "" : "\n"));
  }
  if (!write("README.txt", reinterpret_cast<const uint8_t *>(notes.data()), notes.size())) {
    return error;
  }
  // This has to come last, since it is the step that makes the staged files appear; the returns
  // above leave without it.
  if (!folder.Commit(&error)) return error;
  return "";
}

// Through missing, a caller can tell "nothing there" (no directory, or no matching file in it)
// from a real read failure. If the directory does not exist the set is left untouched; after a
// later failure it may hold some of the files.
std::string ImportResources(const std::string &dir, ResourceSet *set, bool *missing) {
  namespace fs = std::filesystem;
  constexpr uintmax_t kMaxResourceBytes = 16u << 20;
  bool ignored;
  // Lets the code below set the flag without testing for null each time.
  if (missing == nullptr) missing = &ignored;
  *missing = false;
  std::error_code error;
  if (!fs::is_directory(dir, error)) {
    *missing = true;
    return "resource directory " + dir + " does not exist";
  }
  set->items.clear();
  set->origin = dir;
  // Listed with opendir: the standard library's directory iterator ends the
  // process when it runs out of memory, even in its throwing form.
  std::vector<fs::path> paths;
  {
    // The unique_ptr closes the listing on every way out of this block, including an exception
    // while paths grows.
    std::unique_ptr<DIR, int (*)(DIR *)> listing(opendir(dir.c_str()), closedir);
    if (listing == nullptr) return "cannot read directory " + dir + ": " + std::strerror(errno);
    while (const dirent *entry = readdir(listing.get())) {
      paths.push_back(fs::path(dir) / entry->d_name);
    }
  }
  for (const fs::path &path : paths) {
    std::string name = path.filename().string();
    for (const KindInfo &kind : kKinds) {
      std::string prefix = std::string(kind.prefix) + "-";
      std::string extension = kind.extension;
      // The length test comes first: it guarantees at least one character between prefix and
      // extension and keeps the subtraction below from wrapping. Names that do not fit, such as
      // README.txt or "..", are passed over without an error.
      if (name.size() <= prefix.size() + extension.size() || name.rfind(prefix, 0) != 0 ||
          name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
        continue;
      }
      std::string digits =
          name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
      // Six digits at most keep std::stoi within range. From lut-41.bin the digits are "41"; a
      // name like lut-old.bin is skipped.
      bool numeric =
          !digits.empty() && digits.size() <= 6 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!numeric) continue;
      int id = std::stoi(digits);
      // Identifiers are 16-bit signed numbers in the directory resource, so 32767 is the highest.
      if (id > 32767) continue;
      uintmax_t size = fs::file_size(path, error);
      if (error) return "cannot read " + path.string() + ": " + error.message();
      // Tested before the buffer is allocated, so an oversized file costs no memory. The limit is
      // 16 MiB.
      if (size > kMaxResourceBytes) {
        return path.string() + " is too large for a resource (" + std::to_string(size) + " bytes)";
      }
      std::ifstream file(path, std::ios::binary);
      Bytes bytes(static_cast<size_t>(size));
      file.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(size));
      // Catches both a file that would not open and one that turned out shorter than its reported
      // size.
      if (!file) return "cannot read " + path.string();
      // Leading zeros are accepted, so lut-041.bin and lut-41.bin share a key and the one listed
      // later stays.
      set->items[{kind.kind, id}] = std::move(bytes);
    }
  }
  if (set->items.empty()) {
    *missing = true;
    return "no resource files (KIND-ID.EXT) in " + dir;
  }
  return "";
}

namespace {

// Needs a count of at least 1. A repeated value is refused as well as a falling one.
std::string CheckPoints(const uint8_t *points, int count, const char *what) {
  if (points[0] != 0 || points[count - 1] != 255) {
    return std::string(what) + " must start at 0 and end at 255";
  }
  for (int i = 1; i < count; ++i) {
    if (points[i] <= points[i - 1]) return std::string(what) + " must rise strictly";
  }
  return "";
}

// A nodeSize of 0 accepts any number of inks. The order of the tests matters: header length first,
// then the counts, then the total size, so that later reads stay inside the bytes.
std::string CheckLut(const Bytes &b, int nodeSize) {
  if (b.size() < 76) return "shorter than its 76-byte header";
  int n = b[72];
  if (b[73] != n || b[74] != n) return "its three grid counts differ";
  if (n < 2 || n > 32) return "grid count " + std::to_string(n) + " is outside 2..32";
  int size = b[75];
  if (size < 1) return "node size is 0";
  if (nodeSize != 0 && size != nodeSize) {
    return "its nodes hold " + std::to_string(size) + " inks, the job needs " +
           std::to_string(nodeSize);
  }
  // Four n covers three axes of points plus the grey values. Extra bytes at the end are allowed.
  size_t need = 76 + 4 * static_cast<size_t>(n) + static_cast<size_t>(n) * n * n * size +
                static_cast<size_t>(n) * size;
  if (b.size() < need) {
    return "truncated: " + std::to_string(b.size()) + " bytes, its counts need " +
           std::to_string(need);
  }
  if (b[24] > 3) return "table kind " + std::to_string(b[24]) + " is not 0..3";
  // Read as signed, so a stored value of 0x8000 or more turns negative and is refused as below
  // 100.
  int light = static_cast<int16_t>((b[48] << 8) | b[49]);
  int dark = static_cast<int16_t>((b[50] << 8) | b[51]);
  if (light < 100 || dark < 100) return "dot percentages below 100";
  if (size != 6 && light != 250 && light != 350 && light != 500) {
    return "light dot percentage " + std::to_string(light) + " is not 250, 350 or 500";
  }
  // The halftoning context refuses more (its dot values are 16-bit), but
  // only when it takes the matrix, which would then be blamed.
  constexpr int kMaxDarkDotPercent = 32767 * 100 / 255;
  if (nodeSize != 6 && dark > kMaxDarkDotPercent) {
    return "dark dot percentage " + std::to_string(dark) + " is above " +
           std::to_string(kMaxDarkDotPercent);
  }
  for (int axis = 0; axis < 3; ++axis) {
    std::string failure = CheckPoints(&b[76 + axis * n], n, "grid points");
    if (!failure.empty()) return failure;
  }
  return "";
}

std::string CheckDirectory(const Bytes &b) {
  // Looks at whole 16-bit identifiers only, 16 at most, and stops at the first -1. What the
  // identifiers before it refer to is not examined.
  for (size_t i = 0; i + 1 < b.size() && i < 32; i += 2) {
    if (b[i] == 0xff && b[i + 1] == 0xff) return "";
  }
  return "no -1 terminator within the first 16 identifiers";
}

std::string CheckGrid(const Bytes &b) {
  if (b.size() < 34) return "shorter than 34 bytes";
  int count = b[0] | (b[1] << 8);
  if (count != 32) return "grid count " + std::to_string(count) + ", the library needs 32";
  return CheckPoints(&b[2], 32, "grid points");
}

std::string CheckMatrix(const Bytes &b) {
  if (b.size() < 4) return "shorter than its 4-byte header";
  // Zero must be refused before the power-of-2 test, which 0 would pass. For a valid width the
  // test gives 64 & 63 = 0, while 48 & 47 = 32 fails.
  unsigned width = b[0], height = b[1];
  if (width == 0 || height == 0) return "width or height is 0";
  if ((width & (width - 1)) != 0) return "width " + std::to_string(width) + " is not a power of 2";
  if (b[2] != 2) return "element size " + std::to_string(b[2]) + ", the entries are 2 bytes";
  unsigned cells = width * height;
  if (cells % 256 != 0) return std::to_string(cells) + " cells are not a multiple of 256";
  if (b.size() < 4 + 2 * static_cast<size_t>(cells)) {
    return "truncated: " + std::to_string(b.size()) + " bytes for " + std::to_string(cells) +
           " entries";
  }
  for (unsigned i = 0; i < cells; ++i) {
    // One-byte sizes and a power-of-2 width allow at most 128 x 255 cells, so a valid entry fits
    // in 15 bits and a negative value is out of range. Repeated entries are not refused.
    int value = static_cast<int16_t>(b[4 + 2 * i] | (b[5 + 2 * i] << 8));
    if (value < 0 || static_cast<unsigned>(value) >= cells) {
      return "entry " + std::to_string(i) + " is " + std::to_string(value) + ", outside 0.." +
             std::to_string(cells - 1);
    }
  }
  return "";
}

}  // namespace

// An empty result means accepted. nodeSize matters only for look-up tables, and a mode table is
// checked for the marker alone, not for its rows.
std::string CheckResource(ResourceKind kind, const Bytes &bytes, int nodeSize) {
  switch (kind) {
    case ResourceKind::kModeTable:
      if (std::find(bytes.begin(), bytes.end(), '/') == bytes.end()) return "no \"/\" marker";
      return "";
    case ResourceKind::kLut: return CheckLut(bytes, nodeSize);
    case ResourceKind::kDirectory: return CheckDirectory(bytes);
    case ResourceKind::kGrid: return CheckGrid(bytes);
    case ResourceKind::kMatrix: return CheckMatrix(bytes);
  }
  return "";
}

// Counts other than 1 and 4 get the six-ink names.
const std::vector<std::string> &PlaneInkNames(int inks) {
  static const std::vector<std::string> one = {"black"};
  static const std::vector<std::string> four = {"cyan", "magenta", "yellow", "black"};
  static const std::vector<std::string> six = {"cyan",  "magenta",    "yellow",
                                               "black", "light-cyan", "light-magenta"};
  return inks == 1 ? one : (inks == 4 ? four : six);
}

// Differs from the plane order only for six inks: node byte 1 is light cyan, which is plane 4.
const std::vector<std::string> &NodeInkNames(int inks) {
  static const std::vector<std::string> six = {"cyan",          "light-cyan", "magenta",
                                               "light-magenta", "yellow",     "black"};
  return inks == 6 ? six : PlaneInkNames(inks);
}

}  // namespace vzt
