// Archive file access: the open archive (or current volume) and the count of its bytes
// consumed, counted from the start of the file.
#pragma once

#include <cstdint>

namespace kova {
struct Program;
}

namespace kova::reader {

struct ArchiveFile {
  uint16_t archiveHandle = 0;
  uint32_t volumeRead = 0;  // invariant: the file position of archiveHandle
};

// Opens archiveName for reading; leaves volumeRead alone.
bool openArchive(Program& p);
// Passes over distance bytes from the current position; counted before the seek.
void skipInput(Program& p, uint32_t distance);

}  // namespace kova::reader
