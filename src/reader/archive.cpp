/*
 * Wraps DOS access to the archive: opening it by name, reading a full count despite short reads,
 * and seeking forward while volumeRead keeps up.
 */
#include "reader/archive.h"

#include "driver/program.h"

namespace kova::reader {

bool openArchive(Program& p) {
  dos::Result r = p.dos.openFile(p.settings.archiveName, dos::kAccessRead);
  if (!r.ok) return false;
  p.archive.archiveHandle = r.value;
  return true;
}

uint16_t readUpTo(Program& p, uint8_t* buffer, uint16_t n, bool& failed) {
  uint16_t got = 0;
  failed = false;
  while (got < n) {
    dos::Result r = p.dos.read(p.archive.archiveHandle, buffer + got, uint16_t(n - got));
    if (!r.ok) {
      failed = true;
      break;
    }
    // A read of zero bytes means end of file and stops the loop short of n.
    if (r.value == 0) break;
    got = uint16_t(got + r.value);
  }
  return got;
}

void skipInput(Program& p, uint32_t distance) {
  p.archive.volumeRead += distance;
  if (distance != 0) p.dos.seekForward(p.archive.archiveHandle, distance);
}

}  // namespace kova::reader
