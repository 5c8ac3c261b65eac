// Archive file access: the open archive (or current volume), the count of its bytes
// consumed, counted from the start of the file, and its name, rewritten in place for each
// volume of a set.
#pragma once

#include <cstdint>

namespace kova {
struct Engine;
}

namespace kova::reader {

constexpr uint16_t kExtensionSize = 5;  // a dot, three characters and a NUL

struct ArchiveFile {
  uint16_t archiveHandle = 0;
  uint32_t volumeRead = 0;  // invariant: the file position of archiveHandle

  // The name the client gave, with room behind it for a volume number: archiveDot marks
  // the extension (or the name's end), archiveBaseStart the file name behind any folder.
  char* archiveName = nullptr;
  char* archiveDot = nullptr;
  char* archiveBaseStart = nullptr;
  char archiveExtension[kExtensionSize] = {};  // what later volumes take
  uint8_t extensionAdded = 0;                  // the name had none: archiveExtension was appended
  // A self-extracting program reading its own file: the archive begins at archiveOffset.
  uint8_t selfExtract = 0;
  uint16_t archiveOffset = 0;
  // What later volumes of a self-extracting file take instead of its ".EXE".
  char sfxExtension[kExtensionSize] = ".zut";
};

// Opens archiveName for reading; leaves volumeRead alone.
bool openArchive(Engine& p);
// Reads until n bytes came or the file ended, since a read may stop short of what was
// asked; the count is not added to volumeRead. failed: a read reported an error.
uint16_t readUpTo(Engine& p, uint8_t* buffer, uint16_t n, bool& failed);
// Passes over distance bytes from the current position; counted before the seek.
void skipInput(Engine& p, uint32_t distance);
// The volume number the client knows the current file by: 1 for a single file.
uint16_t sourceVolume(const Engine& p);

}  // namespace kova::reader
