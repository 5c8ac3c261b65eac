#include "reader/selfextract.h"

#include <cstring>

#include "engine.h"
#include "reader/format.h"
#include "reader/sfx_config.h"

namespace kova::reader {

namespace {

// "MZ", the byte count of the last page, the page count.
constexpr uint16_t kDosHeaderBytes = 6;
constexpr uint32_t kPageSize = 512;
// The stub is smaller than this (its archiveOffset is 16 bits), so its block lies within.
constexpr uint32_t kStubLimit = 0x10000;

// The byte at offset `at` of the open file, of which `read` bytes have been read so far and
// the first `held` are in `bytes`. Moves the file position without counting it.
bool byteAt(Engine& p, uint32_t at, const uint8_t* bytes, uint32_t held, uint32_t read,
            uint8_t& value) {
  if (at < held) {
    value = bytes[at];
    return true;
  }
  if (at < read) return false;
  p.source->seekForward(p.archive.archiveHandle, at - read);
  bool failed;
  return readUpTo(p, &value, 1, failed) == 1;
}

// The stub's configuration block at b: the stub's own settings around an archiveOffset that
// the build rewrote. Compared field by field so that this program's own bytes never hold
// the whole pattern.
bool isStubBlock(const uint8_t* b) {
  using namespace sfx;
  return std::memcmp(b, ".zut", kExtensionSize) == 0 && b[kSfxStartMarker] == '{' &&
         b[kSfxQuiet] == 1 && b[kSfxOverwrite] == 1 && b[kSfxSelfExtract] == 1 &&
         b[kSfxEndMarker] == '}' &&
         std::memcmp(b + kSfxDefaultName, "ZUT712.EXE", sizeof "ZUT712.EXE") == 0;
}

// Where the archive begins in a file made from the stub, or 0. The file has been read up to
// `read`; its first `held` bytes are in buffer, which has room for `room`.
uint32_t stubArchive(Engine& p, uint8_t* buffer, uint16_t room, uint32_t held, uint32_t read) {
  constexpr uint32_t kBlockBytes = sfx::kSfxDefaultName + sizeof "ZUT712.EXE";
  uint32_t base = 0;  // file offset of buffer[0]
  for (;;) {
    for (uint32_t i = 0; i + kBlockBytes <= held; ++i) {
      if (buffer[i] != '.' || !isStubBlock(buffer + i)) continue;
      uint32_t offset = load16(buffer + i + sfx::kSfxArchiveOffset);
      uint32_t blockAt = base + i;
      if (offset < blockAt + kBlockBytes) return 0;
      uint8_t at;
      bool known = byteAt(p, offset - base, buffer, held, read - base, at);
      return known && at == kMarker ? offset : 0;
    }
    if (read >= kStubLimit) return 0;
    // Keep what could begin a block, read on behind it.
    uint32_t keep = held < kBlockBytes ? held : kBlockBytes - 1;
    std::memmove(buffer, buffer + held - keep, keep);
    base += held - keep;
    bool failed;
    uint16_t got = readUpTo(p, buffer + keep, uint16_t(room - keep), failed);
    if (got == 0) return 0;
    held = keep + got;
    read += got;
  }
}

// The length of the executable part when the open file is a self-extracting file, else 0.
// Moves the file position without counting it in volumeRead; a stub's block is looked for
// in InputBuffer, which holds nothing yet.
uint32_t executablePart(Engine& p) {
  uint8_t* buffer = p.memory.inputBuffer;
  bool failed;
  if (readUpTo(p, buffer, kDosHeaderBytes, failed) != kDosHeaderBytes) return 0;
  if (buffer[0] == 'M' && buffer[1] == 'Z') {
    uint8_t at;
    if (!byteAt(p, dosImageLength(buffer), buffer, kDosHeaderBytes, kDosHeaderBytes, at)) return 0;
    return at == kMarker ? dosImageLength(buffer) : 0;
  }
  if (std::memcmp(buffer,
                  "\x7F"
                  "ELF",
                  4) != 0)
    return 0;
  uint16_t more =
      readUpTo(p, buffer + kDosHeaderBytes, p.memory.inputSize - kDosHeaderBytes, failed);
  uint32_t held = kDosHeaderBytes + more;
  return stubArchive(p, buffer, p.memory.inputSize, held, held);
}

// Positions the open archive at its first item; the length of the executable part passed
// over (0 for a plain archive), or -1 when the file could not be opened again.
int64_t findArchiveStart(Engine& p) {
  ArchiveFile& s = p.archive;
  if (s.selfExtract) {
    skipInput(p, s.archiveOffset);
    return s.archiveOffset;
  }
  uint32_t start = executablePart(p);
  // DOS moves a file pointer only forward from where it stands: start again from byte 0.
  p.source->close(p.archive.archiveHandle);
  if (!openArchive(p)) return -1;
  if (start != 0) {
    skipInput(p, start);
    // Later volumes take the extension the program was built with, not the ".EXE".
    std::memcpy(s.archiveExtension, s.sfxExtension, kExtensionSize);
  }
  return start;
}

}  // namespace

uint32_t dosImageLength(const uint8_t* header) {
  uint32_t lastPageBytes = load16(header + 2);
  uint32_t pages = load16(header + 4);
  if (pages == 0) return 0;
  return lastPageBytes == 0 ? pages * kPageSize : (pages - 1) * kPageSize + lastPageBytes;
}

bool openFirstVolume(Engine& p) {
  ArchiveFile& s = p.archive;
  if (openArchive(p)) return findArchiveStart(p) >= 0;
  if (s.selfExtract || !s.extensionAdded) return false;
  // No "backup.zut" for "backup": the file as named, which on the host often has no
  // extension (a self-extracting program, a backup). Later volumes still take ".zut".
  *s.archiveDot = 0;
  return openArchive(p) && findArchiveStart(p) >= 0;
}

}  // namespace kova::reader
