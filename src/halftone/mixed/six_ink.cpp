// The six-ink kernels. Every pixel is looked up in the six-ink colour grid
// (six ink amounts a0..a5 per node) and printed into six planes:
//
//   node byte  plane  SixInk (error diffusion)        SixInkMatrix
//   a5         3      first in the stack on m         first in the stack on m
//   a0         0      second in the stack on m        second in the stack on m
//   a2         1      third in the stack on m         first in the stack on mB
//   a4         2      alone, on the entry 48 columns  alone, on mC
//                     to the right
//   a1         4      diffused in error row 0,        third in the stack on m
//                     paired with a0
//   a3         5      diffused in error row 1,        second in the stack on mB
//                     paired with a2
//
// Method 0 places the inks of the pixel's corner of the two-point grid as
// SixInkMatrix does, without look-up, dither or smoothing.
//
// Inks stacked on one matrix value fire on consecutive ranges of it, so they
// never share a column; an ink whose cumulative level passes the top of the
// matrix range is placed from the top end instead. In the error diffusion
// the two inks of a pair share one error: a dot of the matrix-placed ink
// discharges it as a dot of the diffused ink would.
//
// Pixels are four bytes; bytes 1 to 3 are the grid's three axes and byte 0 is
// not read. A context whose inputFormat says "ink values" still carries only
// three channels per pixel here (four bytes cannot hold six inks), so every
// pixel is looked up the same way, whatever the inputFormat.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "halftone/diffusion/continuity.h"
#include "halftone/diffusion/error_row.h"
#include "halftone/diffusion/lane_inks.h"
#include "halftone/grid_lookup.h"
#include "halftone/matrix.h"
#include "halftone/mixed/mixed_kernels.h"
#include "halftone/mixed/six_ink_avx2.h"
#include "halftone/mixed/six_ink_columns.h"
#include "halftone/mixed/six_ink_pairs.h"
#include "halftone/pixel_rules.h"
#include "halftone/plane_writer.h"
#include "halftone/row_call.h"

namespace vz {

using namespace sixink;

namespace {

// Input pixels taken in pairs of columns counted from `start`: with
// columnMode 1 one pixel serves both columns of a pair, otherwise the pair
// reads two pixels and the second column uses the one remembered.
class PairReader {
 public:
  PairReader(const uint8_t *in, bool shared) : in_(in), shared_(shared) {}

  const uint8_t *First() {
    const uint8_t *pixel = in_;
    second_ = shared_ ? pixel : pixel + 4;
    in_ += shared_ ? 4 : 8;
    return pixel;
  }
  const uint8_t *Second() const { return second_; }
  // The tail column of an odd run reads the next pixel, outside any pair.
  const uint8_t *Tail() const { return in_; }

  // Runs column(x, pixel) over the paired columns of the call; returns the
  // column after them (the tail column when count is odd).
  template <typename Column>
  [[gnu::always_inline]] uint32_t Pairs(const RowCall &call, Column &&column) {
    const uint32_t end = uint32_t{call.start} + (call.count & ~1u);
    for (uint32_t x = call.start; x < end; x += 2) {
      column(x, First());
      column(x + 1, Second());
    }
    return end;
  }

