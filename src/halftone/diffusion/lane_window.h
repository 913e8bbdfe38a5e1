// Spreading a run of columns through a window of error-row cells held in
// vector registers, eight 16-bit cells per block.
//
// The scalar schemes of spreading.h add a pattern's shares cell by cell,
// with a branch to pick the pattern. Here a pattern is a row of lane weights
// (the shares that an add to the cells covers, zero elsewhere), and a
// column's spreading is one multiply-add per block of cells: the weights
// shifted to the column's place in the block times the error, added with
// 16-bit wrap-around. Since the product and the sum are taken modulo 2^16,
// the cells end up exactly as with the scalar adds. The cells that a scheme
// sets rather than adds to, and the shares that a scheme keeps outside the
// row (carry, pending values), stay scalar.
//
// The window covers the blocks around a group of eight columns that starts
// at an address multiple of 16 bytes; within a group the column's place J is
// a compile-time constant, so that the weights, the blocks touched and the
// lanes read or set are all fixed. Moving to the next group stores the
// lowest block and loads one more at the top; blocks are loaded and stored
// whole, so one column's stores feed the next column's loads directly.
//
// The window may load and store cells up to 23 columns left of the first
// column and 23 right of the last one; it stores back what it loaded where
// no share lands, so the row's 30-cell margins cover it.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "halftone/diffusion/spreading.h"

namespace vz {

inline constexpr int kLanes = 8;
using Lanes = uint16_t __attribute__((vector_size(16)));

inline Lanes LoadLanes(const void *from) {
  Lanes v;
  std::memcpy(&v, from, sizeof v);
  return v;
}
inline void StoreLanes(void *to, Lanes v) {
  std::memcpy(to, &v, sizeof v);
}
inline Lanes Broadcast(int32_t value) {
  const auto u = static_cast<uint16_t>(static_cast<uint32_t>(value));
  return Lanes{u, u, u, u, u, u, u, u};
}

// A pattern's weights by offset from the column (weight at offset k in
// w[kLaneOrigin + k]), with the scalar shares the schemes keep apart and the
// masks that say what a column of the pattern does with the carry.
inline constexpr int kLaneOrigin = 24;
inline constexpr int kLaneSpan = 48;

struct alignas(16) LanePattern {
  uint16_t w[kLaneSpan] = {};
  int32_t next0 = 0;     // carry, cell x kept apart: next-row share of x itself
  int32_t next1 = 0;     // carry: next-row share of x + 1 (the new carry)
  int32_t next2 = 0;     // pending: next-row share of x + s + 2 (set)
  int32_t current1 = 0;  // current-row share of x + 1, where it is kept apart
  int32_t current2 = 0;  // pending: current-row share of x + 2
  // -1 for a pattern of an active column, else 0: an inactive or blank
  // column's cell drops what it held (carry scheme), and with the pending
  // scheme a blank column may drop the pending error of x + 1.
  int32_t activeMask = -1;
  // -1 when the carry goes on unchanged over the column (an inactive one),
  // else 0 (an active column replaces it, a blank one drops it).
  int32_t keepMask = 0;

  constexpr int Weight(int offset) const { return w[kLaneOrigin + offset]; }
};

// The patterns of family F as lane patterns: entry 2 * class + phase, and
// two last entries of no shares at all (a column that spreads nothing): the
// first for an inactive column, which keeps the carry, the second for a
// blank one, which drops it.
template <int Count>
struct LanePatterns {
  static constexpr int kCount = Count;
  static constexpr int kIdle = Count - 2;
  static constexpr int kBlank = Count - 1;
  LanePattern p[Count];
  int lowest = 0;   // smallest offset with a weight in some pattern
  int highest = 0;  // largest one

  constexpr void MarkInactive() {
    p[kIdle].activeMask = 0;
    p[kIdle].keepMask = -1;
    p[kBlank].activeMask = 0;
    p[kBlank].keepMask = 0;
  }

