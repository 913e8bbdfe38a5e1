// The three four-ink error-diffusion kernels. Each column's pixel becomes four
// ink amounts through the colour grid (dithered node choice, smoothing with
// the previous column); ink 2 is placed by the threshold matrix alone, inks
// 0, 1 and 3 are diffused on error rows 0, 1 and 2. White pixels print
// nothing. Columns come in pairs; when a call has an odd count, its last
// column is screened against the matrix alone.
//
// The kernels use the monochrome spreading families with the phase of the
// matrix entry the other way round: the form the monochrome kernels use on
// an odd entry is used here on an even one, and the fourth limit is lowered
// by one on odd entries instead of even ones.
//
// Pixels of four ink amounts (inputFormat 4) carry no grid coordinates, so
// there is nothing to look up or to smooth: bytes 0 to 3 of the pixel are
// taken as the amounts of inks 0 to 3 on every paired column, and as V0 to V3
// (without levelTable) on the tail column. The white test still reads bytes
// 1 to 3.
//
// The paired columns run in chunks, in three passes per chunk: the look-up
// pass turns pixels into the inks' amounts and states (active, inactive,
// white) and places ink 2; then each diffused ink runs over the chunk on its
// own error row, through a window of cells held in vector registers
// (lane_window.h), with no branch on the dot or the class: the class and the
// shares of x + 1 for both outcomes come from a table made per call, the
// outcome picks one of them; last the dots are packed into the planes. Inks
// are independent of each other once the amounts are known, so the order of
// the passes does not change a bit of the result.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "halftone/diffusion/continuity.h"
#include "halftone/diffusion/error_row.h"
#include "halftone/diffusion/lane_window.h"
#include "halftone/diffusion/spreading.h"
#include "halftone/grid_lookup.h"
#include "halftone/matrix.h"
#include "halftone/plane_writer.h"
#include "halftone/row_call.h"

