// Multi-volume sets: the volume count and limit, the continuation flags, the names of
// later volumes, the disk-change dialogue and the continuation tables.
//
//   nextVolume        closes this volume and opens the next one behind its table;
//                     returns only on success.
//   formatDecimal     the digits of a 16-bit value, no leading zeros.
//   readHeaderRecord  exactly 29 bytes into a header record.
#pragma once

#include <cstdint>

namespace kova {
struct Program;
}

namespace kova::reader {

struct Volumes {
  uint16_t volumeNumber = 0;  // 0: not a set
  uint32_t volumeLimit = 0;   // 0x7FFFFFFF: no limit
  uint8_t continuesInNextVolume = 0;
  uint8_t continuedFromPreviousVolume = 0;
  char volumeNumberText[9] = {};
};

void nextVolume(Program& p);
char* formatDecimal(uint16_t value, char* out);
bool readHeaderRecord(Program& p, uint8_t* record);

}  // namespace kova::reader
