// The grid look-up of eight columns at once, for the AVX2 forms of the
// kernels that look their pixels up (grid_lookup.h states the rules): the
// eight pixels' dithered coordinates and nodes, and whether each column lies
// within one grid step of the previous looked-up column. Only for the
// functions built for AVX2 (VZ_AVX2), which a plan chooses when the
// processor has it (cpu_features.h).
//
// The eight columns sit one to a lane with the first column in the highest
// lane, so that the sign bits of a comparison (SignBits) are already a
// plane's byte of the eight columns, most significant bit first.
#pragma once

// A row loop's AVX2 form as the kernel's parts name it (WithAvx2Form): none
// where the build has no AVX2 forms.
#if defined(__x86_64__)
#define VZ_AVX2_FORM(loop) loop
#else
#define VZ_AVX2_FORM(loop) nullptr
#endif

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

#include "halftone/matrix.h"

#define VZ_AVX2 __attribute__((target("avx2")))

namespace vz {

// The grid index table for the lanes, made with the plan: per input byte,
// the lower grid point's index plus 1 in bits 0 to 7 and its weight in bits
// 8 to 15, so that the coordinate is the low byte less one where the entry
// is above (dither << 8) + 255, that is where the weight is above the
// dither byte.
struct LaneGrid {
  int32_t entry[256];
};

inline void BuildLaneGrid(const uint8_t *gridIndexTable, LaneGrid &grid) {
  for (int b = 0; b < 256; ++b) {
    grid.entry[b] = (gridIndexTable[2 * b] + 1) | gridIndexTable[2 * b + 1] << 8;
  }
}

// The matrix values of columns column to column + 7 of a matrix row, the
// first in the highest lane.
VZ_AVX2 inline __m256i MatrixLanes(const MatrixRow &row, uint32_t column) {
  const uint32_t first = column & row.columnMask;
  __m128i words;
  if (first + 7 <= row.columnMask) {
    const __m128i reverse = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    words = _mm_shuffle_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(row.entries + first)), reverse);
  } else {
    // The eight wrap around the end of the row (or the row is narrower).
    alignas(16) int16_t entries[8];
    for (uint32_t i = 0; i < 8; ++i) entries[7 - i] = row.At(column + i);
    words = _mm_load_si128(reinterpret_cast<const __m128i *>(entries));
  }
  return _mm256_cvtepi16_epi32(words);
}

// Eight four-byte pixels from `pixels` on, the first in the highest lane;
// with `PairShared` four pixels, each serving the two columns of its pair.
template <bool PairShared>
VZ_AVX2 inline __m256i EightPixels(const uint8_t *pixels) {
  if constexpr (PairShared) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels));
    return _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(four),
                                       _mm256_setr_epi32(3, 3, 2, 2, 1, 1, 0, 0));
  } else {
    const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pixels));
    return _mm256_permutevar8x32_epi32(eight, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  }
}

// The sign bits of eight lanes, the highest lane in bit 7.
VZ_AVX2 inline uint32_t SignBits(__m256i v) {
  return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(v)));
}

// All ones in the lanes whose pixel is white (channels 1 to 3 all 255).
VZ_AVX2 inline __m256i WhiteLanes(__m256i pixels) {
  const __m256i channels = _mm256_set1_epi32(static_cast<int32_t>(0xFFFFFF00u));
  return _mm256_cmpeq_epi32(_mm256_and_si256(pixels, channels), channels);
}

// The lanes of v moved one column on: lane k takes lane k + 1 (the previous
// column), the highest lane takes `first`.
VZ_AVX2 inline __m256i FromPreviousColumn(__m256i v, __m256i first);

// The same `Columns` columns on: lane k takes lane k + Columns, the lanes
// past the highest take `fill`.
template <int Columns>
VZ_AVX2 inline __m256i FromEarlierColumns(__m256i v, __m256i fill) {
  constexpr auto at = [](int k) { return k + Columns < 8 ? k + Columns : 7; };
  const __m256i moved = _mm256_permutevar8x32_epi32(
      v, _mm256_setr_epi32(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7)));
  constexpr int kPast = (0xFF << (8 - Columns)) & 0xFF;
  return _mm256_blend_epi32(moved, fill, kPast);
}

