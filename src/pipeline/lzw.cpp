#include "pipeline/lzw.h"

#include <cstddef>
#include <cstring>

#include "driver/program.h"
#include "pipeline/bytes.h"
#include "pipeline/chain.h"
#include "reader/input.h"

namespace kova::pipeline {

// Bounds.
//   Codes: codeWidth never passes maxBits <= 13, so every code read is below 8192, and an
//   entry is written only at nextCode < tableLimit <= 8192 (a code equal to nextCode is
//   below 2^codeWidth, hence below tableLimit). The arrays end at 8192 + 2 * 2 * 8192 =
//   40960 bytes, inside the 40977 of TableArea.
//   Longest string: each entry e from 257 up is its prefix's string plus one byte, and its
//   prefix is a code defined before it (previousCode < nextCode), so stringLength[e] <=
//   e - 255 <= 7936. Only entries defined since the last reset are reached, because a code
//   above nextCode outputs nothing; so a chain walk ends at a byte code after exactly
//   stringLength steps.
//   WorkBuffer: a string of n bytes goes in only when workFill + n + 1 < workSize; else
//   WorkBuffer is handed on first and the string starts at 0, where 7936 + 1 < 20000. So
//   WorkBuffer never holds more than workSize - 2 bytes.
//   Input: every byte is taken after a test against the chunk's end; the two- and
//   three-byte reads test for that many first, and the group reader, whose 8-byte loads
//   start at most 11 bytes into a group, for kGroupReach.
//   Heads: a string goes out as its 16-byte head only when that fits below workSize; the
//   bytes past the string's end are overwritten by the strings after it.
namespace {

// Resume points of decodeLzw:
//
//              maxBits known             no width change due, or one with the group complete
//   WidthByte --------------> BeforeCode ------------------------------------------> InCode
//       |                       ^    |                                               |  ^
//       | maxBits not 9 to 13   |    | change due inside a group                     |  |
//       v                       |    v                 group passed over, new width  |  |
//    Stopped                    |   Skip --------------------------------------------|--+
//                               +--------------------- code decoded -----------------+
//
// A call can end at WidthByte (method 8's byte not there yet), InCode (some of a code's
// bits collected), Skip (part of a group passed over) or Stopped. BeforeCode never waits:
// its width test needs no input.
enum Resume : uint8_t { kWidthByte, kBeforeCode, kInCode, kSkip, kStopped };

// A whole group is read with 8-byte loads from at most 11 bytes into it.
constexpr ptrdiff_t kGroupReach = 24;

struct LzwTable {
  uint8_t* suffix;
  uint16_t* stringLength;
  uint16_t* prefix;
};

// TableArea starts a paragraph of a 16-byte aligned arena, so both u16 arrays are aligned.
LzwTable lzwTable(Program& p) {
  uint8_t* base = p.memory.tableArea;
  return {base, reinterpret_cast<uint16_t*>(base + kLzwEntries),
          reinterpret_cast<uint16_t*>(base + 3 * kLzwEntries)};
}
static_assert(5 * kLzwEntries <= driver::kTableAreaSize);

}  // namespace

void resetLzwTable(Program& p) {
  LzwTable t = lzwTable(p);
  for (uint16_t c = 0; c < 256; ++c) {
    t.prefix[c] = kNoCode;
    t.stringLength[c] = 1;
    t.suffix[c] = uint8_t(c);
    p.lzw.head[c][0] = uint8_t(c);
  }
  // A length of 0 marks a code that is not defined (and the clear code), which keeps it
  // off the group reader's fast way.
  std::memset(t.stringLength + kClearCode, 0, (kLzwEntries - kClearCode) * sizeof(uint16_t));
  p.lzw.nextCode = kFirstFreeCode;
  p.lzw.previousCode = kNoCode;
}

void startLzw(Program& p) {
  Lzw& z = p.lzw;
  z.badCode = 0;
  z.widthError = 0;
  z.codeWidth = 0;
  z.resume = kWidthByte;
  z.leftoverBits = 0;
  z.leftoverCount = 0;
  z.groupCount = 0;
  z.skipBytes = 0;
  resetLzwTable(p);
  p.chain.slots.beginExpand(p);
}

void decodeLzw(Program& p) {
  Lzw& z = p.lzw;
  const LzwTable t = lzwTable(p);
  const uint8_t* in = p.memory.inputBuffer + p.input.inputPos;
  const uint8_t* const end = in + reader::chunkLength(p.input);
  uint8_t* const work = p.memory.workBuffer;
  const unsigned workSize = p.memory.workSize;

  // The state lives in locals while decoding (byte stores into WorkBuffer could alias the
  // struct) and goes back at the one exit, `pause`.
  unsigned resume = z.resume;
  unsigned workFill = p.chain.workFill;
  uint32_t bits = z.leftoverBits;
  unsigned bitCount = z.leftoverCount;
  unsigned codeWidth = z.codeWidth;
  unsigned codeMask = (1u << codeWidth) - 1;
  unsigned widthLimit = z.widthLimit;
  unsigned tableLimit = z.tableLimit;
  unsigned nextCode = z.nextCode;
  unsigned previousCode = z.previousCode;
  unsigned groupCount = z.groupCount;
  bool clearPending = z.clearPending;
  uint8_t firstByte = z.firstByte;

  auto widthChangeDue = [&]() __attribute__((always_inline)) {
    return clearPending || nextCode > widthLimit;
  };

  auto changeWidth = [&]() __attribute__((always_inline)) {
    bits = 0;
    bitCount = 0;
    if (clearPending) {
      clearPending = false;
      codeWidth = 9;
    } else {
      ++codeWidth;
    }
    groupCount = 0;
    codeMask = (1u << codeWidth) - 1;
    widthLimit = codeMask + (codeWidth == z.maxBits ? 1 : 0);
  };

  uint8_t(*const head)[kHeadBytes] = z.head;

  // The new string is the previous one and a byte: its head is the previous head, with
  // the byte in it while the string is still that short.
  auto define = [&](unsigned entry) __attribute__((always_inline)) {
    unsigned length = t.stringLength[previousCode] + 1u;
    t.suffix[entry] = firstByte;
    t.prefix[entry] = uint16_t(previousCode);
    t.stringLength[entry] = uint16_t(length);
    std::memcpy(head[entry], head[previousCode], kHeadBytes);
    if (length <= kHeadBytes) head[entry][length - 1] = firstByte;
  };

  // Every code the group reader below does not take on its fast way.
  auto decode = [&](unsigned code) __attribute__((noinline)) {
    groupCount = (groupCount + 1) & 7;
    if (code == kClearCode) {
      clearPending = true;
      resetLzwTable(p);
      nextCode = z.nextCode;
      previousCode = z.previousCode;
      return;
    }
    unsigned incode = code;
    if (code >= nextCode) {
      if (code == nextCode && previousCode != kNoCode) {
        define(code);  // KwKwK: the previous string plus its own first byte
      } else {
        z.badCode = 1;
        incode = 0;
        code = kNoCode;
      }
    }
    if (code != kNoCode) {
      unsigned n = t.stringLength[code];
      if (workFill + n + 1 >= workSize) {
        p.chain.workFill = uint16_t(workFill);
        p.chain.slots.dataExpand(p);
        workFill = 0;
      }
      uint8_t* const out = work + workFill;
      firstByte = head[code][0];
      if (workFill + kHeadBytes <= workSize) [[likely]] {
        std::memcpy(out, head[code], kHeadBytes);
        if (n > kHeadBytes) {
          // The rest from its last byte back, along the prefixes.
          uint8_t* q = out + n;
          do {
            *--q = t.suffix[code];
            code = t.prefix[code];
          } while (q != out + kHeadBytes);
        }
      } else {
        uint8_t* q = out + n;
        do {
          *--q = t.suffix[code];
          code = t.prefix[code];
        } while (q != out);
      }
      workFill += n;
    }
    if (nextCode < tableLimit && previousCode != kNoCode) {
      define(nextCode);
      ++nextCode;
    }
    previousCode = incode;
  };

  // The eight codes of a group that lies whole at `in`, each at a fixed bit offset. The
  // common code is a defined string of at most kHeadBytes bytes with room for its head:
  // its length (0 for the clear code and every code not yet defined) is its only test.
  // Ends early after a clear code.
  const unsigned fastFill = workSize - kHeadBytes - 1;
  auto readGroup = [&](const unsigned width) __attribute__((always_inline)) {
#if !defined(__OPTIMIZE_SIZE__)
#pragma GCC unroll 8
#endif
    for (unsigned i = 0; i < 8; ++i) {
      unsigned at = i * width;
      unsigned code = unsigned(load64(in + (at >> 3)) >> (at & 7)) & ((1u << width) - 1);
      unsigned n = t.stringLength[code];
      if (n - 1 < kHeadBytes && workFill < fastFill) [[likely]] {
        std::memcpy(work + workFill, head[code], kHeadBytes);
        firstByte = head[code][0];
        workFill += n;
        if (nextCode < tableLimit && previousCode != kNoCode) {
          define(nextCode);
          ++nextCode;
        }
        previousCode = code;
        continue;
      }
      groupCount = i;
      decode(code);
      if (clearPending) return;
    }
  };

  for (;;) {
    switch (resume) {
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
          resume = kStopped;
          goto pause;
        }
        z.maxBits = uint16_t(width);
        tableLimit = 1u << width;
        clearPending = true;
        groupCount = 0;  // no group open: the first width change skips nothing
        resume = kBeforeCode;
        [[fallthrough]];
      }

      case kBeforeCode:
        if (widthChangeDue()) {
          if (groupCount != 0) {
            // The group's codeWidth bytes less those taken: the codes read and the
            // leftover bits fill whole bytes, since every group starts on a byte.
            z.skipBytes = uint16_t(codeWidth - (groupCount * codeWidth + bitCount) / 8);
            resume = kSkip;
            break;
          }
          changeWidth();
        }
        resume = kInCode;
        [[fallthrough]];

      case kInCode:
        for (;;) {
          unsigned code;
          if (groupCount == 0 && bitCount == 0 && end - in >= kGroupReach) {
            // At a group's start with no code begun: its eight codes straight from its
            // codeWidth bytes. Growth comes only after a whole group (nextCode gains one
            // with every code but the first after a reset, so it reaches 2^w after
            // 256 * 2^(w - 9) codes); a clear code ends the group early, and the rest of
            // its bytes are passed over.
#if defined(__OPTIMIZE_SIZE__)
            readGroup(codeWidth);
#else
            // One copy per width, so that every code's place in the group is a constant.
            switch (codeWidth) {
              case 9:
                readGroup(9);
                break;
              case 10:
                readGroup(10);
                break;
              case 11:
                readGroup(11);
                break;
              case 12:
                readGroup(12);
                break;
              default:
                readGroup(13);
                break;
            }
#endif
            in += codeWidth;
            groupCount = 0;
            if (widthChangeDue()) break;
            continue;
          }
          if (codeWidth == 12 && bitCount == 0 && end - in >= 3) {
            // Two 12-bit codes from three bytes. Growth follows a multiple of eight codes,
            // so between the two only a clear code can change the width; the second
            // code's low half then stays behind as the leftover bits.
            unsigned second = unsigned(in[1] >> 4) | unsigned(in[2]) << 4;
            decode(unsigned(in[0]) | unsigned(in[1] & 0x0F) << 8);
            if (widthChangeDue()) {
              in += 2;
              bits = second & 0x0F;
              bitCount = 4;
              break;
            }
            in += 3;
            code = second;
          } else if (end - in >= 2) {
            // Enough input for any code: take the one or two bytes it needs at once.
            uint32_t v = bits | uint32_t(in[0]) << bitCount | uint32_t(in[1]) << (bitCount + 8);
            unsigned taken = (codeWidth - bitCount + 7) >> 3;
            in += taken;
            code = v & codeMask;
            bitCount = bitCount + 8 * taken - codeWidth;
            bits = (v >> codeWidth) & ((1u << bitCount) - 1);
          } else {
            while (bitCount < codeWidth) {
              if (in == end) goto pause;
              bits |= uint32_t(*in++) << bitCount;
              bitCount += 8;
            }
            code = bits & codeMask;
            bits >>= codeWidth;
            bitCount -= codeWidth;
          }
          decode(code);
          if (widthChangeDue()) break;
        }
        resume = kBeforeCode;
        break;

      case kSkip: {
        size_t avail = size_t(end - in);
        if (avail < z.skipBytes) {
          in = end;
          z.skipBytes = uint16_t(z.skipBytes - avail);
          goto pause;
        }
        in += z.skipBytes;
        z.skipBytes = 0;
        changeWidth();
        resume = kInCode;
        break;
      }
    }
  }

pause:
  z.resume = uint8_t(resume);
  p.chain.workFill = uint16_t(workFill);
  z.leftoverBits = bits;
  z.leftoverCount = uint8_t(bitCount);
  z.codeWidth = uint16_t(codeWidth);
  z.widthLimit = uint16_t(widthLimit);
  z.tableLimit = uint16_t(tableLimit);
  z.nextCode = uint16_t(nextCode);
  z.previousCode = uint16_t(previousCode);
  z.groupCount = uint16_t(groupCount);
  z.clearPending = clearPending;
  z.firstByte = firstByte;
}

void finishLzw(Program& p) {
  if (p.chain.workFill > 0) p.chain.slots.dataExpand(p);
  if (p.lzw.badCode || p.lzw.widthError) p.chain.decodeError = 1;
  if (p.lzw.badCode)
    reportNotice(p, "\r\nDecompression errors: invalid, damaged or encrypted file.");
  if (p.lzw.widthError) {
    reportError(p, "\r\nFile is compressed using more bits than I can handle.", true);
    if (!p.lzw.badCode) reportNotice(p, "\r\n   Invalid, damaged or encrypted file.");
  }
  p.chain.slots.endExpand(p);
}

}  // namespace kova::pipeline
