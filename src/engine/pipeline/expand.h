// Run-length expansion, the Expand stage of methods 3, 8 and 10: WorkBuffer to
// OutputBuffer, 0x90 the marker.
//
//   startExpand   begin phase: a new member has no marker pending.
//   expandWork    data phase: expands all of WorkBuffer[0 .. workFill), hands OutputBuffer
//                 to dataCheck whenever it nears outputSize - 4, returns with workFill 0.
//   finishExpand  end phase: hands over what OutputBuffer still holds.
//
// Packed bytes: b (not 0x90) stands for itself; 0x90 0x00 for one 0x90; 0x90 n for n - 1
// more copies of the byte written last.
#pragma once

#include <cstdint>

namespace kova {
struct Engine;
}

namespace kova::pipeline {

constexpr uint8_t kRunMarker = 0x90;

// Kept between calls because WorkBuffer ends wherever the Decode stage flushes it, also
// between a marker and its count.
struct Expand {
  uint8_t lastByte = 0;       // what a repeat copies; kept across members, too
  uint8_t markerPending = 0;  // a marker was the last byte seen, its count not yet
};

void startExpand(Engine& p);
void expandWork(Engine& p);
void finishExpand(Engine& p);

}  // namespace kova::pipeline