VZ_AVX2 inline __m256i FromPreviousColumn(__m256i v, __m256i first) {
  return FromEarlierColumns<1>(v, first);
}

// Eight looked-up columns: node numbers ((g1 * 32) + g2) * 32 + g3, and the
// coordinates packed as GridPosition::packed (g1 | g2 << 8 | g3 << 16).
struct EightNodes {
  __m256i node;
  __m256i packed;
};

// table[index] in each lane (indexes from 0 up). A gather merges into its
// destination where its mask is clear; under a mask the compiler knows to be
// all ones it gathers into whatever register it likes, and then waits for
// that register's last value, which chains one group of columns to the next.
// A mask it cannot know keeps the zeros the gather starts from, which wait
// on nothing: the gather takes a lane where its mask's sign bit is set, and
// every index is at least 0, so the complement of the indexes serves.
VZ_AVX2 inline __m256i GatherLanes(const int32_t *table, __m256i index) {
  const __m256i signSet = _mm256_xor_si256(index, _mm256_set1_epi32(-1));
  return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), table, index, signSet, 4);
}

// The four bytes at base + offset in each lane (offsets from 0 up), as
// GatherLanes gathers.
VZ_AVX2 inline __m256i GatherBytes(const uint8_t *base, __m256i offset) {
  const __m256i signSet = _mm256_xor_si256(offset, _mm256_set1_epi32(-1));
  return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int *>(base),
                                     offset, signSet, 1);
}

// Eight 32-bit values from memory aligned to 32 bytes.
VZ_AVX2 inline __m256i LoadEight(const int32_t *values) {
  return _mm256_load_si256(reinterpret_cast<const __m256i *>(values));
}

// Byte `byte` of each lane.
VZ_AVX2 inline __m256i ByteOfLanes(__m256i v, int byte) {
  return _mm256_and_si256(_mm256_srli_epi32(v, 8 * byte), _mm256_set1_epi32(255));
}

// One axis of DitheredCoordinates: the coordinate of each lane's byte, where
// `below` is (dither << 8) + 255.
VZ_AVX2 inline __m256i DitheredAxis(const LaneGrid &grid, __m256i bytes, __m256i below) {
  const __m256i entry = GatherLanes(grid.entry, bytes);
  return _mm256_add_epi32(_mm256_and_si256(entry, _mm256_set1_epi32(255)),
                          _mm256_cmpgt_epi32(entry, below));
}

// DitheredCoordinates for eight pixels (bytes 1 to 3 of each lane) with
// their columns' dither bytes.
VZ_AVX2 inline EightNodes FindEightNodes(const LaneGrid &grid, __m256i pixels, __m256i dither) {
  // A lane's entry is above this where the weight is above the dither byte.
  const __m256i below = _mm256_or_si256(_mm256_slli_epi32(dither, 8), _mm256_set1_epi32(255));
  const __m256i g1 = DitheredAxis(grid, ByteOfLanes(pixels, 1), below);
  const __m256i g2 = DitheredAxis(grid, ByteOfLanes(pixels, 2), below);
  const __m256i g3 = DitheredAxis(grid, ByteOfLanes(pixels, 3), below);
  const __m256i node =
      _mm256_add_epi32(_mm256_slli_epi32(_mm256_add_epi32(_mm256_slli_epi32(g1, 5), g2), 5), g3);
  const __m256i packed =
      _mm256_or_si256(_mm256_or_si256(g1, _mm256_slli_epi32(g2, 8)), _mm256_slli_epi32(g3, 16));
  return {node, packed};
}

