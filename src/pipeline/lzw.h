// The LZW decoder, the Decode stage of methods 8 and 9: the current chunk to WorkBuffer.
//
//   startLzw       begin phase: errors cleared, width not yet known, table reset.
//   decodeLzw      data phase: decodes the whole chunk; hands WorkBuffer to dataExpand only
//                  when the next string would not fit.
//   finishLzw      end phase: hands over the rest of WorkBuffer, reports the member's errors.
//   resetLzwTable  the 256 single-byte strings; nextCode 257, no previous code.
//
// The code stream: codes packed least significant bit first, 9 bits wide at the start and
// after every clear code (256), one bit wider each time nextCode passes 2^codeWidth - 1, up
// to maxBits (13 for method 9; method 8's first stored byte, 9 to 13). Codes come in groups
// of eight of one width; a width change in the middle of a group passes over the rest of
// the group's codeWidth bytes.
//
// The table (LzwTable) lives in TableArea, three arrays of 8192 entries one after the other:
// suffix (u8), stringLength (u16), prefix (u16, 0xFFFF for none).
#pragma once

#include <cstdint>

namespace kova {
struct Program;
}

namespace kova::pipeline {

constexpr uint16_t kLzwEntries = 8192;
constexpr uint16_t kNoCode = 0xFFFF;
constexpr uint16_t kClearCode = 256;
constexpr uint16_t kFirstFreeCode = 257;
constexpr uint16_t kHeadBytes = 16;

// Everything a chunk boundary must not lose. A chunk may end anywhere: before a code,
// inside one, inside a group that is being passed over, or right after method 8's width
// byte; the next call goes on from `resume` with nothing kept in the caller.
struct Lzw {
  uint8_t resume = 0;      // where decodeLzw goes on (lzw.cpp names the points)
  uint16_t codeWidth = 0;  // 0 until maxBits is known
  uint16_t maxBits = 0;
  uint16_t tableLimit = 0;  // 2^maxBits: entries are added only below it
  uint16_t widthLimit = 0;  // 2^codeWidth - 1, or 2^codeWidth at maxBits
  uint16_t nextCode = kFirstFreeCode;
  uint16_t previousCode = kNoCode;
  uint16_t groupCount = 0;  // codes read since the last width change, modulo 8
  uint16_t skipBytes = 0;   // bytes of an open group still to pass over
  // Before a code: the high bits of the last byte taken that no code has used (under 8).
  // Inside a code: the bits of it collected so far (under codeWidth).
  uint32_t leftoverBits = 0;
  uint8_t leftoverCount = 0;
  uint8_t clearPending = 0;  // a clear code was read: back to 9 bits before the next code
  uint8_t firstByte = 0;     // first byte of the string output last; kept across members
  uint8_t badCode = 0;       // a code above nextCode (or equal to it with no previous code)
  uint8_t widthError = 0;    // maxBits outside 9 to 13: nothing of the member is decoded
  // The first kHeadBytes bytes of every code's string (all of a shorter one), so that a
  // string goes out with one block copy instead of a walk along its prefixes. Kept beside
  // LzwTable, in step with it: a code is given its head when it is defined.
  uint8_t head[kLzwEntries][kHeadBytes];
};

void startLzw(Program& p);
void decodeLzw(Program& p);
void finishLzw(Program& p);
void resetLzwTable(Program& p);

}  // namespace kova::pipeline
