#include "method10/sl.h"

#include <cstring>

#include "engine.h"

namespace kova::sl {

void startWindow(Engine& p) {
  Window& w = p.decoders->window;
  w.window = p.memory.tableArea;
  bitio::resetBits(p);
  huf2::initTree(p.decoders->tree);
  huf1::buildPositionCodes(p.decoders->positions);
  std::memset(w.window, 0, kWindowSize + kOverflowBytes);
  std::memset(w.window + kWindowSize - kPresetSpaces, ' ', kPresetSpaces);
  w.windowPos = 0;
  w.endSeen = 0;
  p.chain.slots.beginExpand(p);
}

void flushWindow(Engine& p, uint16_t n) {
  const uint8_t* window = p.decoders->window.window;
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

namespace {

// 8 bytes at a time from `from` to `to`: `length` bytes and up to 7 more past them.
inline void copyWords(uint8_t* to, const uint8_t* from, unsigned length) {
  for (unsigned i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
}

// A match of `length` bytes starting `back` bytes before pos; returns the new pos, below
// 8192 (a full ring is handed on first).
inline unsigned copyMatch(Engine& p, uint8_t* window, unsigned pos, unsigned length,
                          unsigned back) {
  if (back > pos) {
    // From the previous lap; the target stays below 4096 + 59, at least 4096 bytes before
    // the source, so words do not overlap. A source that runs past the ring's end wraps.
    unsigned src = pos - back + kWindowSize;
    if (src + length <= kWindowSize) {
      copyWords(window + pos, window + src, length);
      return pos + length;
    }
    for (unsigned i = 0; i < length; ++i) {
      window[pos++] = window[src];
      src = (src + 1) & kWindowMask;
    }
    return pos;
  }
  // Byte by byte, so a match longer than its distance repeats what it just wrote; the
  // target may run into the overflow bytes and the source follows it there. From 8 bytes
  // back, 8 at a time gives the same: every word reads only bytes written before it.
  unsigned src = pos - back;
  if (back >= 8) {
    copyWords(window + pos, window + src, length);
    pos += length;
  } else {
    for (unsigned i = 0; i < length; ++i) window[pos++] = window[src++];
  }
  if (pos >= kWindowSize) {
    flushWindow(p, kWindowSize);
    pos -= kWindowSize;
    std::memmove(window, window + kWindowSize, pos);
  }
  return pos;
}

// One symbol read byte-wise; returns false after the end symbol.
inline bool decodeByteWise(Engine& p, bitio::BitInput& bits, unsigned& pos) {
  uint8_t* window = p.decoders->window.window;
  unsigned s = huf2::decodeSymbol(p.decoders->tree, bits);
  if (s < huf2::kEndSymbol) {
    window[pos++] = uint8_t(s);
    if (pos == kWindowSize) {
      flushWindow(p, kWindowSize);
      pos = 0;
    }
    return true;
  }
  if (s == huf2::kEndSymbol) return false;
  unsigned back = huf1::decodePosition(p.decoders->positions, bits) + 1u;
  pos = copyMatch(p, window, pos, s - 254, back);
  return true;
}

}  // namespace

void decodeWindow(Engine& p) {
  if (p.input.memberRemaining() == 0) return;
  p.decoders->bits.bitStop = 0;
  bitio::attachChunk(p);
  // The bit input in a local for the loops, where no store into the window or the tree can
  // reach it, so that it stays in registers.
  bitio::BitInput bits = p.decoders->bits;
  const unsigned chunkStart = bits.bitReadPos;
  unsigned pos = p.decoders->window.windowPos;
  bool ended = false;

  // Byte-wise while the bits held still include some from the previous chunk, which no
  // longer stand in the buffer.
  while (!bits.bitStop && bits.bitCount > 8u * (bits.bitReadPos - chunkStart)) {
    if (!decodeByteWise(p, bits, pos)) {
      ended = true;
      break;
    }
  }

  // Far from the chunk's end: the bits are read straight from the buffer at bitPos, the
  // symbol's first bit, with one wide load per symbol and no test until the next symbol
  // (see bitio.h).
  if (!ended && !bits.bitStop) {
    huf2::Tree& tree = p.decoders->tree;
    const huf1::PositionCodes& codes = p.decoders->positions;
    const uint8_t* const source = bits.bitSource;
    const size_t wideEnd = 8u * bits.bitWideEnd;  // in bits
    uint8_t* const window = p.decoders->window.window;
    uint8_t* const windowEnd = window + kWindowSize;
    uint8_t* out = window + pos;
    size_t bitPos = 8u * bits.bitReadPos - bits.bitCount;
    while (bitPos < wideEnd) {
      // A 1 below the bits to take: however far they shift it, it counts them.
      uint64_t buffer = bitio::loadWide(source + (bitPos >> 3)) << (bitPos & 7) | 1;
      // The first kTopBits bits by table, then bit by bit.
      unsigned entry = tree.topEntry[buffer >> (64 - huf2::kTopBits)];
      buffer <<= entry & 63;
      unsigned n = entry >> huf2::kEntryShift;
      int child = tree.nodeChild[n];
      while (child >= 0) {
        n = unsigned(child) - unsigned(buffer >> 63);  // a 1 bit takes the odd child
        buffer <<= 1;
        child = tree.nodeChild[n];
      }
      bitPos += unsigned(__builtin_ctzll(buffer));
      huf2::updateLeaf(tree, n);
      unsigned s = unsigned(~child);
      if (s < huf2::kEndSymbol) {
        *out++ = uint8_t(s);
        if (out == windowEnd) {
          flushWindow(p, kWindowSize);
          out = window;
        }
        continue;
      }
      if (s == huf2::kEndSymbol) {
        ended = true;
        break;
      }
      buffer = bitio::loadWide(source + (bitPos >> 3)) << (bitPos & 7);
      unsigned next = unsigned(buffer >> 56);
      unsigned v = codes.positionLookup[next];
      unsigned taken = codes.positionLookupLength[next];
      buffer <<= taken;
      bitPos += taken;
      while (v >= huf1::kFirstPositionNode) {
        v = buffer >> 63 ? codes.positionRight[v] : codes.positionLeft[v];
        buffer <<= 1;
        ++bitPos;
      }
      unsigned back = (v << 6 | unsigned(buffer >> 58)) + 1;
      bitPos += 6;
      out = window + copyMatch(p, window, unsigned(out - window), s - 254, back);
    }
    pos = unsigned(out - window);
    bitio::settleAt(bits, bitPos, ended);
  }

  // Near the chunk's end: byte by byte, where stops and the carried tail are decided.
  while (!ended && !bits.bitStop) {
    if (!decodeByteWise(p, bits, pos)) ended = true;
  }
  if (ended) p.decoders->window.endSeen = 1;
  p.decoders->window.windowPos = uint16_t(pos);
  p.decoders->bits = bits;
  bitio::detachChunk(p);
}

void finishWindow(Engine& p) {
  // A member without stored bytes has no stream at all, which is no damage.
  if (!p.decoders->window.endSeen && p.input.storedSize != 0) p.chain.decodeError = 1;
  if (p.decoders->window.windowPos != 0) flushWindow(p, p.decoders->window.windowPos);
  p.chain.slots.dataExpand(p);
  p.chain.slots.endExpand(p);
}

}  // namespace kova::sl
