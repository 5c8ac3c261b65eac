// Bit input of method 10: the member's current chunk, read in place from InputBuffer as one
// stream of bits, most significant bit first, that runs on across chunks.
//
//   resetBits    once per member: no bits held.
//   attachChunk  at the start of every data call (bitStop cleared first): binds the input
//                to the current chunk; sets bitStop when there is nothing to decode.
//   getBit       the next bit.
//   peekByte     the next 8 bits, not taken.
//   getBits      the next n bits (n from 0 to 16), the first bit most significant.
//   fetchByte    one more byte into bitBuffer; internal to the three above.
//   carryTail    marks the bytes not yet fetched as the tail to carry; sets bitStop.
//   detachChunk  at the end of every data call: moves the carried tail to the start of
//                InputBuffer and sets inputCarry.
//   bitStop      set when the decoder must return at the next symbol boundary.
//   loadWide     the 8 bytes at a place, for a decoder that reads them itself.
//   settleAt     the state the three readers above would have, after a decoder read
//                by itself up to a bit position.
//
// The three readers fetch one byte whenever fewer than 8 bits are left. The stops, the
// carried tail and what a cut stream reads all follow from the byte those fetches reach,
// and the decoder's results depend on nothing else.
//
// Carried tail. When the chunk runs to the end of the buffer's valid data, the bytes of
// the last kTailBytes positions are only fetched for a symbol already under way; the
// decoder then stops at the symbol's end and the bytes never fetched go back to the start
// of InputBuffer, where the reader keeps them for the next chunk. kTailBytes = 4 is enough
// for every valid stream:
//   - The adaptive tree keeps the sibling property (nodes by non-increasing count, siblings
//     side by side), so it is a Huffman tree for its counts. Walk up from a leaf at depth
//     d: the node k levels up weighs w(k) >= w(k-1) + w(k-2), because its other child was
//     never smaller than both children of the node below it; with w(0) >= 1, w(1) >= 2,
//     w(k) >= Fib(k+2). The root count never exceeds 32768 < Fib(24) = 46368, so no code
//     is longer than 21 bits.
//   - A position takes at most 8 + 6 = 14 bits, so a whole symbol takes at most 35 bits.
//   - The tail starts at the fetch that leaves exactly kTailBytes bytes unfetched; that
//     fetch leaves at least 8 bits in bitBuffer, so the symbol under way can still use
//     8 + 8 * 4 = 40 >= 35 bits from the chunk.
//
// Reading by bit position. Far from the chunk's end a decoder reads without the three
// readers: it keeps bitPos, the next bit's offset in InputBuffer in bits, loads the 8 bytes
// holding it once per symbol and takes the symbol's bits (at most 35 of the 57 or more the
// load holds) with no test. It does so only while the 8 bytes end by M, the chunk's end or
// the carry point, whichever comes first (bitPos / 8 below bitWideEnd = M - 7). A symbol
// started there (bitPos <= 8M - 57) takes its last bit at 8M - 23 at the latest, and the
// byte-wise readers, who fetch when fewer than 8 bits are left, would have fetched no byte
// beyond M - 2 for it: no stop, no tail and no failure can fall inside. settleAt then
// gives the state of a reader that fetched just the bytes holding the bits taken: the
// byte-wise readers would differ from it by one byte fetched early at most, which it
// fetches at its next top-up, so from there on the fetches, the stops and the tail are
// theirs exactly. After the end symbol settleAt gives their state itself (its last bit
// followed a top-up to 8 bits or more), so that what a data call leaves for the next is
// the same too. A data call starts byte-wise while the bits held came from the previous
// chunk, which is no longer in the buffer.
//
// A refill that added no byte means the archive file has ended: then nothing is carried
// (it would come back forever), the chunk is read to its end and the missing bits read
// as 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pipeline/bytes.h"

namespace kova {
struct Engine;
}

