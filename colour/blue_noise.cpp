#include "colour/blue_noise.h"

#include <cmath>
#include <cstdint>

namespace vzt {
namespace {

// Gaussian filter of the method, sigma 1.5 as its author suggests, scaled to
// integers so that the energy sums are exact.
constexpr double kSigma = 1.5;
// exp(-r^2 / (2 sigma^2)) * 65536 rounds to 0 from r = 8 on.
constexpr int kRadius = 8;

struct Field {
  int size;
  std::vector<int32_t> kernel;  // weight by (dy, dx) on the torus
  std::vector<int32_t> energy;  // filtered pattern
  std::vector<uint8_t> ones;

  explicit Field(int n) : size(n), kernel(n * n), energy(n * n, 0), ones(n * n, 0) {
    for (int dy = 0; dy < n; ++dy) {
      for (int dx = 0; dx < n; ++dx) {
        int wy = dy <= n / 2 ? dy : n - dy;
        int wx = dx <= n / 2 ? dx : n - dx;
        double weight = std::exp(-(wx * wx + wy * wy) / (2 * kSigma * kSigma));
        int32_t scaled = static_cast<int32_t>(std::lround(weight * 65536.0));
        // Outside the window the weight must be 0, or the window would lose it.
        kernel[dy * n + dx] = (wx <= kRadius && wy <= kRadius) ? scaled : 0;
      }
    }
  }
  // Adds or removes the filter around `cell`. Weights round to 0 beyond
  // kRadius, so only the window around the cell changes.
  void Toggle(int cell, bool set) {
    ones[cell] = set ? 1 : 0;
    const int cy = cell / size, cx = cell % size;
    const int32_t sign = set ? 1 : -1;
    for (int dy = -kRadius; dy <= kRadius; ++dy) {
      const int y = (cy + dy + size) % size;
      const int32_t *k = &kernel[((dy + size) % size) * size];
      int32_t *e = &energy[y * size];
      for (int dx = -kRadius; dx <= kRadius; ++dx) {
        e[(cx + dx + size) % size] += sign * k[(dx + size) % size];
      }
    }
  }
  // Tightest cluster: the one with the highest energy.
  int TightestCluster() const {
    int best = -1;
    for (int i = 0; i < size * size; ++i) {
      if (ones[i] && (best < 0 || energy[i] > energy[best])) best = i;
    }
    return best;
  }
  // Largest void: the zero with the lowest energy.
  int LargestVoid() const {
    int best = -1;
    for (int i = 0; i < size * size; ++i) {
      if (!ones[i] && (best < 0 || energy[i] < energy[best])) best = i;
    }
    return best;
  }
};

}  // namespace

std::vector<uint16_t> VoidAndCluster(int size) {
  const int cells = size * size;
  Field initial(size);
  // About a tenth of the cells as the seed pattern (xorshift32, fixed seed).
  uint32_t state = 0x2545F491u;
  int seeded = 0;
  while (seeded < cells / 10) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    int cell = static_cast<int>(state % static_cast<uint32_t>(cells));
    if (!initial.ones[cell]) {
      initial.Toggle(cell, true);
      ++seeded;
    }
  }
  // Relax: move the tightest cluster into the largest void until it stays.
  for (int guard = 0; guard < cells * 4; ++guard) {
    int cluster = initial.TightestCluster();
    initial.Toggle(cluster, false);
    int hole = initial.LargestVoid();
    initial.Toggle(hole, true);
    if (hole == cluster) break;
  }

  std::vector<uint16_t> rank(cells, 0);
  // Phase 1: strip the seed pattern, tightest cluster first, ranks downward.
  Field field = initial;
  for (int r = seeded - 1; r >= 0; --r) {
    int cluster = field.TightestCluster();
    field.Toggle(cluster, false);
    rank[cluster] = static_cast<uint16_t>(r);
  }
  // Phases 2 and 3: fill the largest void, ranks upward, to the last cell.
  field = initial;
  for (int r = seeded; r < cells; ++r) {
    int hole = field.LargestVoid();
    field.Toggle(hole, true);
    rank[hole] = static_cast<uint16_t>(r);
  }
  return rank;
}

}  // namespace vzt
