// Spreading of a column's error over its neighbours, shared by every
// error-diffusion kernel.
//
// A pattern gives, in 32nds of the error, the share that each column receives
// in this row (offsets +1 and beyond) and in the next row (offsets relative
// to the column, -15 to +2). Three families of patterns exist, each with its
// class order; kernels of other colour types reuse a family with their own
// class limits and their own source of the phase bit.
//
// The phase bit chooses between the two forms of the patterns that have two:
// phase 1 is the form the monochrome kernels use for an odd matrix entry.
//
// Two schemes apply a pattern to one error row that serves as both the
// current row and the next row:
// - carry (SpreadWithCarry): this row's pending error stays in the cells to
//   the right of the column; the next-row share of column x + 1 cannot go
//   into that cell yet, so it travels in a carry and lands with column x + 1.
// - pending (SpreadWithPending): the current-row errors of the next two
//   columns are held outside the row at full width; next-row shares are
//   written straight into the cells, shifted by s (0 or -1) columns.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "halftone/diffusion/error_row.h"
#include "halftone/screening_tables.h"

namespace vz {

inline constexpr int kMaxCurrentOffset = 14;
inline constexpr int kMinNextOffset = -15;
inline constexpr int kMaxNextOffset = 2;

// A run of offsets first..last that each receive `weight` 32nds.
struct Run {
  int first;
  int last;
  int weight;
  constexpr Run(int offset, int w) : first(offset), last(offset), weight(w) {}
  constexpr Run(int from, int to, int w) : first(from), last(to), weight(w) {}
};

struct SpreadPattern {
  int8_t current[kMaxCurrentOffset + 1] = {};             // by offset; [0] unused
  int8_t next[kMaxNextOffset - kMinNextOffset + 1] = {};  // by offset - kMinNextOffset

