// The monochrome diffusion kernels against a straightforward reading of their
// rules: cells in a plain vector, each class's shares listed as the rules
// give them, every addition wrapped on its own, floor division for the
// reading of a cell, the continuity rules as an if-chain. Random tables,
// matrices, inputs and sequences of calls; the kernels must agree bit for
// bit in the output, the whole error row (margins included) and the
// continuity state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "halftone/avx2_forms_guard.h"
#include "halftone/row_call.h"
#include "support/halftone_fixture.h"

namespace vz {
namespace {

enum class Variant { kMono, kRatio2, kSub1 };

// Weights are in 32nds of a column's error and are stored unscaled: error 100 at weight 8 adds 800
// to a cell, which Floor32 later reads as 25.
struct Shares {
  std::vector<std::pair<int, int>> current;  // offset >= 1: weight
  std::vector<std::pair<int, int>> next;     // offset: weight
};

void Put(std::vector<std::pair<int, int>> &list, int from, int to, int weight) {
  for (int k = from; k <= to; ++k) list.emplace_back(k, weight);
}

// DiffuseMonoRatio2, classes 1 to 6.
Shares Ratio2Shares(int cls, bool odd) {
  Shares s;
  switch (cls) {
    case 1:
      s.current = {{1, 4}, {2, 4}};
      s.next = {{-1, 8}, {0, 8}, {1, 8}};
      break;
    case 2:
      s.current = {{1, 4}, {2, 4}};
      s.next = {{-2, 4}, {-1, 4}, {0, 12}, {1, 4}};
      break;
    case 3:
      s.current = {{1, 4}, {2, 4}};
      s.next = {{-2, 4}, {-1, 4}, {0, 16}};
      break;
    case 4:
      Put(s.current, 1, 4, 2);
      Put(s.next, -4, -2, 2);
      s.next.insert(s.next.end(), {{-1, 4}, {0, 8}, {1, 6}});
      break;
    case 5:
      Put(s.current, 1, 3, 3);
      Put(s.current, 4, 7, 1);
      Put(s.next, -7, -6, 1);
      Put(s.next, -5, -2, 2);
      s.next.insert(s.next.end(), {{-1, 3}, {0, 3}, {1, 3}});
      break;
    default:
      Put(s.current, 1, 4, 2);
      Put(s.current, 5, 9, 1);
      s.current.emplace_back(odd ? 11 : 10, 1);
      Put(s.next, -10, -5, 1);
      Put(s.next, -4, -1, 2);
      s.next.insert(s.next.end(), {{0, 2}, {1, 2}});
      break;
  }
  return s;
}

// DiffuseMono, classes 1 to 6.
Shares MonoShares(int cls, bool odd) {
  Shares s;
  switch (cls) {
    case 1:
      s.current = {{1, 8}, {2, 4}};
      s.next = {{-2, 4}, {-1, 4}, {0, 8}, {1, 4}};
      break;
    case 2:
      s.current = {{1, 8}, {2, 4}};
      s.next = {{-2, 4}, {-1, 8}, {0, 8}};
      break;
    case 3:
      s.current = {{1, 4}, {2, 4}, {3, 2}, {4, 2}};
      // An odd entry moves weight 2 from x + 5 to the next-row share of x itself: 14 + 18 becomes
      // 12 + 20.
      if (!odd) s.current.emplace_back(5, 2);
      Put(s.next, -4, -2, 2);
      s.next.insert(s.next.end(), {{-1, 4}, {0, odd ? 6 : 4}, {1, 4}});
      break;
    case 4: return Ratio2Shares(5, odd);
    case 5: return Ratio2Shares(6, odd);
    default:
      Put(s.current, 1, 14, 1);
      s.next.emplace_back(odd ? -14 : -15, 1);
      Put(s.next, -13, -1, 1);
      s.next.insert(s.next.end(), {{0, 1}, {1, 1}});
      break;
  }
  return s;
}

// DiffuseMonoRatio2Sub1, classes 1 to 8; next-row offsets before s.
Shares Sub1Shares(int cls, bool odd) {
  Shares s;
  switch (cls) {
    case 1:
      s.current = {{1, 8}};
      s.next = {{-1, 4}, {0, 12}, {1, 8}};
      break;
    case 2:
      s.current = {{1, 4}, {2, 4}};
      s.next = {{-1, odd ? 8 : 4}, {0, odd ? 8 : 12}, {1, 8}};
      break;
    case 3:
      s.current = {{1, odd ? 4 : 8}, {2, 4}};
      s.next = {{-1, odd ? 8 : 4}, {0, 8}, {1, 8}};
      break;
    case 4:
      s.current = {{1, 4}};
      s.next = {{-1, 4}, {0, 12}, {1, 12}};
      break;
    case 5:
      s.current = {{1, 4}, {2, 2}};
      s.next = {{-2, 2}, {-1, 4}, {0, 8}, {1, 8}, {2, 4}};
      break;
    case 6:
      s.current = {{1, 4}, {2, 2}, {3, 2}};
      s.next = {{-3, 2}, {-2, 2}, {-1, 4}, {0, 6}, {1, 10}};
      break;
    case 7:
      s.current = {{1, 2}, {2, 2}};
      Put(s.current, 3, 5, 1);
      Put(s.next, -5, -4, 1);
      Put(s.next, -3, -1, 2);
      s.next.insert(s.next.end(), {{0, 8}, {1, 8}, {2, 1}});
      break;
    default:
      Put(s.current, 1, 6, 1);
      Put(s.next, -7, -4, 1);
      Put(s.next, -3, -1, 2);
      s.next.insert(s.next.end(), {{0, 8}, {1, 8}});
      break;
  }
  return s;
}

// The context's error row and continuity state, kept apart from the kernel's.
struct OracleState {
  std::vector<int16_t> row;
  uint32_t lastRow = 0;
  uint32_t lastEnd = 0;

