// The grid resampling, remembered across runs for the fuzz targets that use
// fixed look-up tables and grids (linked with --wrap of vz::ResampleGrid).
//
// Making a colour halftoning context ready resamples the look-up table into
// the 32 x 32 x 32 grid: 32768 interpolations, more than everything else a
// run does, and the same for every run whose table and grid points are the
// same, which they are for most runs of these targets. ResampleGrid is a
// function of the source's node size, grid count, points and nodes and the
// destination's counts and points only, so a run whose arguments hold the
// same bytes as an earlier one gets the earlier result copied; any other
// runs the resampler itself. (The resampler carries no coverage counters in
// the fuzz build, so libFuzzer sees no difference; the target that hands in
// hostile tables, lut_halftone, is not linked with this.)
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

#include "halftone/grid_resample.h"

extern "C" void __real__ZN2vz12ResampleGridERK8ColorLutS2_(const ColorLut &source,
                                                           const ColorLut &destination);

namespace {

template <typename T>
void Append(std::string &key, const T &value) {
  key.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// Everything ResampleGrid reads, under the invariants it is called with:
// grid counts from 2 to 32, the source read with gridCount1 on every axis.
std::string KeyOf(const ColorLut &source, const ColorLut &destination) {
  const size_t n = static_cast<size_t>(source.gridCount1);
  std::string key;
  Append(key, source.nodeSize);
  Append(key, source.gridCount1);
  key.append(reinterpret_cast<const char *>(source.gridPoints1), n);
  Append(key, destination.gridCount1);
  Append(key, destination.gridCount2);
  Append(key, destination.gridCount3);
  key.append(reinterpret_cast<const char *>(destination.gridPoints1), destination.gridCount1);
  key.append(reinterpret_cast<const char *>(destination.gridPoints2), destination.gridCount2);
  key.append(reinterpret_cast<const char *>(destination.gridPoints3), destination.gridCount3);
  key.append(reinterpret_cast<const char *>(source.table), n * n * n * source.nodeSize);
  return key;
}

// At most this many results are kept (up to 196 kB each); then all go.
constexpr size_t kKeptResults = 64;

}  // namespace

extern "C" void __wrap__ZN2vz12ResampleGridERK8ColorLutS2_(const ColorLut &source,
                                                           const ColorLut &destination) {
  static std::unordered_map<std::string, std::string> results;
  const size_t size = static_cast<size_t>(destination.gridCount1) * destination.gridCount2 *
                      destination.gridCount3 * source.nodeSize;
  std::string key = KeyOf(source, destination);
  auto found = results.find(key);
  if (found != results.end()) {
    std::memcpy(destination.table, found->second.data(), size);
    return;
  }
  __real__ZN2vz12ResampleGridERK8ColorLutS2_(source, destination);
  if (results.size() == kKeptResults) results.clear();
  results.emplace(std::move(key),
                  std::string(reinterpret_cast<const char *>(destination.table), size));
}