  constexpr int Current(int offset) const { return current[offset]; }
  constexpr int Next(int offset) const { return next[offset - kMinNextOffset]; }
  constexpr int Total() const {
    int sum = 0;
    for (int w : current) sum += w;
    for (int w : next) sum += w;
    return sum;
  }
};

constexpr SpreadPattern Pattern(std::initializer_list<Run> current,
                                std::initializer_list<Run> next) {
  SpreadPattern p;
  for (const Run &r : current) {
    for (int k = r.first; k <= r.last; ++k) p.current[k] += static_cast<int8_t>(r.weight);
  }
  for (const Run &r : next) {
    for (int k = r.first; k <= r.last; ++k) {
      p.next[k - kMinNextOffset] += static_cast<int8_t>(r.weight);
    }
  }
  return p;
}

// The class choice compares levels against SpreadLimits (the screening
// tables choose them); limit4 is the value a kernel compares against for its
// fourth limit (some kernels move it by the phase).

// ---------------------------------------------------------------------------
// The DiffuseMono family (also the combined kernels, the six-ink kernel and
// DiffuseColor). Classes, first match wins: 0 level > limit1; 1 no dot;
// 2 level > limit2; 3 level > limit3; 4 level > limit4; 5 otherwise.
// Class 5 passes on 30/32 of the error: 2/32 are dropped.
struct MonoFamily {
  static constexpr int kClasses = 6;
  static constexpr SpreadPattern kFar =
      Pattern({{1, 3, 3}, {4, 7, 1}}, {{-7, -6, 1}, {-5, -2, 2}, {-1, 3}, {0, 3}, {1, 3}});
  static constexpr SpreadPattern kPatterns[kClasses][2] = {
      {Pattern({{1, 8}, {2, 4}}, {{-2, 4}, {-1, 4}, {0, 8}, {1, 4}}),
       Pattern({{1, 8}, {2, 4}}, {{-2, 4}, {-1, 4}, {0, 8}, {1, 4}})},
      {Pattern({{1, 8}, {2, 4}}, {{-2, 4}, {-1, 8}, {0, 8}}),
       Pattern({{1, 8}, {2, 4}}, {{-2, 4}, {-1, 8}, {0, 8}})},
      {Pattern({{1, 4}, {2, 4}, {3, 2}, {4, 2}, {5, 2}}, {{-4, -2, 2}, {-1, 4}, {0, 4}, {1, 4}}),
       Pattern({{1, 4}, {2, 4}, {3, 2}, {4, 2}}, {{-4, -2, 2}, {-1, 4}, {0, 6}, {1, 4}})},
      {kFar, kFar},
      {Pattern({{1, 4, 2}, {5, 9, 1}, {10, 1}}, {{-10, -5, 1}, {-4, -1, 2}, {0, 2}, {1, 2}}),
       Pattern({{1, 4, 2}, {5, 9, 1}, {11, 1}}, {{-10, -5, 1}, {-4, -1, 2}, {0, 2}, {1, 2}})},
      {Pattern({{1, 14, 1}}, {{-15, 1}, {-13, -1, 1}, {0, 1}, {1, 1}}),
       Pattern({{1, 14, 1}}, {{-14, 1}, {-13, -1, 1}, {0, 1}, {1, 1}})},
  };
  static int Select(int32_t level, bool fired, const SpreadLimits &limits) {
    if (level > limits.limit1) return 0;
    if (!fired) return 1;
    if (level > limits.limit2) return 2;
    if (level > limits.limit3) return 3;
    if (level > limits.limit4) return 4;
    return 5;
  }
};

// The DiffuseMonoRatio2 family (also DiffuseColorRatio2). Classes: 0 level >
// limit1; 1 level > limit2; 2 no dot; 3 level > limit3; 4 level > limit4;
// 5 otherwise. Classes 4 and 5 are classes 3 and 4 of the MonoFamily.
struct Ratio2Family {
  static constexpr int kClasses = 6;
  static constexpr SpreadPattern kPatterns[kClasses][2] = {
      {Pattern({{1, 4}, {2, 4}}, {{-1, 8}, {0, 8}, {1, 8}}),
       Pattern({{1, 4}, {2, 4}}, {{-1, 8}, {0, 8}, {1, 8}})},
      {Pattern({{1, 4}, {2, 4}}, {{-2, 4}, {-1, 4}, {0, 12}, {1, 4}}),
       Pattern({{1, 4}, {2, 4}}, {{-2, 4}, {-1, 4}, {0, 12}, {1, 4}})},
      {Pattern({{1, 4}, {2, 4}}, {{-2, 4}, {-1, 4}, {0, 16}}),
       Pattern({{1, 4}, {2, 4}}, {{-2, 4}, {-1, 4}, {0, 16}})},
      {Pattern({{1, 4, 2}}, {{-4, -2, 2}, {-1, 4}, {0, 8}, {1, 6}}),
       Pattern({{1, 4, 2}}, {{-4, -2, 2}, {-1, 4}, {0, 8}, {1, 6}})},
      {MonoFamily::kPatterns[3][0], MonoFamily::kPatterns[3][1]},
      {MonoFamily::kPatterns[4][0], MonoFamily::kPatterns[4][1]},
  };
  static int Select(int32_t level, bool fired, const SpreadLimits &limits) {
    if (level > limits.limit1) return 0;
    if (level > limits.limit2) return 1;
    if (!fired) return 2;
    if (level > limits.limit3) return 3;
    if (level > limits.limit4) return 4;
    return 5;
  }
};

// The DiffuseMonoRatio2Sub1 family (also DiffuseColorRatio2Sub1 and
// CombinedColorRatio2), applied with the pending scheme. Classes, the three
// without a dot first: 0 level > limit3; 1 level > limit4; 2 otherwise; with
// a dot: 3 level > limit1; 4 level > limit2; 5 level > limit3; 6 level >
// limit4; 7 otherwise.
struct Sub1Family {
  static constexpr int kClasses = 8;
  static constexpr SpreadPattern kPatterns[kClasses][2] = {
      {Pattern({{1, 8}}, {{-1, 4}, {0, 12}, {1, 8}}),
       Pattern({{1, 8}}, {{-1, 4}, {0, 12}, {1, 8}})},
      {Pattern({{1, 4}, {2, 4}}, {{-1, 4}, {0, 12}, {1, 8}}),
       Pattern({{1, 4}, {2, 4}}, {{-1, 8}, {0, 8}, {1, 8}})},
      {Pattern({{1, 8}, {2, 4}}, {{-1, 4}, {0, 8}, {1, 8}}),
       Pattern({{1, 4}, {2, 4}}, {{-1, 8}, {0, 8}, {1, 8}})},
      {Pattern({{1, 4}}, {{-1, 4}, {0, 12}, {1, 12}}),
       Pattern({{1, 4}}, {{-1, 4}, {0, 12}, {1, 12}})},
      {Pattern({{1, 4}, {2, 2}}, {{-2, 2}, {-1, 4}, {0, 8}, {1, 8}, {2, 4}}),
       Pattern({{1, 4}, {2, 2}}, {{-2, 2}, {-1, 4}, {0, 8}, {1, 8}, {2, 4}})},
      {Pattern({{1, 4}, {2, 2}, {3, 2}}, {{-3, 2}, {-2, 2}, {-1, 4}, {0, 6}, {1, 10}}),
       Pattern({{1, 4}, {2, 2}, {3, 2}}, {{-3, 2}, {-2, 2}, {-1, 4}, {0, 6}, {1, 10}})},
      {Pattern({{1, 2}, {2, 2}, {3, 5, 1}}, {{-5, -4, 1}, {-3, -1, 2}, {0, 8}, {1, 8}, {2, 1}}),
       Pattern({{1, 2}, {2, 2}, {3, 5, 1}}, {{-5, -4, 1}, {-3, -1, 2}, {0, 8}, {1, 8}, {2, 1}})},
      {Pattern({{1, 6, 1}}, {{-7, -4, 1}, {-3, -1, 2}, {0, 8}, {1, 8}}),
       Pattern({{1, 6, 1}}, {{-7, -4, 1}, {-3, -1, 2}, {0, 8}, {1, 8}})},
  };
  static int Select(int32_t level, bool fired, const SpreadLimits &limits) {
    if (!fired) {
      if (level > limits.limit3) return 0;
      if (level > limits.limit4) return 1;
      return 2;
    }
    if (level > limits.limit1) return 3;
    if (level > limits.limit2) return 4;
    if (level > limits.limit3) return 5;
    if (level > limits.limit4) return 6;
    return 7;
  }
};

// ---------------------------------------------------------------------------
// Pending values of the pending scheme: the current-row errors of columns
// x (p0) and x + 1 (p1), held at full width outside the row.
struct PendingErrors {
  int32_t p0;
  int32_t p1;

