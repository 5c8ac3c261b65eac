// Position code table of method 10: a match's 12-bit position p (it starts p + 1 bytes
// back) is sent as its upper 6 bits in a fixed canonical prefix code of 3 to 8 bits, then
// its lower 6 bits as they are.
//
//   buildPositionCodes  once per member: the code lengths from positionLengthSteps, then
//                       the lookup tables by a depth-first walk of the canonical code tree.
//   decodePosition      the next position, 0 to 4095: one lookup by the next 8 bits, then
//                       the 6 plain bits.
#pragma once

#include <cstdint>

#include "method10/bitio.h"

namespace kova::huf1 {

constexpr int kUpperValues = 64;
constexpr int kLookupSize = 256;
constexpr uint16_t kFirstPositionNode = 64;  // numbers below name upper values (leaves)

// The code length grows by one at each of these upper values; the final 0 is never reached.
inline constexpr uint8_t positionLengthSteps[6] = {1, 4, 12, 24, 48, 0};

// Read-only once built; rebuilt for every member.
struct PositionCodes {
  uint8_t positionCodeLength[kUpperValues] = {};
  // By the next 8 bits: the upper value whose code begins them, or (64 or more) the code
  // tree's node those 8 bits reach when a code is longer; and how many bits to take.
  uint16_t positionLookup[kLookupSize] = {};
  uint8_t positionLookupLength[kLookupSize] = {};
  // Children of internal node n (64 to 255) by a 0 and a 1 bit. With the fixed lengths no
  // code exceeds 8 bits and these are never consulted; they serve longer codes.
  uint16_t positionLeft[kLookupSize] = {};
  uint16_t positionRight[kLookupSize] = {};
  uint16_t nextPositionNode = kFirstPositionNode;
};

void buildPositionCodes(PositionCodes& c);

inline uint16_t decodePosition(const PositionCodes& c, bitio::BitInput& b) {
  unsigned next = bitio::peekByte(b);
  unsigned v = c.positionLookup[next];
  bitio::getBits(b, c.positionLookupLength[next]);
  while (v >= kFirstPositionNode) v = bitio::getBit(b) ? c.positionRight[v] : c.positionLeft[v];
  return uint16_t(v << 6 | bitio::getBits(b, 6));
}

}  // namespace kova::huf1
