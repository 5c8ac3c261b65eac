#include "method10/huf1.h"

namespace kova::huf1 {

namespace {

constexpr int kNone = -1;
constexpr int kLongestCode = 16;  // the prefix holds 16 bits

// The walk's state: the length being placed, the depth reached, the last upper value
// placed at that length, and the bits of the path (first bit in bit 15).
struct Walk {
  PositionCodes& c;
  int target = 1;
  int depth = 0;
  int last = kNone;
  uint16_t prefix = 0;
};

// What occupies the tree position at the walk's depth and prefix: the next upper value of
// the length being placed, or an internal node whose children are walked in turn. The
// walk visits positions left to right, so the codes come out canonical.
uint16_t place(Walk& w) {
  PositionCodes& c = w.c;
  while (w.depth == w.target && w.target <= kLongestCode) {
    int v = w.last + 1;
    while (v < kUpperValues && c.positionCodeLength[v] != w.target) ++v;
    if (v < kUpperValues) {
      w.last = v;
      if (w.target <= 8) {
        int first = w.prefix >> 8;
        for (int i = 0; i < 1 << (8 - w.target); ++i) {
          c.positionLookup[first + i] = uint16_t(v);
          c.positionLookupLength[first + i] = uint8_t(w.target);
        }
      }
      return uint16_t(v);
    }
    w.last = kNone;
    ++w.target;
  }
  if (c.nextPositionNode >= kLookupSize) return 0;  // only an incomplete length table gets here
  uint16_t n = c.nextPositionNode++;
  ++w.depth;
  uint16_t bit = uint16_t(1u << (16 - w.depth));
  c.positionLeft[n] = place(w);
  w.prefix = uint16_t(w.prefix | bit);
  c.positionRight[n] = place(w);
  w.prefix = uint16_t(w.prefix & ~bit);
  --w.depth;
  if (w.depth == 8) {
    c.positionLookup[w.prefix >> 8] = n;
    c.positionLookupLength[w.prefix >> 8] = 8;
  }
  return n;
}

}  // namespace

void buildPositionCodes(PositionCodes& c) {
  int length = 3;
  int k = 0;
  for (int v = 0; v < kUpperValues; ++v) {
    if (v == positionLengthSteps[k]) {
      ++length;
      ++k;
    }
    c.positionCodeLength[v] = uint8_t(length);
  }
  c.nextPositionNode = kFirstPositionNode;
  Walk w{c};
  place(w);
}

}  // namespace kova::huf1
