/*
 * Keeps a set of resources by kind and identifier, loads it from a folder, writes it to one and
 * checks contents. ImportResources() goes by file names alone; Find() reads a file when it is
 * first asked for and keeps its bytes or its failure, while ReadAll() loads the files ahead of
 * use. ExportResources() fetches through Find() too, so an unreadable file stops the export.
 * Checking is a separate step: neither the import nor Find() looks inside the bytes,
 * CheckResource() does.
 */
#include "driver/resource_set.h"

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

#include "base/resource_formats.h"
#include "files/atomic_file.h"
#include "files/read_file.h"

namespace vzt {
namespace {

struct KindInfo {
  ResourceKind kind;
  const char *name;
  const char *prefix;
  const char *extension;
};
// Info() indexes this table with the enum's number, so the rows must stand in the order of
// ResourceKind's values.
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

std::string ResourceFileName(ResourceKind kind, int id) {
  return std::string(Info(kind).prefix) + "-" + std::to_string(id) + Info(kind).extension;
}

// Items held in memory win over a file with the same key. A null answer with `failure` untouched
// means that the set has no such resource; with `failure` filled, its file could not be read. The
// pointer leads into the set itself, so it does not outlive the entry.
const Bytes *ResourceSet::Find(ResourceKind kind, int id, std::string *failure) const {
  if (auto it = items.find({kind, id}); it != items.end()) return &it->second;
  auto file = files.find({kind, id});
  if (file == files.end()) return nullptr;
  LazyFile &lazy = file->second;
  // Held over the read and the look at its result, so that of two threads asking for one file the
  // second waits and finds the first one's bytes or failure.
  std::lock_guard<std::mutex> lock(*readLock);
  if (!lazy.read) {
    // 16 << 20 is 16777216 bytes (16 MiB).
    constexpr uint64_t kMaxResourceBytes = 16u << 20;
    const FileRead read = ReadWholeFile(lazy.path, kMaxResourceBytes, &lazy.bytes);
    // Set after a failed read too: the failure is kept and answered again, and the file is not
    // tried a second time.
    lazy.read = true;
    switch (read.status) {
      case FileReadStatus::kRead: break;
      case FileReadStatus::kTooLarge:
        lazy.failure = lazy.path + " is too large for a resource (" + std::to_string(read.size) +
                       " bytes; at most " + std::to_string(kMaxResourceBytes) + ")";
        break;
      case FileReadStatus::kFolder:
        lazy.failure = lazy.path + " is a folder, not a resource";
        break;
      case FileReadStatus::kNotAFile:
        lazy.failure = lazy.path + " is " + read.reason + ", not a resource file";
        break;
      default: lazy.failure = "cannot read " + lazy.path + " (" + read.reason + ")"; break;
    }
  }
  if (!lazy.failure.empty()) {
    if (failure != nullptr) *failure = lazy.failure;
    return nullptr;
  }
  return &lazy.bytes;
}

// Find() does the reading, so the size limit and the failure texts are those of a read on demand.
// The first failure ends the run and is the answer; an empty string means success.
std::string ResourceSet::ReadAll() {
  for (auto &[key, lazy] : files) {
    std::string failure;
    if (Find(key.kind, key.id, &failure) == nullptr) return failure;
    items[key] = std::move(lazy.bytes);
  }
  files.clear();
  return "";
}

std::vector<ResourceKey> ResourceSet::Keys() const {
  std::vector<ResourceKey> keys;
  for (const auto &[key, bytes] : items) keys.push_back(key);
  for (const auto &[key, lazy] : files) {
    // A key that is both in memory and on file is listed once, since Find() answers it from
    // memory.
    if (!items.count(key)) keys.push_back(key);
  }
  // Sorted over both groups, so the order does not depend on which of the two maps holds a
  // resource.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Each file is written into the staging folder, and folder.Commit() at the end moves them to `dir`
// together. An early return needs no clean-up of its own: the destructor of `folder` takes the
// staged files away. The answer is the message, empty on success.
std::string ExportResources(const ResourceSet &set, const std::string &dir,
                            const std::string &about,
                            const std::map<std::string, Bytes> &companions) {
  // The set appears as a whole or not at all: a failure (a full disk) leaves
  // the folder as it was.
  StagingFolder folder;
  std::string error;
  if (!folder.Create(dir, &error)) return error;
  // Answers false with `error` set. Stage() gives the path that is written, Final() the one
  // messages name, because the staging folder is gone by the time a caller reads them.
  auto write = [&](const std::string &name, const uint8_t *data, size_t size) {
    AtomicFile file;
    if (!file.Open(folder.Stage(name), &error, folder.Final(name))) return false;
    if (std::fwrite(data, 1, size, file.file()) != size) {
      error = folder.Final(name) + ": cannot write (" + std::strerror(errno) + ")";
      return false;
    }
    return file.Commit(&error);
  };
  for (const ResourceKey &key : set.Keys()) {
    // Each key comes from the set itself, so a null here means an unreadable file and `error` is
    // filled; an empty message would read as success.
    const Bytes *bytes = set.Find(key.kind, key.id, &error);
    if (bytes == nullptr) return error;
    if (!write(ResourceFileName(key.kind, key.id), bytes->data(), bytes->size())) return error;
  }
  for (const auto &[name, bytes] : companions) {
    if (!write(name, bytes.data(), bytes.size())) return error;
  }
  std::string notes = kExportNotes;
  if (!about.empty()) {
    // After the title line: what this set is.
    const size_t title = notes.find('\n') + 1;
    // Goes in before the blank line that follows the title, with a blank line of its own in front,
    // so `about` stands as a paragraph. A missing newline at its end is added; without it the
    // blank line after it would be lost.
    notes.insert(title, "\n" + about + (about.back() == '\n' ? "" : "\n"));
  }
  if (!write("README.txt", reinterpret_cast<const uint8_t *>(notes.data()), notes.size())) {
    return error;
  }
  if (!folder.Commit(&error)) return error;
  return "";
}

// Lists the folder into the set without opening the files. `*missing` tells a folder that is
// absent or holds no resource file from other failures. The set is emptied only once the folder is
// known to exist, so a wrong path leaves it as it was.
std::string ImportResources(const std::string &dir, ResourceSet *set, bool *missing) {
  namespace fs = std::filesystem;
  bool ignored;
  if (missing == nullptr) missing = &ignored;
  *missing = false;
  std::error_code error;
  if (!fs::is_directory(dir, error)) {
    *missing = true;
    return "resource directory " + dir + " does not exist";
  }
  set->items.clear();
  set->files.clear();
  set->origin = dir;
  // Listed with opendir: the standard library's directory iterator ends the
  // process when it runs out of memory, even in its throwing form.
  std::vector<std::string> names;
  {
    std::unique_ptr<DIR, int (*)(DIR *)> listing(opendir(dir.c_str()), closedir);
    if (listing == nullptr) return "cannot read directory " + dir + ": " + std::strerror(errno);
    while (const dirent *entry = readdir(listing.get())) names.push_back(entry->d_name);
  }
  // In name order: which of two files for one resource is named first does
  // not hang on the directory's order.
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    for (const KindInfo &kind : kKinds) {
      std::string prefix = std::string(kind.prefix) + "-";
      std::string extension = kind.extension;
      // The name must be longer than prefix and extension together, so that something is left for
      // the identifier: "lut-.bin" has 8 characters, as many as "lut-" and ".bin", and is passed
      // over. Names that do not fit are no error, which lets an export's README.txt lie in the
      // same folder.
      if (name.size() <= prefix.size() + extension.size() || name.rfind(prefix, 0) != 0 ||
          name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
        continue;
      }
      std::string digits =
          name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
      // Six digits at most keep std::stoi() from overflowing. Leading zeros are taken, so
      // "lut-7.bin" and "lut-007.bin" are the same resource; the test for two files below catches
      // such a pair.
      bool numeric =
          !digits.empty() && digits.size() <= 6 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!numeric) continue;
      int id = std::stoi(digits);
      // 32767 is the largest int16 value, the type the export notes give for the identifiers in a
      // directory.
      if (id > 32767) continue;
      const std::string path = (fs::path(dir) / name).string();
      // try_emplace() leaves an entry that is already there alone, so the message below can name
      // the first file beside the second.
      auto [it, added] = set->files.try_emplace({kind.kind, id});
      if (!added) {
        const std::string failure =
            "two files in " + dir + " are " + KindName(kind.kind) + " " + std::to_string(id) +
            ": " + fs::path(it->second.path).filename().string() + " and " + name + " (keep one)";
        // The files listed so far go, so that a refused folder does not leave half a set behind.
        set->files.clear();
        return failure;
      }
      it->second.path = path;
    }
  }
  if (set->files.empty()) {
    *missing = true;
    return "no resource files (KIND-ID.EXT) in " + dir;
  }
  return "";
}

namespace {

// `count` must be at least 1. Equal neighbours are refused as well as falling ones: 0, 128, 128,
// 255 fails at i = 2.
std::string CheckPoints(const uint8_t *points, int count, const char *what) {
  if (points[0] != 0 || points[count - 1] != 255) {
    return std::string(what) + " must start at 0 and end at 255";
  }
  for (int i = 1; i < count; ++i) {
    if (points[i] <= points[i - 1]) return std::string(what) + " must rise strictly";
  }
  return "";
}

vz::ByteView ViewOf(const Bytes &bytes) {
  return vz::ByteView{bytes.data(), bytes.size()};
}

// The order of the checks matters: the counts are judged before the length that follows from them,
// and the length before anything past the header is read. `nodeSize` is the job's ink count, or 0
// to accept a table of any node size.
std::string CheckLut(const Bytes &bytes, int nodeSize) {
  vz::LutHeader header;
  if (!vz::DecodeLutHeader(ViewOf(bytes), &header)) {
    return "shorter than its " + std::to_string(vz::kLutHeaderBytes) + "-byte header";
  }
  const vz::LutFields &fields = header.fields;
  const int n = fields.gridCounts[0];
  if (fields.gridCounts[1] != n || fields.gridCounts[2] != n) return "its three grid counts differ";
  if (n < 2 || n > 32) return "grid count " + std::to_string(n) + " is outside 2..32";
  const int size = fields.nodeSize;
  if (size < 1) return "node size is 0";
  if (nodeSize != 0 && size != nodeSize) {
    return "its nodes hold " + std::to_string(size) + " inks, the job needs " +
           std::to_string(nodeSize);
  }
  const size_t need = header.layout.totalBytes;
  // Only a shortage is refused; bytes past the computed length are accepted.
  if (bytes.size() < need) {
    return "truncated: " + std::to_string(bytes.size()) + " bytes, its counts need " +
           std::to_string(need);
  }
  if (fields.tableKind > 3) {
    return "table kind " + std::to_string(fields.tableKind) + " is not 0..3";
  }
  const int light = fields.lightDotPercent;
  const int dark = fields.darkDotPercent;
  if (light < 100 || dark < 100) return "dot percentages below 100";
  // This goes by the table's own node size: a six-ink table may state any light percentage from
  // 100 up.
  if (size != 6 && light != 250 && light != 350 && light != 500) {
    return "light dot percentage " + std::to_string(light) + " is not 250, 350 or 500";
  }
  // The halftoning context refuses more (its dot values are 16-bit), but
  // only when it takes the matrix, which would then be blamed.
  constexpr int kMaxDarkDotPercent = 32767 * 100 / 255;
  // The limit is 3276700 / 255, cut to 12849: an ink value of 255 then gives 32764, which still
  // fits 16 bits. With `nodeSize` 0 it applies to a six-ink table too.
  if (nodeSize != 6 && dark > kMaxDarkDotPercent) {
    return "dark dot percentage " + std::to_string(dark) + " is above " +
           std::to_string(kMaxDarkDotPercent);
  }
  // The bytes are indexed without a bounds check, so this must stay behind the length check above.
  for (size_t offset : header.layout.pointsOffsets) {
    std::string failure = CheckPoints(&bytes[offset], n, "grid points");
    if (!failure.empty()) return failure;
  }
  return "";
}

// A length of 0, a directory that ends at once, passes; a negative answer is the one refused.
std::string CheckDirectory(const Bytes &bytes) {
  if (vz::DirectoryLength(ViewOf(bytes)) >= 0) return "";
  return "no -1 terminator within the first " + std::to_string(vz::kDirectoryMaxIds + 1) +
         " identifiers";
}

std::string CheckGrid(const Bytes &bytes) {
  vz::GridFields grid;
  if (!vz::DecodeGrid(ViewOf(bytes), &grid)) {
    return "shorter than " + std::to_string(vz::kGridResourceBytes) + " bytes";
  }
  // Compared before the points are walked, because CheckPoints() is given the fixed count and not
  // the one the resource states.
  if (grid.count != vz::kGridPointCount) {
    return "grid count " + std::to_string(grid.count) + ", the library needs " +
           std::to_string(vz::kGridPointCount);
  }
  return CheckPoints(grid.points, vz::kGridPointCount, "grid points");
}

// Header fields come first, then the length, then the entries: the loop at the end relies on the
// length check before it.
std::string CheckMatrix(const Bytes &bytes) {
  const vz::ByteView view = ViewOf(bytes);
  vz::MatrixHeader header;
  if (!vz::DecodeMatrixHeader(view, &header)) {
    return "shorter than its " + std::to_string(vz::kMatrixEntriesOffset) + "-byte header";
  }
  const unsigned width = header.width, height = header.height;
  if (width == 0 || height == 0) return "width or height is 0";
  // A power of two has a single bit set, which the subtraction clears: 64 & 63 is 0, but 48 & 47
  // is 32. Zero would pass this test, hence the one before it.
  if ((width & (width - 1)) != 0) return "width " + std::to_string(width) + " is not a power of 2";
  if (header.elementSize != vz::kMatrixElementSize) {
    return "element size " + std::to_string(header.elementSize) + ", the entries are " +
           std::to_string(vz::kMatrixElementSize) + " bytes";
  }
  const unsigned cells = header.cells;
  // 256, 512 and 768 cells pass; 384 do not.
  if (cells % 256 != 0) return std::to_string(cells) + " cells are not a multiple of 256";
  if (!view.Has(vz::kMatrixEntriesOffset, header.entriesBytes)) {
    return "truncated: " + std::to_string(bytes.size()) + " bytes for " + std::to_string(cells) +
           " entries";
  }
  // Checks the range alone, so repeated values pass. With 256 cells an entry of 255 is taken and
  // 256 is refused.
  for (unsigned i = 0; i < cells; ++i) {
    const int value = vz::MatrixEntry(view, i);
    if (value < 0 || static_cast<unsigned>(value) >= cells) {
      return "entry " + std::to_string(i) + " is " + std::to_string(value) + ", outside 0.." +
             std::to_string(cells - 1);
    }
  }
  return "";
}

}  // namespace

// The answer is empty when the checks pass, else a phrase that does not name the resource, so the
// caller has to add its kind and identifier. `nodeSize` matters to look-up tables only.
std::string CheckResource(ResourceKind kind, const Bytes &bytes, int nodeSize) {
  switch (kind) {
    case ResourceKind::kModeTable:
      // Looks for the marker's presence and does not parse the rows.
      if (std::find(bytes.begin(), bytes.end(), vz::kModeTableMarker) == bytes.end()) {
        return std::string("no \"") + vz::kModeTableMarker + "\" marker";
      }
      return "";
    case ResourceKind::kLut: return CheckLut(bytes, nodeSize);
    case ResourceKind::kDirectory: return CheckDirectory(bytes);
    case ResourceKind::kGrid: return CheckGrid(bytes);
    case ResourceKind::kMatrix: return CheckMatrix(bytes);
  }
  return "";
}

// Any count other than 1 and 4 gets the six names. The light inks come last here, while
// NodeInkNames() puts each after its full ink: light cyan is node byte 1 but plane 4. The lists
// are static, so the reference stays valid.
const std::vector<std::string> &PlaneInkNames(int inks) {
  static const std::vector<std::string> one = {"black"};
  static const std::vector<std::string> four = {"cyan", "magenta", "yellow", "black"};
  static const std::vector<std::string> six = {"cyan",  "magenta",    "yellow",
                                               "black", "light-cyan", "light-magenta"};
  return inks == 1 ? one : (inks == 4 ? four : six);
}

const std::vector<std::string> &NodeInkNames(int inks) {
  static const std::vector<std::string> six = {"cyan",          "light-cyan", "magenta",
                                               "light-magenta", "yellow",     "black"};
  return inks == 6 ? six : PlaneInkNames(inks);
}

}  // namespace vzt
