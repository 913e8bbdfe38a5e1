#include "colour/blue_noise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vzt {
namespace {

// The filter's weights are scaled to integers so that the energy sums are
// exact; beyond the radius where they round to 0 the window ends.
constexpr double kWeightScale = 65536.0;

int32_t Weight(int distanceSquared, double sigma) {
  return static_cast<int32_t>(
      std::lround(std::exp(-distanceSquared / (2 * sigma * sigma)) * kWeightScale));
}

// The window of sigma 4 (radius 21) is the widest the generator takes.
constexpr int kMaxRadius = 21;

int RadiusOf(double sigma) {
  int radius = 1;
  while (radius < kMaxRadius && Weight(radius * radius, sigma) != 0) ++radius;
  return radius;
}

struct Field {
  int size;
  int radius;
  std::vector<int32_t> kernel;  // weight by (dy, dx) on the torus
  std::vector<int32_t> energy;  // filtered pattern
  std::vector<uint8_t> ones;
  // Per row, the set cell of the highest energy and the empty cell of the
  // lowest (-1 when none), the first in row order among equals: a toggle
  // changes only the rows of its window, so a search reads one entry a row.
  std::vector<int> rowCluster, rowVoid;

  Field(int n, double sigma)
      : size(n),
        radius(std::min(RadiusOf(sigma), n / 2)),
        kernel(n * n),
        energy(n * n, 0),
        ones(n * n, 0),
        rowCluster(n, -1),
        rowVoid(n) {
    for (int dy = 0; dy < n; ++dy) {
      for (int dx = 0; dx < n; ++dx) {
        int wy = dy <= n / 2 ? dy : n - dy;
        int wx = dx <= n / 2 ? dx : n - dx;
        // Outside the window the weight must be 0, or the window would lose it.
        kernel[dy * n + dx] = (wx <= radius && wy <= radius) ? Weight(wx * wx + wy * wy, sigma) : 0;
      }
    }
    for (int y = 0; y < n; ++y) rowVoid[y] = y * n;
  }

  // Searches row y for its extremes anew.
  void RefreshRow(int y, bool clusterToo, bool voidToo) {
    int cluster = -1, hole = -1;
    for (int cell = y * size; cell < (y + 1) * size; ++cell) {
      if (ones[cell]) {
        if (cluster < 0 || energy[cell] > energy[cluster]) cluster = cell;
      } else if (hole < 0 || energy[cell] < energy[hole]) {
        hole = cell;
      }
    }
    if (clusterToo) rowCluster[y] = cluster;
    if (voidToo) rowVoid[y] = hole;
  }

  // Adds or removes the filter around `cell`; only the window around it
  // changes, and so only its rows' extremes.
  void Toggle(int cell, bool set) {
    ones[cell] = set ? 1 : 0;
    const int cy = cell / size, cx = cell % size;
    const int32_t sign = set ? 1 : -1;
    const int span = std::min(size, 2 * radius + 1);
    int column[2 * kMaxRadius + 1], kernelColumn[2 * kMaxRadius + 1];
    for (int i = 0; i < span; ++i) {
      column[i] = (cx - radius + i + size) % size;
      kernelColumn[i] = (i - radius + size) % size;
    }
    for (int j = 0; j < span; ++j) {
      const int dy = j - radius;
      const int y = (cy + dy + size) % size;
      const int32_t *k = &kernel[((dy + size) % size) * size];
      int32_t *e = &energy[y * size];
      for (int i = 0; i < span; ++i) e[column[i]] += sign * k[kernelColumn[i]];
      UpdateRow(y, set, column, span);
    }
  }

  // A row's extremes after its cells `column` changed: energies there rose
  // (`raised`, a cell set) or fell. An extreme outside them that the change
  // cannot beat stays; one among them that it may have left is searched for
  // again; otherwise the changed cells compete with it, the first in row
  // order winning among equals.
  void UpdateRow(int y, bool raised, const int *column, int span) {
    const int first = y * size;
    auto inWindow = [&](int cell) {
      if (cell < 0) return false;
      for (int i = 0; i < span; ++i) {
        if (first + column[i] == cell) return true;
      }
      return false;
    };
    int &cluster = rowCluster[y];
    int &hole = rowVoid[y];
    const bool rescanCluster = !raised && inWindow(cluster);
    const bool rescanVoid = raised && inWindow(hole);
    if (rescanCluster || rescanVoid) RefreshRow(y, rescanCluster, rescanVoid);
    for (int i = 0; i < span; ++i) {
      const int cell = first + column[i];
      if (ones[cell]) {
        if (raised && !rescanCluster &&
            (cluster < 0 || energy[cell] > energy[cluster] ||
             (energy[cell] == energy[cluster] && cell < cluster))) {
          cluster = cell;
        }
      } else if (!raised && !rescanVoid &&
                 (hole < 0 || energy[cell] < energy[hole] ||
                  (energy[cell] == energy[hole] && cell < hole))) {
        hole = cell;
      }
    }
  }

  // Tightest cluster: the set cell with the highest energy.
  int TightestCluster() const {
    int best = -1;
    for (int cell : rowCluster) {
      if (cell >= 0 && (best < 0 || energy[cell] > energy[best])) best = cell;
    }
    return best;
  }
  // Largest void: the empty cell with the lowest energy.
  int LargestVoid() const {
    int best = -1;
    for (int cell : rowVoid) {
      if (cell >= 0 && (best < 0 || energy[cell] < energy[best])) best = cell;
    }
    return best;
  }
};

}  // namespace

std::vector<uint16_t> VoidAndCluster(int size, double sigma) {
  if (size < 2 || size > 181) return {};
  const int cells = size * size;
  Field initial(size, sigma);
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
    const int cluster = initial.TightestCluster();
    if (cluster < 0) break;
    initial.Toggle(cluster, false);
    const int hole = initial.LargestVoid();
    if (hole < 0) break;
    initial.Toggle(hole, true);
    if (hole == cluster) break;
  }

  std::vector<uint16_t> rank(cells, 0);
  // Phase 1: strip the seed pattern, tightest cluster first, ranks downward.
  Field field = initial;
  for (int r = seeded - 1; r >= 0; --r) {
    const int cluster = field.TightestCluster();
    if (cluster < 0) break;
    field.Toggle(cluster, false);
    rank[cluster] = static_cast<uint16_t>(r);
  }
  // Phases 2 and 3: fill the largest void, ranks upward, to the last cell.
  field = initial;
  for (int r = seeded; r < cells; ++r) {
    const int hole = field.LargestVoid();
    if (hole < 0) break;
    field.Toggle(hole, true);
    rank[hole] = static_cast<uint16_t>(r);
  }
  return rank;
}

}  // namespace vzt