 private:
  const uint8_t *in_;
  const uint8_t *second_ = nullptr;
  bool shared_;
};

// SixInkMatrix's dots from the six comparisons of a column whose stacks stay
// within the matrix range: bit 0 l5 > m, bit 1 l5 + l0 > m, bit 2
// l5 + l0 + l1 > m, bit 3 l2 > mB, bit 4 l2 + l3 > mB, bit 5 l4 > mC. The
// first ink of a stack whose level lies above the matrix value fires.
constexpr auto kStackDots = [] {
  std::array<uint64_t, 64> dots{};
  for (uint32_t above = 0; above < 64; ++above) {
    auto bit = [above](int k) { return ((above >> k) & 1) != 0; };
    const bool p3 = bit(0);
    const bool p0 = !p3 && bit(1);
    const bool p4 = !p3 && !p0 && bit(2);
    const bool p1 = bit(3);
    const bool p5 = !p1 && bit(4);
    dots[above] = Dots(p0, p1, bit(5), p3, p4, p5);
  }
  return dots;
}();

// ---------------------------------------------------------------------------
// Error diffusion, over chunks of paired columns in passes: the dither pass
// takes each column's dither byte and smoothing rounding from the matrix;
// the look-up pass turns pixels into their smoothed amounts and the diffused
// inks' histories; the placement pass places the four matrix-placed inks
// and leaves, per pair, the amount, threshold and entry of the diffused ink
// (six_ink_pairs.h); the ink pass diffuses both pairs over the chunk; last
// the dots are packed. Besides the pairs' errors, only the look-up carries
// a state from column to column, so splitting the work into passes does not
// change a bit of the result. The dither pass works on eight columns at a
// time, so it also fills the entries up to the next multiple of eight;
// nothing reads those.

// The dither shift: how many times (matrixCells + 1) >> 9 can be halved
// before it reaches 0, so that entries shifted by it lie in 0 to 255 for a
// power-of-two matrix of at least 256 cells.
int DitherShift(uint32_t matrixCells) {
  uint32_t n = (matrixCells + 1) >> 9;
  int shift = 0;
  while (n != 0) {
    n >>= 1;
    ++shift;
  }
  return shift;
}

// Eight matrix entries, one to a 16-bit lane.
using Words = int16_t __attribute__((vector_size(16)));

// The entries of columns column to column + 7 of a matrix row.
inline Words EightEntries(const MatrixRow &row, uint32_t column) {
  const uint32_t first = column & row.columnMask;
  Words words;
  if (first + 7 <= row.columnMask) {
    std::memcpy(&words, row.entries + first, sizeof words);
  } else {
    // The eight wrap around the end of the row (or the row is narrower).
    for (uint32_t k = 0; k < 8; ++k) words[k] = row.At(column + k);
  }
  return words;
}

// The dither bytes and smoothing roundings of a chunk's columns: d from the
// entry 24 columns to the right, shifted by the dither shift, and r = 1
// where the column's own entry is even (smoothing rounds up there). In
// 16-bit lanes the arithmetic shift of an entry is that of its 32-bit value
// (a shift by 16 or more leaves the sign in both).
[[gnu::always_inline]] inline void DitherPass(PairChunk &chunk, const MatrixRow &matrix, int shift,
                                              uint32_t x, uint32_t count) {
  for (uint32_t i = 0; i < count; i += 8) {
    const Words d = (EightEntries(matrix, x + i + 24) >> shift) & 0xFE;
    const Words r = ~EightEntries(matrix, x + i) & 1;
    const Words dr = d | (r << 8);
    std::memcpy(chunk.dither + i, &dr, sizeof dr);
  }
}

// What the look-up pass carries from column to column: where the previous
// looked-up column was and its (smoothed) amounts, and the histories of the
// diffused inks in bytes 1 (a1) and 3 (a3), those of bytes 0 and 2 unused.
// A history holds in bits 7 to 3 whether the raw node byte was not 0 in
// this and each of the four looked-up columns before (the newest in bit
// 7): the ink is idle where they are all clear. A call starts as if the
// ink had been present.
struct LookState {
  uint32_t previous = kNoPosition;
  PackedAmounts amounts = 0;
  uint32_t histories = ~0u;
};

// The look-up pass over a chunk: its state and what it reads.
struct LookPass {
  LookState state;
  const GridAxes *axes;
  const uint8_t *grid;  // inputTable: the grid nodes
  PairChunk *chunk;
};

// Entry i of the chunk. A white column touches no state of the look-up: no
// grid, history or smoothing.
[[gnu::always_inline]] inline void LookUp(LookPass &pass, uint32_t i, const uint8_t *pixel) {
  PairChunk &c = *pass.chunk;
  LookState &s = pass.state;
  if (IsWhiteWord(LoadBytes(pixel))) {
    c.amounts[i] = kWhiteAmounts;
    c.flags[i] = 0;
    return;
  }
  const uint32_t dr = c.dither[i];
  const GridPosition node = FindNode(*pass.axes, pixel, static_cast<int32_t>(dr & 0xFF));
  // Tested without short cuts: whether neighbouring columns are close
  // follows the picture.
  const uint32_t close = PackedWithinOneStep(node.packed, s.previous);
  s.previous = node.packed;
  const PackedAmounts raw = PackNode(pass.grid + node.offset);
  // 0x80 in each byte of a0..a3 that is not 0 becomes the newest bit.
  const auto low = static_cast<uint32_t>(raw);
  s.histories = ((s.histories >> 1) & kLow7) | NonZeroBytes(low);
  c.flags[i] = s.histories;
  // Ink 4 is smoothed only while the previous column's amount is small.
  const PackedAmounts smoothed = AverageBytes(s.amounts, raw, (dr >> 8) != 0);
  constexpr PackedAmounts kInk4 = PackedAmounts{0xFF} << 32;
  const PackedAmounts smooth =
      (0 - PackedAmounts{close}) & (AmountOf(s.amounts, 4) < 12 ? ~PackedAmounts{0} : ~kInk4);
  s.amounts = raw ^ ((raw ^ smoothed) & smooth);
  c.amounts[i] = s.amounts;
}

// Entries 0 to count - 1 (count even) from `pixel` on; returns the pixel
// after the last one read. With columnMode 1 one pixel serves both columns
// of a pair.
template <bool PairShared>
[[gnu::always_inline]] inline const uint8_t *LookUpPass(LookPass &pass, uint32_t count,
                                                        const uint8_t *pixel) {
  // On a local copy: its values stay in registers (a store into the chunk
  // could otherwise reach any member).
  LookPass local = pass;
  for (uint32_t i = 0; i < count; i += 2) {
    LookUp(local, i, pixel);
    LookUp(local, i + 1, PairShared ? pixel : pixel + 4);
    pixel += PairShared ? 4 : 8;
  }
  pass.state = local.state;
  return pixel;
}

// The placement of entry i of the chunk, whose matrix values are m (column
// x) and m48 (x + 48): planes 0 to 3, and what each pair's diffused ink
// needs of the column. The first pair is (a0, a1) with partner plane 0 and
// the perturbation added, the second (a2, a3) with partner plane 1 and the
// perturbation subtracted. A partner's dot keeps the diffused ink from
// firing and discharges the pair's error; an idle ink neither fires nor
// spreads (its pattern has no shares).
[[gnu::always_inline]] inline void PlaceColumn(PairWork &work, uint32_t i, int16_t m, int32_t m48,
                                               int32_t top) {
  PairChunk &c = work.chunk;
  if (IsWhiteColumn(c.amounts[i])) {
    for (int pair = 0; pair < 2; ++pair) {
      c.value[pair][i] = 0;
      c.threshold[pair][i] = kPairNeverFires;
      c.entry[pair][i] = PairEntryOffset(kWhite, 0);
    }
    for (int k = 0; k < 4; ++k) c.dots[k][i] = 0;
    return;
  }
  const PackedAmounts amounts = c.amounts[i];
  int32_t a[kInks];
#pragma GCC unroll 6
  for (int k = 0; k < kInks; ++k) a[k] = AmountOf(amounts, k);
  const int32_t l0 = work.wide.level[a[0]], l2 = work.wide.level[a[2]];
  const int32_t l4 = work.wide.level[a[4]], l5 = work.wide.level[a[5]];
  const bool p2 = l4 > m48;
  const bool p3 = m < l5;
  const bool p0 = (!p3) & (m < l5 + l0);
  const bool p1 = (!p3) & (l5 + l0 + l2 > top ? top - m < l2 : (m < l5 + l0 + l2) & (!p0));
  c.dots[0][i] = p0;
  c.dots[1][i] = p1;
  c.dots[2][i] = p2;
  c.dots[3][i] = p3;
  const int32_t step = work.wide.step[c.dither[i] & 0xFF];
  const uint32_t flags = c.flags[i];
  const uint32_t form = IsOdd(m) ? kActiveForm1 : kActiveForm0;
  auto pair = [&](int k, int32_t first, int32_t second, bool partner, bool active,
                  int32_t signedStep) __attribute__((always_inline)) {
    c.value[k][i] = first + second - (partner ? kDotValue : 0);
    const int32_t index = std::min(2 * (a[5] + first) + second, kLastThreshold);
    c.threshold[k][i] = active && !partner && second != 0 ? work.wide.threshold[index] + signedStep
                                                          : kPairNeverFires;
    c.entry[k][i] = PairEntryOffset(active ? form : uint32_t{kIdle}, second);
  };
  pair(0, a[0], a[1], p0, (flags & kActiveBits0) != 0, step);
  pair(1, a[2], a[3], p1, (flags & kActiveBits1) != 0, -step);
}

// Entries from..count - 1 of the chunk, column by column: the columns after
// the last whole eight, or every column where no vector form exists.
[[gnu::always_inline]] inline void PlaceEach(PairWork &work, const MatrixRow &matrix, uint32_t x,
                                             uint32_t from, uint32_t count, int32_t top) {
  for (uint32_t i = from; i < count; ++i) {
    PlaceColumn(work, i, matrix.At(x + i), matrix.At(x + i + 48), top);
  }
}

#if defined(__SSE2__)

// The baseline form on x86-64 places eight columns at a time: in 16-bit
// lanes where the values fit them (amounts, levels, matrix values,
// perturbations, pair values, threshold indexes and entry offsets), the
// stacks' sums and comparisons in 32-bit lanes; table entries are inserted
// lane by lane.

// The low or the high four 16-bit lanes of v, sign-extended to 32 bits.
inline __m128i LowWide(__m128i v) {
  return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}
inline __m128i HighWide(__m128i v) {
  return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
}

// Eight 16-bit lanes, sign-extended, into eight 32-bit values.
inline void StoreWide(int32_t *to, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to), LowWide(v));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 4), HighWide(v));
}

