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
  kFoundAlone,  // found by a scan, everything but what lies behind it (its data decide)
};

// Trial decodes of members found by a scan read at most this much (or the file's size, when
// smaller) more than the walk has passed, so that a file crafted full of such headers costs
// linear time.
constexpr uint32_t kTrialAllowance = 1u << 20;
// How far into a directory found so a plausible item is looked for.
constexpr uint16_t kDirectoryWindow = 4096;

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
  bool found = look == Look::kFound || look == Look::kFoundAlone;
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
  // In a set, a member or a folder may run on into the next volume; nothing else does, and
  // only as far as the later volumes reach (or through the size sentinel).
  if (end > dataEnd(p)) {
    if (!(inSet(p) && (isMember(type) || type == kDirectoryBegin))) return false;
    Salvage& s = p.salvage;
    if (s.laterFor != p.volumes.volumeNumber) {
      s.laterBytes = laterVolumeBytes(p);
      s.laterFor = p.volumes.volumeNumber;
    }
    if (size != kSizeSentinel && end - dataEnd(p) > s.laterBytes) return false;
  }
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
  if (look == Look::kFoundAlone) return true;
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

// The current volume's data are used up: the next byte read would come from the next one.
bool volumeUsedUp(const Engine& p) {
  return inSet(p) && p.archive.volumeRead >= p.volumes.volumeLimit;
}

// Moves InputBuffer[from .. inputLength) to its start and reads behind it. False when no
// byte was added: the data has ended.
bool slide(Engine& p, uint16_t from) {
  Input& in = p.input;
  // The buffer lies inside the run's state: a position past its data must not move memory.
  if (from > in.inputLength) from = in.inputLength;
  uint16_t keep = uint16_t(in.inputLength - from);
  std::memmove(p.memory.inputBuffer, p.memory.inputBuffer + from, keep);
  if (p.salvage.stayInVolume && volumeUsedUp(p)) {
    in.inputCarry = keep;
    takeRefill(in, 0);
    return false;
  }
  Salvage& s = p.salvage;
  // Its data used up, or its file (a volume that ends before its limit).
  bool change = s.resyncing && inSet(p) && p.archive.volumeRead >= dataEnd(p);
  if (change) {
    // A resync that goes on into the next volume reports what it passed over in this one
    // first: the next volume may be missing, which ends the run.
    uint32_t end = dataEnd(p);
    if (end > s.resyncFrom) p.events->passedOver(s.resyncFrom, end - s.resyncFrom);
  }
  // The end of the data holds only while the buffer is empty; bytes kept are read on from.
  in.endOfArchive = 0;
  in.inputCarry = keep;
  refillInput(p);
  if (change) s.resyncFrom = s.volumeDataStart;
  return in.inputLength > keep;
}

// An end marker at pos in the buffer.
bool endMarkerAt(const Engine& p, uint16_t pos) {
  const uint8_t* b = p.memory.inputBuffer + pos;
  return p.input.inputLength - pos >= 2 && b[0] == kMarker && b[1] == kEndOfArchive;
}

// Makes sure a whole header (or what the data still holds) lies at pos in the buffer. An end
// marker that ends a volume's data ends the set: no further volume is asked for.
void ensureHeader(Engine& p, uint16_t& pos) {
  Input& in = p.input;
  while (in.inputLength - pos < kHeaderSize) {
    if (volumeUsedUp(p) && endMarkerAt(p, pos)) return;
    bool more = slide(p, pos);
    pos = 0;
    if (!more) return;
  }
}

void rewindTo(Engine& p, uint32_t at);

