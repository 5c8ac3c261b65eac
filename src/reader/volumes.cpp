#include "reader/volumes.h"

#include <cstring>
#include <initializer_list>

#include "driver/program.h"

namespace kova::reader {

namespace {

constexpr uint16_t kBaseNameMax = 8;
constexpr uint16_t kNameTail = 13;  // 8 characters of name and number, 5 of extension

// Writes the volume number and the extension at archiveDot, then drops leading characters
// of the file name until name and number fit in 8. archiveDot then marks the first digit,
// where the next number goes.
void buildVolumeName(Program& p) {
  driver::Settings& s = p.settings;
  Volumes& v = p.volumes;
  char* digitsEnd = formatDecimal(v.volumeNumber, v.volumeNumberText);
  *digitsEnd = 0;
  size_t digits = size_t(digitsEnd - v.volumeNumberText);
  std::memcpy(s.archiveDot, v.volumeNumberText, digits);
  std::memcpy(s.archiveDot + digits, s.archiveExtension, driver::kExtensionSize);
  size_t baseLength = size_t(s.archiveDot + digits - s.archiveBaseStart);
  if (baseLength > kBaseNameMax) {
    size_t excess = baseLength - kBaseNameMax;
    std::memmove(s.archiveBaseStart, s.archiveBaseStart + excess, kNameTail);
    s.archiveDot -= excess;
  }
}

void askForDisk(Program& p) {
  driver::printMessage(p, "\r\nPlease change to ");
  driver::printText(p, p.input.archiveDescription);
  driver::printMessage(p, " disk ");
  driver::printMessage(p, p.volumes.volumeNumberText);
  driver::printMessage(p, "\r\n  Are you ready to continue (Y or N) ? ");
  if (!driver::askYesNo(p)) {
    p.status.exitCode = 1;
    driver::noteEnd(p, "The next volume was not given");
    driver::exitProgram(p);
  }
}

// Reads the open volume's header and, for a member that carried the size sentinel, its
// true header from the table; leaves the file behind the table. False for a wrong disk.
// Nothing the caller keeps changes before the volume is known to be right: a wrong disk
// must leave the table index in currentHeader for the next try.
bool positionBehindTable(Program& p) {
  Volumes& v = p.volumes;
  uint8_t* header = p.settings.volumeHeader;
  if (!readHeaderRecord(p, header)) return false;
  size_t nameLength = std::strlen(v.volumeNumberText) + 1;
  if (header[0] != kMarker || header[1] != kVolumeHeader ||
      std::memcmp(header + 2, v.volumeNumberText, nameLength) != 0)
    return false;
  uint32_t limit = load32(header + 25);
  uint32_t tableLength = load32(header + 15);
  uint32_t rest = tableLength;
  uint8_t entry[kHeaderSize];
  bool lost = false;
  if (v.continuesInNextVolume) {
    uint32_t offset = uint32_t(kHeaderSize) * p.input.currentHeader.fileCrc;
    // Salvage takes a volume whose header is right but whose table lacks the entry (the
    // index came from a damaged header): the member ends here, cut, and the walk goes on
    // behind the table.
    if (tableLength < offset + kHeaderSize) {
      if (!salvaging(p)) return false;
      lost = true;
    } else {
      skipInput(p, offset);
      // An entry cut short is no true header: taking it would extract on with garbage.
      if (!readHeaderRecord(p, entry)) {
        if (!salvaging(p)) return false;
        lost = true;
      }
      rest = tableLength - offset - kHeaderSize;
    }
  }
  if (lost) {
    rest = 0;
    skipInput(p, tableLength > p.archive.volumeRead - kHeaderSize
                     ? tableLength - (p.archive.volumeRead - kHeaderSize)
                     : 0);
  }
  skipInput(p, rest);
  v.volumeLimit = limit;
  if (lost) {
    p.input.currentHeader.storedSize = 0;
    p.input.memberCut = 1;
    v.continuesInNextVolume = 0;
  } else if (v.continuesInNextVolume) {
    loadHeader(p.input.currentHeader, entry);
    p.input.storedSize = p.input.currentHeader.storedSize;
  }
  return true;
}

bool openVolume(Program& p) {
  if (!openArchive(p)) return false;
  p.archive.volumeRead = 0;
  if (positionBehindTable(p)) return true;
  p.dos.closeFile(p.archive.archiveHandle);
  return false;
}

}  // namespace

void nextVolume(Program& p) {
  Volumes& v = p.volumes;
  ++v.volumeNumber;
  buildVolumeName(p);
  p.dos.closeFile(p.archive.archiveHandle);
  for (;;) {
    if (!p.settings.noDiskPrompt) askForDisk(p);
    if (openVolume(p)) break;
    if (p.settings.noDiskPrompt) {
      p.status.exitCode = 1;
      driver::noteEnd(p, "The next volume is missing or is not the right one");
      driver::exitProgram(p);
    }
    driver::printMessage(p, "\r\nThis does not seem to be the right disk. ");
  }
  v.volumesRead = v.volumeNumber;
  p.salvage.volumeDataStart = p.archive.volumeRead;
  updateContinuation(p);
  // The true header counts only the bytes behind the table; those still in the buffer
  // belong to the member too.
  if (v.continuedFromPreviousVolume) p.input.memberRemaining() += p.input.inputCarry;
}

uint64_t laterVolumeBytes(Program& p) {
  constexpr uint16_t kMostVolumes = 99;
  Volumes& v = p.volumes;
  driver::Settings& s = p.settings;
  char saved[300];
  size_t length = std::strlen(s.archiveName);
  if (length >= sizeof saved) return UINT64_MAX;
  std::memcpy(saved, s.archiveName, length + 1);
  char* dot = s.archiveDot;
  uint16_t number = v.volumeNumber;
  char text[sizeof v.volumeNumberText];
  std::memcpy(text, v.volumeNumberText, sizeof text);
  uint64_t total = 0;
  for (uint16_t k = 1; k <= kMostVolumes && number + k <= 0xFFFF; ++k) {
    v.volumeNumber = uint16_t(number + k);
    buildVolumeName(p);
    dos::Result r = p.dos.openFile(s.archiveName, dos::kAccessRead);
    if (!r.ok) break;
    uint32_t size = 0;
    bool known = p.dos.fileSize(r.value, size);
    p.dos.closeFile(r.value);
    if (!known) break;
    total += size;
  }
  std::memcpy(s.archiveName, saved, length + 1);
  s.archiveDot = dot;
  v.volumeNumber = number;
  std::memcpy(v.volumeNumberText, text, sizeof text);
  return total;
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
  bool failed;
  uint16_t got = readUpTo(p, record, kHeaderSize, failed);
  p.archive.volumeRead += got;
  return !failed && got == kHeaderSize;
}

bool dropPastLimit(Program& p, uint16_t keep) {
  uint32_t read = p.archive.volumeRead;
  uint32_t limit = p.volumes.volumeLimit;
  if (read <= limit) return true;
  uint32_t excess = read - limit;
  if (excess > uint32_t(p.input.inputLength - keep)) return false;
  p.input.inputLength = uint16_t(p.input.inputLength - excess);
  // The file stands further on, but nothing more is read from it: the next refill finds
  // the volume used up and changes to the next one first.
  p.archive.volumeRead = limit;
  return true;
}

void volumeProblem(Program& p) {
  reportProblem(p);
  p.status.exitCode = 1;
  driver::exitProgram(p);
}

}  // namespace kova::reader