// table[index(lane)] in each lane; `index` takes the lane as an
// integral_constant.
template <typename Index, int... J>
[[gnu::always_inline]] inline __m128i InsertEach(const int16_t *table, const Index &index,
                                                 std::integer_sequence<int, J...>) {
  __m128i v = _mm_setzero_si128();
  ((v = _mm_insert_epi16(v, table[index(std::integral_constant<int, J>{})], J)), ...);
  return v;
}
template <typename Index>
[[gnu::always_inline]] inline __m128i InsertEach(const int16_t *table, const Index &index) {
  return InsertEach(table, index, std::make_integer_sequence<int, 8>{});
}

// The placement of entries i to i + 7 of the chunk, columns x to x + 7 (see
// PlaceColumn, the rules read straightforwardly).
[[gnu::always_inline]] inline void PlaceEightSse2(PairWork &work, const MatrixRow &matrix,
                                                  uint32_t x, uint32_t i, __m128i tops) {
  PairChunk &c = work.chunk;
  const PlacementTables<int16_t> &t = work.narrow;
  const __m128i zero = _mm_setzero_si128();
  // The amount words of the eight columns transposed: byte k of each
  // column in lane j of a row of bytes, two rows to a register.
  const auto *words = reinterpret_cast<const __m128i *>(c.amounts + i);
  const __m128i w01 = _mm_loadu_si128(words), w23 = _mm_loadu_si128(words + 1);
  const __m128i w45 = _mm_loadu_si128(words + 2), w67 = _mm_loadu_si128(words + 3);
  const __m128i t0 = _mm_unpacklo_epi8(w01, w23), t1 = _mm_unpackhi_epi8(w01, w23);
  const __m128i t2 = _mm_unpacklo_epi8(w45, w67), t3 = _mm_unpackhi_epi8(w45, w67);
  const __m128i u0 = _mm_unpacklo_epi8(t0, t1), u1 = _mm_unpackhi_epi8(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi8(t2, t3), u3 = _mm_unpackhi_epi8(t2, t3);
  const __m128i b01 = _mm_unpacklo_epi32(u0, u2), b23 = _mm_unpackhi_epi32(u0, u2);
  const __m128i b45 = _mm_unpacklo_epi32(u1, u3), b67 = _mm_unpackhi_epi32(u1, u3);
  const __m128i a0 = _mm_unpacklo_epi8(b01, zero), a1 = _mm_unpackhi_epi8(b01, zero);
  const __m128i a2 = _mm_unpacklo_epi8(b23, zero), a3 = _mm_unpackhi_epi8(b23, zero);
  const __m128i a5 = _mm_unpackhi_epi8(b45, zero);
  // Byte 7 into the top of each lane: its top bit marks a white column.
  const __m128i white = _mm_srai_epi16(_mm_unpackhi_epi8(zero, b67), 15);

  const auto *bytes = reinterpret_cast<const uint8_t *>(c.amounts + i);
  auto levels = [&](int k) __attribute__((always_inline)) {
    return InsertEach(t.level, [&](auto j) { return bytes[8 * j + k]; });
  };
  const __m128i l0 = levels(0), l2 = levels(2), l4 = levels(4), l5 = levels(5);
  const __m128i m = reinterpret_cast<__m128i>(EightEntries(matrix, x));
  const __m128i m48 = reinterpret_cast<__m128i>(EightEntries(matrix, x + 48));

  struct Planes {
    __m128i p0, p1, p2, p3;
  };
  auto place = [&](__m128i(*widen)(__m128i)) __attribute__((always_inline)) {
    const __m128i mw = widen(m), l0w = widen(l0), l2w = widen(l2), l5w = widen(l5);
    const __m128i p3 = _mm_cmpgt_epi32(l5w, mw);
    const __m128i c1 = _mm_add_epi32(l5w, l0w);
    const __m128i p0 = _mm_andnot_si128(p3, _mm_cmpgt_epi32(c1, mw));
    const __m128i c2 = _mm_add_epi32(c1, l2w);
    const __m128i over = _mm_cmpgt_epi32(c2, tops);
    const __m128i fromTop = _mm_cmpgt_epi32(l2w, _mm_sub_epi32(tops, mw));
    const __m128i below = _mm_andnot_si128(p0, _mm_cmpgt_epi32(c2, mw));
    const __m128i p1 = _mm_andnot_si128(
        p3, _mm_or_si128(_mm_and_si128(over, fromTop), _mm_andnot_si128(over, below)));
    return Planes{p0, p1, _mm_cmpgt_epi32(widen(l4), widen(m48)), p3};
  };
  const Planes low = place(LowWide), high = place(HighWide);
  const __m128i p0 = _mm_packs_epi32(low.p0, high.p0), p1 = _mm_packs_epi32(low.p1, high.p1);
  const __m128i p2 = _mm_packs_epi32(low.p2, high.p2), p3 = _mm_packs_epi32(low.p3, high.p3);
  const __m128i dots01 = _mm_packs_epi16(_mm_andnot_si128(white, p0), _mm_andnot_si128(white, p1));
  const __m128i dots23 = _mm_packs_epi16(_mm_andnot_si128(white, p2), _mm_andnot_si128(white, p3));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(c.dots[0] + i), dots01);
  _mm_storeh_pd(reinterpret_cast<double *>(c.dots[1] + i), _mm_castsi128_pd(dots01));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(c.dots[2] + i), dots23);
  _mm_storeh_pd(reinterpret_cast<double *>(c.dots[3] + i), _mm_castsi128_pd(dots23));

  const __m128i step = InsertEach(t.step, [&](auto j) { return c.dither[i + j] & 0xFF; });
  static_assert(kActiveForm0 == 0 && kActiveForm1 == 1 && kWhite == kIdle + 1);
  const __m128i form = _mm_slli_epi16(_mm_and_si128(m, _mm_set1_epi16(1)), kPairRowShift);
  const __m128i blank = _mm_add_epi16(_mm_set1_epi16(kIdle << kPairRowShift),
                                      _mm_and_si128(white, _mm_set1_epi16(1 << kPairRowShift)));
  const __m128i flagsLow = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c.flags + i));
  const __m128i flagsHigh = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c.flags + i + 4));
  // Idle where the history's bits are all clear (so too on white columns).
  auto idle = [&](uint32_t bits) __attribute__((always_inline)) {
    const __m128i mask = _mm_set1_epi32(static_cast<int32_t>(bits));
    return _mm_packs_epi32(_mm_cmpeq_epi32(_mm_and_si128(flagsLow, mask), zero),
                           _mm_cmpeq_epi32(_mm_and_si128(flagsHigh, mask), zero));
  };
  auto pair = [&](int k, __m128i first, __m128i second, __m128i partner, __m128i idleMask,
                  bool subtract) __attribute__((always_inline)) {
    StoreWide(c.value[k] + i, _mm_sub_epi16(_mm_add_epi16(first, second),
                                            _mm_and_si128(partner, _mm_set1_epi16(kDotValue))));
    const __m128i sum = _mm_add_epi16(a5, first);
    const __m128i index = _mm_min_epi16(_mm_add_epi16(_mm_add_epi16(sum, sum), second),
                                        _mm_set1_epi16(kLastThreshold));
    const __m128i table =
        InsertEach(t.threshold, [&](auto j) { return _mm_extract_epi16(index, j); });
    // Saturated: a threshold past the 16-bit range stands above or below
    // every error, as the exact one does.
    const __m128i threshold = subtract ? _mm_subs_epi16(table, step) : _mm_adds_epi16(table, step);
    const __m128i mayNot =
        _mm_or_si128(_mm_or_si128(partner, _mm_cmpeq_epi16(second, zero)), idleMask);
    StoreWide(c.threshold[k] + i, _mm_or_si128(_mm_and_si128(mayNot, _mm_set1_epi16(INT16_MAX)),
                                               _mm_andnot_si128(mayNot, threshold)));
    const __m128i row =
        _mm_or_si128(_mm_and_si128(idleMask, blank), _mm_andnot_si128(idleMask, form));
    StoreWide(c.entry[k] + i, _mm_add_epi16(row, _mm_slli_epi16(second, kPairEntryShift)));
  };
  pair(0, a0, a1, p0, idle(kActiveBits0), false);
  pair(1, a2, a3, p1, idle(kActiveBits1), true);
}

