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
//   wideRefill   up to 7 bytes at once, for a decoder far from the chunk's end.
//   settleAfter  gives back the bytes a wide refill fetched ahead of the three above.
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
// Wide refills. Below bitWideEnd a refill loads the 8 bytes at bitReadPos, all inside the
// chunk and before the carry point, and takes as many whole bytes as fit (bitCount 56 to
// 63 after it; the bits of the byte it could not take whole stand below the valid ones,
// and a later refill ORs the same bits onto them). It takes at most 7, so it never reaches
// the carry point and never finds the chunk exhausted. A symbol decoded after it needs at
// most 35 of those 56 bits, so it tests nothing. The bytes are only taken earlier than the
// byte-wise readers would take them: the first of them to fetch a byte afterwards (with
// the bits below the valid ones cleared first) does so exactly when it would have without
// the wide refills, so stops and the tail stay where they were. When the decoder returns
// after the end symbol with bits fetched ahead, settleAfter gives the surplus whole bytes
// back, so that the bits held between data calls are the byte-wise readers' too.
//
// A refill that added no byte means the archive file has ended: then nothing is carried
// (it would come back forever), the chunk is read to its end and the missing bits read
// as 0.
#pragma once

#include <cstdint>

#include "pipeline/bytes.h"

namespace kova {
struct Program;
}

namespace kova::bitio {

constexpr uint16_t kTailBytes = 4;
constexpr uint16_t kNoCarryPoint = 0xFFFF;  // above every buffer position

// Kept between data calls: bitBuffer and bitCount (the bits fetched but not used: the start
// of the next symbol). The rest is bound anew by every attachChunk.
struct BitInput {
  // Left-aligned: the next bit is bit 63. Bits below the valid ones are 0, except in a
  // decoder's wide stretch (see above).
  uint64_t bitBuffer = 0;
  uint8_t bitCount = 0;  // valid bits in bitBuffer; wraps after the member's data ran out
  uint16_t bitStop = 0;
  uint16_t bitReadPos = 0;             // next byte to fetch, an offset into InputBuffer
  uint16_t bitReadEnd = 0;             // just past the current chunk
  uint16_t bitCarryPoint = 0;          // a fetch that leaves bitReadPos here or beyond carries
  uint16_t bitFastEnd = 0;             // below this, a fetch needs neither test
  uint16_t bitWideEnd = 0;             // below this, a wide refill may run
  uint16_t bitValidEnd = 0;            // inputLength when the chunk was attached
  uint8_t bitCarried = 0;              // the tail from bitReadPos to bitValidEnd is to be carried
  const uint8_t* bitSource = nullptr;  // InputBuffer
};

void resetBits(Program& p);
void attachChunk(Program& p);
void detachChunk(Program& p);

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

// Only below bitWideEnd and with bitCount at most 63: fills bitBuffer to 56 to 63 bits.
// The decoders keep the three fields in locals; this is their one refill.
inline void wideRefill(const uint8_t* source, uint64_t& buffer, unsigned& count, unsigned& pos) {
  buffer |= loadWide(source + pos) >> count;
  pos += (63 - count) >> 3;
  count |= 56;
}

// Clears what a wide refill left below the valid bits.
inline void clearBelow(uint64_t& buffer, unsigned count) {
  if (count - 1 < 63) buffer &= ~uint64_t(0) << (64 - count);
}

// After a symbol taken by getBit alone (the end symbol), whose last top-up left 8 to 15
// bits, then one bit taken: the byte-wise reader holds 7 to 14 bits. With more held
// (fetched ahead by wide refills), the surplus whole bytes go back unread.
inline void settleAfter(BitInput& b) {
  if (b.bitCount <= 14 || b.bitCount > 63) return;  // nothing ahead, or the data ran out
  unsigned keep = 7 + ((b.bitCount - 7u) & 7u);
  b.bitReadPos = uint16_t(b.bitReadPos - (b.bitCount - keep) / 8);
  b.bitCount = uint8_t(keep);
  clearBelow(b.bitBuffer, keep);
}

}  // namespace kova::bitio
