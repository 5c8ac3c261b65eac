// Run-length expansion, the Expand stage of methods 3, 8 and 10: WorkBuffer to
// OutputBuffer, 0x90 the marker.
#pragma once

#include <cstdint>

namespace kova {
struct Program;
}

namespace kova::pipeline {

struct Expand {
  uint8_t lastByte = 0;       // kept across members
  uint8_t markerPending = 0;  // cleared at each member's start
};

void startExpand(Program& p);
void expandWork(Program& p);
void finishExpand(Program& p);

}  // namespace kova::pipeline
