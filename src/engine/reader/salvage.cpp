#include "reader/salvage.h"

#include <cstring>

#include "engine.h"
#include "reader/format.h"

namespace kova::reader {

namespace {

constexpr int kFail = -1;
constexpr uint32_t kUnknownEnd = 0xFFFFFFFF;
// An end marker found by a scan may be followed by this much transfer padding at most.
constexpr uint32_t kPaddingMax = 4096;
// A header and the head of an info item's first record: what a scan looks at.
constexpr uint16_t kLookAt = kHeaderSize + kInfoRecordHead;

// How closely an item is looked at.
enum class Look : uint8_t {
  kInSequence,  // where the item before it ended: marker, type, name
  kBehind,      // where an item's size says the next one starts
  kFound,       // found by a scan: everything, and the item behind it too
};

bool inSet(const Engine& p) {
  return p.volumes.volumeNumber != 0;
}

// File offset of InputBuffer[0]: the buffer holds the bytes just before volumeRead.
uint32_t bufferStart(const Engine& p) {
  return p.archive.volumeRead - p.input.inputLength;
}

// The end of the current file's data.
uint32_t dataEnd(Engine& p) {
  Salvage& s = p.salvage;
  if (s.fileSizeVolume != p.volumes.volumeNumber) {
    if (!p.source->size(p.archive.archiveHandle, s.fileSize)) s.fileSize = kUnknownEnd;
    s.fileSizeVolume = p.volumes.volumeNumber;
  }
  uint32_t limit = p.volumes.volumeLimit;
  return inSet(p) && limit != 0 && limit < s.fileSize ? limit : s.fileSize;
}

// Up to n bytes of the current file from offset `at`, from the buffer or, when they lie
// elsewhere, read through a second handle. Returns how many there are before the end of the
// file's data; `known` is false where they could not be had.
uint16_t view(Engine& p, uint32_t at, uint16_t n, uint8_t* scratch, const uint8_t*& bytes,
              bool& known) {
  known = true;
  uint32_t end = dataEnd(p);
  if (at >= end) return 0;
  if (end - at < n) n = uint16_t(end - at);
  uint32_t start = bufferStart(p);
  if (at >= start && at - start + n <= p.input.inputLength) {
    bytes = p.memory.inputBuffer + (at - start);
    return n;
  }
  known = false;
  uint16_t handle;
  if (!p.source->open(sourceVolume(p), p.archive.archiveName, handle)) return 0;
  p.source->seekForward(handle, at);
  uint16_t got = 0;
  while (got < n) {
    uint16_t part;
    if (!p.source->read(handle, scratch + got, uint16_t(n - got), part) || part == 0) break;
    got = uint16_t(got + part);
  }
  p.source->close(handle);
  known = got == n;
  bytes = scratch;
  return got;
}

bool isMember(uint8_t type) {
  return type == kStored || type == kRunLength || type == kLzwVariable || type == kLzw13 ||
         type == kSlidingDictionary;
}

// A name field with nothing in it that could leave a folder or act on a terminal; members
// and directories need a name of their own. Where the walk meets it, a field without its
// NUL is read as extraction reads it, cut at 12 characters; what a scan finds needs one.
bool nameUsable(const uint8_t* field, uint8_t type, bool found) {
  char name[kNameSize];
  size_t n = 0;
  while (n < kNameSize && field[n] != 0) ++n;
  if (n == kNameSize) {
    if (found) return false;
    n = kNameSize - 1;
  }
  std::memcpy(name, field, n);
  name[n] = 0;
  if (isMember(type) || type == kDirectoryBegin) return safeName(name);
  for (size_t i = 0; i < n; ++i)
    if (uint8_t(name[i]) < 0x20 || name[i] == 0x7F || name[i] == '\\' || name[i] == '/')
      return false;
  return true;
}

// Nothing but transfer padding from `at` to the end of the data.
bool onlyPadding(Engine& p, uint32_t at) {
  uint32_t end = dataEnd(p);
  if (end == kUnknownEnd || end - at > kPaddingMax) return false;
  uint8_t scratch[64];
  while (at < end) {
    const uint8_t* b;
    bool known;
    uint16_t n = view(p, at, sizeof scratch, scratch, b, known);
    if (!known) return false;
    for (uint16_t i = 0; i < n; ++i)
      if (b[i] != kMarker && b[i] != 0) return false;
    at += n;
  }
  return true;
}

bool plausibleAt(Engine& p, uint32_t at, Look look);

// Whether the item whose header is h (all 29 bytes, or `avail` of them where the data ends
// early) may stand at `at`.
bool plausibleHeader(Engine& p, uint32_t at, const uint8_t* h, uint16_t avail, Look look) {
  bool found = look == Look::kFound;
  if (h[0] != kMarker) return false;
  if (avail < 2) return !found;  // a header cut short: the walk meets the end there
  uint8_t type = h[1];
  // Where the walk meets one, nextItem looks behind it; elsewhere the file must end there.
  if (type == kEndOfArchive) return look == Look::kInSequence || onlyPadding(p, at + 2);
  if (type == kDirectoryEnd) {
    // Behind an item, one may close a directory whose beginning was lost.
    if (!found) return true;
    return p.salvage.depth > 0 && plausibleAt(p, at + 2, Look::kBehind);
  }
  if (avail < kHeaderSize) return !found;
  if (type == kVolumeHeader) return !inSet(p) && h[2] == '1' && h[3] == 0;
  if (headerClass(type) == HeaderClass::Problem) return false;
  // Names make paths only for members and folders; elsewhere the walk reads them as
  // extraction does (an archive's description may carry anything there), a scan does not.
  bool makesPath = isMember(type) || type == kDirectoryBegin;
  if ((found || makesPath) && !nameUsable(h + 2, type, found)) return false;
  if (!found) return true;
  uint32_t size = load32(h + 15);
  uint64_t end = uint64_t(at) + kHeaderSize + size;
  uint64_t next = type == kDirectoryBegin ? uint64_t(at) + kHeaderSize : end;
  // In a set, a member or a folder may run on into the next volume; nothing else does.
  if (end > dataEnd(p) && !(inSet(p) && (isMember(type) || type == kDirectoryBegin))) return false;
  // Items KOVA passes over unread are not worth the risk of a false find.
  if (headerClass(type) == HeaderClass::Skip) return false;
  // Compressed data holds many a 0x1A: what the scan finds must look like an item in every
  // field an archiver fills.
  if (type == kArchiveInfo || type == kFileInfo) {
    if (avail < kHeaderSize + 3) return size == 0;
    uint16_t record = load16(h + kHeaderSize);
    if (record < kInfoRecordHead || record > size) return false;
  } else if (type == kDirectoryBegin) {
    if (size < 2) return false;  // its directory end at least
  }
  return next > 0xFFFFFFFFu || plausibleAt(p, uint32_t(next), Look::kBehind);
}

// An item may stand at `at`; the end of the data counts, an item beyond reach too.
bool plausibleAt(Engine& p, uint32_t at, Look look) {
  uint8_t scratch[kLookAt];
  const uint8_t* h;
  bool known;
  uint16_t n = view(p, at, sizeof scratch, scratch, h, known);
  if (n == 0) return look != Look::kFound && (known || inSet(p));
  if (!known && inSet(p)) return look != Look::kFound;
  return plausibleHeader(p, at, h, n, look);
}

// Moves InputBuffer[from .. inputLength) to its start and reads behind it. False when no
// byte was added: the data has ended.
bool slide(Engine& p, uint16_t from) {
  Input& in = p.input;
  // The buffer lies inside the run's state: a position past its data must not move memory.
  if (from > in.inputLength) from = in.inputLength;
  uint16_t keep = uint16_t(in.inputLength - from);
  std::memmove(p.memory.inputBuffer, p.memory.inputBuffer + from, keep);
  // The end of the data holds only while the buffer is empty; bytes kept are read on from.
  in.endOfArchive = 0;
  in.inputCarry = keep;
  refillInput(p);
  return in.inputLength > keep;
}

// Makes sure a whole header (or what the data still holds) lies at pos in the buffer.
void ensureHeader(Engine& p, uint16_t& pos) {
  Input& in = p.input;
  while (in.inputLength - pos < kHeaderSize) {
    bool more = slide(p, pos);
    pos = 0;
    if (!more) return;
  }
}

// Scans forward from buffer position pos (included) for a plausible item. True with pos on
// it (a whole header, or the end of the data, behind it in the buffer); false at the end of
// the data, with pos = inputLength.
bool scan(Engine& p, uint16_t& pos) {
  Input& in = p.input;
  bool ended = false;
  for (;;) {
    const uint8_t* b = p.memory.inputBuffer;
    // Candidates with all that is looked at in the buffer; once the data has ended, all.
    uint16_t limit = ended                       ? in.inputLength
                     : in.inputLength >= kLookAt ? uint16_t(in.inputLength - kLookAt + 1)
                                                 : 0;
    if (pos < limit) {
      const void* hit = std::memchr(b + pos, kMarker, size_t(limit - pos));
      if (hit != nullptr) {
        uint16_t at = uint16_t(static_cast<const uint8_t*>(hit) - b);
        uint16_t avail = uint16_t(in.inputLength - at < kLookAt ? in.inputLength - at : kLookAt);
        if (plausibleHeader(p, bufferStart(p) + at, b + at, avail, Look::kFound)) {
          pos = at;
          return true;
        }
        pos = uint16_t(at + 1);
        continue;
      }
      pos = limit;
    }
    if (ended) {
      pos = in.inputLength;
      return false;
    }
    if (!slide(p, pos)) ended = true;
    pos = 0;
  }
}

// Reads the file again from offset `at` (in a single file): the buffer then starts there.
void rewindTo(Engine& p, uint32_t at) {
  Input& in = p.input;
  p.source->close(p.archive.archiveHandle);
  if (!openArchive(p)) engine::stop(p, engine::Failure::kReopenFailed);
  p.archive.volumeRead = 0;
  skipInput(p, at);
  in.inputLength = in.inputPos = in.inputMark = in.inputCarry = 0;
  in.endOfArchive = in.lastRefillEmpty = 0;
  refillInput(p);
}

// Passes over the damage at pos to the next plausible item, reporting the bytes passed
// over. False when the data ended first.
bool resync(Engine& p, uint16_t& pos) {
  uint32_t from = bufferStart(p) + pos;
  ++pos;
  bool found = scan(p, pos);
  uint32_t to = bufferStart(p) + pos;
  ++p.salvage.losses;
  p.events->passedOver(from, to - from);
  pipeline::resetCarriedState(p);
  return found;
}

// What the walk makes of the size of the item in sequence at pos (a whole header in the
// buffer): the length its data really has. Looks ahead when the size does not lead to a
// plausible item, and then reads the header again, at pos 0.
uint32_t dataLength(Engine& p, uint16_t& pos, uint8_t type) {
  const uint8_t* h = p.memory.inputBuffer + pos;
  uint32_t size = load32(h + 15);
  if (inSet(p) || type == kDirectoryBegin) return size;
  uint32_t at = bufferStart(p) + pos;
  uint64_t end = uint64_t(at) + kHeaderSize + size;
  if (end <= dataEnd(p) && plausibleAt(p, uint32_t(end), Look::kBehind)) return size;
  // The size, or the item where it ends, is damaged: the first plausible item behind the
  // header tells which.
  uint16_t scanPos = uint16_t(pos + kHeaderSize);
  uint32_t found = scan(p, scanPos) ? bufferStart(p) + scanPos : kUnknownEnd;
  rewindTo(p, at);
  pos = 0;
  ensureHeader(p, pos);
  uint32_t dataStart = at + kHeaderSize;
  if (found < end) {
    ++p.salvage.losses;
    p.events->damage(engine::Damage::kHeaderSize);
    return found - dataStart;
  }
  return size;
}

// A directory whose end was lost ends where its size says; one whose size leaves its end
// out is closed by that end as usual.
bool lostDirectoryEnd(Engine& p, uint16_t& pos) {
  Salvage& s = p.salvage;
  if (s.depth == 0 || s.losses == s.lossesAtBegin[s.depth - 1]) return false;
  uint32_t at = bufferStart(p) + pos, end = s.directoryEnds[s.depth - 1];
  if (at < end) return false;
  if (at > end) return true;
  ensureHeader(p, pos);
  const uint8_t* b = p.memory.inputBuffer + pos;
  return p.input.inputLength - pos < 2 || b[0] != kMarker || b[1] != kDirectoryEnd;
}

// Passes over an item's data of `length` bytes; its 27 header bytes behind the type byte
// lie at rest, and pos becomes the next item's.
void passOver(Engine& p, uint16_t rest, uint32_t length, uint16_t& pos) {
  Input& in = p.input;
  uint16_t data = uint16_t(rest + kHeaderRest);
  if (length <= uint32_t(in.inputLength - data)) {
    pos = uint16_t(data + length);
    return;
  }
  loadHeaderRest(in.currentHeader, p.memory.inputBuffer + rest);
  in.currentHeader.storedSize = length;
  updateContinuation(p);
  in.inputPos = data;
  passOverMember(p);
  pos = in.inputPos;
}

}  // namespace

int nextItem(Engine& p) {
  Input& in = p.input;
  Salvage& s = p.salvage;
  uint16_t pos = in.inputPos;
  for (;;) {
    if (lostDirectoryEnd(p, pos)) {
      --s.depth;
      in.inputPos = in.inputMark = pos;
      return kDirectoryEnd;
    }
    ensureHeader(p, pos);
    const uint8_t* b = p.memory.inputBuffer;
    uint16_t avail = uint16_t(in.inputLength - pos);
    if (avail == 0) {
      p.events->damage(engine::Damage::kEndMissing);
      p.events->failure(engine::Failure::kNoEndMarker);
      return kFail;
    }
    // A header cut short by the end of the data is damage as well.
    bool whole = avail >= 2 && (avail >= kHeaderSize || b[pos + 1] == kEndOfArchive ||
                                b[pos + 1] == kDirectoryEnd);
    if (!whole ||
        !plausibleHeader(p, bufferStart(p) + pos, b + pos, kHeaderSize, Look::kInSequence)) {
      resync(p, pos);
      continue;
    }
    uint8_t type = b[pos + 1];
    if (type == kEndOfArchive) {
      uint32_t at = bufferStart(p) + pos;
      // Damage can make an end marker of any two bytes: it ends the archive only where no
      // plausible item follows it (junk a transfer program added behind it is no item).
      uint16_t behind = uint16_t(pos + 2);
      if (!onlyPadding(p, at + 2) && scan(p, behind)) {
        uint32_t to = bufferStart(p) + behind;
        ++s.losses;
        p.events->passedOver(at, to - at);
        pipeline::resetCarriedState(p);
        pos = behind;
        continue;
      }
      in.inputPos = in.inputMark = in.inputLength;
      return type;
    }
    if (type == kDirectoryEnd) {
      pos = uint16_t(pos + 2);
      if (s.depth == 0) {
        p.events->damage(engine::Damage::kLoneDirectoryEnd);
        continue;
      }
      --s.depth;
      in.inputPos = in.inputMark = pos;
      return type;
    }
    if (type == kVolumeHeader) {
      const uint8_t* rest = b + pos + 2;
      p.volumes.volumeLimit = load32(rest + 23);
      p.volumes.volumeNumber = 1;
      p.volumes.volumesRead = 1;
      updateContinuation(p);
      if (!dropPastLimit(p, uint16_t(pos + kHeaderSize))) {
        resync(p, pos);
        continue;
      }
      passOver(p, uint16_t(pos + 2), load32(rest + 13), pos);
      continue;
    }

    uint32_t length = dataLength(p, pos, type);
    b = p.memory.inputBuffer;
    const uint8_t* rest = b + pos + 2;
    bool passOverIt = headerClass(type) == HeaderClass::Skip;
    if (!passOverIt && p.options.nameTemplate[0] != 0) {
      char name[kNameSize];
      std::memcpy(name, rest, kNameSize - 1);
      name[kNameSize - 1] = 0;
      passOverIt = !matchTemplate(name, p.options.nameTemplate);
    }
    uint16_t restPos = uint16_t(pos + 2);
    if (!passOverIt && (type == kArchiveInfo || type == kFileInfo)) {
      // The description may move the item's bytes to the start of the buffer.
      if (!showInfoItem(p, type, restPos)) return kFail;
      passOverIt = true;
    }
    if (passOverIt) {
      passOver(p, restPos, type == kDirectoryBegin ? load32(rest + 13) : length, pos);
      continue;
    }
    loadHeaderRest(in.currentHeader, rest);
    updateContinuation(p);
    in.storedSize = in.currentHeader.storedSize;
    if (type != kDirectoryBegin) in.currentHeader.storedSize = length;
    in.firstVolume = p.volumes.volumeNumber;
    in.memberCut = 0;
    s.memberKnown = !inSet(p) && type != kDirectoryBegin;
    s.memberStart = bufferStart(p) + pos + kHeaderSize;
    s.memberLength = length;
    if (type == kDirectoryBegin && s.depth < kMaxOpenDirectories) {
      uint64_t end = uint64_t(bufferStart(p)) + pos + kHeaderSize + in.storedSize;
      s.lossesAtBegin[s.depth] = s.losses;
      s.directoryEnds[s.depth++] = inSet(p) || end > kUnknownEnd ? kUnknownEnd : uint32_t(end);
    }
    in.inputPos = in.inputMark = uint16_t(pos + kHeaderSize);
    return type;
  }
}

}  // namespace kova::reader

namespace kova::reader {

bool lookInsideDamaged(Engine& p) {
  Salvage& s = p.salvage;
  if (!s.memberKnown || p.input.memberCut) return false;
  s.memberKnown = 0;
  uint64_t end = uint64_t(s.memberStart) + s.memberLength;
  rewindTo(p, s.memberStart);
  uint16_t pos = 0;
  if (scan(p, pos) && bufferStart(p) + pos < end) {
    ++s.losses;
    p.events->damage(engine::Damage::kItemInsideData);
    p.input.inputPos = p.input.inputMark = pos;
    return true;
  }
  rewindTo(p, uint32_t(end));
  return false;
}

}  // namespace kova::reader