// Whether each column is within one grid step of the previous looked-up
// column (all ones in its lane), from the columns' packed coordinates.
// Skipped lanes (all ones in `skipped`: white columns, and second columns
// that take the first's colour) are not looked up: they keep the position of
// the column before them, and their own bit means nothing. `previous` is the
// position before the first column; it becomes that of the last column.
// `chained` says whether a skipped lane may follow another one (a white
// column may; a second column follows its first); without, one step of
// carrying positions on is enough.
template <bool Chained>
VZ_AVX2 inline __m256i CloseLanes(__m256i packed, __m256i skipped, uint32_t &previous) {
  const __m256i before = _mm256_set1_epi32(static_cast<int32_t>(previous));
  // Each skipped lane takes the position of the nearest column before it
  // that is looked up: in steps of 1, 2 and 4 columns, a lane not yet
  // settled takes the position (and settledness) of the lane that many
  // columns before it; columns before the first are settled at `previous`,
  // which the lanes still unsettled after the three steps take.
  __m256i positions = _mm256_blendv_epi8(packed, FromPreviousColumn(packed, before), skipped);
  if constexpr (Chained) {
    __m256i unsettled =
        _mm256_and_si256(skipped, FromPreviousColumn(skipped, _mm256_setzero_si256()));
    positions = _mm256_blendv_epi8(positions, FromEarlierColumns<2>(positions, before), unsettled);
    unsettled =
        _mm256_and_si256(unsettled, FromEarlierColumns<2>(unsettled, _mm256_setzero_si256()));
    positions = _mm256_blendv_epi8(positions, FromEarlierColumns<4>(positions, before), unsettled);
    unsettled =
        _mm256_and_si256(unsettled, FromEarlierColumns<4>(unsettled, _mm256_setzero_si256()));
    // What is still unsettled has only skipped lanes before it.
    positions = _mm256_blendv_epi8(positions, before, unsettled);
  }
  const __m256i earlier = FromPreviousColumn(positions, before);
  previous = static_cast<uint32_t>(_mm256_cvtsi256_si32(positions));
  // PackedWithinOneStep in every lane.
  const __m256i d =
      _mm256_sub_epi32(_mm256_add_epi32(positions, _mm256_set1_epi32(0x414141)), earlier);
  const __m256i tops = _mm256_set1_epi32(0x808080);
  const __m256i signs =
      _mm256_and_si256(_mm256_xor_si256(_mm256_add_epi32(d, _mm256_set1_epi32(0x404040)),
                                        _mm256_add_epi32(d, _mm256_set1_epi32(0x3D3D3D))),
                       tops);
  return _mm256_cmpeq_epi32(signs, tops);
}

// What every kernel's look-up of eight columns starts with: its white lanes
// (as a mask and as bits, lane k in bit k), the dithered nodes of its
// pixels with the columns' matrix entries m, and which columns lie within
// one grid step of the previous looked-up one (CloseLanes), where white
// lanes and those in `alsoKept` are not looked up. `previous` as for
// CloseLanes.
struct PixelsLookedUp {
  __m256i white;
  uint32_t whiteBits;
  EightNodes nodes;
  __m256i kept;  // white or alsoKept
  __m256i close;
};

[[gnu::always_inline]] VZ_AVX2 inline PixelsLookedUp LookUpPixels(const LaneGrid &grid,
                                                                  __m256i pixels, __m256i m,
                                                                  __m256i alsoKept,
                                                                  uint32_t &previous) {
  PixelsLookedUp out;
  out.white = WhiteLanes(pixels);
  out.whiteBits = SignBits(out.white);
  out.nodes = FindEightNodes(grid, pixels, _mm256_and_si256(m, _mm256_set1_epi32(254)));
  out.kept = _mm256_or_si256(out.white, alsoKept);
  // A white column may follow another one; a column kept otherwise follows
  // one that is looked up.
  out.close = out.whiteBits != 0 ? CloseLanes<true>(out.nodes.packed, out.kept, previous)
                                 : CloseLanes<false>(out.nodes.packed, out.kept, previous);
  return out;
}