  // At the start of a call (also one of no columns): the pending errors are
  // taken from the cells of `start` and `start` + 1, which become 0.
  static PendingErrors Load(int16_t *cells, uint32_t start) {
    PendingErrors pending{cells[start], cells[start + 1]};
    cells[start] = 0;
    cells[start + 1] = 0;
    return pending;
  }

  // A column that spreads nothing but keeps the pending error of x + 1:
  // p0 = p1, p1 = cell x + 2 (read first), and the next-row cell x + s + 2
  // is set to 0.
  void Skip(int16_t *cell, int16_t *nextRow) {
    const int32_t p2 = cell[2];
    StoreCell(nextRow[2], 0);
    p0 = p1;
    p1 = p2;
  }

  // As Skip, but the pending error of x + 1 is dropped too (p0 = 0).
  void Drop(int16_t *cell, int16_t *nextRow) {
    const int32_t p2 = cell[2];
    StoreCell(nextRow[2], 0);
    p0 = 0;
    p1 = p2;
  }
};

// State of the carry scheme within a call. `carry` is the next-row share that
// column x - 1 sent to column x. `ahead` is the current-row share that
// column x - 1 sent to column x, kept in a register instead of the cell so
// that one column's error reaches the next without a store and a reload;
// the cell's value is its stored value plus `ahead`, wrapped to 16 bits
// (the same value, since wrapping commutes with addition).
struct CarryState {
  int32_t carry = 0;
  int32_t ahead = 0;

  // The value of the cell of column x.
  int32_t Pending(const int16_t *cell) const {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(*cell) + ahead));
  }
  // A column that passes nothing on: its cell becomes 0 and the error sent
  // to it is dropped; so is the carry.
  void Drop(int16_t *cell) {
    *cell = 0;
    ahead = 0;
    carry = 0;
  }
  // As Drop, but the carry goes on to the next column.
  void ClearKeepingCarry(int16_t *cell) {
    *cell = 0;
    ahead = 0;
  }
  // After the last column: `cell` is the cell of column start + count, which
  // receives the share held in `ahead`. The carry is dropped.
  void Finish(int16_t *cell) { AddToCell(*cell, ahead); }
};

#define VZ_ALWAYS_INLINE [[gnu::always_inline]] inline

// ---------------------------------------------------------------------------
// Application of one pattern (class C, phase Ph of family F), unrolled at
// compile time: every share is a constant weight times the error.

namespace detail {
template <int Weight>
VZ_ALWAYS_INLINE void AddShare(int16_t &cell, int32_t err) {
  if constexpr (Weight != 0) AddToCell(cell, Weight * err);
}
}  // namespace detail

template <typename F, int C, int Ph>
struct PatternOf {
  static constexpr const SpreadPattern &P = F::kPatterns[C][Ph];

  // Current-row shares for offsets From and beyond, added to cell[offset].
  template <int From, int... K>
  VZ_ALWAYS_INLINE static void AddCurrent(int16_t *cell, int32_t err,
                                          std::integer_sequence<int, K...>) {
    (detail::AddShare<P.Current(From + K)>(cell[From + K], err), ...);
  }
  // Next-row shares for offsets kMinNextOffset to kMinNextOffset + sizeof(K) - 1,
  // added to target[offset].
  template <int... K>
  VZ_ALWAYS_INLINE static void AddNext(int16_t *target, int32_t err,
                                       std::integer_sequence<int, K...>) {
    (detail::AddShare<P.Next(kMinNextOffset + K)>(target[kMinNextOffset + K], err), ...);
  }