// The baseline placement pass.
struct PlaceColumns {
  [[gnu::always_inline]] void operator()(PairWork &work, const MatrixRow &matrix, uint32_t x,
                                         uint32_t count, int32_t top) const {
    const __m128i tops = _mm_set1_epi32(top);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) PlaceEightSse2(work, matrix, x + i, i, tops);
    PlaceEach(work, matrix, x, i, count, top);
  }
};

#else

struct PlaceColumns {
  [[gnu::always_inline]] void operator()(PairWork &work, const MatrixRow &matrix, uint32_t x,
                                         uint32_t count, int32_t top) const {
    PlaceEach(work, matrix, x, 0, count, top);
  }
};

#endif

// The error diffusion's plan: the dither shift, the grid look-up by tables
// and the pairs' entries, tables and chunk.
struct DiffusionPlan : KernelPlan {
  int ditherShift;
  GridAxes axes;
  PairWork pairs;
};

// The row: band continuity, the paired columns chunk by chunk (placed by
// `place`), then the tail column of an odd count, which reads the next
// pixel, is looked up unsmoothed and touches no error row.
template <bool PairShared, typename Place>
[[gnu::always_inline]] inline void DiffusionRow(DiffusionPlan &plan, HalftoneContext &context,
                                                const RowCall &call, const Place &place) {
  int16_t *const row0 = ErrorCells(context, 0);
  int16_t *const row1 = ErrorCells(context, 1);
  int16_t *const rows[] = {row0, row1};
  ApplyBandContinuity(context, call, rows, SeamRule::kSixInk);

  PairWork &work = plan.pairs;
  const MatrixRow matrix = MatrixRowOf(context, call.row);
  const int32_t top = static_cast<int32_t>(context.matrixCells) - 1;
  PairInks inks(row0, row1, call.start);
  LookPass pass{{}, &plan.axes, InputGrid(context), &work.chunk};
  PlaneWriter<kInks> writer(call.out, call.planeStride, call.bitOffset);
  const uint8_t *in = call.in;
  const uint32_t end = uint32_t{call.start} + (call.count & ~1u);
  for (uint32_t x = call.start; x < end; x += kPairChunk) {
    const uint32_t count = std::min(kPairChunk, end - x);
    DitherPass(work.chunk, matrix, plan.ditherShift, x, count);
    in = LookUpPass<PairShared>(pass, count, in);
    place(work, matrix, x, count, top);
    inks.Diffuse(work, x, count);
    PackInkChunk(writer, work.chunk, count);
  }
  inks.Finish(end);
  if ((call.count & 1) == 0) {
    writer.Finish();
    return;
  }
  const Levels levels = TailLevels<true>(context, in);
  const int32_t *l = levels.l;
  const int32_t m = matrix.At(end);
  const int32_t m48 = matrix.At(end + 48);
  const bool p3 = m < l[5];
  const bool p0 = !p3 && m < l[5] + l[0];
  const bool p1 = l[2] > top - m;
  const bool p2 = !p1 && l[2] + l[4] > top - m;
  const bool dots[kInks] = {p0, p1, p2, p3, m48 < 2 * l[1], top - m48 < 2 * l[3]};
  for (int k = 0; k < kInks; ++k) writer.DotIf(k, dots[k]);
  writer.Finish(true);
}

