#include "pipeline/lzw.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine.h"
#include "pipeline/bytes.h"
#include "pipeline/chain.h"
#include "reader/input.h"

namespace kova::pipeline {

// Bounds.
//   Codes: codeWidth never passes maxBits <= 13, so every code read is below 8192, and an
//   entry is written only at nextCode < tableLimit <= 8192 (a code equal to nextCode is
//   below 2^codeWidth, hence below tableLimit). The two u16 arrays end at 2 * 2 * 8192 =
//   32768 bytes, inside the 40977 of TableArea.
//   Longest string: each entry e from 257 up is its prefix's string plus one byte, and its
//   prefix is a code defined before it (previousCode < nextCode), so length[e] <= e - 255
//   <= 7936. Only entries defined since the last reset are reached: every entry from
//   nextCode up is marked undefined, and a code at or above nextCode is either defined on
//   the spot (nextCode, after a valid code) or outputs nothing.
//   Blocks: block[e] is a code defined before e whose length is exactly 16 * ((length[e] -
//   1) / 16), a multiple of 16, or none when that is 0; so a string of n bytes goes out in
//   ceil(n / 16) copies, its last block first, and the walk ends at none.
//   WorkBuffer: the code-at-a-time path puts a string of n bytes in only when workFill + n
//   + 1 < workSize and copies exactly n bytes; else WorkBuffer is handed on first and the
//   string starts at 0, where 7936 + 1 < 20000. So WorkBuffer never holds more than
//   workSize - 2 bytes. The group reader copies whole blocks, up to 15 bytes past the
//   string's end, and takes a string only when workFill + n + 15 <= workSize: inside the
//   buffer, and inside the hand-over test, so it never hands over. The bytes past the end
//   are overwritten by the strings after it, or never handed on.
//   Input: the code-at-a-time path takes every byte after a test against the chunk's end;
//   the group reader reads a group only when all its loads lie in the chunk (kGroupReach).
namespace {

enum Resume : uint8_t { kWidthByte, kBeforeCode, kInCode, kSkip, kStopped };

// The group reader loads 8 bytes for each code. The last code of a 13-bit group starts at
// bit 7 * 13 = 91, in byte 11, so the loads of any group end before its byte 19.
constexpr ptrdiff_t kGroupReach = 7 * 13 / 8 + 8;

// A block held in a register.
using Block = uint8_t __attribute__((vector_size(kBlockBytes)));

struct LzwTable {
  uint16_t* length;  // kUndefined for the clear code and every code not yet defined
  uint16_t* block;   // the code of the string before the last block, or kNoCode
  uint8_t (*tail)[kBlockBytes];
};

// TableArea starts a paragraph of a 16-byte aligned arena, so both u16 arrays are aligned.
LzwTable lzwTable(Engine& p) {
  uint8_t* base = p.memory.tableArea;
  return {reinterpret_cast<uint16_t*>(base), reinterpret_cast<uint16_t*>(base + 2 * kLzwEntries),
          p.decoders->lzw.tail};
}
static_assert(4 * kLzwEntries <= engine::kTableAreaSize);

Block loadBlock(const uint8_t* from) {
  Block b;
  std::memcpy(&b, from, kBlockBytes);
  return b;
}

// Entry e := the string of `previous` followed by `first`, where `length` and `last` are
// the previous string's length and last block.
__attribute__((always_inline)) inline void defineEntry(const LzwTable& t, unsigned e,
                                                       unsigned previous, unsigned length,
                                                       const Block& last, uint8_t first) {
  const unsigned at = length % kBlockBytes;  // the new byte's place in its block
  t.length[e] = uint16_t(length + 1);
  // After a whole number of blocks the new byte starts a block of its own.
  t.block[e] = at == 0 ? uint16_t(previous) : t.block[previous];
  std::memcpy(t.tail[e], &last, kBlockBytes);
  t.tail[e][at] = first;
}

// The blocks of code's string before its last one, to out[0 .. at), `at` being where the
// last block starts (a multiple of 16): whole blocks, from the back.
__attribute__((always_inline)) inline void copyLeadingBlocks(const LzwTable& t, uint8_t* out,
                                                             unsigned code, unsigned at) {
  while (at != 0) {
    code = t.block[code];
    at -= kBlockBytes;
    std::memcpy(out + at, t.tail[code], kBlockBytes);
  }
}

// Where the last block of a string of n bytes starts.
inline unsigned lastBlockStart(unsigned n) {
  return (n - 1) & ~(kBlockBytes - 1u);
}

// One code, every case: the clear code, a code not yet defined (nextCode itself or above),
// and a string that needs WorkBuffer handed on first. Copies exactly the string's bytes.
__attribute__((noinline)) void decodeCode(Engine& p, unsigned code) {
  Lzw& z = p.decoders->lzw;
  const LzwTable t = lzwTable(p);
  if (code == kClearCode) {
    z.clearPending = 1;
    resetLzwTable(p);
    return;
  }
  const unsigned previous = z.previousCode;
  unsigned incode = code;
  bool output = true;
  if (code >= z.nextCode) {
    if (code == z.nextCode && previous != kNoCode) {
      // The previous string and its own first byte.
      defineEntry(t, code, previous, t.length[previous], loadBlock(t.tail[previous]), z.firstByte);
    } else {
      z.badCode = 1;
      incode = 0;
      output = false;
    }
  }
  if (output) {
    const unsigned n = t.length[code];
    if (p.chain.workFill + n + 1 >= p.memory.workSize) p.chain.slots.dataExpand(p);
    uint8_t* const out = p.memory.workBuffer + p.chain.workFill;
    const unsigned at = lastBlockStart(n);
    std::memcpy(out + at, t.tail[code], n - at);
    copyLeadingBlocks(t, out, code, at);
    z.firstByte = out[0];
    p.chain.workFill = uint16_t(p.chain.workFill + n);
  }
  if (z.nextCode < z.tableLimit && previous != kNoCode) {
    defineEntry(t, z.nextCode, previous, t.length[previous], loadBlock(t.tail[previous]),
                z.firstByte);
    ++z.nextCode;
  }
  z.previousCode = uint16_t(incode);
}

void changeWidth(Lzw& z) {
  z.leftoverBits = 0;
  z.leftoverCount = 0;
  if (z.clearPending) {
    z.clearPending = 0;
    z.codeWidth = 9;
  } else {
    ++z.codeWidth;
  }
  z.groupCount = 0;
  z.widthLimit = uint16_t((1u << z.codeWidth) - 1 + (z.codeWidth == z.maxBits ? 1 : 0));
}

// Whole groups of eight codes of width W, each code at a fixed bit offset of its group.
// Entry: at kBeforeCode at a group's start (groupCount 0, hence no leftover bits), no width
// change due, and the chunk holds kGroupReach bytes from `in`. Reads groups while that
// holds: a width can grow only after a whole group (nextCode gains one with every code but
// the first after a reset, so it reaches 2^w after 256 * 2^(w - 9) codes), and a clear code
// ends its group early, the rest of the group's bytes passed over. Returns where the next
// group starts, with Lzw as the code-at-a-time path leaves it after the same codes.
__attribute__((always_inline)) inline const uint8_t* readGroups(Engine& p, const uint8_t* in,
                                                                const uint8_t* const end,
                                                                const unsigned W) {
  Lzw& z = p.decoders->lzw;
  const LzwTable t = lzwTable(p);
  uint8_t* const work = p.memory.workBuffer;
  // A string goes out here only when its last block, copied whole, stays inside WorkBuffer.
  const unsigned fitLimit = p.memory.workSize - (kBlockBytes - 1u);
  const unsigned tableLimit = z.tableLimit;
  const unsigned widthLimit = z.widthLimit;

  // The state that changes with every code, in locals that byte stores into WorkBuffer
  // cannot touch; in Lzw (and Chain) while decodeCode runs, and at the end. The previous
  // string's length and last block, which the next entry is made from, are kept at hand.
  unsigned workFill, nextCode, previousCode, previousLength = 0;
  uint8_t firstByte;
  Block previousLast = {};
  auto load = [&] {
    workFill = p.chain.workFill;
    nextCode = z.nextCode;
    previousCode = z.previousCode;
    firstByte = z.firstByte;
    if (previousCode != kNoCode) {
      previousLength = t.length[previousCode];
      previousLast = loadBlock(t.tail[previousCode]);
    }
  };
  auto save = [&] {
    p.chain.workFill = uint16_t(workFill);
    z.nextCode = uint16_t(nextCode);
    z.previousCode = uint16_t(previousCode);
    z.firstByte = firstByte;
  };

  load();
  do {
#if !defined(__OPTIMIZE_SIZE__)
#pragma GCC unroll 8
#endif
    for (unsigned i = 0; i < 8; ++i) {
      const unsigned at = i * W;
      const unsigned code = unsigned(load64(in + at / 8) >> (at % 8)) & ((1u << W) - 1);
      const unsigned n = t.length[code];
      // A defined code (the clear code and undefined ones fail by their length) whose
      // string fits.
      if (workFill + n <= fitLimit) [[likely]] {
        uint8_t* const out = work + workFill;
        const Block last = loadBlock(t.tail[code]);
        const unsigned lastStart = lastBlockStart(n);
        std::memcpy(out + lastStart, &last, kBlockBytes);
        if (lastStart != 0) [[unlikely]]
          copyLeadingBlocks(t, out, code, lastStart);
        firstByte = out[0];
        workFill += n;
        if (nextCode < tableLimit && previousCode != kNoCode) {
          defineEntry(t, nextCode, previousCode, previousLength, previousLast, firstByte);
          ++nextCode;
        }
        previousCode = code;
        previousLength = n;
        previousLast = last;
        continue;
      }
      save();
      decodeCode(p, code);
      load();
      if (z.clearPending) return in + W;
    }
    in += W;
  } while (end - in >= kGroupReach && nextCode <= widthLimit);
  save();
  return in;
}

// One copy of the group reader per width, so that every code's place in its group is a
// constant; a single copy where the program is built for size.
const uint8_t* readGroupsAtWidth(Engine& p, const uint8_t* in, const uint8_t* const end) {
#if defined(__OPTIMIZE_SIZE__)
  return readGroups(p, in, end, p.decoders->lzw.codeWidth);
#else
  switch (p.decoders->lzw.codeWidth) {
    case 9:
      return readGroups(p, in, end, 9);
    case 10:
      return readGroups(p, in, end, 10);
    case 11:
      return readGroups(p, in, end, 11);
    case 12:
      return readGroups(p, in, end, 12);
    default:
      return readGroups(p, in, end, 13);
  }
#endif
}

}  // namespace

void resetLzwTable(Engine& p) {
  Lzw& z = p.decoders->lzw;
  LzwTable t = lzwTable(p);
  for (unsigned c = 0; c < 256; ++c) {
    t.length[c] = 1;
    t.block[c] = kNoCode;
    t.tail[c][0] = uint8_t(c);
  }
  // Entries from nextCode up are undefined already; those below it are undefined again.
  std::fill(t.length + kClearCode, t.length + z.nextCode, kUndefined);
  z.nextCode = kFirstFreeCode;
  z.previousCode = kNoCode;
}

void startLzw(Engine& p) {
  Lzw& z = p.decoders->lzw;
  z.badCode = 0;
  z.widthError = 0;
  z.codeWidth = 0;
  z.resume = kWidthByte;
  z.leftoverBits = 0;
  z.leftoverCount = 0;
  z.groupCount = 0;
  z.skipBytes = 0;
  z.nextCode = kLzwEntries;  // TableArea holds whatever was there: the whole table is reset
  resetLzwTable(p);
  p.chain.slots.beginExpand(p);
}

void decodeLzw(Engine& p) {
  Lzw& z = p.decoders->lzw;
  const uint8_t* in = p.memory.inputBuffer + p.input.inputPos;
  const uint8_t* const end = in + reader::chunkLength(p.input);

  // Each `break` goes on at z.resume; `goto pause` is the one way out, taken when the chunk
  // is used up (or the member stopped). Nothing lives in a local across it but the
  // position in the chunk, which the next call does not need.
  for (;;) {
    switch (z.resume) {
      case kStopped:
        goto pause;

      case kWidthByte: {
        unsigned width = p.chain.lzwMaxBits;
        if (width == 0) {
          if (in == end) goto pause;
          width = *in++;
        }
        if (width < 9 || width > 13) {
          z.widthError = 1;
          z.resume = kStopped;
          break;
        }
        z.maxBits = uint16_t(width);
        z.tableLimit = uint16_t(1u << width);
        z.clearPending = 1;
        z.groupCount = 0;  // no group open: the first width change skips nothing
        z.resume = kBeforeCode;
        break;
      }

      case kBeforeCode:
        if (z.clearPending || z.nextCode > z.widthLimit) {
          if (z.groupCount != 0) {
            // The group's codeWidth bytes less those taken: the codes read and the leftover
            // bits fill whole bytes, since every group starts on a byte.
            z.skipBytes =
                uint16_t(z.codeWidth - (z.groupCount * z.codeWidth + z.leftoverCount) / 8);
            z.resume = kSkip;
            break;
          }
          changeWidth(z);
        }
        if (z.groupCount == 0 && end - in >= kGroupReach) {
          in = readGroupsAtWidth(p, in, end);
          break;
        }
        z.resume = kInCode;
        break;

      case kInCode: {
        while (z.leftoverCount < z.codeWidth) {
          if (in == end) goto pause;
          z.leftoverBits |= uint32_t(*in++) << z.leftoverCount;
          z.leftoverCount = uint8_t(z.leftoverCount + 8);
        }
        const unsigned code = z.leftoverBits & ((1u << z.codeWidth) - 1);
        z.leftoverBits >>= z.codeWidth;
        z.leftoverCount = uint8_t(z.leftoverCount - z.codeWidth);
        z.groupCount = uint16_t((z.groupCount + 1) & 7);
        decodeCode(p, code);
        z.resume = kBeforeCode;
        break;
      }

      case kSkip: {
        const size_t avail = size_t(end - in);
        if (avail < z.skipBytes) {
          z.skipBytes = uint16_t(z.skipBytes - avail);
          goto pause;
        }
        in += z.skipBytes;
        z.skipBytes = 0;
        changeWidth(z);
        z.resume = kBeforeCode;
        break;
      }
    }
  }
pause:;
}

void finishLzw(Engine& p) {
  if (p.chain.workFill > 0) p.chain.slots.dataExpand(p);
  const Lzw& z = p.decoders->lzw;
  if (z.badCode || z.widthError) {
    p.chain.decodeError = 1;
    p.events->lzwErrors(z.badCode, z.widthError);
  }
  p.chain.slots.endExpand(p);
}

}  // namespace kova::pipeline
