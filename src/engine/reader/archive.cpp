/*
 * Opens, reads and seeks the archive through the engine's source, with readUpTo looping over short
 * reads and skipInput keeping volumeRead in step; stop reports a failure to the client and then
 * throws Stopped.
 */
#include "reader/archive.h"

#include "engine.h"

namespace kova::reader {

uint16_t sourceVolume(const Engine& p) {
  return p.volumes.volumeNumber != 0 ? p.volumes.volumeNumber : 1;
}

bool openArchive(Engine& p) {
  return p.source->open(sourceVolume(p), p.archive.archiveName, p.archive.archiveHandle);
}

uint16_t readUpTo(Engine& p, uint8_t* buffer, uint16_t n, bool& failed) {
  uint16_t got = 0;
  failed = false;
  while (got < n) {
    uint16_t part;
    if (!p.source->read(p.archive.archiveHandle, buffer + got, uint16_t(n - got), part)) {
      failed = true;
      break;
    }
    // A read of zero bytes means the file ended; without this break the loop would never finish.
    if (part == 0) break;
    got = uint16_t(got + part);
  }
  return got;
}

void skipInput(Engine& p, uint32_t distance) {
  p.archive.volumeRead += distance;
  if (distance != 0) p.source->seekForward(p.archive.archiveHandle, distance);
}

}  // namespace kova::reader

namespace kova::engine {

void stop(Engine& p, Failure what) {
  p.events->failure(what);
  throw Stopped{what};
}

}  // namespace kova::engine
