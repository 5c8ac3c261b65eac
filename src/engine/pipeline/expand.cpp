#include "pipeline/expand.h"

#include <cstring>

#include "engine.h"

namespace kova::pipeline {

void startExpand(Engine& p) {
  p.expand.markerPending = 0;
  p.chain.slots.beginCheck(p);
}

// OutputBuffer never holds more than limit = outputSize - 4 bytes: a plain byte is
// followed by a flush when it reaches the limit, and an escaped 0x90 or a run of k copies
// goes in only when fill + 2 (+ k) stays below it. So a run (at most 254 copies) is
// always written whole by one memset, and the limit is tested per run, not per byte.
void expandWork(Engine& p) {
  Expand& e = p.expand;
  const uint8_t* in = p.memory.workBuffer;
  const uint8_t* const end = in + p.chain.workFill;
  uint8_t* const out = p.memory.outputBuffer;
  const uint16_t limit = uint16_t(p.memory.outputSize - 4);
  uint16_t fill = p.chain.outputFill;
  uint8_t last = e.lastByte;

  auto flush = [&] {
    p.chain.outputFill = fill;
    p.chain.slots.dataCheck(p);
    fill = 0;
  };

  bool counting = e.markerPending;  // the next byte is a marker's count
  while (in != end) {
    if (counting) {
      counting = false;
      uint8_t count = *in++;
      if (count == 0) {
        last = kRunMarker;
        if (fill + 2 >= limit) flush();
        out[fill++] = kRunMarker;
      } else {
        uint16_t k = uint16_t(count - 1);
        if (fill + k + 2 >= limit) flush();
        std::memset(out + fill, last, k);
        fill = uint16_t(fill + k);
      }
      continue;
    }
    // Plain bytes up to the next marker go over in blocks that end at the limit.
    const void* found = std::memchr(in, kRunMarker, size_t(end - in));
    const uint8_t* plainEnd = found ? static_cast<const uint8_t*>(found) : end;
    while (in != plainEnd) {
      uint16_t n = uint16_t(plainEnd - in < limit - fill ? plainEnd - in : limit - fill);
      std::memcpy(out + fill, in, n);
      fill = uint16_t(fill + n);
      in += n;
      last = in[-1];
      if (fill == limit) flush();
    }
    if (in != end) {
      ++in;
      counting = true;
    }
  }

  e.markerPending = counting;
  e.lastByte = last;
  p.chain.outputFill = fill;
  p.chain.workFill = 0;
}

void finishExpand(Engine& p) {
  if (p.chain.outputFill > 0) p.chain.slots.dataCheck(p);
  p.chain.slots.endCheck(p);
}

}  // namespace kova::pipeline
