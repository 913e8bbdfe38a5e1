// The per-ink part of error diffusion over runs of columns, for kernels
// that first turn a chunk of pixels into each diffused ink's amount and
// state (the look-up pass) and then diffuse each ink over the chunk through
// a window of cells held in vector registers (lane_window.h).
//
// Nothing in an ink's column branches on the outcome or the class: a table
// made once per call gives, for the ink's state and amount, the threshold,
// the dot value and the pattern for both outcomes; the outcome's sign mask
// picks the dot value and the pattern, and the pattern holds all the column
// then needs (its lane weights, its scalar shares, and what it does with a
// carry). The carry and pending schemes of spreading.h keep their meaning:
// the cells end up as the scalar schemes leave them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "halftone/diffusion/error_row.h"
#include "halftone/diffusion/lane_window.h"
#include "halftone/diffusion/spreading.h"
#include "halftone/plane_writer.h"

namespace vz {

// Inks (planes) per column of a chunk.
inline constexpr int kChunkInks = 4;
// Columns per chunk; even, so that a pair never straddles two chunks.
inline constexpr uint32_t kInkChunk = 256;
inline constexpr int kInkLevels = 256;

// What a diffused ink does on a column, as the row of the level entries it
// reads: an active ink is thresholded and spread by pattern form 0 or 1
// (the kernel decides which matrix entries take which form); an inactive
// (idle) one or a blank one (a white column, or a column without the ink
// where the kernel drops its error) prints nothing and spreads nothing, and
// only a blank one drops the carry.
enum InkState : uint8_t {
  kActiveForm0 = 0,
  kActiveForm1 = 1,
  kIdle = 2,
  kWhite = 3,
};

// What the look-up pass leaves for the ink passes, per column of a chunk:
// by ink (of the inks the kernel diffuses), the level entry of its state
// and amount (EntryOffset), the perturbation, and every plane's dots (a
// dot is any byte with bit 0 set: 1, or 0xFF as an ink pass leaves it).
struct InkChunk {
  uint16_t entry[kInkChunk][kChunkInks];
  int8_t step[kInkChunk];  // the perturbation; ink 1 takes it subtracted
  uint8_t dots[kChunkInks][kInkChunk];
};

// All that an ink column needs to know of its level, made once per call,
// by InkState and level: the level and the dot value; the threshold as the
// margin that the column's error must pass (threshold - 1 - level: the ink
// fires when margin + step - error is negative, a sign bit that is already
// the outcome's mask); the pattern for both outcomes, as byte offsets from
// the start of the work (InkWork) that holds the lane patterns (the fired
// one as the difference from the quiet one, so that the outcome's mask
// picks it with one AND), and likewise the current-row share of x + 1 (for
// the inks that keep it apart, which read it before the pattern is known).
// The idle and white rows hold a pattern of no shares (the idle one keeps
// the carry, the white one drops it) and a threshold that no error reaches.
//
// The margin is held in 16 bits, saturated at INT16_MIN (a threshold of
// INT16_MIN with a level above 0). That changes no outcome: a saturated
// margin is still so low that margin + step - error stays negative for
// every error a column can hold (a cell's error is at most 1024 in size,
// and a pending value's, through the pending scheme's weights of at most
// 12/32 of an error per column, stays below 22000).
struct InkLevelEntry {
  int32_t level;
  uint32_t quiet;
  int16_t margin;
  int16_t dotValue;
  int16_t firedMinusQuiet;
  int8_t quietNext;
  int8_t firedMinusQuietNext;
};
static_assert(sizeof(InkLevelEntry) == 16);
using InkLevelRows = InkLevelEntry[4][kInkLevels];

// An inactive ink's threshold: above any accumulated error (a level of at
// most 255 plus an error of at most 22000 in size, less the largest
// perturbation), so that it never fires.
inline constexpr int16_t kNeverFires = INT16_MAX;

// The margin of a threshold and level (see InkLevelEntry).
constexpr int16_t MarginOf(int32_t threshold, int32_t level) {
  const int32_t margin = threshold - 1 - level;
  return static_cast<int16_t>(margin < INT16_MIN ? INT16_MIN : margin);
}

// The byte offset of the level entry of `state` and `level` in InkLevelRows,
// as the chunk holds it: a column's ink reaches its entry with one load.
// The entries open the work (InkWork), so that this is also the entry's
// offset from the work.
constexpr uint16_t EntryOffset(uint32_t state, uint32_t level) {
  return static_cast<uint16_t>((state * kInkLevels + level) * sizeof(InkLevelEntry));
}

// Where the lane patterns start in the work (InkWork), after the entries.
inline constexpr uint32_t kPatternsOffset = sizeof(InkLevelRows);

template <typename F, typename Patterns>
void MakeInkLevelEntries(const SpreadLimits &limits, bool lowersLimit4OnForm0,
                         const Patterns &lanes, const int16_t *thresholdTable,
                         const int16_t *dotValueTable, InkLevelRows &table) {
  constexpr int kSize = static_cast<int>(sizeof(LanePattern));
  auto offset = [](int pattern) {
    return kPatternsOffset + static_cast<uint32_t>(pattern * kSize);
  };
  for (int form = 0; form < 2; ++form) {
    SpreadLimits l = limits;
    // The colour kernels lower the fourth limit on their form-0 (odd)
    // entries.
    if (lowersLimit4OnForm0 && form == 0) l.limit4 -= 1;
    for (int level = 0; level < kInkLevels; ++level) {
      const int quiet = F::Select(level, false, l) * 2 + form;
      const int fired = F::Select(level, true, l) * 2 + form;
      table[form][level] = {level,
                            offset(quiet),
                            MarginOf(thresholdTable[level], level),
                            dotValueTable[level],
                            static_cast<int16_t>((fired - quiet) * kSize),
                            static_cast<int8_t>(lanes.p[quiet].current1),
                            static_cast<int8_t>(lanes.p[fired].current1 - lanes.p[quiet].current1)};
    }
  }
  for (int level = 0; level < kInkLevels; ++level) {
    const int16_t never = MarginOf(kNeverFires, level);
    table[kIdle][level] = {level, offset(Patterns::kIdle), never, dotValueTable[level], 0, 0, 0};
    table[kWhite][level] = {level, offset(Patterns::kBlank), never, dotValueTable[level], 0, 0, 0};
  }
}

// The blocks a lane window needs for shares at offsets Low to High and the
// cells First to Last of the column read or set, from every place in a group.
constexpr int FloorBlock(int cell) {
  return (cell + 8 * kLanes) / kLanes - 8;
}
constexpr int WindowLo(int low, int first) {
  return FloorBlock(std::min(low, first));
}
constexpr int WindowHi(int high, int last) {
  return FloorBlock(kLanes - 1 + std::max(high, last));
}

// A call's working set for its inks, in one block so that a single
// register reaches all of it and the inks' running values keep the others:
// the level entries, a copy of the lane patterns (`Count` of them) and the
// chunk.
template <int Count>
struct InkWork {
  InkLevelRows entries;
  LanePattern patterns[Count];
  InkChunk chunk;

