// Window decoder of method 10, the Decode stage of method 10.
#pragma once

#include <cstdint>

namespace kova {
struct Program;
}

namespace kova::sl {

struct Window {
  uint16_t windowPos = 0;
};

void startWindow(Program& p);
void decodeWindow(Program& p);
void finishWindow(Program& p);

}  // namespace kova::sl