  constexpr void FindExtent() {
    lowest = kLaneSpan;
    highest = -kLaneSpan;
    for (const LanePattern &q : p) {
      for (int k = -kLaneOrigin; k < kLaneSpan - kLaneOrigin; ++k) {
        if (q.Weight(k) == 0) continue;
        lowest = k < lowest ? k : lowest;
        highest = k > highest ? k : highest;
      }
    }
  }
};

// Carry scheme: lanes hold the current-row shares from offset FirstCurrent
// on (1 or 2) and the next-row shares up to offset LastNext (-1 or 0); the
// next-row share of x + 1 goes to the carry. What the lanes leave out is
// kept apart: the current-row share of x + 1 (an ink whose next column's
// error must not wait on the vector work) and the next-row share of x itself
// (whose cell is set to the carry plus it; with it in the lanes the cell is
// set to the carry first).
template <typename F, int FirstCurrent, int LastNext>
constexpr LanePatterns<2 * F::kClasses + 2> CarryLanePatterns() {
  static_assert((FirstCurrent == 1 || FirstCurrent == 2) && (LastNext == -1 || LastNext == 0));
  LanePatterns<2 * F::kClasses + 2> t;
  for (int i = 0; i < 2 * F::kClasses; ++i) {
    const SpreadPattern &s = F::kPatterns[i / 2][i % 2];
    LanePattern &q = t.p[i];
    for (int k = FirstCurrent; k <= kMaxCurrentOffset; ++k) {
      q.w[kLaneOrigin + k] = static_cast<uint16_t>(s.Current(k));
    }
    for (int k = kMinNextOffset; k <= LastNext; ++k) {
      q.w[kLaneOrigin + k] = static_cast<uint16_t>(s.Next(k));
    }
    if constexpr (LastNext < 0) q.next0 = s.Next(0);
    if constexpr (FirstCurrent > 1) q.current1 = s.Current(1);
    q.next1 = s.Next(1);
  }
  t.MarkInactive();
  t.FindExtent();
  return t;
}

// Pending scheme with next-row shares shifted by `Shift` (0 or -1): lanes
// hold the next-row shares up to offset +1 (at offset + Shift) and the
// current-row shares from x + 3 on; x + Shift + 2 is set, x + 1 and x + 2
// go to the pending values.
template <typename F, int Shift>
constexpr LanePatterns<2 * F::kClasses + 2> PendingLanePatterns() {
  LanePatterns<2 * F::kClasses + 2> t;
  for (int i = 0; i < 2 * F::kClasses; ++i) {
    const SpreadPattern &s = F::kPatterns[i / 2][i % 2];
    LanePattern &q = t.p[i];
    for (int k = 3; k <= kMaxCurrentOffset; ++k) {
      q.w[kLaneOrigin + k] = static_cast<uint16_t>(s.Current(k));
    }
    for (int k = kMinNextOffset; k <= 1; ++k) {
      q.w[kLaneOrigin + Shift + k] = static_cast<uint16_t>(s.Next(k));
    }
    q.next2 = s.Next(2);
    q.current1 = s.Current(1);
    q.current2 = s.Current(2);
  }
  t.MarkInactive();
  t.FindExtent();
  return t;
}

// Blocks Lo to Hi of eight cells around the group of columns x0 to x0 + 7
// (block b holds the cells x0 + 8 b to x0 + 8 b + 7). Cells are addressed
// relative to x0. Any base works; one at a multiple of 16 bytes gives
// aligned blocks.
template <int Lo, int Hi>
class LaneWindow {
 public:
  static constexpr int kBlocks = Hi - Lo + 1;

  // `groupBase` is the cell of the group's first column.
  void Open(int16_t *groupBase) {
    base_ = groupBase;
    for (int b = 0; b < kBlocks; ++b) block_[b] = LoadLanes(base_ + kLanes * (Lo + b));
  }

  // To the next group: the lowest block is final.
  void Advance() {
    StoreLanes(base_ + kLanes * Lo, block_[0]);
    for (int b = 0; b + 1 < kBlocks; ++b) block_[b] = block_[b + 1];
    base_ += kLanes;
    block_[kBlocks - 1] = LoadLanes(base_ + kLanes * Hi);
  }