  template <typename Patterns>
  void CopyPatterns(const Patterns &lanes) {
    static_assert(Patterns::kCount == Count);
    static_assert(offsetof(InkWork, patterns) == kPatternsOffset);
    static_assert(kPatternsOffset + Count * sizeof(LanePattern) <= UINT16_MAX);
    std::copy(std::begin(lanes.p), std::end(lanes.p), patterns);
  }
};

// How an ink's columns follow one another. The error of a column waits on
// the previous column's; in a kernel that diffuses one ink that chain is
// what the work waits on, while three inks run side by side overlap their
// chains, and then fewer instructions may go faster (the four-ink kernels
// choose by scheme).
enum class InkChain {
  // The next column's pending error waits on no vector work and no pattern:
  // the current-row share of x + 1 is kept apart, taken from the level
  // entry.
  kShort,
  // Between the two: the share of x + 1 is kept apart, as with a short
  // chain, but read from the column's pattern (no vector work, a longer wait
  // for the pattern than for the entry, fewer instructions).
  kApart,
  // Fewer instructions: the share of x + 1 is read from the pattern, or
  // (carry scheme) added through the lane window, where the next column
  // reads its pending error.
  kLean,
};

// What an ink's column starts from: its level entry (EntryOffset) and the
// perturbation, as the chunk holds them for column i (a kernel may give them
// at the column instead).
struct InkColumn {
  uint32_t entry;
  int32_t step;

