// The LZW code streams of methods 8 and 9: an encoder for writing test members, a plain
// reference decoder to hold the pipeline's decoder against, and a packer for hand-made
// code sequences.
//
//   lzwEncode           data to a code stream with the given largest width (9 to 13).
//   lzwDecodeReference  a stored member to bytes, the way the format reads it, in one piece.
//   packCodes           codes of one width packed least significant bit first.
//
// Both ends follow the same rules: widths from 9 bits, one more when the decoder's
// nextCode passes 2^width - 1 (up to maxBits), groups of eight codes of one width, and a
// width change in the middle of a group passing over the rest of its `width` bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kova::testkit {

struct LzwOptions {
  // Positions in the code sequence (counting every code written, clear codes too) where a
  // clear code is to stand.
  std::vector<size_t> clearAt;
  // A clear code as soon as the table is full; without it the full table is kept.
  bool clearWhenFull = true;
  // Method 8: maxBits as the first byte of the stream.
  bool widthByte = false;
};

std::vector<uint8_t> lzwEncode(const std::vector<uint8_t>& data, int maxBits,
                               const LzwOptions& options = {});

struct LzwDecoded {
  std::vector<uint8_t> bytes;
  bool badCode = false;     // a code above nextCode, or equal to it with no previous code
  bool widthError = false;  // the width byte outside 9 to 13
};

// lzwMaxBits as the driver sets it: 13 for method 9, 0 when the first byte gives it.
// firstByte is what the decoder kept from an earlier member (0 in a fresh run).
LzwDecoded lzwDecodeReference(const std::vector<uint8_t>& stored, int lzwMaxBits,
                              uint8_t firstByte = 0);

std::vector<uint8_t> packCodes(const std::vector<unsigned>& codes, int width);

}  // namespace kova::testkit
