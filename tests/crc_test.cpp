// The CRC-16 against a bit-at-a-time reference: the table, the check value, and the fast
// paths (eight bytes per step, the folded blocks) at every length, alignment and start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "pipeline/crc.h"

namespace {

using kova::pipeline::crc16;
using kova::pipeline::crcTable;

uint16_t crcBitwise(uint16_t crc, const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (uint8_t& x : b) x = uint8_t(rng());
  return b;
}

TEST(Crc16, TableIsTheStandardOne) {
  for (unsigned i = 0; i < 256; ++i) {
    uint8_t byte = uint8_t(i);
    EXPECT_EQ(crcTable[i], crcBitwise(0, &byte, 1)) << "entry " << i;
  }
  EXPECT_EQ(crcTable[1], 0xC0C1);
  EXPECT_EQ(crcTable[3], 0x0140);
}

TEST(Crc16, CheckValueAndEmptyInput) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc16(0, digits, 9), 0xBB3D);
  EXPECT_EQ(crc16(0, digits, 0), 0);
  EXPECT_EQ(crc16(0x1234, digits, 0), 0x1234);
}

// Every length up to well past the folded paths' thresholds, from odd addresses and with
// running values, as crcOutput meets them.
TEST(Crc16, MatchesTheReferenceAtEveryLengthAndAlignment) {
  std::vector<uint8_t> data = randomBytes(1200, 7);
  const uint16_t starts[] = {0, 0xFFFF, 0x8001, 0x1D0F};
  for (size_t offset : {0, 1, 3, 8, 13}) {
    for (size_t n = 0; n + offset <= data.size(); n += (n < 300 ? 1 : 37)) {
      for (uint16_t start : starts) {
        ASSERT_EQ(crc16(start, data.data() + offset, n), crcBitwise(start, data.data() + offset, n))
            << "offset " << offset << ", length " << n << ", start " << start;
      }
    }
  }
}

// Large blocks in uneven pieces give the CRC of the whole, including patterns that make
// the folded lanes cancel (zeros, repeats).
TEST(Crc16, PiecesOfLargeBlocksChain) {
  std::vector<std::vector<uint8_t>> inputs = {
      randomBytes(200000, 3), std::vector<uint8_t>(70000, 0), std::vector<uint8_t>(70000, 0xFF)};
  std::vector<uint8_t> pattern(65536);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i % 251 ^ i / 251);
  inputs.push_back(pattern);
  std::mt19937 rng(11);
  for (const auto& data : inputs) {
    uint16_t whole = crcBitwise(0, data.data(), data.size());
    EXPECT_EQ(crc16(0, data.data(), data.size()), whole);
    uint16_t crc = 0;
    for (size_t at = 0; at < data.size();) {
      size_t piece = std::min<size_t>(data.size() - at, rng() % 40001);
      crc = crc16(crc, data.data() + at, piece);
      at += piece;
    }
    EXPECT_EQ(crc, whole);
  }
}

}  // namespace