  template <int Ink>
  static InkColumn OfChunk(const InkChunk &c, uint32_t i) {
    return {c.entry[i][Ink], c.step[i]};
  }
};

// The part of an ink's column that does not depend on how its pending error
// is held: the level entry, outcome, error, pattern and dot of ink `Ink`
// (the dot into column i of the chunk) from the pending error `owed`, and
// with a short chain the current-row share of x + 1. Ink 1 takes the
// perturbation subtracted (in the four-ink kernels it fires more easily
// where the dither byte is low). Masks rather than branches: the outcome of
// a column cannot be predicted.
template <int Ink, InkChain Chain>
struct InkOutcome {
  int32_t err;
  const LanePattern *pattern;
  int32_t next;  // the current-row share of x + 1 (short chain)

  template <typename Work>
  [[gnu::always_inline]] InkOutcome(Work &work, uint32_t i, InkColumn column, int32_t owed) {
    const char *const base = reinterpret_cast<const char *>(&work);
    const InkLevelEntry &e = *reinterpret_cast<const InkLevelEntry *>(base + column.entry);
    const int32_t error = CellError(owed);
    const int32_t step = column.step;
    // The ink fires when level + error >= threshold + step, that is when
    // threshold - 1 - level + step - error is negative (an inactive ink
    // never does). C++20 >> on a negative value is arithmetic: all ones.
    const int32_t firedMask = ((Ink == 1 ? e.margin - step : e.margin + step) - error) >> 31;
    err = e.level + error - (e.dotValue & firedMask);
    const uint32_t offset = e.quiet + static_cast<uint32_t>(e.firedMinusQuiet & firedMask);
    pattern = reinterpret_cast<const LanePattern *>(base + offset);
    if constexpr (Chain == InkChain::kShort) {
      next = e.quietNext + (e.firedMinusQuietNext & firedMask);
    } else {
      next = 0;
    }
    work.chunk.dots[Ink][i] = static_cast<uint8_t>(firedMask);
  }
};

// One diffused ink with the pending error held as in DiffuseMono: the
// column's cell and the current-row share that the previous column sent to
// it, and the next-row share of x + 1 in the carry. With a short chain the
// share sent to x + 1 is kept in a register; with a lean one it is added to
// the cell through the lane window, like the column's own next-row share.
//
// `Idles` says whether the ink's columns may be inactive (kIdle), the one
// state that keeps the carry; an ink without them (the one-ink kernels) sets
// it from each column's pattern alone. `WindowOf` holds the cells
// (LaneWindow, or PairedLaneWindow in an AVX2 form).
template <typename F, int Ink, InkChain Chain = InkChain::kShort, bool Idles = true,
          template <int, int> class WindowOf = LaneWindow>
struct CarryInk {
  static constexpr bool kCellsInLanes = Chain == InkChain::kLean;
  // The column's own next-row share is always in the lanes (its cell is set
  // to the carry first); with a short chain the share of x + 1 is apart.
  static constexpr auto kLanePatterns = CarryLanePatterns < F, kCellsInLanes ? 1 : 2, 0 > ();
  static constexpr int kLow = kLanePatterns.lowest;
  static constexpr int kHigh = kLanePatterns.highest;
  using Window = WindowOf<WindowLo(kLow, 0), WindowHi(kHigh, kCellsInLanes ? 0 : 1)>;

  int16_t *cells = nullptr;
  int32_t carry = 0;
  // Short chain: the pending error of the next column, its cell as stored
  // plus the share sent to it (wrapped to 16 bits when read). The cell is
  // read before a column's shares are added (they add nothing to it), so
  // that the next column's error waits on no vector work.
  int32_t owedNext = 0;
  Window window = {};

  explicit CarryInk(int16_t *row, uint32_t start) : cells(row) {
    if constexpr (!kCellsInLanes) owedNext = row[start];
  }

  // Column x is at `place` in its group.
  void Open(uint32_t x, int place) { window.Open(cells + x - place); }
  void Advance() { window.Advance(); }
  void Close() { window.Close(); }