void SixInkDiffusion(DiffusionPlan &plan, HalftoneContext &context, const RowCall &call) {
  context.settings.columnMode == 1 ? DiffusionRow<true>(plan, context, call, PlaceColumns{})
                                   : DiffusionRow<false>(plan, context, call, PlaceColumns{});
}

#if defined(__x86_64__)

// The AVX2 form: the placement pass eight columns at a time, one column per
// lane, the levels, perturbations and thresholds gathered from the plan.

// The matrix values of columns column to column + 7 of a matrix row, the
// first in the lowest lane.
VZ_AVX2 inline __m256i EightValues(const MatrixRow &row, uint32_t column) {
  return _mm256_cvtepi16_epi32(reinterpret_cast<__m128i>(EightEntries(row, column)));
}

VZ_AVX2 inline __m256i Gather(const int32_t *table, __m256i index) {
  return _mm256_i32gather_epi32(table, index, 4);
}

VZ_AVX2 inline void StoreEight(int32_t *to, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), v);
}

// PlaceColumn for entries i to i + 7 of the chunk, columns x to x + 7.
VZ_AVX2 inline void PlaceEightColumns(PairWork &work, const MatrixRow &matrix, uint32_t x,
                                      uint32_t i, __m256i tops) {
  PairChunk &c = work.chunk;
  // The first column in the lowest lane.
  const auto [low, high] =
      SpreadEightAmounts(c.amounts + i, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
  const __m256i byte = _mm256_set1_epi32(255);
  const __m256i a0 = _mm256_and_si256(low, byte);
  const __m256i a1 = _mm256_and_si256(_mm256_srli_epi32(low, 8), byte);
  const __m256i a2 = _mm256_and_si256(_mm256_srli_epi32(low, 16), byte);
  const __m256i a3 = _mm256_srli_epi32(low, 24);
  const __m256i a5 = _mm256_and_si256(_mm256_srli_epi32(high, 8), byte);
  const __m256i l0 = Gather(work.wide.level, a0), l2 = Gather(work.wide.level, a2);
  const __m256i l4 = Gather(work.wide.level, _mm256_and_si256(high, byte));
  const __m256i l5 = Gather(work.wide.level, a5);
  const __m256i flags = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c.flags + i));
  const __m256i m = EightValues(matrix, x);
  const __m256i m48 = EightValues(matrix, x + 48);
  const __m256i white = _mm256_srai_epi32(high, 31);

  const __m256i p3 = _mm256_cmpgt_epi32(l5, m);
  const __m256i c1 = _mm256_add_epi32(l5, l0);
  const __m256i p0 = _mm256_andnot_si256(p3, _mm256_cmpgt_epi32(c1, m));
  const __m256i c2 = _mm256_add_epi32(c1, l2);
  const __m256i fromTop = _mm256_cmpgt_epi32(l2, _mm256_sub_epi32(tops, m));
  const __m256i below = _mm256_andnot_si256(p0, _mm256_cmpgt_epi32(c2, m));
  const __m256i p1 =
      _mm256_andnot_si256(p3, _mm256_blendv_epi8(below, fromTop, _mm256_cmpgt_epi32(c2, tops)));
  const __m256i p2 = _mm256_cmpgt_epi32(l4, m48);
  // The dots as bytes, plane by plane: the packs leave plane k's columns 0
  // to 3 in dword k and 4 to 7 in dword 4 + k, which the permutation pairs.
  const __m256i planes = _mm256_permutevar8x32_epi32(
      _mm256_packs_epi16(
          _mm256_packs_epi32(_mm256_andnot_si256(white, p0), _mm256_andnot_si256(white, p1)),
          _mm256_packs_epi32(_mm256_andnot_si256(white, p2), _mm256_andnot_si256(white, p3))),
      _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  const __m128i planes01 = _mm256_castsi256_si128(planes);
  const __m128i planes23 = _mm256_extracti128_si256(planes, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(c.dots[0] + i), planes01);
  _mm_storeh_pd(reinterpret_cast<double *>(c.dots[1] + i), _mm_castsi128_pd(planes01));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(c.dots[2] + i), planes23);
  _mm_storeh_pd(reinterpret_cast<double *>(c.dots[3] + i), _mm_castsi128_pd(planes23));

  const __m256i dither =
      _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(c.dither + i)));
  const __m256i step = Gather(work.wide.step, _mm256_and_si256(dither, byte));
  // Rows of the pair entries: the form of an active ink by the entry's
  // parity, else idle, or white (idle's row + 1).
  static_assert(kActiveForm1 == 1 && kWhite == kIdle + 1);
  const __m256i form = _mm256_slli_epi32(_mm256_and_si256(m, _mm256_set1_epi32(1)), kPairRowShift);
  const __m256i blank =
      _mm256_add_epi32(_mm256_set1_epi32(kIdle << kPairRowShift),
                       _mm256_and_si256(white, _mm256_set1_epi32(1 << kPairRowShift)));
  const __m256i zero = _mm256_setzero_si256();
  auto pair = [&](int k, __m256i first, __m256i second, __m256i partner, __m256i idle,
                  __m256i signedStep) VZ_AVX2 __attribute__((always_inline)) {
    StoreEight(c.value[k] + i,
               _mm256_sub_epi32(_mm256_add_epi32(first, second),
                                _mm256_and_si256(partner, _mm256_set1_epi32(kDotValue))));
    const __m256i index = _mm256_min_epi32(
        _mm256_add_epi32(_mm256_slli_epi32(_mm256_add_epi32(a5, first), 1), second),
        _mm256_set1_epi32(kLastThreshold));
    const __m256i threshold = _mm256_add_epi32(Gather(work.wide.threshold, index), signedStep);
    const __m256i mayNot =
        _mm256_or_si256(_mm256_or_si256(partner, _mm256_cmpeq_epi32(second, zero)), idle);
    StoreEight(c.threshold[k] + i,
               _mm256_blendv_epi8(threshold, _mm256_set1_epi32(kPairNeverFires), mayNot));
    StoreEight(c.entry[k] + i, _mm256_add_epi32(_mm256_blendv_epi8(form, blank, idle),
                                                _mm256_slli_epi32(second, kPairEntryShift)));
  };
  // Idle where the history's bits are all clear (so too on white columns).
  auto idle = [&](uint32_t bits) VZ_AVX2 __attribute__((always_inline)) {
    return _mm256_cmpeq_epi32(
        _mm256_and_si256(flags, _mm256_set1_epi32(static_cast<int32_t>(bits))), zero);
  };
  pair(0, a0, a1, p0, idle(kActiveBits0), step);
  pair(1, a2, a3, p1, idle(kActiveBits1), _mm256_sub_epi32(zero, step));
}

