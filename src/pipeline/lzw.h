// The LZW decoder, the Decode stage of methods 8 and 9.
#pragma once

#include <cstdint>

namespace kova {
struct Program;
}

namespace kova::pipeline {

struct Lzw {
  uint16_t codeWidth = 0;
  uint16_t maxBits = 0;
};

void startLzw(Program& p);
void decodeLzw(Program& p);
void finishLzw(Program& p);
void resetLzwTable(Program& p);

}  // namespace kova::pipeline