  // Column 0 sits behind 30 margin cells, so x may be negative or run past the width; shares near
  // either edge land in the margins.
  int16_t &Cell(int x) { return row[30 + x]; }
  // Keeps the low 16 bits as a signed value. The remainder of a negative number is negative in
  // C++, hence the correction: -40000 becomes 25536, and 40000 becomes -25536.
  void Set(int x, long value) {
    long low = value % 65536;
    if (low < 0) low += 65536;
    Cell(x) = static_cast<int16_t>(low >= 32768 ? low - 65536 : low);
  }
  void Add(int x, long share) { Set(x, Cell(x) + share); }
};

int32_t Floor32(long value) {
  return static_cast<int32_t>(std::floor(value / 32.0));
}

int32_t OracleRun(Variant variant, const testing::HalftoneFixture &f, OracleState &st,
                  const RowCall &call, std::vector<uint8_t> &out, size_t outAt) {
  const HalftoneSettings &set = f.context.settings;
  // Refusals come before any state is touched, and their order decides the code when several
  // apply. The random calls can only reach 518, since they leave extra null and use sub-mode 1.
  if (call.extra != nullptr) return 523;
  if (static_cast<unsigned long>(call.start) + call.count > set.rowWidth) return 518;
  if (call.flag != 0 && set.subMode == 0) return 522;

  const uint32_t w = set.rowWidth;
  uint32_t prevRow = st.lastRow;
  uint32_t prevEnd = st.lastEnd;
  st.lastRow = call.row;
  st.lastEnd = call.start + call.count;
  if (prevEnd == w) prevEnd = 0;
  const uint32_t row = call.row;
  auto clear = [&](uint32_t from, uint32_t to) {
    for (uint32_t x = from; x < to; ++x) st.Cell(static_cast<int>(x)) = 0;
  };
  // Drops stale error where the calls leave gaps. A skipped row clears all columns; otherwise only
  // rows around a multiple of 16 matter. At width 64, row 15 starting at 20 after row 14 clears 0
  // to 19; a second call in row 15 from 50, after an end at 40, clears 40 to 49; row 16, after an
  // end at 60, clears 60 to 63. Margins are left alone, and going back to an earlier row clears
  // nothing.
  if (prevRow + 1 < row) {
    clear(0, w);
  } else if (row == prevRow + 1 && row % 16 == 15 && call.start > 0) {
    clear(0, call.start);
  } else if (row == prevRow && row % 16 == 15 && prevEnd < call.start) {
    clear(prevEnd, call.start);
  } else if (row == prevRow + 1 && row % 16 == 0 && prevEnd > 0) {
    clear(prevEnd, w);
  }

  int mask = 128 >> call.bitOffset;
  // Keeps the bits ahead of the run and clears the rest: bitOffset 3 keeps those under 0xE0, and
  // the first column goes to bit 16.
  int acc8 = out[outAt] & (0xFF00 >> call.bitOffset) & 0xFF;
  size_t pos = outAt;

  const int s = call.flag != 0 ? 0 : -1;
  // p0 and p1 hold the pending errors of x and x + 1 outside the row, because their cells already
  // collect next-row shares. The first two cells are therefore emptied after reading. What the
  // pair holds at the end of the call is lost.
  long p0 = 0, p1 = 0;
  if (variant == Variant::kSub1) {
    p0 = st.Cell(call.start);
    p1 = st.Cell(call.start + 1);
    st.Cell(call.start) = 0;
    st.Cell(call.start + 1) = 0;
  }
  // Next-row share for x + 1, held back while that cell still contains the error pending for this
  // row; the last one is dropped when the call ends.
  long carry = 0;
  const uint8_t *in = call.in;
  int level = 0;
  for (int x = call.start; x < call.start + call.count; ++x) {
    // -1 means no new byte: in columnMode 1 every second column, counted from start and not from
    // column 0, reuses the level before it.
    int byte = -1;
    if (set.columnMode == 1) {
      if ((x - call.start) % 2 == 0) byte = *in++;
    } else if (set.columnMode == -1) {
      byte = std::max(in[0], in[1]);
      in += 2;
    } else {
      byte = *in++;
    }
    if (byte >= 0) level = std::clamp<int>(f.monoInput[byte], 0, 255);

    bool dot = false;
    if (level == 0) {
      if (variant == Variant::kSub1) {
        const long next = st.Cell(x + 2);
        st.Cell(x + s + 2) = 0;
        p0 = 0;
        p1 = next;
      } else {
        st.Cell(x) = 0;
        carry = 0;
      }
    } else {
      // Masking the column works only for a power-of-two matrix width; the height may be any
      // nonzero number.
      const int m = f.matrix[(row % f.context.matrixHeight) * f.context.matrixWidth +
                             (x & (f.context.matrixWidth - 1))];
      // Only the low byte of an entry counts: bit 0 picks the odd or even shares, the other bits
      // set the threshold offset t.
      const int d = m & 254;
      const bool odd = (m & 1) != 0;
      const int l1 = f.context.spreadLimit1, l2 = f.context.spreadLimit2,
                l3 = f.context.spreadLimit3, l4 = f.context.spreadLimit4;
      // An even entry lowers the last limit by one: at l4 = 2, level 2 with a dot exceeds 1 and
      // takes class 5, while on an odd entry it takes class 6. The sub-mode variant compares with
      // l4 itself.
      const int l4p = odd ? l4 : l4 - 1;
      if (variant == Variant::kSub1) {
        const long p2 = st.Cell(x + 2);
        const int t = d <= 128 ? 40 : -40;
        const long acc = level + Floor32(p0);
        dot = acc >= f.thresholdTable[level] + t;
        const long err = dot ? acc - f.dotValueTable[level] : acc;
        int cls;
        if (!dot) {
          cls = level > l3 ? 1 : level > l4 ? 2 : 3;
        } else {
          cls = level > l1 ? 4 : level > l2 ? 5 : level > l3 ? 6 : level > l4 ? 7 : 8;
        }
        const Shares sh = Sub1Shares(cls, odd);
        // Offset 2 is set, not added, since cell x + s + 2 may still hold pending error that p1 or
        // p2 has already taken over. Adding would count that error twice; classes without this
        // offset leave 0.
        long at2 = 0;
        for (auto [k, wt] : sh.next) {
          if (k <= 1) st.Add(x + s + k, wt * err);
          if (k == 2) at2 = wt * err;
        }
        st.Set(x + s + 2, at2);
        // Shares for x + 1 and x + 2 join the pending values at full width, with no wrap: 32000 +
        // 800 stays 32800 and reads as 1025. Farther shares go into cells and do wrap.
        long np1 = p1, np2 = p2;
        for (auto [k, wt] : sh.current) {
          if (k == 1)
            np1 += wt * err;
          else if (k == 2)
            np2 += wt * err;
          else
            st.Add(x + k, wt * err);
        }
        p0 = np1;
        p1 = np2;
      } else {
        const int t = d < 8 ? 24 : d <= 128 ? 20 : d <= 246 ? -20 : -24;
        const long acc = level + Floor32(st.Cell(x));
        // The threshold and the dot value are looked up by the input level, not by its sum with
        // the error. With no pending error, level 200 and a dot value of 255 pass on 200 - 255 =
        // -55.
        dot = acc >= f.thresholdTable[level] + t;
        const long err = dot ? acc - f.dotValueTable[level] : acc;
        Shares sh;
        if (variant == Variant::kMono) {
          int cls = level > l1    ? 1
                    : !dot        ? 2
                    : level > l2  ? 3
                    : level > l3  ? 4
                    : level > l4p ? 5
                                  : 6;
          sh = MonoShares(cls, odd);
        } else {
          // Here l2 is tested before the dot. With limits 32, 9, 4 and 2, level 20 with a dot is
          // class 2, but class 3 in DiffuseMono.
          int cls = level > l1    ? 1
                    : level > l2  ? 2
                    : !dot        ? 3
                    : level > l3  ? 4
                    : level > l4p ? 5
                                  : 6;
          sh = Ratio2Shares(cls, odd);
        }
        for (auto [k, wt] : sh.current) st.Add(x + k, wt * err);
        // The cell of x has been read, so it is overwritten with the carry from x - 1 plus its own
        // share. Level 100 without a dot in DiffuseMono class 1 leaves carry + 800 and carries 400
        // on.
        long own = 0, right = 0;
        for (auto [k, wt] : sh.next) {
          if (k < 0) st.Add(x + k, wt * err);
          if (k == 0) own = wt * err;
          if (k == 1) right = wt * err;
        }
        st.Set(x, carry + own);
        carry = right;
      }
    }
    if (dot) acc8 |= mask;
    mask >>= 1;
    if (mask == 0) {
      out[pos++] = static_cast<uint8_t>(acc8);
      acc8 = 0;
      mask = 128;
    }
  }
  // A part-filled byte is written with its unused low bits 0. This also happens for count 0 with a
  // nonzero bitOffset, while a run ending on a byte boundary writes nothing more.
  if (mask != 128) out[pos] = static_cast<uint8_t>(acc8);
  return 0;
}

struct OracleCase {
  Variant variant;
  Kernel kernel;
  int columnMode;
  // false: the kernels' baseline forms, also on a processor with AVX2.
  bool avx2 = true;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter, which it
// would otherwise print as raw bytes.
void PrintTo(const OracleCase &c, std::ostream *os) {
  *os << "variant " << static_cast<int>(c.variant) << ", columnMode " << c.columnMode
      << (c.avx2 ? "" : ", baseline");
}

class MonoKernelOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(MonoKernelOracle, AgreesOverRandomCalls) {
  const OracleCase param = GetParam();
  const testing::Avx2Forms forms(param.avx2);
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    // The variant and avx2 are not part of the seed, so AVX2 and baseline runs of one mode see the
    // same random calls.
    std::mt19937 random(seed * 977 + static_cast<unsigned>(param.columnMode + 1));
    auto uniform = [&](int lo, int hi) {
      return std::uniform_int_distribution<int>(lo, hi)(random);
    };
    HalftoneSettings settings{};
    settings.method = 1;
    settings.subMode = 1;
    settings.columnMode = param.columnMode;
    settings.rowWidth = static_cast<uint32_t>(uniform(20, 120));
    testing::HalftoneFixture f(settings, 1);
    f.context.matrixWidth = 8;
    f.context.matrixHeight = static_cast<uint32_t>(uniform(1, 7));
    f.context.matrixCells = f.context.matrixWidth * f.context.matrixHeight;
    f.matrix.resize(f.context.matrixCells);
    for (auto &m : f.matrix) m = static_cast<int16_t>(uniform(-32768, 32767));
    for (auto &v : f.thresholdTable) v = static_cast<int16_t>(uniform(-60, 320));
    for (auto &v : f.dotValueTable) v = static_cast<int16_t>(uniform(255, 700));
    for (int i = 0; i < 256; ++i) {
      // Low levels are frequent, so that the widest classes are reached.
      const int pick = uniform(0, 9);
      f.monoInput[i] = static_cast<int16_t>(pick == 0   ? 0
                                            : pick == 1 ? uniform(256, 5000)
                                            : pick == 2 ? uniform(-300, -1)
                                            : pick <= 5 ? uniform(1, 12)
                                                        : uniform(0, 255));
    }
    // The ranges overlap, so the limits may not descend, and the order of the class tests then
    // decides. With 10 and 40 as the first two, level 20 takes class 1 in DiffuseMono without
    // reaching the second limit.
    f.context.spreadLimit1 = uniform(10, 80);
    f.context.spreadLimit2 = uniform(6, 40);
    f.context.spreadLimit3 = uniform(3, 12);
    f.context.spreadLimit4 = uniform(0, 7);
    f.Attach();