  void Close() {
    for (int b = 0; b < kBlocks; ++b) StoreLanes(base_ + kLanes * (Lo + b), block_[b]);
  }

  template <int Cell>
  int32_t Get() const {
    return static_cast<int16_t>(block_[BlockOf(Cell)][LaneOf(Cell)]);
  }
  // The cell's 16 bits, not sign-extended (for a value that is wrapped to
  // 16 bits again before it is read).
  template <int Cell>
  int32_t GetBits() const {
    return block_[BlockOf(Cell)][LaneOf(Cell)];
  }
  // Replaces one lane as a shuffle of the block and the value, so that the
  // block stays in its register (an element store would go through memory
  // and make the next whole-block load wait).
  template <int Cell>
  void Set(int32_t value) {
    const auto u = static_cast<uint16_t>(static_cast<uint32_t>(value));
    Lanes &b = block_[BlockOf(Cell)];
    b = WithLane<LaneOf(Cell)>(b, Lanes{u}, std::make_integer_sequence<int, kLanes>{});
  }

  // Adds weights x err to the cells of column J's offsets Low to High (the
  // extent of the weights); `weights` points at offset 0.
  template <int J, int Low, int High>
  void Add(const uint16_t *weights, int32_t err) {
    const Lanes e = Broadcast(err);
    AddBlocks<J, Low, High>(weights, e, std::make_integer_sequence<int, kBlocks>{});
  }

 private:
  static constexpr int BlockOf(int cell) { return (cell + 8 * kLanes) / kLanes - 8 - Lo; }
  static constexpr int LaneOf(int cell) { return (cell + 8 * kLanes) % kLanes; }

  template <int Lane, int... I>
  static Lanes WithLane(Lanes v, Lanes value, std::integer_sequence<int, I...>) {
    return __builtin_shufflevector(v, value, (I == Lane ? kLanes : I)...);
  }

  template <int J, int Low, int High, int... B>
  void AddBlocks(const uint16_t *weights, Lanes e, std::integer_sequence<int, B...>) {
    (AddBlock<J, Low, High, B>(weights, e), ...);
  }
  template <int J, int Low, int High, int B>
  void AddBlock(const uint16_t *weights, Lanes e) {
    // Offsets of the block's lanes from column J.
    constexpr int first = kLanes * (Lo + B) - J;
    if constexpr (first <= High && first + kLanes - 1 >= Low) {
      static_assert(first >= -kLaneOrigin && first + kLanes <= kLaneSpan - kLaneOrigin);
      block_[B] += LoadLanes(weights + first) * e;
    }
  }

  int16_t *base_ = nullptr;
  Lanes block_[kBlocks] = {};
};

// The same window with its blocks paired, for the AVX2 forms: two blocks
// side by side in one 16-lane register (a block left over at the top
// alone), so that a column's spreading takes about half the multiply-adds.
// Pairs start at an even block, so that block 0, which holds the column's
// own cell, is always the low half of a pair: a lane there is read and set
// as in a lone block (the carry scheme's windows start at an even block). Moving to the next group
// shifts every pair by one block (the high half of one pair and the low half of the next). The
// window reaches the same cells as LaneWindow<Lo, Hi>. Only the AVX2 forms
// use it: built without AVX2, each pair would take two registers.
template <int Lo, int Hi>
class PairedLaneWindow {
 public:
  using Pair = uint16_t __attribute__((vector_size(32)));
  static_assert((Lo & 1) == 0, "pairs start at an even block");
  static constexpr int kFirstPaired = Lo;
  static constexpr bool kTopAlone = ((Hi - Lo + 1) & 1) != 0;
  static constexpr int kPairs = (Hi - Lo + 1) / 2;
  static_assert(kPairs >= 1);

