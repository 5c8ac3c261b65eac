#include "method10/bitio.h"

#include <cstring>

#include "engine.h"

namespace kova::bitio {

void resetBits(Engine& p) {
  BitInput& b = p.decoders->bits;
  b.bitBuffer = 0;
  b.bitCount = 0;
  b.bitReadPos = 0;
  b.bitCarried = 0;
}

void attachChunk(Engine& p) {
  BitInput& b = p.decoders->bits;
  const reader::Input& in = p.input;
  b.bitSource = p.memory.inputBuffer;
  b.bitCarried = 0;
  uint16_t n = reader::chunkLength(in);
  if (n == 0) {
    b.bitWideEnd = 0;
    b.bitStop = 1;
    return;
  }
  b.bitReadPos = in.inputPos;
  b.bitReadEnd = uint16_t(in.inputPos + n);
  b.bitValidEnd = in.inputLength;
  if (b.bitReadEnd < in.inputLength || in.lastRefillEmpty) {
    // The member ends inside the buffer, or nothing can follow: read the chunk to its end.
    b.bitCarryPoint = kNoCarryPoint;
  } else {
    b.bitCarryPoint = in.inputLength > kTailBytes ? uint16_t(in.inputLength - kTailBytes) : 0;
  }
  uint16_t beforeCarry = b.bitCarryPoint > 0 ? uint16_t(b.bitCarryPoint - 1) : 0;
  b.bitFastEnd = b.bitReadEnd < beforeCarry ? b.bitReadEnd : beforeCarry;
  // Reading by bit position loads 8 bytes and needs them to end 7 before both ends.
  uint16_t wideLimit = b.bitReadEnd < b.bitCarryPoint ? b.bitReadEnd : b.bitCarryPoint;
  b.bitWideEnd = wideLimit > 7 ? uint16_t(wideLimit - 7) : 0;
  // A chunk that lies wholly in the tail comes back whole with the next one.
  if (b.bitReadPos >= b.bitCarryPoint) carryTail(b);
}

void detachChunk(Engine& p) {
  BitInput& b = p.decoders->bits;
  if (!b.bitCarried) return;
  // Only now, after the last fetch, may the tail's old place be overwritten.
  uint16_t t = uint16_t(b.bitValidEnd - b.bitReadPos);
  std::memmove(p.memory.inputBuffer, p.memory.inputBuffer + b.bitReadPos, t);
  p.input.inputCarry = t;
  b.bitCarried = 0;
}

}  // namespace kova::bitio