// Called once per chunk, not inlined: a function of another target cannot
// take it in.
struct PlaceEights {
  VZ_AVX2 void operator()(PairWork &work, const MatrixRow &matrix, uint32_t x, uint32_t count,
                          int32_t top) const {
    const __m256i tops = _mm256_set1_epi32(top);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) PlaceEightColumns(work, matrix, x + i, i, tops);
    PlaceEach(work, matrix, x, i, count, top);
  }
};

VZ_AVX2 void SixInkDiffusionAvx2(DiffusionPlan &plan, HalftoneContext &context,
                                 const RowCall &call) {
  context.settings.columnMode == 1 ? DiffusionRow<true>(plan, context, call, PlaceEights{})
                                   : DiffusionRow<false>(plan, context, call, PlaceEights{});
}

#endif

// The matrix placement of a looked-up column: inks 5, 0 and 1 stacked on m,
// 2 and 3 on mB, 4 alone on mC.
[[gnu::always_inline]] inline uint64_t StackDots(const int32_t *l, int32_t m, int32_t mB,
                                                 int32_t mC, int32_t top) {
  const int32_t c1 = l[5] + l[0], c2 = c1 + l[1], c4 = l[2] + l[3];
  if (c2 > top || c4 > top) {
    // A stack that passes the top of the matrix range: its last ink is
    // placed from the top end.
    const bool p3 = l[5] > m;
    const bool p0 = c1 > top ? top - m < l[0] : !p3 && m < c1;
    const bool p4 = c2 > top ? top - m < l[1] : !p0 && !p3 && m < c2;
    const bool p1 = l[2] > mB;
    const bool p5 = c4 > top ? top - mB < l[3] : !p1 && mB < c4;
    return Dots(p0, p1, l[4] > mC, p3, p4, p5);
  }
  // Which of the stacks' cumulative levels lie above the column's matrix
  // values; the table turns them into the dots, without branches on
  // outcomes that follow the matrix.
  const uint32_t above = uint32_t{l[5] > m} | uint32_t{c1 > m} << 1 | uint32_t{c2 > m} << 2 |
                         uint32_t{l[2] > mB} << 3 | uint32_t{c4 > mB} << 4 |
                         uint32_t{l[4] > mC} << 5;
  return kStackDots[above];
}

