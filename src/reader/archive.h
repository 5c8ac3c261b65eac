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
// Reads until n bytes came or the file ended, since a read may stop short of what was
// asked; the count is not added to volumeRead. failed: a read reported an error.
uint16_t readUpTo(Program& p, uint8_t* buffer, uint16_t n, bool& failed);
// Passes over distance bytes from the current position; counted before the seek.
void skipInput(Program& p, uint32_t distance);

}  // namespace kova::reader
