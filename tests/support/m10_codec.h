// Method 10 streams for tests: an encoder (greedy matcher or an explicit symbol sequence)
// and a plain reference decoder to hold the pipeline's window decoder against.
//
//   M10ReferenceTree    the adaptive Huffman tree written plainly: the lowest node of equal
//                       count is found by a scan, no blocks. Codes as bit strings.
//   m10PositionBits     the bits of a position: the canonical code of its upper 6 bits,
//                       then the lower 6.
//   m10EncodeSymbols    a symbol sequence to stored bytes (the last byte padded with 0).
//   m10Parse            packed bytes to symbols: greedy, hash chains, matches of 3 to 59
//                       bytes reaching back up to 4096 (into the 58 preset spaces too),
//                       ended by the end symbol.
//   m10EncodePacked     m10EncodeSymbols(m10Parse(packed)).
//   m10Encode           run-length packs first (what the Expand stage will expand).
//   m10DecodeReference  stored bytes to the packed bytes the window decoder must produce,
//                       with the same reading of damaged or cut data: bits beyond the end
//                       read as 0, and the symbol during which a byte was wanted but none
//                       was left is the last one.
//
// Both ends take the bytes before the member's start as the decoder does: 58 spaces right
// before it, zeros further back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kova::testkit {

struct M10Symbol {
  uint16_t code = 0;      // 0-255 a literal, 256 the end, 257-313 a match of code - 254 bytes
  uint16_t position = 0;  // matches: starts position + 1 bytes back
};

inline M10Symbol m10Literal(uint8_t byte) {
  return {byte, 0};
}
inline M10Symbol m10Match(unsigned length, unsigned position) {
  return {uint16_t(length + 254), uint16_t(position)};
}
inline M10Symbol m10End() {
  return {256, 0};
}

class M10ReferenceTree {
 public:
  static constexpr int kSymbols = 314;
  static constexpr int kNodes = 627;

  M10ReferenceTree();
  // The symbol's code on the tree as it stands, first bit first, as '0' and '1'.
  std::string code(unsigned symbol) const;
  // The symbol at the end of a path through the tree; bit() gives the next bit.
  template <typename NextBit>
  unsigned walk(NextBit bit) const {
    int n = child_[0];
    while (true) {
      n -= bit();
      if (child_[n] < 0) return unsigned(~child_[n]);
      n = child_[n];
    }
  }
  void update(unsigned symbol);
  unsigned rootCount() const { return count_[0]; }
  unsigned rebuilds() const { return rebuilds_; }
  unsigned count(unsigned symbol) const { return count_[leaf_[symbol]]; }
  unsigned nodeCount(int n) const { return count_[n]; }
  int nodeChild(int n) const { return child_[n]; }

 private:
  void rebuild();
  void relink(int n);

  unsigned count_[kNodes];
  int child_[kNodes];
  int parent_[kNodes];
  int leaf_[kSymbols];
  unsigned rebuilds_ = 0;
};

std::string m10PositionBits(unsigned position);

std::vector<uint8_t> m10EncodeSymbols(const std::vector<M10Symbol>& symbols);
std::vector<M10Symbol> m10Parse(const std::vector<uint8_t>& packed);
std::vector<uint8_t> m10EncodePacked(const std::vector<uint8_t>& packed);
std::vector<uint8_t> m10Encode(const std::vector<uint8_t>& data);

std::vector<uint8_t> m10DecodeReference(const std::vector<uint8_t>& stored);

// Bit strings of '0' and '1' to bytes, the last byte padded with 0 bits.
std::vector<uint8_t> m10PackBits(const std::string& bits);

}  // namespace kova::testkit
