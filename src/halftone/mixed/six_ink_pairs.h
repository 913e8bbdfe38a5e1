// The error diffusion of the six-ink kernel's two pairs over chunks of
// columns. Each pair (a matrix-placed ink and a diffused one) shares one
// error row; its diffused ink runs over the chunk through a window of cells
// held in vector registers (lane_window.h), with no branch on the outcome or
// the class: the passes of six_ink.cpp before it leave, per column and pair,
// the amount the pair adds to its error (less 254 when the matrix-placed ink
// fired), the threshold (one that no error reaches when the ink may not
// fire) and the byte offset of the column's pair entry, which holds the
// patterns of both outcomes for the column's state and second amount.
//
// The cells end up as the column rule read straightforwardly leaves them
// (the class chosen after the outcome, its pattern added cell by cell with
// the carry scheme of spreading.h).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "halftone/diffusion/error_row.h"
#include "halftone/diffusion/lane_inks.h"
#include "halftone/diffusion/lane_window.h"
#include "halftone/diffusion/spreading.h"
#include "halftone/mixed/six_ink_columns.h"
#include "halftone/plane_writer.h"

namespace vz::sixink {

// What a dot accounts for in a pair's error: always a full dot.
inline constexpr int32_t kDotValue = 254;
// The threshold table of a six-ink context has 512 entries, of which 256 to
// 511 repeat entry 255; indexes past the table read that same value.
inline constexpr int32_t kLastThreshold = 511;
// The threshold of an ink that may not fire on a column: above any error
// (a cell's error of at most 1023 plus two amounts; INT16_MAX, which the
// SSE2 form stores, is too).
inline constexpr int32_t kPairNeverFires = INT32_MAX;

// The pairs' filter classes: the first four of the DiffuseMono family, with
// their parity forms (form 1 on an odd matrix entry), chosen from the pair's
// second amount b and whether the diffused ink fired (a partner's dot does
// not count): 0 b > spreadLimit1; 1 no dot; 2 b > spreadLimit2; 3 otherwise.
struct PairFamily {
  static constexpr int kClasses = 4;
  static constexpr SpreadPattern kPatterns[kClasses][2] = {
      {MonoFamily::kPatterns[0][0], MonoFamily::kPatterns[0][1]},
      {MonoFamily::kPatterns[1][0], MonoFamily::kPatterns[1][1]},
      {MonoFamily::kPatterns[2][0], MonoFamily::kPatterns[2][1]},
      {MonoFamily::kPatterns[3][0], MonoFamily::kPatterns[3][1]},
  };
  static int Select(int32_t b, bool fired, int32_t limit1, int32_t limit2) {
    if (b > limit1) return 0;
    if (!fired) return 1;
    if (b > limit2) return 2;
    return 3;
  }
};

inline constexpr auto kPairPatterns = CarryLanePatterns<PairFamily, 2, -1>();
using PairPatterns = std::remove_cvref_t<decltype(kPairPatterns)>;

// A column's pair entry, by InkState (form 0, form 1, idle, white) and
// second amount: the pattern of each outcome (not fired, fired) as a byte
// offset into the lane patterns, which the outcome indexes; and whether the
// column's cell keeps the carry (an idle column stores it, a white one
// clears its cell).
struct PairEntry {
  uint16_t pattern[2];
  int32_t keepMask;
};
static_assert(sizeof(PairEntry) == 8);
inline constexpr int kPairEntryShift = 3;
inline constexpr int kAmounts = 256;
inline constexpr int kPairRowShift = kPairEntryShift + 8;

// The byte offset of the entry of `state` and second amount `b`.
constexpr int32_t PairEntryOffset(uint32_t state, int32_t b) {
  return static_cast<int32_t>((state << kPairRowShift) +
                              (static_cast<uint32_t>(b) << kPairEntryShift));
}

// Columns per chunk: even, so that a pair of pixels never straddles two
// chunks, and a multiple of eight for the passes that take eight columns at
// a time. A chunk's working set stays well inside the first-level cache.
inline constexpr uint32_t kPairChunk = 128;

// Per column of a chunk, its flags: the histories of the diffused inks
// (see LookState in six_ink.cpp); the ink of pair 0 (node byte a1) is
// active where a bit of kActiveBits0 is set, that of pair 1 (a3) where one
// of kActiveBits1 is.
inline constexpr uint32_t kActiveBits0 = 0xF800u;
inline constexpr uint32_t kActiveBits1 = 0xF8000000u;

// The amounts a white column leaves for the placement pass: no ink, and
// 0xFF in byte 7, which a looked-up column's amounts hold 0 in.
inline constexpr PackedAmounts kWhiteAmounts = PackedAmounts{0xFF} << 56;
inline bool IsWhiteColumn(PackedAmounts amounts) {
  return (amounts >> 63) != 0;
}

// What the passes over a chunk hand on: the dither pass each column's
// dither byte and smoothing rounding, the look-up pass the amounts and
// flags, the placement pass each pair's value, threshold and entry offset
// and the four matrix-placed planes' dots, the ink pass the diffused
// planes' dots (a dot is any byte with bit 0 set).
struct PairChunk {
  uint16_t dither[kPairChunk];  // the dither byte (low), the rounding (high)
  PackedAmounts amounts[kPairChunk];
  uint32_t flags[kPairChunk];
  int32_t value[2][kPairChunk];
  int32_t threshold[2][kPairChunk];
  int32_t entry[2][kPairChunk];
  uint8_t dots[kInks][kPairChunk];
};

// The tables of the placement pass, by amount, threshold index and dither
// byte, with elements of the width a form of the pass fetches.
template <typename T>
struct PlacementTables {
  T level[kAmounts];
  T threshold[kLastThreshold + 1];
  T step[kAmounts];
};

// The six-ink error diffusion's working set, made once per context, in one
// block so that a single register reaches all of it: the lane patterns, the
// pair entries, the placement tables (32-bit values as AVX2 gathers them,
// 16-bit ones as SSE2 inserts them) and the chunk.
struct PairWork {
  LanePattern patterns[PairPatterns::kCount];
  PairEntry entries[4][kAmounts];
  PlacementTables<int32_t> wide;
  PlacementTables<int16_t> narrow;
  int32_t dotValue[2];  // by outcome: what the error loses
  PairChunk chunk;
};

// Made when the plan is built, from the context's spread limits, levelTable
// and thresholdTable (as much of them as the context holds: one made by hand
// may hold less, and then the rest reads 0).
inline void PreparePairWork(const HalftoneContext &context, PairWork &work) {
  std::copy(std::begin(kPairPatterns.p), std::end(kPairPatterns.p), work.patterns);
  constexpr int kSize = static_cast<int>(sizeof(LanePattern));
  for (int form = 0; form < 2; ++form) {
    for (int b = 0; b < kAmounts; ++b) {
      const int quiet =
          PairFamily::Select(b, false, context.spreadLimit1, context.spreadLimit2) * 2 + form;
      const int fired =
          PairFamily::Select(b, true, context.spreadLimit1, context.spreadLimit2) * 2 + form;
      work.entries[form][b] = {
          {static_cast<uint16_t>(quiet * kSize), static_cast<uint16_t>(fired * kSize)}, -1};
    }
  }
  // The patterns of no shares; what becomes of the carry is the entry's.
  const auto idle = static_cast<uint16_t>(PairPatterns::kIdle * kSize);
  const auto blank = static_cast<uint16_t>(PairPatterns::kBlank * kSize);
  for (int b = 0; b < kAmounts; ++b) {
    work.entries[kIdle][b] = {{idle, idle}, -1};
    work.entries[kWhite][b] = {{blank, blank}, 0};
  }
  work.dotValue[0] = 0;
  work.dotValue[1] = kDotValue;
  const size_t levels = context.buffers[kLevelTableSlot].size / 2;
  const size_t thresholds = context.buffers[kThresholdTableSlot].size / 2;
  for (int a = 0; a < kAmounts; ++a) {
    work.narrow.level[a] = static_cast<size_t>(a) < levels ? LevelTable(context)[a] : 0;
    work.narrow.step[a] = static_cast<int16_t>(FineStep(static_cast<int16_t>(a)));
  }
  for (int k = 0; k <= kLastThreshold; ++k) {
    work.narrow.threshold[k] = static_cast<size_t>(k) < thresholds ? ThresholdTable(context)[k] : 0;
  }
  std::copy(std::begin(work.narrow.level), std::end(work.narrow.level), work.wide.level);
  std::copy(std::begin(work.narrow.threshold), std::end(work.narrow.threshold),
            work.wide.threshold);
  std::copy(std::begin(work.narrow.step), std::end(work.narrow.step), work.wide.step);
}

// The diffused ink of pair `Pair` (plane 4 + Pair) on its error row, with
// the pending error held as in DiffuseMono: the column's cell plus the
// current-row share the previous column sent it, and the next-row share of
// x + 1 in the carry.
template <int Pair>
struct PairInk {
  static constexpr int kLow = kPairPatterns.lowest;
  static constexpr int kHigh = kPairPatterns.highest;
  using Window = LaneWindow<WindowLo(kLow, 0), WindowHi(kHigh, 1)>;