// Method 0: the column's colour is reduced to two levels per channel and
// takes the six inks of that corner of the two-point grid (eight six-byte
// nodes), placed by the matrix as SixInkMatrix places them. As in the
// four-ink threshold kernel, a white column of a pair prints nothing while
// the last column of an odd count places even the white corner's inks, and
// the error rows are not touched.
// Its plan: the levels of the corners.
struct ThresholdPlan : KernelPlan {
  int32_t corners[8][kInks];
};

void SixInkThreshold(ThresholdPlan &plan, HalftoneContext &context, const RowCall &call) {
  context.lastRow = call.row;
  const int32_t(&corners)[8][kInks] = plan.corners;
  const StackMatrix matrix(context, call.row);
  const int32_t top = static_cast<int32_t>(context.matrixCells) - 1;
  ColumnPacker<kInks> writer(call.out, call.planeStride, call.bitOffset);
  PairReader reader(call.in, context.settings.columnMode == 1);

  auto column = [&](uint32_t x, const uint8_t *pixel) {
    const uint32_t corner = TwoPointCornerOf(pixel);
    writer.Column(corner == kWhiteCorner
                      ? 0
                      : StackDots(corners[corner], matrix.M(x), matrix.MB(x), matrix.MC(x), top));
  };
  const uint32_t pairedEnd = reader.Pairs(call, column);
  if ((call.count & 1) != 0) {
    const uint32_t x = pairedEnd;
    writer.Column(TailStackDots(corners[TwoPointCornerOf(reader.Tail())], matrix.M(x), matrix.MB(x),
                                matrix.MC(x)));
  }
  writer.Finish();
}