  template <int J, typename Work>
  [[gnu::always_inline]] void Column(Work &work, uint32_t i) {
    Column<J>(work, i, InkColumn::OfChunk<Ink>(work.chunk, i));
  }
  template <int J, typename Work>
  [[gnu::always_inline]] void Column(Work &work, uint32_t i, InkColumn column) {
    if constexpr (kCellsInLanes) {
      const InkOutcome<Ink, Chain> o(work, i, column, window.template Get<J>());
      const LanePattern &p = *o.pattern;
      // An active column's cell becomes the carry plus its own next-row
      // share (a weight of the pattern); an inactive or white one drops
      // what it held (its pattern has no share for it).
      window.template Set<J>(carry & p.activeMask);
      window.template Add<J, kLow, kHigh>(p.w + kLaneOrigin, o.err);
      Carry(p, o.err);
    } else {
      const InkOutcome<Ink, Chain> o(work, i, column,
                                     static_cast<int16_t>(static_cast<uint16_t>(owedNext)));
      const LanePattern &p = *o.pattern;
      // Wrapped to 16 bits when read: the cell need not be sign-extended.
      const int32_t next = Chain == InkChain::kShort ? o.next : p.current1;
      owedNext = window.template GetBits<J + 1>() + next * o.err;
      // An active column's cell becomes the carry plus its own next-row
      // share (a weight of the pattern); an inactive or white one drops
      // what it held.
      window.template Set<J>(carry & p.activeMask);
      window.template Add<J, kLow, kHigh>(p.w + kLaneOrigin, o.err);
      Carry(p, o.err);
    }
  }

  // After the last column: the cell of column `end` receives the share the
  // last column sent to it (with the lean chain it has it already); the
  // carry is dropped.
  void Finish(uint32_t end) {
    if constexpr (!kCellsInLanes) StoreCell(cells[end], owedNext);
  }

 private:
  // Kept over an inactive column, dropped on a white one (whose pattern, as
  // an idle one's, has no share for it).
  [[gnu::always_inline]] void Carry(const LanePattern &p, int32_t err) {
    if constexpr (Idles) {
      carry = (p.next1 * err) | (carry & p.keepMask);
    } else {
      carry = p.next1 * err;
    }
  }
};

// One diffused ink with the pending error held as in DiffuseMonoRatio2Sub1:
// two pending values, next-row shares Shift columns from where the pattern
// puts them. An inactive or white column spreads the pattern of no shares,
// which moves the pending values on and clears the cell x + Shift + 2; with
// BlankDropsNext a white one also drops the pending error of x + 1.
template <int Shift, int Ink, InkChain Chain = InkChain::kShort, bool BlankDropsNext = false>
struct PendingInk {
  static constexpr auto kLanePatterns = PendingLanePatterns<Sub1Family, Shift>();
  static constexpr int kLow = kLanePatterns.lowest;
  static constexpr int kHigh = kLanePatterns.highest;
  using Window = LaneWindow<WindowLo(kLow, Shift + 2), WindowHi(kHigh, 2)>;

  int16_t *cells = nullptr;
  int32_t p0 = 0;
  int32_t p1 = 0;
  Window window = {};

  // The pending values come from the cells `start` and `start` + 1, which
  // become 0.
  explicit PendingInk(int16_t *row, uint32_t start) : cells(row) {
    const PendingErrors pending = PendingErrors::Load(row, start);
    p0 = pending.p0;
    p1 = pending.p1;
  }

  void Open(uint32_t x, int place) { window.Open(cells + x - place); }
  void Advance() { window.Advance(); }
  void Close() { window.Close(); }

  template <int J, typename Work>
  [[gnu::always_inline]] void Column(Work &work, uint32_t i) {
    Column<J>(work, i, InkColumn::OfChunk<Ink>(work.chunk, i));
  }
  template <int J, typename Work>
  [[gnu::always_inline]] void Column(Work &work, uint32_t i, InkColumn column) {
    const InkOutcome<Ink, Chain> o(work, i, column, p0);
    const LanePattern &p = *o.pattern;
    // Cell x + 2 is read before anything is written: with Shift 0 it is the
    // cell that receives the next-row share of offset +2.
    const int32_t p2 = window.template Get<J + 2>();
    window.template Add<J, kLow, kHigh>(p.w + kLaneOrigin, o.err);
    window.template Set<J + Shift + 2>(p.next2 * o.err);
    p0 = p1 + (Chain == InkChain::kShort ? o.next : p.current1) * o.err;
    if constexpr (BlankDropsNext) p0 &= p.activeMask;
    p1 = p2 + p.current2 * o.err;
  }

