// The tool's resource folder loader and checks. One byte chooses the job
// (inks, method, resolution); then up to eight files, each a name byte and a
// 16-bit little-endian length before its bytes. The name byte picks the kind
// and one of the identifiers the default set uses, or (top three bits set)
// takes the name itself from the input, so that odd names reach the loader.
// The files are written into a folder of this process, imported, every
// resource is checked, and the job's colour matching starts from the set.
// Halftoning starts too when it needs no resampled colour grid (one ink, or
// the threshold method), which would cost more than all the rest.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

#include "driver/driver.h"
#include "driver/resource_set.h"
#include "fuzz_support.h"

namespace {

using vz::fuzz::Input;
using vz::fuzz::Require;
using vzt::ResourceKind;

// In memory (/dev/shm) where there is such a folder: the files of every run
// are written and read again.
const std::string &Folder() {
  static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  "/virudozi-resource-fuzz-" + std::to_string(getpid());
  // Gone when the fuzzer exits, so repeated runs leave nothing behind.
  static const bool removedAtExit = std::atexit([] {
                                      std::error_code ignored;
                                      std::filesystem::remove_all(path, ignored);
                                    }) == 0;
  (void)removedAtExit;
  return path;
}

std::string FileName(Input &input) {
  static constexpr ResourceKind kKinds[5] = {ResourceKind::kModeTable, ResourceKind::kLut,
                                             ResourceKind::kDirectory, ResourceKind::kGrid,
                                             ResourceKind::kMatrix};
  static constexpr int kIds[8] = {0, 100, 41, 11, 61, 204, 500, 600};
  uint8_t b = input.Byte();
  if ((b & 0xe0) == 0xe0) {
    std::span<const uint8_t> name = input.Block(input.Byte() & 31);
    std::string text(name.begin(), name.end());
    // Only plain names within the folder.
    for (char &c : text) {
      if (c == '/' || c == '\0') c = '_';
    }
    // A fresh string, not an assignment: GCC 12 at -O3 takes assigning a
    // literal here for an overlapping copy (a false -Wrestrict).
    if (text.empty() || text == "." || text == "..") return std::string(1, 'x');
    return text;
  }
  return vzt::ResourceFileName(kKinds[b % 5], kIds[(b >> 3) & 7]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  namespace fs = std::filesystem;
  Input input(data, size);
  const std::string &folder = Folder();
  std::error_code error;
  fs::remove_all(folder, error);
  fs::create_directories(folder, error);
  Require(!error, "cannot make the folder");

  uint8_t jobByte = input.Byte();
  vzt::JobOptions options;
  static constexpr int kInks[4] = {4, 1, 6, 4};
  static constexpr vzt::Method kMethods[4] = {vzt::Method::kDiffusion, vzt::Method::kThreshold,
                                              vzt::Method::kMatrix, vzt::Method::kCombined};
  static constexpr int kResolutions[3][2] = {{720, 720}, {1440, 720}, {720, 1440}};
  options.inks = kInks[jobByte & 3];
  options.method = kMethods[(jobByte >> 2) & 3];
  options.resolution1 = kResolutions[((jobByte >> 4) & 3) % 3][0];
  options.resolution2 = kResolutions[((jobByte >> 4) & 3) % 3][1];
  options.adjustments[0] = (jobByte & 0x40) ? 20 : 0;

  for (int file = 0; file < 8 && !input.Empty(); ++file) {
    std::string name = FileName(input);
    std::span<const uint8_t> bytes = input.LengthPrefixed();
    std::ofstream out(fs::path(folder) / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  vzt::ResourceSet set;
  std::string failure = vzt::ImportResources(folder, &set);
  if (!failure.empty()) return 0;
  Require(!set.Keys().empty(), "imported an empty set");
  for (const vzt::ResourceKey &key : set.Keys()) {
    const vzt::Bytes *bytes = set.Find(key.kind, key.id);
    if (bytes == nullptr) continue;  // a file that cannot be read: refused when asked for
    for (int nodeSize : {0, 1, 4, 6}) vzt::CheckResource(key.kind, *bytes, nodeSize);
  }
  vzt::ValidJob job;
  if (!vzt::ValidJobOf(options, &job).ok()) return 0;
  constexpr uint32_t kRowWidth = 64;
  vzt::PageContexts contexts;
  if (!contexts.StartColourMatching(set, job, kRowWidth).ok()) return 0;
  Require(contexts.colourMatching != nullptr, "colour matching started without a context");
  if (options.inks == 1 || options.method == vzt::Method::kThreshold) {
    contexts.StartHalftoning(set);
  }
  return 0;
}
