// Placement of four inks by their levels on the threshold matrix, shared by
// the kernels that place inks by levels (the colour threshold kernel, the
// combined kernels): planes 3 and 0 share the low matrix values, 3 first,
// planes 1 and 2 come from the top end.
//
// A plane fires at matrix value m when lo <= m < lo + width. Every placement
// rule is such an interval of m, so a colour's rules reduce to four intervals
// once, and each column is then four subtractions and unsigned comparisons:
// (m - lo) compared unsigned with the width tests both ends at once. Bounds
// are clamped just outside the int16 range of m, which keeps them exact and
// the subtraction in range.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vz {

struct Interval {
  int32_t lo;
  uint32_t width;

  bool Holds(int32_t m) const { return static_cast<uint32_t>(m - lo) < width; }
};

inline constexpr int64_t kBelowAllEntries = INT16_MIN - 1;
inline constexpr int64_t kAboveAllEntries = INT16_MAX + 1;

// [lo, hi) of m; empty when hi <= lo.
inline Interval Between(int64_t lo, int64_t hi) {
  lo = std::clamp(lo, kBelowAllEntries, kAboveAllEntries);
  hi = std::clamp(hi, kBelowAllEntries, kAboveAllEntries);
  if (hi <= lo) return {0, 0};
  return {static_cast<int32_t>(lo), static_cast<uint32_t>(hi - lo)};
}

// m < level
inline Interval Below(int64_t level) {
  return Between(kBelowAllEntries, level);
}

// level > top - m, that is m > top - level
inline Interval FromTop(int64_t top, int64_t level) {
  return Between(top - level + 1, kAboveAllEntries);
}

// The four planes' intervals of one colour; `top` is the largest matrix
// value (matrixCells - 1).
struct Placement {
  Interval plane[4];

  bool Fires(int p, int32_t m) const { return plane[p].Holds(m); }
};

// The placement of the columns of a pair. Planes 3 and 0 are stacked on the
// low matrix values (never both) while they fit in the matrix; when together
// they overrun it, plane 0 is placed from the top end instead and may fire
// with plane 3. Planes 1 and 2 each come from the top end, independently.
inline Placement PairPlacement(const int64_t (&level)[4], int64_t top) {
  Placement p;
  p.plane[3] = Below(level[3]);
  p.plane[0] =
      level[3] + level[0] <= top ? Between(level[3], level[3] + level[0]) : FromTop(top, level[0]);
  p.plane[1] = FromTop(top, level[1]);
  p.plane[2] = FromTop(top, level[2]);
  return p;
}

// The placement of the last column of an odd run: 3 then 0 stacked from the
// bottom and 1 then 2 from the top, each second ink only where the first did
// not fire.
inline Placement TailPlacement(const int64_t (&level)[4], int64_t top) {
  Placement p;
  p.plane[3] = Below(level[3]);
  p.plane[0] = Between(level[3], level[3] + level[0]);
  p.plane[1] = FromTop(top, level[1]);
  p.plane[2] = Between(top - level[1] - level[2] + 1, top - level[1] + 1);
  return p;
}

}  // namespace vz