  void Finish(uint32_t) {}
};

// Inks diffused side by side over a chunk, each on its own error row: their
// chains of error are independent, so one column's inks overlap. The inks
// are held one after the other (InkList), and Diffuse() works on a copy, a
// local whose address is never taken, so that their running values stay in
// registers (a byte store of a dot could otherwise reach any object in
// memory, and the compiler would reload them all after each). Groups of
// eight columns go by the address of the first ink's cells; the other rows
// normally share its alignment.
template <typename... Inks>
struct InkList {
  template <int J, typename Work>
  void Column(Work &, uint32_t) {}
  void Open(uint32_t, int) {}
  void Advance() {}
  void Close() {}
  void Finish(uint32_t) {}
};

template <typename Ink, typename... Rest>
struct InkList<Ink, Rest...> {
  Ink ink;
  InkList<Rest...> rest;

  explicit InkList(Ink first, Rest... others) : ink(first), rest(others...) {}

  template <int J, typename Work>
  [[gnu::always_inline]] void Column(Work &work, uint32_t i) {
    ink.template Column<J>(work, i);
    rest.template Column<J>(work, i);
  }
  [[gnu::always_inline]] void Open(uint32_t x, int place) {
    ink.Open(x, place);
    rest.Open(x, place);
  }
  [[gnu::always_inline]] void Advance() {
    ink.Advance();
    rest.Advance();
  }
  [[gnu::always_inline]] void Close() {
    ink.Close();
    rest.Close();
  }
  void Finish(uint32_t end) {
    ink.Finish(end);
    rest.Finish(end);
  }
};

template <typename... Inks>
struct InkGroup {
  InkList<Inks...> inks;

  explicit InkGroup(Inks... each) : inks(each...) {}

  template <typename Work>
  [[gnu::always_inline]] void Diffuse(Work &work, uint32_t x, uint32_t count) {
    if (count == 0) return;
    Running<Work> run{inks, &work};
    const int first = PlaceInGroup(run.inks.ink.cells + x);
    run.inks.Open(x, first);
    RunGroups(run, first, count);
    run.inks.Close();
    inks = run.inks;
  }

  // After the last column of the call.
  void Finish(uint32_t end) { inks.Finish(end); }

 private:
  template <typename Work>
  struct Running {
    InkList<Inks...> inks;
    Work *work;

    template <int J>
    [[gnu::always_inline]] void Column(uint32_t i) {
      inks.template Column<J>(*work, i);
    }
    void Advance() { inks.Advance(); }
  };
};

// Eight dots of one plane (each bit 0 of its byte, the first column first)
// as the byte that holds them, the first in the most significant bit.
inline uint8_t PackDots(const uint8_t *dots) {
  uint64_t v;
  std::memcpy(&v, dots, sizeof v);
  if constexpr (std::endian::native != std::endian::little) {
    v = 0;
    for (int k = 0; k < 8; ++k) v |= uint64_t{dots[k]} << (8 * k);
  }
  v &= 0x0101010101010101ull;
  // With dot k in bit 8k, dot k lands in bit 63 - k of the product, alone in
  // its place.
  return static_cast<uint8_t>((v * 0x8040201008040201ull) >> 56);
}

// A chunk's dots (chunk.dots[k][i] for plane k, column i) into the planes
// (the first Planes of the chunk), whole bytes at a time where the columns
// fill them.
template <int Planes, typename Chunk>
void PackInkChunk(PlaneWriter<Planes> &planes, const Chunk &chunk, uint32_t count) {
  static_assert(Planes <= std::extent_v<decltype(Chunk::dots)>);
  // On a copy: a local whose address is not taken, which the byte stores
  // cannot reach, so its pointer and stride stay in registers.
  PlaneWriter<Planes> writer = planes;
  auto one = [&](uint32_t i) {
    for (int k = 0; k < Planes; ++k) writer.DotIf(k, (chunk.dots[k][i] & 1) != 0);
    writer.Next();
  };
  uint32_t i = 0;
  for (; i < count && !writer.AtByteStart(); ++i) one(i);
  for (; i + 8 <= count; i += 8) {
    for (int k = 0; k < Planes; ++k) writer.PutByte(k, PackDots(chunk.dots[k] + i));
    writer.NextByte();
  }
  for (; i < count; ++i) one(i);
  planes = writer;
}

}  // namespace vz