// The smoothing of eight looked-up columns one after the other, each column
// with the amounts of the previous looked-up one: (previous + node + r) >> 1
// in every ink (AverageBytes) where the two are close, the node's amounts
// where they are not, and the previous column's where the column is not
// looked up. With the amounts in the 16-bit fields of words (four inks to a
// word), one rule covers the three:
//   amounts = ((previous & carried) + added) >> shift
// carried kLowFieldBits, added node + r and shift 1 where smoothed; carried
// 0, added 2 node and shift 1 where not; carried kLowFieldBits, added 0 and
// shift 0 where not looked up. A sum is at most 511, and the shift moves the
// low bit of each field into the top bit of the one below, which the next
// column's carried mask clears (FieldOf ignores it). Three operations a
// column on general registers, whose simple operations take a cycle where
// some processors take two on vector registers, and no branch: whether
// neighbouring columns are close follows the picture.
inline constexpr uint64_t kLowFieldBits = 0x7FFF7FFF7FFF7FFFu;

// The rule's values for eight columns of `Words` words of amounts, by lane
// (the first column in lane 7).
template <int Words>
struct EightSmoothings {
  alignas(32) uint64_t carried[8];
  alignas(32) uint64_t shift[8];
  alignas(32) uint64_t added[Words][8];
};

// Four amounts of a word's fields, from and to four bytes (ink k in byte k).
constexpr uint64_t WidenToFields(uint32_t bytes) {
  uint64_t fields = 0;
  for (int k = 0; k < 4; ++k) fields |= uint64_t{(bytes >> (8 * k)) & 255} << (16 * k);
  return fields;
}
constexpr uint32_t NarrowFromFields(uint64_t fields) {
  uint32_t bytes = 0;
  for (int k = 0; k < 4; ++k) bytes |= static_cast<uint32_t>((fields >> (16 * k)) & 255) << (8 * k);
  return bytes;
}

// The low or the high four lanes of v.
template <int Half>
VZ_AVX2 inline __m128i HalfOf(__m256i v) {
  if constexpr (Half == 0) {
    return _mm256_castsi256_si128(v);
  } else {
    return _mm256_extracti128_si256(v, 1);
  }
}

template <int Words, int Half>
VZ_AVX2 inline void PrepareHalf(const __m256i (&nodes)[Words], __m256i up, __m256i close,
                                __m256i kept, EightSmoothings<Words> &out) {
  const __m256i close64 = _mm256_cvtepi32_epi64(HalfOf<Half>(close));
  const __m256i kept64 = _mm256_cvtepi32_epi64(HalfOf<Half>(kept));
  const __m256i up16 =
      _mm256_and_si256(_mm256_cvtepi32_epi64(HalfOf<Half>(up)), _mm256_set1_epi16(1));
  _mm256_store_si256(reinterpret_cast<__m256i *>(out.carried + 4 * Half),
                     _mm256_and_si256(_mm256_or_si256(close64, kept64),
                                      _mm256_set1_epi64x(static_cast<int64_t>(kLowFieldBits))));
  _mm256_store_si256(reinterpret_cast<__m256i *>(out.shift + 4 * Half),
                     _mm256_add_epi64(kept64, _mm256_set1_epi64x(1)));
  for (int w = 0; w < Words; ++w) {
    const __m256i node16 = _mm256_cvtepu8_epi16(HalfOf<Half>(nodes[w]));
    const __m256i added =
        _mm256_andnot_si256(kept64, _mm256_blendv_epi8(_mm256_add_epi16(node16, node16),
                                                       _mm256_add_epi16(node16, up16), close64));
    _mm256_store_si256(reinterpret_cast<__m256i *>(out.added[w] + 4 * Half), added);
  }
}

// The rule's values from the nodes' amounts (word w's four as bytes in
// nodes[w]'s lanes) and lane masks: `up` where r is 1, `close` where
// smoothed, `kept` where not looked up.
template <int Words>
VZ_AVX2 inline void PrepareSmoothing(const __m256i (&nodes)[Words], __m256i up, __m256i close,
                                     __m256i kept, EightSmoothings<Words> &out) {
  PrepareHalf<Words, 0>(nodes, up, close, kept, out);
  PrepareHalf<Words, 1>(nodes, up, close, kept, out);
}