// An item found by a scan with damage behind it, whose own data decide (in a single file):
// a directory by its end where its size says, a member by a trial decode into nothing
// that meets no damage, uses up its size and gives its CRC. Reads the file again from the
// item, which then lies at pos = 0.
bool confirmedByData(Engine& p, uint16_t& pos) {
  Salvage& s = p.salvage;
  Input& in = p.input;
  const uint8_t* h = p.memory.inputBuffer + pos;
  uint32_t at = bufferStart(p) + pos;
  uint8_t type = h[1];
  uint32_t size = load32(h + 15);
  if (inSet(p)) return false;
  if (type == kDirectoryBegin) {
    uint8_t scratch[2];
    const uint8_t* e;
    bool known;
    if (view(p, at + kHeaderSize + size - 2, 2, scratch, e, known) == 2 && known &&
        e[0] == kMarker && e[1] == kDirectoryEnd)
      return true;
    // Or by a plausible item near the start of its data (junk behind the header moved its end).
    uint8_t window[kDirectoryWindow];
    uint32_t from = at + kHeaderSize;
    uint16_t n = view(p, from, uint16_t(size < kDirectoryWindow ? size : kDirectoryWindow), window,
                      e, known);
    for (uint16_t i = 0; i + 1 < n; ++i) {
      if (e[i] != kMarker) continue;
      uint16_t avail = uint16_t(n - i < kLookAt ? n - i : kLookAt);
      if (avail >= kHeaderSize && plausibleHeader(p, from + i, e + i, avail, Look::kFound))
        return true;
    }
    return false;
  }
  if (!isMember(type) || pipeline::methodTable[type] == nullptr) return false;
  if (at == s.confirmedAt) return true;
  if (at == s.rejectedAt) return false;
  // An archiver writes a DOS date and time (or none): a trial is not worth it for others.
  uint16_t date = load16(h + 19), time = load16(h + 21);
  uint16_t month = (date >> 5) & 15, day = date & 31;
  bool dated = month >= 1 && month <= 12 && day >= 1 && (time >> 11) < 24 &&
               ((time >> 5) & 63) < 60 && (time & 31) < 30;
  if (!dated && (date | time) != 0) return false;
  // At most the walk's offset and the file's size (1 MiB at most) again: twice the file.
  uint32_t allowance = dataEnd(p) < kTrialAllowance ? dataEnd(p) : kTrialAllowance;
  if (s.trialSpent + size > uint64_t(allowance) + at) return false;
  s.trialSpent += size;
  EntryHeader header = in.currentHeader;
  uint32_t storedSize = in.storedSize;
  uint8_t cut = in.memberCut;
  uint8_t lastByte = p.expand.lastByte, firstByte = p.decoders->lzw.firstByte;
  loadHeaderRest(in.currentHeader, h + 2);
  uint16_t crc = in.currentHeader.fileCrc;
  rewindTo(p, at + kHeaderSize);
  in.memberCut = 0;
  pipeline::installMethod(p, *pipeline::methodTable[type], pipeline::discardStage);
  pipeline::resetCarriedState(p);
  p.chain.silent = 1;
  pipeline::runChain(p, advanceInput);
  p.chain.silent = 0;
  bool ok = p.check.crc == crc && !p.chain.decodeError && !in.memberCut;
  in.currentHeader = header;
  in.storedSize = storedSize;
  in.memberCut = cut;
  p.expand.lastByte = lastByte;
  p.decoders->lzw.firstByte = firstByte;
  rewindTo(p, at);
  pos = 0;
  (ok ? s.confirmedAt : s.rejectedAt) = at;
  return ok;
}

// Scans forward from buffer position pos (included) for a plausible item. True with pos on
// it (a whole header, or the end of the data, behind it in the buffer); false at the end of
// the data, with pos = inputLength.
bool scan(Engine& p, uint16_t& pos) {
  Input& in = p.input;
  bool ended = false;
  // Only a bounded scan compares offsets: where volumes join, the buffer's first bytes belong
  // to the volume before, and their offsets wrap.
  bool bounded = p.salvage.scanLimit != kUnknownEnd;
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
        if (bounded && bufferStart(p) + at >= p.salvage.scanLimit) {
          pos = in.inputLength;
          return false;
        }
        uint16_t avail = uint16_t(in.inputLength - at < kLookAt ? in.inputLength - at : kLookAt);
        uint32_t off = bufferStart(p) + at;
        if (plausibleHeader(p, off, b + at, avail, Look::kFound)) {
          pos = at;
          return true;
        }
        if (avail >= kHeaderSize && plausibleHeader(p, off, b + at, avail, Look::kFoundAlone) &&
            confirmedByData(p, at)) {
          pos = at;
          return true;
        }
        pos = uint16_t(at + 1);
        continue;
      }
      pos = limit;
    }
    if (ended || (bounded && uint64_t(bufferStart(p)) + in.inputLength >=
                                 uint64_t(p.salvage.scanLimit) + kLookAt)) {
      pos = in.inputLength;
      return false;
    }
    if (!slide(p, pos)) ended = true;
    pos = 0;
  }
}

// Reads the current file again from offset `at`: the buffer then starts there.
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
  Salvage& s = p.salvage;
  s.resyncing = 1;
  s.resyncFrom = bufferStart(p) + pos;
  ++pos;
  bool found = scan(p, pos);
  s.resyncing = 0;
  ++s.losses;
  // Offsets wrap where the buffer still holds the last bytes of the volume before.
  int32_t length = int32_t(bufferStart(p) + pos - s.resyncFrom);
  if (length > 0) p.events->passedOver(s.resyncFrom, uint32_t(length));
  pipeline::resetCarriedState(p);
  // No member runs on through a continuation table from here.
  p.volumes.continuesInNextVolume = 0;
  return found;
}

// What the walk makes of the size of the item in sequence at pos (a whole header in the
// buffer): the length its data really has, or kUnknownEnd when a plausible item begins
// inside the header. Looks ahead when the size does not lead to a plausible item, and then
// reads the header again, at pos 0.
uint32_t dataLength(Engine& p, uint16_t& pos, uint8_t type) {
  const uint8_t* h = p.memory.inputBuffer + pos;
  uint32_t size = load32(h + 15);
  if (inSet(p) || type == kDirectoryBegin) return size;
  uint32_t at = bufferStart(p) + pos;
  uint64_t end = uint64_t(at) + kHeaderSize + size;
  if (end <= dataEnd(p) && plausibleAt(p, uint32_t(end), Look::kBehind)) return size;
  // The size, or the item where it ends, is damaged: the first plausible item behind the
  // header's first byte tells which. One that begins inside the header means the header
  // itself was cut short by lost bytes.
  uint16_t scanPos = uint16_t(pos + 1);
  uint32_t found = scan(p, scanPos) ? bufferStart(p) + scanPos : kUnknownEnd;
  rewindTo(p, at);
  pos = 0;
  ensureHeader(p, pos);
  uint32_t dataStart = at + kHeaderSize;
  if (found < dataStart) return kUnknownEnd;
  if (found < end) {
    ++p.salvage.losses;
    ++p.salvage.mended;
    p.events->damage(engine::Damage::kHeaderSize, at);
    return found - dataStart;
  }
  return size;
}

