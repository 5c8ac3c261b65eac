#include "reader/archive.h"

#include "driver/program.h"

namespace kova::reader {

bool openArchive(Program& p) {
  dos::Result r = p.dos.openFile(p.settings.archiveName, dos::kAccessRead);
  if (!r.ok) return false;
  p.archive.archiveHandle = r.value;
  return true;
}

void skipInput(Program& p, uint32_t distance) {
  p.archive.volumeRead += distance;
  if (distance != 0) p.dos.seekForward(p.archive.archiveHandle, distance);
}

}  // namespace kova::reader
