#include "reader/volumes.h"

#include <cstring>
#include <initializer_list>

#include "engine.h"

namespace kova::reader {

namespace {

constexpr uint16_t kBaseNameMax = 8;
constexpr uint16_t kNameTail = 13;  // 8 characters of name and number, 5 of extension

// Writes the volume number and the extension at archiveDot, then drops leading characters
// of the file name until name and number fit in 8. archiveDot then marks the first digit,
// where the next number goes.
void buildVolumeName(Engine& p) {
  ArchiveFile& s = p.archive;
  Volumes& v = p.volumes;
  char* digitsEnd = formatDecimal(v.volumeNumber, v.volumeNumberText);
  *digitsEnd = 0;
  size_t digits = size_t(digitsEnd - v.volumeNumberText);
  std::memcpy(s.archiveDot, v.volumeNumberText, digits);
  std::memcpy(s.archiveDot + digits, s.archiveExtension, kExtensionSize);
  size_t baseLength = size_t(s.archiveDot + digits - s.archiveBaseStart);
  if (baseLength > kBaseNameMax) {
    size_t excess = baseLength - kBaseNameMax;
    std::memmove(s.archiveBaseStart, s.archiveBaseStart + excess, kNameTail);
    s.archiveDot -= excess;
  }
}

// Reads the open volume's header and, for a member that carried the size sentinel, its
// true header from the table; leaves the file behind the table. False for a wrong disk.
// Nothing the caller keeps changes before the volume is known to be right: a wrong disk
// must leave the table index in currentHeader for the next try.
bool positionBehindTable(Engine& p) {
  Volumes& v = p.volumes;
  uint8_t header[kHeaderSize];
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
      } else if (salvaging(p)) {
        // A damaged entry would read on through the volume, and past it, as the member's:
        // one that is no header, or whose size overruns the volume's data.
        uint32_t size = load32(entry + 15);
        uint64_t data = uint64_t(kHeaderSize) + tableLength;
        lost = entry[0] != kMarker ||
               (limit != 0 && size != kSizeSentinel && (limit < data || size > limit - data));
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

bool openVolume(Engine& p) {
  if (!openArchive(p)) return false;
  p.archive.volumeRead = 0;
  if (positionBehindTable(p)) return true;
  p.source->close(p.archive.archiveHandle);
  return false;
}

}  // namespace

void nextVolume(Engine& p) {
  Volumes& v = p.volumes;
  ++v.volumeNumber;
  buildVolumeName(p);
  p.source->close(p.archive.archiveHandle);
  for (bool retry = false;; retry = true) {
    if (!p.events->volumeWanted(retry))
      engine::stop(p, retry ? engine::Failure::kVolumeMissing : engine::Failure::kVolumeNotGiven);
    if (openVolume(p)) break;
  }
  v.volumesRead = v.volumeNumber;
  p.salvage.volumeDataStart = p.archive.volumeRead;
  updateContinuation(p);
  // The true header counts only the bytes behind the table; those still in the buffer
  // belong to the member too.
  if (v.continuedFromPreviousVolume) p.input.memberRemaining() += p.input.inputCarry;
}

uint64_t laterVolumeBytes(Engine& p) {
  constexpr uint16_t kMostVolumes = 99;
  Volumes& v = p.volumes;
  ArchiveFile& s = p.archive;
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
    uint16_t handle;
    if (!p.source->open(v.volumeNumber, s.archiveName, handle)) break;
    uint32_t size = 0;
    bool known = p.source->size(handle, size);
    p.source->close(handle);
    if (!known) break;
    total += size;
  }
  std::memcpy(s.archiveName, saved, length + 1);
  s.archiveDot = dot;
  v.volumeNumber = number;
  std::memcpy(v.volumeNumberText, text, sizeof text);
  return total;
}

bool peekContinuation(Engine& p, EntryHeader& h) {
  const ArchiveFile& s = p.archive;
  const Volumes& v = p.volumes;
  if (!v.continuesInNextVolume || v.volumeNumber == 0 || v.volumeNumber == 0xFFFF) return false;
  // The next volume's name, made as nextVolume makes it, in a copy.
  char name[300];
  size_t length = std::strlen(s.archiveName);
  size_t dot = size_t(s.archiveDot - s.archiveName),
         base = size_t(s.archiveBaseStart - s.archiveName);
  if (length + kNameTail + 8 > sizeof name) return false;
  std::memcpy(name, s.archiveName, length + 1);
  char number[9];
  char* end = formatDecimal(uint16_t(v.volumeNumber + 1), number);
  *end = 0;
  size_t digits = size_t(end - number);
  std::memcpy(name + dot, number, digits);
  std::memcpy(name + dot + digits, s.archiveExtension, kExtensionSize);
  size_t baseLength = dot + digits - base;
  if (baseLength > kBaseNameMax)
    std::memmove(name + base, name + base + baseLength - kBaseNameMax, kNameTail);

  uint16_t handle;
  if (!p.source->open(uint16_t(v.volumeNumber + 1), name, handle)) return false;
  uint8_t header[kHeaderSize], entry[kHeaderSize];
  auto readAll = [&](uint8_t* to) {
    uint16_t got = 0;
    while (got < kHeaderSize) {
      uint16_t part;
      if (!p.source->read(handle, to + got, uint16_t(kHeaderSize - got), part) || part == 0)
        return false;
      got = uint16_t(got + part);
    }
    return true;
  };
  bool found = false;
  if (readAll(header) && header[0] == kMarker && header[1] == kVolumeHeader &&
      std::memcmp(header + 2, number, digits + 1) == 0) {
    uint32_t offset = uint32_t(kHeaderSize) * p.input.currentHeader.fileCrc;
    if (load32(header + 15) >= offset + kHeaderSize) {
      p.source->seekForward(handle, offset);
      if (readAll(entry)) {
        loadHeader(h, entry);
        found = true;
      }
    }
  }
  p.source->close(handle);
  return found;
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

bool readHeaderRecord(Engine& p, uint8_t* record) {
  bool failed;
  uint16_t got = readUpTo(p, record, kHeaderSize, failed);
  p.archive.volumeRead += got;
  return !failed && got == kHeaderSize;
}

bool dropPastLimit(Engine& p, uint16_t keep) {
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

void volumeProblem(Engine& p) {
  engine::stop(p, engine::Failure::kVolumeProblem);
}

}  // namespace kova::reader
