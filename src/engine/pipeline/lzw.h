// The LZW decoder, the Decode stage of methods 8 and 9: the current chunk to WorkBuffer.
//
//   startLzw       begin phase: errors cleared, width not yet known, table reset.
//   decodeLzw      data phase: decodes the whole chunk; hands WorkBuffer to dataExpand only
//                  when the next string would not fit.
//   finishLzw      end phase: hands over the rest of WorkBuffer, reports the member's errors.
//   resetLzwTable  the 256 single-byte strings, every other entry undefined; nextCode 257,
//                  no previous code.
//
// The code stream: codes packed least significant bit first, 9 bits wide at the start and
// after every clear code (256), one bit wider each time nextCode passes 2^codeWidth - 1, up
// to maxBits (13 for method 9; method 8's first stored byte, 9 to 13). Codes come in groups
// of eight of one width; a width change in the middle of a group passes over the rest of
// the group's codeWidth bytes.
//
// decodeLzw is a loop over the resume points below. Each step reads at most one code (or,
// through readGroups, whole groups) and goes on to the next point; when the chunk runs out,
// the call pauses where it is and the next call goes on from there. Everything it needs to
// go on is in Lzw.
//
//                 maxBits known                no width change due
//   kWidthByte ----------------> kBeforeCode ----------------------------> kInCode
//       |                         ^  |  |  ^                                   |
//       | maxBits not 9 to 13     |  |  |  +------- one code decoded ----------+
//       v                         |  |  |  |
//   kStopped                      |  |  |  +------- whole groups decoded ---- readGroups
//                                 |  |  |                                      ^
//                                 |  |  +--- at a group's start, with the -----+
//                                 |  |       group's bytes all in the chunk
//                                 |  | width change due inside a group
//                                 |  v
//                                 +- kSkip   (the rest of the group passed over, then
//                                             the new width)
//
// A call pauses at kWidthByte (method 8's width byte not there yet), kInCode (some of a
// code's bits collected), kSkip (part of a group passed over) or kStopped (for good).
// kBeforeCode never waits: the width test needs no input, and readGroups (in lzw.cpp) takes
// only groups that lie whole in the chunk, stops at a width change, and leaves Lzw as the
// code-at-a-time path would after the same codes.
//
// The table: a code's string is kept in blocks of 16 bytes. `tail` holds the string's last
// block (its bytes from 16 * ((length - 1) / 16) on, 1 to 16 of them), and `block` names
// the code whose string is everything before that block (none for a string of at most 16
// bytes). A string thus goes out with one 16-byte copy per block instead of a walk along
// its prefixes, one byte at a time. The lengths and block links live in TableArea (two
// arrays of 8192 u16, one after the other), the tails here.
#pragma once

#include <cstdint>

namespace kova {
struct Engine;
}

namespace kova::pipeline {

constexpr uint16_t kLzwEntries = 8192;
constexpr uint16_t kNoCode = 0xFFFF;
constexpr uint16_t kClearCode = 256;
constexpr uint16_t kFirstFreeCode = 257;
constexpr uint16_t kBlockBytes = 16;
// The length of a code that is not defined (and of the clear code): larger than any
// string, so that the group reader's one fit test also turns these codes away.
constexpr uint16_t kUndefined = 0xFFFF;

// Everything a chunk boundary must not lose. A chunk may end anywhere: before a code,
// inside one, inside a group that is being passed over, or right after method 8's width
// byte; the next call goes on from `resume` with nothing kept in the caller.
struct Lzw {
  uint8_t resume = 0;      // where decodeLzw goes on (the diagram above)
  uint16_t codeWidth = 0;  // 0 until maxBits is known
  uint16_t maxBits = 0;
  uint16_t tableLimit = 0;  // 2^maxBits: entries are added only below it
  uint16_t widthLimit = 0;  // 2^codeWidth - 1, or 2^codeWidth at maxBits
  uint16_t nextCode = kFirstFreeCode;
  uint16_t previousCode = kNoCode;
  uint16_t groupCount = 0;  // codes read since the last width change, modulo 8
  uint16_t skipBytes = 0;   // bytes of an open group still to pass over
  // Before a code: the high bits of the last byte taken that no code has used (under 8;
  // none at a group's start, since a group fills whole bytes). Inside a code: the bits of
  // it collected so far (under codeWidth).
  uint32_t leftoverBits = 0;
  uint8_t leftoverCount = 0;
  uint8_t clearPending = 0;  // a clear code was read: back to 9 bits before the next code
  uint8_t firstByte = 0;     // first byte of the string output last; kept across members
  uint8_t badCode = 0;       // a code above nextCode (or equal to it with no previous code)
  uint8_t widthError = 0;    // maxBits outside 9 to 13: nothing of the member is decoded
  // Every code's last block of up to 16 bytes; the bytes past the string's end are
  // whatever the block was made from, never read as part of the string.
  uint8_t tail[kLzwEntries][kBlockBytes];
};

void startLzw(Engine& p);
void decodeLzw(Engine& p);
void finishLzw(Engine& p);
void resetLzwTable(Engine& p);

}  // namespace kova::pipeline
