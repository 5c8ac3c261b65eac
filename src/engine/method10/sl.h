// Window decoder, the Decode stage of method 10: reads the member's symbols (literal byte,
// end of data, or a match of 3 to 59 bytes at a 12-bit position) and rebuilds the output
// in an 8192-byte history ring at the start of TableArea, handing it to the Expand stage
// through WorkBuffer whenever it is full and at the member's end. Its output is run-length
// packed; expandWork expands it.
//
//   startWindow   beginDecode: bit input, tree and position codes reset; the window
//                 cleared; beginExpand.
//   decodeWindow  dataDecode: decodes the current chunk up to the end symbol, the chunk's
//                 end, or the carry point of the bit input; resumes where it stopped.
//   finishWindow  endDecode: hands on the rest of the window, dataExpand, endExpand; a
//                 member whose data ended before its end symbol is a decode error.
//   flushWindow   window[0 .. n) appended to WorkBuffer, emptied through dataExpand when it
//                 fills.
//
// Window bounds. A match writes at most 59 bytes. A match that starts inside the ring
// (windowPos <= 8191) and runs past its end spills into at most 58 overflow bytes
// (8192 .. 8249), which are moved to the front after the full ring is handed on; so the
// window takes 8250 bytes of TableArea's 40977. A match whose source lies in the previous
// lap starts below position 4096 (it reaches back at most 4096 bytes), so it never spills.
// A match copied 8 bytes at a time writes up to 7 bytes past its end (at most to 8254):
// ahead of windowPos, where nothing is read before it is written again (a position reaches
// back at most 4096 bytes), and inside TableArea.
//
// What a position reaching back past the member's own output reads: the 58 bytes before
// position 0 are spaces (the format presets them), and the rest of the ring is zeros,
// cleared at startWindow, so the result depends on nothing but the member's own data (not
// on an earlier member or the LZW tables that share TableArea). All reads stay inside the
// window.
#pragma once

#include <cstdint>

namespace kova {
struct Engine;
}

namespace kova::sl {

constexpr uint16_t kWindowSize = 8192;
constexpr uint16_t kWindowMask = kWindowSize - 1;
constexpr uint16_t kLongestMatch = 59;
constexpr uint16_t kOverflowBytes = kLongestMatch - 1;
constexpr uint16_t kPresetSpaces = 58;

// Kept between data calls of a member: the write position (0 to 8191 between symbols).
// The window's bytes, the tree and the bit input carry the rest.
struct Window {
  uint8_t* window = nullptr;  // the start of TableArea
  uint16_t windowPos = 0;
  uint8_t endSeen = 0;  // the end symbol was decoded: a member without one is damaged
};

void startWindow(Engine& p);
void decodeWindow(Engine& p);
void finishWindow(Engine& p);
void flushWindow(Engine& p, uint16_t n);

}  // namespace kova::sl
