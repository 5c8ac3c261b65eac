// CRC-16 (reflected polynomial 0xA001, initial 0, no final XOR; "123456789" gives 0xBB3D)
// and password ungarbling: the Check stage and the first half of the Ungarble stage.
//
//   startCrc, crcOutput        begin and data phase of the Check stage.
//   startUngarble, ungarbleChunk  begin and data phase of the Ungarble stage.
//   crc16                      the CRC step over a block, for every caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kova {
struct Engine;
}

namespace kova::pipeline {

struct Check {
  uint16_t crc = 0;
  uint16_t passwordCursor = 0;  // index of the next password byte
};

extern const uint16_t crcTable[256];
uint16_t crc16(uint16_t crc, const uint8_t* data, size_t n);

void startCrc(Engine& p);
void crcOutput(Engine& p);
void startUngarble(Engine& p);
void ungarbleChunk(Engine& p);

}  // namespace kova::pipeline