namespace vz {
namespace {

constexpr int kInks = 4;
constexpr int kDiffusedInks = 3;
// A diffused ink whose amount was 0 on this and the four non-white columns
// before it is inactive: a history of five bits, the newest in bit 4.
constexpr uint32_t kActiveHistory = 31;
constexpr uint32_t kNewestActive = 16;
// The tail column takes amounts below this as no ink.
constexpr int32_t kTailFloor = 32;
// Columns per chunk; even, so that a pair never straddles two chunks.
constexpr uint32_t kChunk = 256;
constexpr int kLevels = 256;

inline bool IsWhite(const uint8_t *pixel) {
  return (pixel[1] & pixel[2] & pixel[3]) == 255;
}

// What a diffused ink does on a column, as the row of the class table it
// reads: an active ink is thresholded and spread by the pattern form of the
// entry; an inactive (idle) one or one on a white column prints nothing and
// spreads nothing, and only on a white column is the carry dropped.
enum InkState : uint8_t {
  kActiveOdd = 0,
  kActiveEven = 1,
  kIdle = 2,
  kWhite = 3,
};

// What the look-up pass leaves for the ink passes, per column of a chunk.
// Amounts and states are by ink (ink 2's state is not read).
struct Chunk {
  uint8_t level[kChunk][kInks];
  uint8_t state[kChunk][kInks];
  int8_t step[kChunk];  // the perturbation for inks 0 and 3
  uint8_t dots[kInks][kChunk];
};

// Four bytes side by side in a word, as they lie in memory, so that the
// four inks' amounts (and the histories, and the states) are worked on in
// one go. Byte-wise operations keep every byte apart: no carry or borrow
// crosses from one to the next, so the order of the bytes in the word does
// not matter, except to pick one of them out (ByteShift).
constexpr uint32_t kEachByte = 0x01010101u;
constexpr uint32_t kLow7 = 0x7f7f7f7fu;
constexpr uint32_t kHigh1 = 0x80808080u;

inline uint32_t LoadBytes(const uint8_t *b) {
  uint32_t v;
  std::memcpy(&v, b, sizeof v);
  return v;
}
inline void StoreBytes(uint8_t *b, uint32_t v) {
  std::memcpy(b, &v, sizeof v);
}
// The shift that brings byte k of a loaded word to the low end.
constexpr int ByteShift(int k) {
  return 8 * (std::endian::native == std::endian::little ? k : 3 - k);
}
// 0x80 in each byte that is 0, 0 in the others.
constexpr uint32_t ZeroBytes(uint32_t v) {
  return ~(((v & kLow7) + kLow7) | v) & kHigh1;
}
// (a + b + 1) >> 1 in each byte when `up`, else (a + b) >> 1.
constexpr uint32_t AverageBytes(uint32_t a, uint32_t b, bool up) {
  const uint32_t half = ((a ^ b) >> 1) & kLow7;
  return up ? (a | b) - half : (a & b) + half;
}

// All that an ink column needs to know of its level, made once per call,
// by InkState and level: the threshold and the dot value; the pattern for
// both outcomes, as byte offsets into the lane patterns (the fired one as
// the difference from the quiet one, so that the outcome's mask picks it
// with one AND), and likewise the current-row share of x + 1 (it decides
// the next column's pending error, so it is read before the outcome is
// known); whether the ink is active, and whether an inactive ink keeps its
// carry. The idle and white rows hold the pattern of no shares.
struct LevelEntry {
  int16_t threshold;
  int16_t dotValue;
  uint16_t quiet;
  int16_t firedMinusQuiet;
  int8_t quietNext;
  int8_t firedMinusQuietNext;
  int8_t activeMask;  // -1 when active, else 0
  int8_t keepMask;    // -1 when the carry goes on unchanged, else 0
  int32_t unused;     // to 16 bytes
};
using LevelTableRows = LevelEntry[4][kLevels];

template <typename F, typename Patterns>
void MakeLevelEntries(const SpreadLimits &limits, bool lowersLimit4OnOdd, const Patterns &lanes,
                      const int16_t *thresholdTable, const int16_t *dotValueTable,
                      LevelTableRows &table) {
  constexpr int kSize = static_cast<int>(sizeof(LanePattern));
  for (int form = 0; form < 2; ++form) {
    SpreadLimits l = limits;
    // form 0 is an odd entry.
    if (lowersLimit4OnOdd && form == 0) l.limit4 -= 1;
    for (int level = 0; level < kLevels; ++level) {
      const int quiet = F::Select(level, false, l) * 2 + form;
      const int fired = F::Select(level, true, l) * 2 + form;
      table[form][level] = {thresholdTable[level],
                            dotValueTable[level],
                            static_cast<uint16_t>(quiet * kSize),
                            static_cast<int16_t>((fired - quiet) * kSize),
                            static_cast<int8_t>(lanes.p[quiet].current1),
                            static_cast<int8_t>(lanes.p[fired].current1 - lanes.p[quiet].current1),
                            -1,
                            0,
                            0};
    }
  }
  const auto none = static_cast<uint16_t>(Patterns::kNone * kSize);
  for (int level = 0; level < kLevels; ++level) {
    table[kIdle][level] = {thresholdTable[level], dotValueTable[level], none, 0, 0, 0, 0, -1, 0};
    table[kWhite][level] = {thresholdTable[level], dotValueTable[level], none, 0, 0, 0, 0, 0, 0};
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

// What every ink of a column reads: the chunk and the level entries. Kept
// to two pointers, so that the three inks' running values stay in
// registers.
struct ColumnInputs {
  Chunk *chunk;
  const LevelTableRows *entries;
};

// The part of an ink's column that does not depend on how its pending error
// is held: the state, level entry, outcome, error and dot of ink `Ink`
// (ink 1 perturbed the other way, so that it fires more easily where inks 0
// and 3 fire less easily). Masks rather than branches: the outcome of a
// column cannot be predicted.
template <int Ink>
struct InkOutcome {
  int32_t activeMask;  // -1 when the ink is active, else 0
  int32_t keepMask;    // -1 when an inactive ink keeps its carry, else 0
  int32_t err;
  const LanePattern *pattern;
  int32_t next;  // the current-row share of x + 1

  template <typename Patterns>
  [[gnu::always_inline]] InkOutcome(const ColumnInputs &in, uint32_t i, int32_t owed,
                                    const Patterns &patterns) {
    const Chunk &c = *in.chunk;
    const int32_t l = c.level[i][Ink];
    const LevelEntry &e = (*in.entries)[c.state[i][Ink]][l];
    const int32_t step = Ink == 1 ? -c.step[i] : c.step[i];
    activeMask = e.activeMask;
    keepMask = e.keepMask;
    const int32_t acc = l + CellError(owed);
    const int32_t firedMask = -static_cast<int32_t>(acc >= e.threshold + step) & activeMask;
    err = acc - (e.dotValue & firedMask);
    pattern = reinterpret_cast<const LanePattern *>(reinterpret_cast<const char *>(patterns.p) +
                                                    e.quiet + (e.firedMinusQuiet & firedMask));
    next = e.quietNext + (e.firedMinusQuietNext & firedMask);
    in.chunk->dots[Ink][i] = static_cast<uint8_t>(firedMask & 1);
  }
};

// One diffused ink with the pending error held as in DiffuseMono: the
// column's cell, plus the current-row share that the previous column sent to
// it, and the next-row share of x + 1 in the carry.
template <typename F, int Ink>
struct CarryInk {
  static constexpr auto kLanePatterns = CarryLanePatterns<F>();
  static constexpr int kLow = kLanePatterns.lowest;
  static constexpr int kHigh = kLanePatterns.highest;
  using Window = LaneWindow<WindowLo(kLow, 0), WindowHi(kHigh, 1)>;

  int16_t *cells = nullptr;
  int32_t carry = 0;
  // The pending error of the next column: its cell as stored plus the share
  // sent to it (wrapped to 16 bits when read). The cell is read before a
  // column's shares are added (they add nothing to it), so that the next
  // column's error waits on no vector work.
  int32_t owedNext = 0;
  Window window = {};

  explicit CarryInk(int16_t *row, uint32_t start) : cells(row), owedNext(row[start]) {}

  // Column x is at `place` in its group.
  void Open(uint32_t x, int place) { window.Open(cells + x - place); }
  void Advance() { window.Advance(); }
  void Close() { window.Close(); }

  template <int J>
  [[gnu::always_inline]] void Column(const ColumnInputs &in, uint32_t i) {
    const InkOutcome<Ink> o(in, i, static_cast<int16_t>(static_cast<uint16_t>(owedNext)),
                            kLanePatterns);
    const LanePattern &p = *o.pattern;
    owedNext = window.template Get<J + 1>() + o.next * o.err;
    window.template Add<J, kLow, kHigh>(p.w + kLaneOrigin, o.err);
    // An active column's cell becomes the carry plus its own next-row share;
    // an inactive or white one drops what it held.
    window.template Set<J>((carry + p.next0 * o.err) & o.activeMask);
    // Kept over an inactive column, dropped on a white one.
    carry = ((p.next1 * o.err) & o.activeMask) | (carry & o.keepMask);
  }

  // After the last column: the cell of column `end` receives the share the
  // last column sent to it; the carry is dropped.
  void Finish(uint32_t end) { StoreCell(cells[end], owedNext); }
};

// One diffused ink with the pending error held as in DiffuseMonoRatio2Sub1:
// two pending values, next-row shares Shift columns from where the pattern
// puts them. An inactive or white column spreads the pattern of no shares,
// which moves the pending values on and clears the cell x + Shift + 2.
template <int Shift, int Ink>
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

  template <int J>
  [[gnu::always_inline]] void Column(const ColumnInputs &in, uint32_t i) {
    const InkOutcome<Ink> o(in, i, p0, kLanePatterns);
    const LanePattern &p = *o.pattern;
    // Cell x + 2 is read before anything is written: with Shift 0 it is the
    // cell that receives the next-row share of offset +2.
    const int32_t p2 = window.template Get<J + 2>();
    window.template Add<J, kLow, kHigh>(p.w + kLaneOrigin, o.err);
    window.template Set<J + Shift + 2>(p.next2 * o.err);
    p0 = p1 + o.next * o.err;
    p1 = p2 + p.current2 * o.err;
  }

  void Finish(uint32_t) {}
};

// The three diffused inks (on error rows 0, 1 and 2), column by column:
// their chains of error are independent, so running them side by side lets
// one column's three inks overlap. Run() works on copies: as locals whose
// address is never taken, their running values stay in registers (a byte
// store of a dot could otherwise reach any object in memory, and the
// compiler would reload them all after each).
template <typename Ink0, typename Ink1, typename Ink3>
struct InkTrio {
  Ink0 ink0;
  Ink1 ink1;
  Ink3 ink3;

  InkTrio(int16_t *const rows[kDiffusedInks], uint32_t start)
      : ink0(rows[0], start), ink1(rows[1], start), ink3(rows[2], start) {}

  void Diffuse(const ColumnInputs &in, uint32_t x, uint32_t count) {
    if (count == 0) return;
    Running run{ink0, ink1, ink3, in};
    // Groups of eight columns by the address of row 0's cells; the other
    // rows normally share its alignment.
    const int first = PlaceInGroup(run.ink0.cells + x);
    run.ink0.Open(x, first);
    run.ink1.Open(x, first);
    run.ink3.Open(x, first);
    RunGroups(run, first, count);
    run.ink0.Close();
    run.ink1.Close();
    run.ink3.Close();
    ink0 = run.ink0;
    ink1 = run.ink1;
    ink3 = run.ink3;
  }

  void Finish(uint32_t end) {
    ink0.Finish(end);
    ink1.Finish(end);
    ink3.Finish(end);
  }

 private:
  struct Running {
    Ink0 ink0;
    Ink1 ink1;
    Ink3 ink3;
    const ColumnInputs in;

    template <int J>
    [[gnu::always_inline]] void Column(uint32_t i) {
      ink0.template Column<J>(in, i);
      ink1.template Column<J>(in, i);
      ink3.template Column<J>(in, i);
    }
    void Advance() {
      ink0.Advance();
      ink1.Advance();
      ink3.Advance();
    }
  };
};

// The error rows of a call held as in DiffuseMono: a carry and the pending
// error of the next column per row.
template <typename Family>
struct CarriedErrors : InkTrio<CarryInk<Family, 0>, CarryInk<Family, 1>, CarryInk<Family, 3>> {
  using SpreadFamily = Family;
  // These families compare against L4, lowered by one on odd entries.
  static constexpr bool kLowersLimit4OnOdd = true;
  static constexpr auto &kLanePatterns = CarryInk<Family, 0>::kLanePatterns;

  CarriedErrors(int16_t *const rows[kDiffusedInks], const RowCall &call)
      : InkTrio<CarryInk<Family, 0>, CarryInk<Family, 1>, CarryInk<Family, 3>>(rows, call.start) {}

  static int32_t Step(int16_t m) { return FineStep(m); }
};

// The error rows of a call held as in DiffuseMonoRatio2Sub1: two pending
// values per row, next-row shares Shift columns from where the pattern puts
// them (-1 when flag is 0).
template <int Shift>
struct PendingRows : InkTrio<PendingInk<Shift, 0>, PendingInk<Shift, 1>, PendingInk<Shift, 3>> {
  using SpreadFamily = Sub1Family;
  // Its classes compare against spreadLimit4 itself.
  static constexpr bool kLowersLimit4OnOdd = false;
  static constexpr auto &kLanePatterns = PendingInk<Shift, 0>::kLanePatterns;

  PendingRows(int16_t *const rows[kDiffusedInks], const RowCall &call)
      : InkTrio<PendingInk<Shift, 0>, PendingInk<Shift, 1>, PendingInk<Shift, 3>>(rows,
                                                                                  call.start) {}

  static int32_t Step(int16_t m) { return CoarseStep(m); }
};

// Eight dots of one plane (each 0 or 1, the first column first) as the byte
// that holds them, the first in the most significant bit.
inline uint8_t PackDots(const uint8_t *dots) {
  uint64_t v;
  std::memcpy(&v, dots, sizeof v);
  if constexpr (std::endian::native != std::endian::little) {
    v = 0;
    for (int k = 0; k < 8; ++k) v |= uint64_t{dots[k]} << (8 * k);
  }
  // With dot k in bit 8k, dot k lands in bit 63 - k of the product, alone in
  // its place.
  return static_cast<uint8_t>((v * 0x8040201008040201ull) >> 56);
}

// Where a column's four ink amounts come from.
enum class AmountSource { kGrid, kPixel };

template <typename Errors, AmountSource Source>
class ColorRow {
 public:
  ColorRow(HalftoneContext &context, const RowCall &call, int16_t *const rows[kDiffusedInks])
      : errors_(rows, call),
        pairs_(GridIndexTable(context)),
        grid_(InputGrid(context)),
        matrix_(MatrixRowOf(context, call.row)),
        levelTable_(LevelTable(context)),
        top_(static_cast<int32_t>(context.matrixCells) - 1),
        writer_(call.out, call.planeStride, call.bitOffset) {
    const SpreadLimits limits{context.spreadLimit1, context.spreadLimit2, context.spreadLimit3,
                              context.spreadLimit4};
    MakeLevelEntries<typename Errors::SpreadFamily>(limits, Errors::kLowersLimit4OnOdd,
                                                    Errors::kLanePatterns, ThresholdTable(context),
                                                    DotValueTable(context), entries_);
  }

  // Columns x to x + count - 1 (count even, at most kChunk) from `pixel`
  // on; returns the pixel after the last one read.
  template <bool PairShared>
  const uint8_t *Pairs(uint32_t x, uint32_t count, const uint8_t *pixel) {
    LookState state = look_;
    for (uint32_t i = 0; i < count; i += 2) {
      LookUp(state, x + i, i, pixel);
      LookUp(state, x + i + 1, i + 1, PairShared ? pixel : pixel + 4);
      pixel += PairShared ? 4 : 8;
    }
    look_ = state;
    errors_.Diffuse(ColumnInputs{&chunk_, &entries_}, x, count);
    Pack(count);
    return pixel;
  }

  // The last column of an odd count: the node at a fixed rounding, amounts
  // below 32 as none, inks 3 then 0 stacked on the low matrix values and 1
  // then 2 from the top. The mask stays where it is; every plane's byte is
  // stored.
  void Tail(uint32_t x, const uint8_t *pixel) {
    int32_t v[kInks];
    if constexpr (Source == AmountSource::kPixel) {
      for (int k = 0; k < kInks; ++k) v[k] = pixel[k];
    } else {
      const uint8_t *node = GridNode(grid_, DitheredCoordinates(pairs_, pixel, 128), kInks);
      for (int k = 0; k < kInks; ++k) v[k] = levelTable_[node[k] < kTailFloor ? 0 : node[k]];
    }
    const int32_t m = matrix_.At(x);
    const int32_t fromTop = top_ - m;
    if (m < v[3]) {
      writer_.Dot(3);
    } else if (v[0] + v[3] > m) {
      writer_.Dot(0);
    }
    if (fromTop < v[1]) {
      writer_.Dot(1);
    } else if (v[2] + v[1] > fromTop) {
      writer_.Dot(2);
    }
    writer_.Finish(true);
  }

  // After the last paired column, before the tail (which has no error).
  void EndPairs(uint32_t end) { errors_.Finish(end); }

  void Finish() { writer_.Finish(); }

 private:
  // What the look-up pass carries from column to column: where the previous
  // looked-up column was and its (smoothed) amounts, and the activity
  // histories, all by ink (ink 2's history is not read).
  struct LookState {
    GridCoordinates previous{-2, -2, -2};
    uint32_t amounts = 0;
    uint32_t histories = kActiveHistory * kEachByte;
  };

  // The look-up pass for column x, entry i of the chunk: the amounts, ink 2's
  // dot, the histories and the states of the diffused inks. A white column
  // touches no state of the look-up: no matrix, grid, history or smoothing.
  [[gnu::always_inline]] void LookUp(LookState &state, uint32_t x, uint32_t i,
                                     const uint8_t *pixel) {
    Chunk &c = chunk_;
    if (IsWhite(pixel)) {
      StoreBytes(c.level[i], 0);
      StoreBytes(c.state[i], kWhite * kEachByte);
      c.step[i] = 0;
      c.dots[2][i] = 0;
      return;
    }
    const int16_t m = matrix_.At(x);
    const bool even = !IsOdd(m);
    const uint32_t amounts = ColumnAmounts(state, pixel, m, even);
    StoreBytes(c.level[i], amounts);
    c.dots[2][i] = levelTable_[amounts >> ByteShift(2) & 255] > m ? 1 : 0;
    c.step[i] = static_cast<int8_t>(Errors::Step(m));
    // history = (history >> 1) + 16 when the amount is not 0.
    state.histories =
        ((state.histories >> 1) & kLow7) + ((~ZeroBytes(amounts) & kHigh1) >> 7) * kNewestActive;
    // Inactive (history 0): kIdle; active: the pattern form of the entry.
    const uint32_t idle = ZeroBytes(state.histories);
    StoreBytes(c.state[i], even ? kActiveEven * kEachByte + (idle >> 7) : idle >> 6);
  }

  // The column's four amounts (byte k for ink k): the dithered grid node
  // smoothed with the previous looked-up column's amounts (rounded up on
  // even entries), or the pixel's own bytes.
  [[gnu::always_inline]] uint32_t ColumnAmounts(LookState &state, const uint8_t *pixel, int16_t m,
                                                bool even) {
    if constexpr (Source == AmountSource::kPixel) {
      return LoadBytes(pixel);
    } else {
      const GridCoordinates g = DitheredCoordinates(pairs_, pixel, DitherByte(m));
      // Tested without short cuts: whether neighbouring columns are close
      // follows the picture and cannot be predicted well.
      const bool close = (Near(g.g1, state.previous.g1) & Near(g.g2, state.previous.g2) &
                          Near(g.g3, state.previous.g3)) != 0;
      state.previous = g;
      const uint32_t node = LoadBytes(GridNode(grid_, g, kInks));
      // Ink 3 is smoothed only when its amount changes; the average of two
      // equal amounts is the amount itself, so all four are averaged.
      const uint32_t smoothed = AverageBytes(state.amounts, node, even);
      state.amounts = close ? smoothed : node;
      return state.amounts;
    }
  }

  // |a - b| <= 1 as one unsigned comparison.
  // (1 or 0, to be combined without short cuts).
  static uint32_t Near(int32_t a, int32_t b) { return static_cast<uint32_t>(a - b + 1) <= 2; }

  // The chunk's dots into the planes, whole bytes at a time where the
  // columns fill them.
  void Pack(uint32_t count) {
    uint32_t i = 0;
    for (; i < count && !writer_.AtByteStart(); ++i) PackOne(i);
    for (; i + 8 <= count; i += 8) {
      for (int k = 0; k < kInks; ++k) writer_.PutByte(k, PackDots(chunk_.dots[k] + i));
      writer_.NextByte();
    }
    for (; i < count; ++i) PackOne(i);
  }
  void PackOne(uint32_t i) {
    for (int k = 0; k < kInks; ++k) writer_.DotIf(k, chunk_.dots[k][i] != 0);
    writer_.Next();
  }

  Errors errors_;
  const uint8_t *const pairs_;  // gridIndexTable
  const uint8_t *const grid_;   // inputTable: the grid nodes
  LookState look_;
  const MatrixRow matrix_;
  const int16_t *const levelTable_;
  LevelTableRows entries_;
  const int32_t top_;
  PlaneWriter<kInks> writer_;
  Chunk chunk_;
};

// Pairs of columns, chunk by chunk, then the odd last column. With
// columnMode 1 one pixel serves both columns of a pair; otherwise each
// column has its own pixel.
template <typename Errors, AmountSource Source, bool PairShared>
void DiffuseColumns(HalftoneContext &context, const RowCall &call,
                    int16_t *const rows[kDiffusedInks]) {
  ColorRow<Errors, Source> columns(context, call, rows);
  const uint8_t *in = call.in;
  const uint32_t paired = call.count & ~1u;
  const uint32_t end = uint32_t{call.start} + paired;
  for (uint32_t x = call.start; x < end; x += kChunk) {
    in = columns.template Pairs<PairShared>(x, std::min(kChunk, end - x), in);
  }
  columns.EndPairs(end);
  if (paired != call.count) {
    columns.Tail(end, in);
  } else {
    columns.Finish();
  }
}

constexpr uint32_t kGridBytes = kGridPoints * kGridPoints * kGridPoints * kInks;

template <typename Errors>
int32_t DiffuseColorRow(HalftoneContext &context, const RowCall &call) {
  if (const int32_t refused = CheckRun(context, call); refused != VZ_OK) return refused;
  const bool pixelAmounts = context.settings.inputFormat == 4;
  // Without three error rows of the row's width, or (when pixels are looked
  // up) without a grid of 32 points per axis of four-byte nodes, the kernel
  // would read or write outside a buffer.
  if (!HasErrorRows(context, kDiffusedInks)) return VZ_BAD_SETTINGS;
  if (!pixelAmounts && context.buffers[kInputTableSlot].size < kGridBytes) return VZ_BAD_SETTINGS;

  int16_t *const rows[kDiffusedInks] = {ErrorCells(context, 0), ErrorCells(context, 1),
                                        ErrorCells(context, 2)};
  ApplyBandContinuity(context, call, rows);

  const bool pairShared = context.settings.columnMode == 1;
  if (pixelAmounts) {
    pairShared ? DiffuseColumns<Errors, AmountSource::kPixel, true>(context, call, rows)
               : DiffuseColumns<Errors, AmountSource::kPixel, false>(context, call, rows);
  } else {
    pairShared ? DiffuseColumns<Errors, AmountSource::kGrid, true>(context, call, rows)
               : DiffuseColumns<Errors, AmountSource::kGrid, false>(context, call, rows);
  }
  return VZ_OK;
}

}  // namespace

int32_t DiffuseColor(HalftoneContext &context, const RowCall &call) {
  return DiffuseColorRow<CarriedErrors<MonoFamily>>(context, call);
}

int32_t DiffuseColorRatio2(HalftoneContext &context, const RowCall &call) {
  return DiffuseColorRow<CarriedErrors<Ratio2Family>>(context, call);
}

// Next-row shares one column further left when flag is 0.
int32_t DiffuseColorRatio2Sub1(HalftoneContext &context, const RowCall &call) {
  return call.flag == 0 ? DiffuseColorRow<PendingRows<-1>>(context, call)
                        : DiffuseColorRow<PendingRows<0>>(context, call);
}

}  // namespace vz