    OracleState st;
    st.row.resize(f.errorRows[0].size() / 2);
    for (auto &c : st.row) c = static_cast<int16_t>(uniform(-32768, 32767));
    std::memcpy(f.errorRows[0].data(), st.row.data(), f.errorRows[0].size());

    std::vector<uint8_t> out(64), want(64);
    uint16_t row = static_cast<uint16_t>(uniform(0, 3));
    for (int callIndex = 0; callIndex < 60; ++callIndex) {
      // Half of the moves go to the next row, one skips rows, one goes back and the others stay,
      // which exercises the continuity rules. The check row > 3 keeps the subtraction from going
      // below 0.
      const int move = uniform(0, 9);
      if (move <= 4)
        row = static_cast<uint16_t>(row + 1);
      else if (move == 5)
        row = static_cast<uint16_t>(row + uniform(2, 4));
      else if (move == 6 && row > 3)
        row = static_cast<uint16_t>(row - uniform(1, 3));
      // else the same row again
      RowCall call{};
      call.row = row;
      call.start = static_cast<uint16_t>(uniform(0, static_cast<int>(settings.rowWidth)));
      // On move 8 the count may pass the row end by up to 3, which must give 518 and leave
      // everything as it was.
      call.count = static_cast<uint16_t>(
          uniform(0, static_cast<int>(settings.rowWidth) - call.start + (move == 8 ? 3 : 0)));
      call.flag = static_cast<int16_t>(uniform(0, 1));
      call.bitOffset = static_cast<int16_t>(uniform(0, 7));
      std::vector<uint8_t> in(2 * call.count + 2);
      for (auto &b : in) b = static_cast<uint8_t>(uniform(0, 3) == 0 ? 0 : uniform(0, 255));
      call.in = in.data();
      for (auto &b : out) b = static_cast<uint8_t>(uniform(0, 255));
      // Element-wise: GCC 12 at -O3 misreads the vector assignment of two
      // equal sizes as an overflowing copy.
      std::copy(out.begin(), out.end(), want.begin());
      // Output starts at the second byte, so a write in front of the run shows up in byte 0.
      call.out = out.data() + 1;
      const int32_t expected = OracleRun(param.variant, f, st, call, want, 1);
      ASSERT_EQ(param.kernel(f.context, call), expected) << "call " << callIndex;
      ASSERT_EQ(out, want) << "call " << callIndex;
      ASSERT_EQ(std::memcmp(f.errorRows[0].data(), st.row.data(), f.errorRows[0].size()), 0)
          << "call " << callIndex;
      ASSERT_EQ(f.context.lastRow, st.lastRow);
      ASSERT_EQ(f.context.lastEnd, st.lastEnd);
    }
  }
}

// Test names may hold only letters, digits and underscores, so -1 is spelled Minus1. The names
// follow the order of Variant, whose value is the index.
std::string OracleCaseName(const ::testing::TestParamInfo<OracleCase> &info) {
  const char *names[] = {"DiffuseMono", "DiffuseMonoRatio2", "DiffuseMonoRatio2Sub1"};
  const int mode = info.param.columnMode;
  return std::string(names[static_cast<int>(info.param.variant)]) + "_columnMode" +
         (mode < 0 ? "Minus1" : std::to_string(mode)) + (info.param.avx2 ? "" : "_baseline");
}

INSTANTIATE_TEST_SUITE_P(Kernels, MonoKernelOracle,
                         ::testing::Values(OracleCase{Variant::kMono, DiffuseMono, 0},
                                           OracleCase{Variant::kMono, DiffuseMono, 1},
                                           OracleCase{Variant::kMono, DiffuseMono, -1},
                                           OracleCase{Variant::kRatio2, DiffuseMonoRatio2, 0},
                                           OracleCase{Variant::kRatio2, DiffuseMonoRatio2, 1},
                                           OracleCase{Variant::kRatio2, DiffuseMonoRatio2, -1},
                                           OracleCase{Variant::kSub1, DiffuseMonoRatio2Sub1, 0},
                                           OracleCase{Variant::kSub1, DiffuseMonoRatio2Sub1, 1},
                                           OracleCase{Variant::kSub1, DiffuseMonoRatio2Sub1, -1}),
                         OracleCaseName);

// The baseline forms (for processors without AVX2) on the same cases.
INSTANTIATE_TEST_SUITE_P(
    Baseline, MonoKernelOracle,
    ::testing::Values(OracleCase{Variant::kMono, DiffuseMono, 0, false},
                      OracleCase{Variant::kMono, DiffuseMono, 1, false},
                      OracleCase{Variant::kMono, DiffuseMono, -1, false},
                      OracleCase{Variant::kRatio2, DiffuseMonoRatio2, 0, false},
                      OracleCase{Variant::kRatio2, DiffuseMonoRatio2, 1, false},
                      OracleCase{Variant::kRatio2, DiffuseMonoRatio2, -1, false},
                      OracleCase{Variant::kSub1, DiffuseMonoRatio2Sub1, 0, false},
                      OracleCase{Variant::kSub1, DiffuseMonoRatio2Sub1, 1, false},
                      OracleCase{Variant::kSub1, DiffuseMonoRatio2Sub1, -1, false}),
    OracleCaseName);

}  // namespace
}  // namespace vz