  void Open(int16_t *groupBase) {
    base_ = groupBase;
    for (int k = 0; k < kPairs; ++k) std::memcpy(&pair_[k], BlockAt(PairBlock(k)), sizeof(Pair));
    if constexpr (kTopAlone) top_ = LoadLanes(base_ + kLanes * Hi);
  }

  // To the next group: the lowest block is final.
  void Advance() {
    StoreLanes(base_ + kLanes * Lo, LowHalf(pair_[0]));
    for (int k = 0; k + 1 < kPairs; ++k) {
      pair_[k] = __builtin_shufflevector(pair_[k], pair_[k + 1], 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                         17, 18, 19, 20, 21, 22, 23);
    }
    base_ += kLanes;
    // The block above the last pair: the lone top block, or the next one.
    const Lanes above = kTopAlone ? top_ : LoadLanes(base_ + kLanes * Hi);
    const Lanes high =
        __builtin_shufflevector(pair_[kPairs - 1], pair_[kPairs - 1], 8, 9, 10, 11, 12, 13, 14, 15);
    pair_[kPairs - 1] =
        __builtin_shufflevector(high, above, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    if constexpr (kTopAlone) top_ = LoadLanes(base_ + kLanes * Hi);
  }

  void Close() {
    for (int k = 0; k < kPairs; ++k) std::memcpy(BlockAt(PairBlock(k)), &pair_[k], sizeof(Pair));
    if constexpr (kTopAlone) StoreLanes(base_ + kLanes * Hi, top_);
  }

  template <int Cell>
  int32_t Get() const {
    return static_cast<int16_t>(GetBits<Cell>());
  }
  template <int Cell>
  int32_t GetBits() const {
    constexpr int block = BlockOf(Cell);
    constexpr int lane = LaneOf(Cell);
    if constexpr (IsTop(block)) {
      return top_[lane];
    } else {
      return pair_[PairOf(block)][HalfOf(block) * kLanes + lane];
    }
  }
  template <int Cell>
  void Set(int32_t value) {
    constexpr int block = BlockOf(Cell);
    constexpr int lane = LaneOf(Cell);
    const auto u = static_cast<uint16_t>(static_cast<uint32_t>(value));
    if constexpr (IsTop(block)) {
      SetLane<lane>(top_, u, std::make_integer_sequence<int, kLanes>{});
    } else {
      Pair &p = pair_[PairOf(block)];
      SetLane<HalfOf(block) * kLanes + lane>(p, u, std::make_integer_sequence<int, 2 * kLanes>{});
    }
  }

  // Adds weights x err to the cells of column J's offsets Low to High (the
  // extent of the weights); `weights` points at offset 0.
  template <int J, int Low, int High>
  void Add(const uint16_t *weights, int32_t err) {
    const auto u = static_cast<uint16_t>(static_cast<uint32_t>(err));
    const Pair e = Pair{} + u;
    const Lanes e8 = __builtin_shufflevector(e, e, 0, 1, 2, 3, 4, 5, 6, 7);
    AddPairs<J, Low, High>(weights, e, std::make_integer_sequence<int, kPairs>{});
    if constexpr (kTopAlone && Reaches<J, Low, High>(Hi, kLanes)) {
      top_ += LoadLanes(weights + First<J>(Hi)) * e8;
    }
  }

 private:
  static constexpr int BlockOf(int cell) { return (cell + 8 * kLanes) / kLanes - 8; }
  static constexpr int LaneOf(int cell) { return (cell + 8 * kLanes) % kLanes; }
  static constexpr bool IsTop(int block) { return kTopAlone && block == Hi; }
  static constexpr int PairBlock(int k) { return kFirstPaired + 2 * k; }
  static constexpr int PairOf(int block) { return (block - kFirstPaired) / 2; }
  static constexpr int HalfOf(int block) { return (block - kFirstPaired) % 2; }
  // The offset from column J of the first lane of `block`.
  template <int J>
  static constexpr int First(int block) {
    return kLanes * block - J;
  }
  // Whether `lanes` lanes from `block` on hold any of column J's offsets.
  template <int J, int Low, int High>
  static constexpr bool Reaches(int block, int lanes) {
    return First<J>(block) <= High && First<J>(block) + lanes - 1 >= Low;
  }

  int16_t *BlockAt(int block) const { return base_ + kLanes * block; }

  // (Vectors of 32 bytes go by reference: a function built without AVX
  // could not take them in registers.)
  static Lanes LowHalf(const Pair &p) {
    return __builtin_shufflevector(p, p, 0, 1, 2, 3, 4, 5, 6, 7);
  }
  // Lane `Lane` of `v` replaced by `value`, as a shuffle so that `v` stays in
  // its register.
  template <int Lane, typename V, int... I>
  static void SetLane(V &v, uint16_t value, std::integer_sequence<int, I...>) {
    const V with = V{} + value;
    v = __builtin_shufflevector(v, with, (I == Lane ? int{sizeof...(I)} : I)...);
  }

  template <int J, int Low, int High, int... K>
  void AddPairs(const uint16_t *weights, const Pair &e, std::integer_sequence<int, K...>) {
    (AddPair<J, Low, High, K>(weights, e), ...);
  }
  template <int J, int Low, int High, int K>
  void AddPair(const uint16_t *weights, const Pair &e) {
    constexpr int first = First<J>(PairBlock(K));
    if constexpr (Reaches<J, Low, High>(PairBlock(K), 2 * kLanes)) {
      static_assert(first >= -kLaneOrigin && first + 2 * kLanes <= kLaneSpan - kLaneOrigin);
      Pair w;
      std::memcpy(&w, weights + first, sizeof w);
      pair_[K] += w * e;
    }
  }

  int16_t *base_ = nullptr;
  Pair pair_[kPairs] = {};
  Lanes top_ = {};
};

// The place of column `cell` in its group of eight, from its address: groups
// start at a multiple of 16 bytes, so that the blocks are aligned. (Any
// grouping gives the same cells; this one gives the fastest loads.)
inline int PlaceInGroup(const int16_t *cell) {
  return static_cast<int>((reinterpret_cast<uintptr_t>(cell) >> 1) & (kLanes - 1));
}

// A whole group of eight columns from column i on, with no test between
// them: every index a column reaches is a constant from i.
template <typename Run, int... J>
[[gnu::always_inline]] inline void RunWholeGroup(Run &run, uint32_t i,
                                                 std::integer_sequence<int, J...>) {
  (run.template Column<J>(i + J), ...);
}

// Runs run.Column<J>(i) for i = 0 to count - 1, J being the place of column
// i in its group, starting at place `first`; run.Advance() between groups.
// The caller opens the windows before and closes them after.
template <typename Run>
[[gnu::always_inline]] inline void RunGroups(Run &run, int first, uint32_t count) {
  if (count == 0) return;
  uint32_t i = 0;
  // Enters the first group at the first column's place, then runs whole
  // groups, and the last one as far as the run goes.
  for (int place = first;; place = 0) {
    if (place == 0 && count - i >= kLanes) {
      RunWholeGroup(run, i, std::make_integer_sequence<int, kLanes>{});
      i += kLanes;
    } else {
      switch (place) {
        case 0:
          run.template Column<0>(i);
          if (++i == count) break;
          [[fallthrough]];
        case 1:
          run.template Column<1>(i);
          if (++i == count) break;
          [[fallthrough]];
        case 2:
          run.template Column<2>(i);
          if (++i == count) break;
          [[fallthrough]];
        case 3:
          run.template Column<3>(i);
          if (++i == count) break;
          [[fallthrough]];
        case 4:
          run.template Column<4>(i);
          if (++i == count) break;
          [[fallthrough]];
        case 5:
          run.template Column<5>(i);
          if (++i == count) break;
          [[fallthrough]];
        case 6:
          run.template Column<6>(i);
          if (++i == count) break;
          [[fallthrough]];
        default:
          run.template Column<7>(i);
          ++i;
          break;
      }
    }
    if (i == count) break;
    run.Advance();
  }
}

}  // namespace vz
