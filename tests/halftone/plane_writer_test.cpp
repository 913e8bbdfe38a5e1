#include "halftone/plane_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace vz {
namespace {

constexpr int kStride = 9;  // bytes from one plane to the next in these tests
constexpr uint8_t kFill = 0xA5;

// Dot of column `column` in `plane`: an irregular pattern with runs of both.
bool DotAt(int plane, int column) {
  return ((column * 7 + plane * 3) % 5) < 2 || column % 11 == plane;
}

// The packing rules written bit by bit: every column sets or clears its own
// bit; the byte holding the end of the run has its bits after the run
// cleared; every other byte keeps what it held.
std::vector<uint8_t> Expected(int planes, int bitOffset, int count) {
  std::vector<uint8_t> bytes(planes * kStride, kFill);
  for (int p = 0; p < planes; ++p) {
    uint8_t *plane = bytes.data() + p * kStride;
    for (int i = 0; i < count; ++i) {
      int position = bitOffset + i;
      uint8_t bit = static_cast<uint8_t>(0x80 >> (position % 8));
      if (DotAt(p, i)) {
        plane[position / 8] |= bit;
      } else {
        plane[position / 8] &= static_cast<uint8_t>(~bit);
      }
    }
    int end = bitOffset + count;
    if (end % 8 != 0) plane[end / 8] &= static_cast<uint8_t>(0xff00 >> (end % 8));
  }
  return bytes;
}

template <int Planes>
std::vector<uint8_t> PackColumnByColumn(int bitOffset, int count) {
  std::vector<uint8_t> bytes(Planes * kStride, kFill);
  PlaneWriter<Planes> writer(bytes.data(), kStride, bitOffset);
  for (int i = 0; i < count; ++i) {
    for (int p = 0; p < Planes; ++p) writer.DotIf(p, DotAt(p, i));
    writer.Next();
  }
  writer.Finish();
  return bytes;
}

// The same run, handing over whole bytes wherever eight columns fit.
template <int Planes>
std::vector<uint8_t> PackWithWholeBytes(int bitOffset, int count) {
  std::vector<uint8_t> bytes(Planes * kStride, kFill);
  PlaneWriter<Planes> writer(bytes.data(), kStride, bitOffset);
  int i = 0;
  while (i < count) {
    if (writer.AtByteStart() && count - i >= 8) {
      for (int p = 0; p < Planes; ++p) {
        uint8_t bits = 0;
        for (int k = 0; k < 8; ++k) bits |= static_cast<uint8_t>(DotAt(p, i + k) << (7 - k));
        writer.PutByte(p, bits);
      }
      writer.NextByte();
      i += 8;
    } else {
      for (int p = 0; p < Planes; ++p) {
        if (DotAt(p, i)) writer.Dot(p);
      }
      writer.Next();
      ++i;
    }
  }
  writer.Finish();
  return bytes;
}

// The same run through the packer that takes a whole column at once.
template <int Planes>
std::vector<uint8_t> PackByColumnWords(int bitOffset, int count) {
  std::vector<uint8_t> bytes(Planes * kStride, kFill);
  ColumnPacker<Planes> packer(bytes.data(), kStride, bitOffset);
  for (int i = 0; i < count; ++i) {
    uint64_t dots = 0;
    for (int p = 0; p < Planes; ++p) dots |= ColumnPacker<Planes>::DotOf(p, DotAt(p, i));
    packer.Column(dots);
  }
  packer.Finish();
  return bytes;
}

class PlaneWriterPacking : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PlaneWriterPacking, MatchesTheBitByBitRules) {
  auto [bitOffset, count] = GetParam();
  EXPECT_EQ(PackColumnByColumn<1>(bitOffset, count), Expected(1, bitOffset, count));
  EXPECT_EQ(PackColumnByColumn<4>(bitOffset, count), Expected(4, bitOffset, count));
  EXPECT_EQ(PackColumnByColumn<6>(bitOffset, count), Expected(6, bitOffset, count));
  EXPECT_EQ(PackWithWholeBytes<1>(bitOffset, count), Expected(1, bitOffset, count));
  EXPECT_EQ(PackWithWholeBytes<4>(bitOffset, count), Expected(4, bitOffset, count));
  EXPECT_EQ(PackByColumnWords<1>(bitOffset, count), Expected(1, bitOffset, count));
  EXPECT_EQ(PackByColumnWords<6>(bitOffset, count), Expected(6, bitOffset, count));
  EXPECT_EQ(PackByColumnWords<8>(bitOffset, count), Expected(8, bitOffset, count));
}

INSTANTIATE_TEST_SUITE_P(OffsetsAndCounts, PlaneWriterPacking,
                         ::testing::Combine(::testing::Range(0, 8),
                                            ::testing::Values(0, 1, 2, 3, 5, 7, 8, 9, 13, 16, 17,
                                                              31, 40, 57)),
                         [](const auto &info) {
                           return "offset" + std::to_string(std::get<0>(info.param)) + "_count" +
                                  std::to_string(std::get<1>(info.param));
                         });

TEST(PlaneWriter, TailColumnForcesTheCurrentByteOut) {
  // Seven columns fill bits 128..2 of the byte; an eighth set without
  // moving on, then a forced finish, stores the byte with the last bit too.
  uint8_t byte = 0;
  PlaneWriter<1> writer(&byte, 0, 0);
  for (int i = 0; i < 7; ++i) writer.Next();
  writer.Dot(0);
  writer.Finish(true);
  EXPECT_EQ(byte, 0x01);
  // A forced finish right after a byte boundary stores the fresh byte.
  uint8_t two[2] = {0xFF, 0xFF};
  PlaneWriter<1> aligned(two, 0, 0);
  for (int i = 0; i < 8; ++i) aligned.Next();
  aligned.Finish(true);
  EXPECT_EQ(two[0], 0x00);
  EXPECT_EQ(two[1], 0x00);
}

TEST(PlaneWriter, AnOffsetOutsideTheByteNeverWritesPastTheRun) {
  // Eight columns from a stray offset of 8 (or -1) must not store a byte per
  // column: they stay within two bytes.
  for (int bitOffset : {8, -1, 15}) {
    std::vector<uint8_t> bytes(12, kFill);
    PlaneWriter<1> writer(bytes.data(), 0, bitOffset);
    for (int i = 0; i < 8; ++i) {
      writer.Dot(0);
      writer.Next();
    }
    writer.Finish();
    for (size_t b = 2; b < bytes.size(); ++b) EXPECT_EQ(bytes[b], kFill) << bitOffset;
  }
}

}  // namespace
}  // namespace vz