void PrepareDiffusion(const HalftoneContext &context, DiffusionPlan &plan) {
  plan.ditherShift = DitherShift(context.matrixCells);
  // The look-up by tables, when the context holds the grid's index table (a
  // context made by hand may lack it).
  if (context.buffers[kGridIndexTableSlot].size >= 512) {
    BuildGridAxes(GridIndexTable(context), kInks, plan.axes);
  }
  PreparePairWork(context, plan.pairs);
}

// The corners of the two-point grid, when the grid holds them (calls are
// refused otherwise).
void PrepareThreshold(const HalftoneContext &context, ThresholdPlan &plan) {
  if (context.buffers[kInputTableSlot].size < 8 * kInks) return;
  const int16_t *const levelTable = LevelTable(context);
  for (uint32_t c = 0; c < 8; ++c) {
    const Levels levels = LevelsOf(levelTable, PackNode(InputGrid(context) + c * kInks));
    std::copy(std::begin(levels.l), std::end(levels.l), plan.corners[c]);
  }
}

}  // namespace

// Method 2 is prepared with its two error rows like method 1.
constinit const KernelParts kSixInkDiffusionParts =
    WithAvx2Form<DiffusionPlan, VZ_AVX2_FORM(SixInkDiffusionAvx2)>(
        PartsOf<DiffusionPlan, SixInkDiffusion, PrepareDiffusion>(
            SixInk, {.refusesFlag = true, .errorRows = 2}));

// The eight corners are read as 48 bytes.
constinit const KernelParts kSixInkThresholdParts =
    PartsOf<ThresholdPlan, SixInkThreshold, PrepareThreshold>(
        SixInk, {.refusesFlag = true, .gridBytes = 8 * kInks});

// The six-ink context's way by its method.
int32_t SixInk(HalftoneContext &context, const RowCall &call) {
  const KernelId way = SixInkKernelOf(context.settings.method);
  if (way == KernelId::kSixInkMatrix) return SixInkMatrix(context, call);
  if (way == KernelId::kSixInkThreshold) return RunWithOwnPlan<ThresholdPlan>(way, context, call);
  return RunWithOwnPlan<DiffusionPlan>(way, context, call);
}

}  // namespace vz