// A member whose header lies in bytes a damaged member before it has claimed (an item found
// inside that member's data): it ends at the first plausible item inside its own data, so
// that no stretch of the archive is decoded again and again. The scan stops at its end.
uint32_t claimedLength(Engine& p, uint16_t& pos, uint32_t length) {
  Salvage& s = p.salvage;
  uint32_t at = bufferStart(p) + pos;
  if (s.claimedVolume != p.volumes.volumeNumber || at >= s.claimedEnd) return length;
  uint32_t dataStart = at + kHeaderSize;
  uint64_t end = uint64_t(dataStart) + length;
  uint16_t scanPos = uint16_t(pos + kHeaderSize);
  s.stayInVolume = 1;
  s.scanLimit = end > kUnknownEnd ? kUnknownEnd : uint32_t(end);
  uint32_t found = scan(p, scanPos) ? bufferStart(p) + scanPos : kUnknownEnd;
  s.stayInVolume = 0;
  s.scanLimit = kUnknownEnd;
  rewindTo(p, at);
  pos = 0;
  ensureHeader(p, pos);
  if (found >= end) return length;
  ++s.losses;
  ++s.mended;
  p.events->damage(engine::Damage::kHeaderSize, at);
  return found - dataStart;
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
      // Shown with the summary.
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
      // In a set, only what its own volume holds behind it: no volume follows the last one.
      s.stayInVolume = 1;
      bool itemBehind = !onlyPadding(p, at + 2) && scan(p, behind);
      s.stayInVolume = 0;
      if (itemBehind) {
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
        p.events->damage(engine::Damage::kLoneDirectoryEnd, bufferStart(p) + pos - 2);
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
    if (length == kUnknownEnd) {
      resync(p, pos);
      continue;
    }
    if (isMember(type)) length = claimedLength(p, pos, length);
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
    s.memberKnown = type != kDirectoryBegin;
    s.memberVolume = p.volumes.volumeNumber;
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

bool cutBackMember(Engine& p) {
  Salvage& s = p.salvage;
  if (!s.cutBack) return false;
  s.cutBack = 0;
  rewindTo(p, s.memberStart);
  p.input.memberRemaining() = s.innerItem - s.memberStart;
  p.input.memberCut = 0;
  return true;
}

void resumeBehindMember(Engine& p) {
  Salvage& s = p.salvage;
  rewindTo(p, s.innerItem);
  p.input.inputPos = p.input.inputMark = 0;
}

void volumeEndsEarly(Engine& p) {
  ++p.salvage.losses;
  p.events->damage(engine::Damage::kVolumeEndsEarly, p.archive.volumeRead);
}

bool lookInsideDamaged(Engine& p) {
  Salvage& s = p.salvage;
  s.cutBack = 0;
  // A member cut by the end of a single file has nothing behind it (its size was checked
  // against the file's end); in a set, lost bytes can make one run past the last volume's.
  if (!s.memberKnown || (p.input.memberCut && !inSet(p))) return false;
  s.memberKnown = 0;
  uint64_t end = uint64_t(s.memberStart) + s.memberLength;
  uint32_t start = s.memberStart;
  if (inSet(p)) {
    // Its size is trusted in a set; it ends where the walk stands. Only the part in this
    // volume is looked at: the volumes before are closed.
    end = bufferStart(p) + p.input.inputPos;
    if (s.memberVolume != p.volumes.volumeNumber) start = s.volumeDataStart;
    if (start >= end || end > dataEnd(p)) return false;
  }
  rewindTo(p, start);
  uint16_t pos = 0;
  s.stayInVolume = 1;
  bool found = scan(p, pos);
  s.stayInVolume = 0;
  if (found && bufferStart(p) + pos < end) {
    p.volumes.continuesInNextVolume = 0;
    // The member claimed its data up to `end`; items found inside them are bounded.
    s.claimedVolume = p.volumes.volumeNumber;
    s.claimedEnd = uint32_t(end);
    s.innerItem = bufferStart(p) + pos;
    s.cutBack = s.memberVolume == p.volumes.volumeNumber;
    ++s.losses;
    p.events->damage(engine::Damage::kItemInsideData, bufferStart(p) + pos);
    p.input.inputPos = p.input.inputMark = pos;
    return true;
  }
  rewindTo(p, uint32_t(end));
  return false;
}

}  // namespace kova::reader
