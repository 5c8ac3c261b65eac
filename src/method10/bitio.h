// Bit input of method 10: the current chunk read in place as a stream of bits, most
// significant bit first.
#pragma once

#include <cstdint>

namespace kova {
struct Program;
}

namespace kova::bitio {

struct BitInput {
  uint16_t bitBuffer = 0;
  uint8_t bitCount = 0;
  uint16_t bitStop = 0;
};

}  // namespace kova::bitio