  int16_t *cells = nullptr;
  int32_t carry = 0;
  // The pending error of the next column, wrapped to 16 bits when read.
  int32_t owedNext = 0;
  Window window = {};

  PairInk(int16_t *row, uint32_t start) : cells(row), owedNext(row[start]) {}

  void Open(uint32_t x, int place) { window.Open(cells + x - place); }
  void Advance() { window.Advance(); }
  void Close() { window.Close(); }

  template <int J>
  [[gnu::always_inline]] void Column(PairWork &work, uint32_t i) {
    PairChunk &c = work.chunk;
    const PairEntry &e = *reinterpret_cast<const PairEntry *>(
        reinterpret_cast<const char *>(work.entries) + c.entry[Pair][i]);
    const int32_t acc =
        CellError(static_cast<int16_t>(static_cast<uint16_t>(owedNext))) + c.value[Pair][i];
    // The outcome indexes what it decides rather than a branch: it follows
    // the picture's noise.
    const uint32_t fired = acc >= c.threshold[Pair][i] ? 1 : 0;
    const int32_t err = acc - work.dotValue[fired];
    const LanePattern &p = *reinterpret_cast<const LanePattern *>(
        reinterpret_cast<const char *>(work.patterns) + e.pattern[fired]);
    // Cell x + 1 receives no share from the window's adds.
    owedNext = window.template GetBits<J + 1>() + p.current1 * err;
    window.template Add<J, kLow, kHigh>(p.w + kLaneOrigin, err);
    // An active column's cell becomes the carry plus its own next-row share,
    // an idle one's the carry alone, a white one's 0; the patterns of no
    // shares leave no carry.
    window.template Set<J>((carry & e.keepMask) + p.next0 * err);
    carry = p.next1 * err;
    c.dots[4 + Pair][i] = static_cast<uint8_t>(fired);
  }

  // After the last column: the cell of column `end` receives the share the
  // last column sent to it; the carry is dropped.
  void Finish(uint32_t end) { StoreCell(cells[end], owedNext); }
};

// The two pairs' diffused inks, side by side (InkGroup).
struct PairInks : InkGroup<PairInk<0>, PairInk<1>> {
  PairInks(int16_t *row0, int16_t *row1, uint32_t start)
      : InkGroup(PairInk<0>(row0, start), PairInk<1>(row1, start)) {}
};

}  // namespace vz::sixink