  // Carry scheme. `cell` is the cell of column x. Current-row shares go to
  // the cells right of x (that of x + 1 into `ahead`); next-row shares for
  // columns left of x are added to their cells; the cell of x is overwritten
  // with the carry plus its own next-row share; the next-row share of x + 1
  // becomes the carry, since that cell still holds this row's error.
  VZ_ALWAYS_INLINE static void WithCarry(int16_t *cell, int32_t err, CarryState &state) {
    static_assert(P.Next(2) == 0, "the carry scheme holds next-row shares up to offset +1");
    AddCurrent<2>(cell, err, std::make_integer_sequence<int, kMaxCurrentOffset - 1>{});
    AddNext(cell, err, std::make_integer_sequence<int, -kMinNextOffset>{});
    StoreCell(cell[0], state.carry + P.Next(0) * err);
    state.ahead = P.Current(1) * err;
    state.carry = P.Next(1) * err;
  }

  // Pending scheme. `cell` is the cell of column x and `nextRow` the cell of
  // column x + s. Cell x + 2 is read before anything is written: with s = 0
  // its cell is the one that receives the next-row share of offset +2.
  VZ_ALWAYS_INLINE static void WithPending(int16_t *cell, int16_t *nextRow, int32_t err,
                                           PendingErrors &pending) {
    const int32_t p2 = cell[2];
    AddNext(nextRow, err, std::make_integer_sequence<int, 2 - kMinNextOffset>{});
    StoreCell(nextRow[2], P.Next(2) * err);
    pending.p0 = pending.p1 + P.Current(1) * err;
    pending.p1 = p2 + P.Current(2) * err;
    AddCurrent<3>(cell, err, std::make_integer_sequence<int, kMaxCurrentOffset - 2>{});
  }
};

namespace detail {
template <typename F, int I, typename Fn>
VZ_ALWAYS_INLINE void CallPattern(const Fn &fn) {
  if constexpr (I < 2 * F::kClasses) fn(PatternOf<F, I / 2, I % 2>{});
}

struct CarryCall {
  int16_t *cell;
  int32_t err;
  CarryState &state;
  template <typename Pattern>
  VZ_ALWAYS_INLINE void operator()(Pattern) const {
    Pattern::WithCarry(cell, err, state);
  }
};

struct PendingCall {
  int16_t *cell;
  int16_t *nextRow;
  int32_t err;
  PendingErrors &pending;
  template <typename Pattern>
  VZ_ALWAYS_INLINE void operator()(Pattern) const {
    Pattern::WithPending(cell, nextRow, err, pending);
  }
};
}  // namespace detail

// Calls fn(PatternOf<F, cls, phase>{}) for a class and phase chosen at run
// time; each case is unrolled for its pattern.
template <typename F, typename Fn>
VZ_ALWAYS_INLINE void WithPattern(int cls, bool phase, const Fn &fn) {
  static_assert(F::kClasses <= 8);
  switch (cls * 2 + (phase ? 1 : 0)) {
    case 0: detail::CallPattern<F, 0>(fn); break;
    case 1: detail::CallPattern<F, 1>(fn); break;
    case 2: detail::CallPattern<F, 2>(fn); break;
    case 3: detail::CallPattern<F, 3>(fn); break;
    case 4: detail::CallPattern<F, 4>(fn); break;
    case 5: detail::CallPattern<F, 5>(fn); break;
    case 6: detail::CallPattern<F, 6>(fn); break;
    case 7: detail::CallPattern<F, 7>(fn); break;
    case 8: detail::CallPattern<F, 8>(fn); break;
    case 9: detail::CallPattern<F, 9>(fn); break;
    case 10: detail::CallPattern<F, 10>(fn); break;
    case 11: detail::CallPattern<F, 11>(fn); break;
    case 12: detail::CallPattern<F, 12>(fn); break;
    case 13: detail::CallPattern<F, 13>(fn); break;
    case 14: detail::CallPattern<F, 14>(fn); break;
    case 15: detail::CallPattern<F, 15>(fn); break;
    default: break;
  }
}

// Carry scheme for the class and phase of a column (see PatternOf::WithCarry).
template <typename F>
VZ_ALWAYS_INLINE void SpreadWithCarry(int cls, bool phase, int16_t *cell, int32_t err,
                                      CarryState &state) {
  WithPattern<F>(cls, phase, detail::CarryCall{cell, err, state});
}

// Pending scheme for the class and phase of a column (see
// PatternOf::WithPending).
template <typename F>
VZ_ALWAYS_INLINE void SpreadWithPending(int cls, bool phase, int16_t *cell, int16_t *nextRow,
                                        int32_t err, PendingErrors &pending) {
  WithPattern<F>(cls, phase, detail::PendingCall{cell, nextRow, err, pending});
}

#undef VZ_ALWAYS_INLINE

}  // namespace vz