// The chain itself: `chained` holds the amounts before lane 7's column and
// ends with the last column's; each lane's go to use(lane, words), whose
// fields' top bits are yet to be cleared (FieldOf).
template <int Words, typename Use>
[[gnu::always_inline]] VZ_AVX2 inline void SmoothEight(const EightSmoothings<Words> &in,
                                                       uint64_t (&chained)[Words], Use &&use) {
  uint64_t words[Words];
  for (int w = 0; w < Words; ++w) words[w] = chained[w];
#pragma GCC unroll 8
  for (int lane = 7; lane >= 0; --lane) {
#pragma GCC unroll 2
    for (int w = 0; w < Words; ++w) {
      words[w] = ((words[w] & in.carried[lane]) + in.added[w][lane]) >> in.shift[lane];
    }
    use(lane, words);
  }
  for (int w = 0; w < Words; ++w) chained[w] = words[w];
}

// Amount k (0 to 3) of a word's fields.
constexpr uint32_t FieldOf(uint64_t fields, int k) {
  return static_cast<uint32_t>(fields >> (16 * k)) & 255;
}

// Chunks of up to kChunkGroups groups of eight columns from x (at the start
// of a byte) to end, in three passes: columns.LookUpEight(x, chunk.eight[g])
// for each group, columns.SmoothChunk(chunk, groups), then for each group the
// bytes columns.PlaceEight(chunk.eight[g], chunk.levels[g]). Each pass's
// groups are independent of each other but for the chain of smoothing, so
// that their look-ups overlap. Returns the column after the last group.
inline constexpr uint32_t kChunkGroups = 8;

// A chunk's groups of eight (Eight: what a kernel's look-up leaves for the
// rest) and what their placement takes from the smoothing (Levels: their
// levels by ink and lane, or the smoothed amounts they come from).
template <typename Eight, typename Levels>
struct LookedUpChunk {
  Eight eight[kChunkGroups];
  alignas(32) Levels levels[kChunkGroups];
};

template <typename Chunk, typename Columns, typename Writer>
[[gnu::always_inline]] VZ_AVX2 inline uint32_t RunChunks(Columns &columns, Writer &writer,
                                                         uint32_t x, uint32_t end) {
  Chunk chunk;
  while (x + 8 <= end) {
    const uint32_t groups = (end - x) / 8 < kChunkGroups ? (end - x) / 8 : kChunkGroups;
    for (uint32_t g = 0; g < groups; ++g) columns.LookUpEight(x + 8 * g, chunk.eight[g]);
    columns.SmoothChunk(chunk, groups);
    for (uint32_t g = 0; g < groups; ++g) {
      writer.Byte(columns.PlaceEight(chunk.eight[g], chunk.levels[g]));
    }
    x += 8 * groups;
  }
  return x;
}

// The paired columns x to end - 1 of a run: pairs (columns.Pair(x), as
// ColumnPacker::TwoColumns takes them) until a byte starts, then chunks
// (RunChunks), then pairs again.
template <typename Chunk, typename Columns, typename Writer>
VZ_AVX2 void RunPairsAndChunks(Columns &columns, Writer &writer, uint32_t x, uint32_t end) {
  for (; x < end && !writer.AtByteStart(); x += 2) writer.TwoColumns(columns.Pair(x));
  x = RunChunks<Chunk>(columns, writer, x, end);
  for (; x < end; x += 2) writer.TwoColumns(columns.Pair(x));
}

}  // namespace vz

#endif

namespace vz {

// The paired columns start to end (an even count) of a kernel's call: by the
// AVX2 form's passes where `Avx2` (RunPairsAndChunks, in chunks of
// Columns::Chunk), else pair by pair (columns.Pair).
template <bool Avx2, typename Columns, typename Writer>
inline void RunPairedColumns(Columns &columns, Writer &writer, uint32_t start, uint32_t end) {
#if defined(__x86_64__)
  if constexpr (Avx2) {
    RunPairsAndChunks<typename Columns::Chunk>(columns, writer, start, end);
    return;
  }
#endif
  writer.Pairs(
      start, end, [&](uint32_t x) __attribute__((always_inline)) { return columns.Pair(x); });
}

}  // namespace vz
