#include "reader/selfextract.h"

#include "driver/program.h"
#include "reader/format.h"

namespace kova::reader {

namespace {

// "MZ", the byte count of the last page, the page count.
constexpr uint16_t kDosHeaderBytes = 6;
constexpr uint32_t kPageSize = 512;

// The image length of the open file when it is a DOS self-extracting file, else 0. Moves
// the file position without counting it in volumeRead.
uint32_t dosSelfExtractImage(Program& p) {
  uint8_t header[kDosHeaderBytes];
  bool failed;
  if (readUpTo(p, header, kDosHeaderBytes, failed) != kDosHeaderBytes) return 0;
  if (header[0] != 'M' || header[1] != 'Z') return 0;
  uint32_t image = dosImageLength(header);
  uint8_t at;
  if (image < kDosHeaderBytes) {
    at = header[image];
  } else {
    p.dos.seekForward(p.archive.archiveHandle, image - kDosHeaderBytes);
    if (readUpTo(p, &at, 1, failed) != 1) return 0;
  }
  return at == kMarker ? image : 0;
}

}  // namespace

uint32_t dosImageLength(const uint8_t* header) {
  uint32_t lastPageBytes = load16(header + 2);
  uint32_t pages = load16(header + 4);
  if (pages == 0) return 0;
  return lastPageBytes == 0 ? pages * kPageSize : (pages - 1) * kPageSize + lastPageBytes;
}

bool findArchiveStart(Program& p) {
  driver::Settings& s = p.settings;
  if (s.selfExtract) {
    skipInput(p, s.archiveOffset);
    return true;
  }
  uint32_t image = dosSelfExtractImage(p);
  // DOS moves a file pointer only forward from where it stands: start again from byte 0.
  p.dos.closeFile(p.archive.archiveHandle);
  if (!openArchive(p)) return false;
  if (image != 0) {
    skipInput(p, image);
    // Later volumes take the extension the program was built with, not the ".EXE".
    for (int i = 0; i < driver::kExtensionSize; ++i) s.archiveExtension[i] = char(p.configBlock[i]);
  }
  return true;
}

}  // namespace kova::reader
