#include "method10/sl.h"

#include <cstring>

#include "driver/program.h"

namespace kova::sl {

void startWindow(Program& p) {
  Window& w = p.window;
  w.window = p.memory.tableArea;
  bitio::resetBits(p);
  huf2::initTree(p.tree);
  huf1::buildPositionCodes(p.positions);
  std::memset(w.window, 0, kWindowSize + kOverflowBytes);
  std::memset(w.window + kWindowSize - kPresetSpaces, ' ', kPresetSpaces);
  w.windowPos = 0;
  w.endSeen = 0;
  p.chain.slots.beginExpand(p);
}

void flushWindow(Program& p, uint16_t n) {
  const uint8_t* window = p.window.window;
  uint8_t* work = p.memory.workBuffer;
  uint16_t copied = 0;
  for (;;) {
    uint16_t room = uint16_t(p.memory.workSize - p.chain.workFill);
    uint16_t piece = uint16_t(n - copied) < room ? uint16_t(n - copied) : room;
    std::memcpy(work + p.chain.workFill, window + copied, piece);
    p.chain.workFill = uint16_t(p.chain.workFill + piece);
    copied = uint16_t(copied + piece);
    if (copied == n) return;
    p.chain.slots.dataExpand(p);
  }
}

void decodeWindow(Program& p) {
  if (p.input.memberRemaining() == 0) return;
  p.bits.bitStop = 0;
  bitio::attachChunk(p);
  // The bit input in a local for the loop, where no store into the window or the tree can
  // reach it, so that it stays in registers.
  bitio::BitInput bits = p.bits;
  uint8_t* window = p.window.window;
  unsigned pos = p.window.windowPos;
  while (!bits.bitStop) {
    unsigned s = huf2::decodeSymbol(p.tree, bits);
    if (s < huf2::kEndSymbol) {
      window[pos++] = uint8_t(s);
      if (pos == kWindowSize) {
        flushWindow(p, kWindowSize);
        pos = 0;
      }
      continue;
    }
    if (s == huf2::kEndSymbol) {
      p.window.endSeen = 1;
      break;
    }
    unsigned back = huf1::decodePosition(p.positions, bits) + 1u;
    unsigned length = s - 254;
    unsigned src = (pos - back) & kWindowMask;
    if (src > pos) {
      // From the previous lap: the source wraps; the target stays below 4096 + 59.
      for (unsigned i = 0; i < length; ++i) {
        window[pos++] = window[src];
        src = (src + 1) & kWindowMask;
      }
    } else {
      // Byte by byte, so a match longer than its distance repeats what it just wrote; the
      // target may run into the overflow bytes and the source follows it there. From 8
      // bytes back, 8 at a time gives the same: every block reads only bytes written
      // before it.
      if (back >= 8) {
        for (unsigned i = 0; i < length; i += 8) std::memcpy(window + pos + i, window + src + i, 8);
        pos += length;
      } else {
        for (unsigned i = 0; i < length; ++i) window[pos++] = window[src++];
      }
      if (pos >= kWindowSize) {
        flushWindow(p, kWindowSize);
        pos -= kWindowSize;
        std::memmove(window, window + kWindowSize, pos);
      }
    }
  }
  p.window.windowPos = uint16_t(pos);
  p.bits = bits;
  bitio::detachChunk(p);
}

void finishWindow(Program& p) {
  // A member without stored bytes has no stream at all, which is no damage.
  if (!p.window.endSeen && p.input.storedSize != 0) p.chain.decodeError = 1;
  if (p.window.windowPos != 0) flushWindow(p, p.window.windowPos);
  p.chain.slots.dataExpand(p);
  p.chain.slots.endExpand(p);
}

}  // namespace kova::sl