namespace kova::bitio {

constexpr uint16_t kTailBytes = 4;
constexpr uint16_t kNoCarryPoint = 0xFFFF;  // above every buffer position

// Kept between data calls: bitBuffer and bitCount (the bits fetched but not used: the start
// of the next symbol). The rest is bound anew by every attachChunk.
struct BitInput {
  uint64_t bitBuffer = 0;  // left-aligned: the next bit is bit 63; the bits below are 0
  uint8_t bitCount = 0;    // valid bits in bitBuffer; wraps after the member's data ran out
  uint16_t bitStop = 0;
  uint16_t bitReadPos = 0;             // next byte to fetch, an offset into InputBuffer
  uint16_t bitReadEnd = 0;             // just past the current chunk
  uint16_t bitCarryPoint = 0;          // a fetch that leaves bitReadPos here or beyond carries
  uint16_t bitFastEnd = 0;             // below this, a fetch needs neither test
  uint16_t bitWideEnd = 0;             // a decoder reads by bit position below this
  uint16_t bitValidEnd = 0;            // inputLength when the chunk was attached
  uint8_t bitCarried = 0;              // the tail from bitReadPos to bitValidEnd is to be carried
  const uint8_t* bitSource = nullptr;  // InputBuffer
};

void resetBits(Engine& p);
void attachChunk(Engine& p);
void detachChunk(Engine& p);

// Marks the bytes not yet fetched as the tail to carry and stops the data call.
inline void carryTail(BitInput& b) {
  b.bitCarried = 1;
  b.bitStop = 1;
}

// The tests and the slow path of fetchByte: the chunk's end or the carry point. Inline,
// like the rest, so that a decoder can keep the whole bit input in registers.
inline void fetchByteSlow(BitInput& b) {
  if (b.bitReadPos >= b.bitReadEnd) {
    // The member's data is used up: the missing bits read as 0.
    b.bitStop = 1;
    return;
  }
  b.bitBuffer |= uint64_t(b.bitSource[b.bitReadPos++]) << (56 - b.bitCount);
  b.bitCount = uint8_t(b.bitCount + 8);
  if (b.bitReadPos >= b.bitCarryPoint) carryTail(b);
}

inline void fetchByte(BitInput& b) {
  if (b.bitReadPos < b.bitFastEnd) {
    b.bitBuffer |= uint64_t(b.bitSource[b.bitReadPos++]) << (56 - b.bitCount);
    b.bitCount = uint8_t(b.bitCount + 8);
  } else {
    fetchByteSlow(b);
  }
}

inline unsigned getBit(BitInput& b) {
  if (b.bitCount < 8) fetchByte(b);
  unsigned bit = unsigned(b.bitBuffer >> 63);
  b.bitBuffer <<= 1;
  --b.bitCount;
  return bit;
}

inline unsigned peekByte(BitInput& b) {
  if (b.bitCount < 8) fetchByte(b);
  return unsigned(b.bitBuffer >> 56);
}

inline unsigned getBits(BitInput& b, unsigned n) {
  // At most 8 bits per round, each after its own top-up, as the byte-wise reader fetches.
  unsigned value = 0;
  while (n > 0) {
    unsigned k = n < 8 ? n : 8;
    if (b.bitCount < 8) fetchByte(b);
    value = (value << k) | unsigned(b.bitBuffer >> (64 - k));
    b.bitBuffer <<= k;
    b.bitCount = uint8_t(b.bitCount - k);
    n -= k;
  }
  return value;
}

// The eight bytes at p, the first most significant.
inline uint64_t loadWide(const uint8_t* p) {
  return __builtin_bswap64(pipeline::load64(p));
}

// Back from reading by bit position (bitPos, between symbols) to the three readers: the
// bytes fetched end with the byte holding the last bit taken, so 0 to 7 bits are held;
// after the end symbol they end where the top-up before its last bit left them, with 7 to
// 14 bits held.
inline void settleAt(BitInput& b, size_t bitPos, bool afterEnd) {
  size_t readPos = afterEnd ? ((bitPos + 6) >> 3) + 1 : (bitPos + 7) >> 3;
  size_t from = bitPos >> 3;  // the held bits lie in the 0 to 2 bytes from here
  uint64_t held = 0;
  for (size_t i = from; i < readPos; ++i) held = held << 8 | b.bitSource[i];
  b.bitBuffer = readPos == from ? 0 : held << (64 - 8 * (readPos - from)) << (bitPos & 7);
  b.bitCount = uint8_t(8 * readPos - bitPos);
  b.bitReadPos = uint16_t(readPos);
}

}  // namespace kova::bitio
