#include "reader/volumes.h"

#include <initializer_list>

#include "driver/program.h"

namespace kova::reader {

// Placeholder until multi-volume sets land: a set cannot go on.
void nextVolume(Program& p) {
  p.status.exitCode = 1;
  driver::exitProgram(p);
}

char* formatDecimal(uint16_t value, char* out) {
  bool started = false;
  for (uint16_t divisor : {10000, 1000, 100, 10, 1}) {
    uint16_t digit = uint16_t(value / divisor);
    value = uint16_t(value % divisor);
    if (digit != 0 || started) {
      *out++ = char('0' + digit);
      started = true;
    }
  }
  return out;
}

bool readHeaderRecord(Program& p, uint8_t* record) {
  dos::Result r = p.dos.read(p.archive.archiveHandle, record, kHeaderSize);
  if (!r.ok || r.value != kHeaderSize) return false;
  p.archive.volumeRead += kHeaderSize;
  return true;
}

}  // namespace kova::reader
