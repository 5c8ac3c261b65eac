#include "reader/input.h"

#include <algorithm>
#include <cstring>

#include "engine.h"
#include "reader/features.h"

namespace kova::reader {

namespace {

constexpr int kFail = -1;

int noEndMarker(Engine& p) {
  p.events->failure(engine::Failure::kNoEndMarker);
  return kFail;
}

// Moves the bytes from pos on to the start of the buffer and reads behind them, so that a
// whole header lies at pos = 0. False when the header is cut short.
bool compactInput(Engine& p, uint16_t& pos) {
  Input& in = p.input;
  uint8_t* b = p.memory.inputBuffer;
  if (pos < in.inputLength) {
    in.inputCarry = uint16_t(in.inputLength - pos);
    std::memmove(b, b + pos, in.inputCarry);
  }
  bool data = refillInput(p);
  // A read may stop short of the free space (a pipe, a test's read sizes): read on until the
  // header is whole or the file has no more.
  while (data && in.inputLength <= kHeaderRest && !in.lastRefillEmpty) {
    in.inputCarry = in.inputLength;
    data = refillInput(p);
  }
  pos = 0;
  // The archive ends inside a header, possibly right after its type byte.
  if (!data || in.inputLength <= kHeaderRest) {
    reportProblem(p);
    return false;
  }
  return true;
}

}  // namespace

// Shows the description of an info item whose 27 header bytes lie at pos. The walk and the
// copy stay inside the item and the valid bytes of the buffer, whatever the records say.
bool showInfoItem(Engine& p, uint8_t type, uint16_t& pos) {
  Input& in = p.input;
  uint8_t* b = p.memory.inputBuffer;
  uint32_t storedSize = load32(b + pos + 13);
  uint16_t size16 = uint16_t(storedSize);
  uint32_t end = uint32_t(pos) + kHeaderRest + size16;
  if (end >= in.inputLength || end > 0xFFFF) {
    if (!compactInput(p, pos)) return false;
  }
  uint32_t data = uint32_t(pos) + kHeaderRest;
  uint32_t validEnd =
      std::min<uint32_t>(in.inputLength, data + std::min<uint32_t>(storedSize, 0xFFFF));

  uint32_t record = data;
  int32_t remaining = int16_t(size16);
  uint16_t recordLength = 0;
  bool found = false;
  while (remaining > 0) {
    if (record + kInfoRecordHead > validEnd) return true;
    recordLength = load16(b + record);
    if (recordLength == 0) return true;
    if (b[record + 2] == kDescriptionSubtype) {
      found = true;
      break;
    }
    record += recordLength;
    remaining -= recordLength;
  }
  if (!found || recordLength <= kInfoRecordHead) return true;

  uint16_t textLength = uint16_t(recordLength - kInfoRecordHead);
  uint32_t text = record + kInfoRecordHead;
  uint32_t available = validEnd - text;
  uint16_t k = uint16_t(std::min<uint32_t>({textLength, kInfoTextSize, available}));
  if (k == 0) return true;
  in.suppressExtractLine = textLength;
  b[text + k - 1] = 0;
  std::memcpy(in.infoText, b + text, k);
  if (type == kArchiveInfo) {
    std::memcpy(in.archiveDescription, in.infoText, kArchiveDescriptionSize - 1);
    in.archiveDescription[kArchiveDescriptionSize - 1] = 0;
  }
  p.events->description(type);
  return true;
}

int reportProblem(Engine& p) {
  p.events->failure(engine::Failure::kProblem);
  return kFail;
}

bool refillInput(Engine& p) {
  Input& in = p.input;
  Volumes& v = p.volumes;
  if (in.endOfArchive) return false;
  uint16_t space = uint16_t(p.memory.inputSize - in.inputCarry);
  if (v.volumeNumber != 0) {
    // Every read stops at the volume's limit, the first one after a change too, so that
    // bytes a volume file holds behind its limit are never taken for data.
    while (p.archive.volumeRead == v.volumeLimit) nextVolume(p);
    // Behind the limit already: it lies inside the volume's header or table, or a
    // passed-over item ran across it.
    if (p.archive.volumeRead > v.volumeLimit) volumeProblem(p);
    uint32_t left = v.volumeLimit - p.archive.volumeRead;
    if (left < space) space = uint16_t(left);
  }
  uint16_t got;
  if (!p.source->read(p.archive.archiveHandle, p.memory.inputBuffer + in.inputCarry, space, got))
    engine::stop(p, engine::Failure::kReadFailed);
  p.archive.volumeRead += got;
  takeRefill(in, got);

  // A volume file that ends before its limit has lost data the set still counts on.
  if (v.volumeNumber != 0 && got == 0 && space != 0 && p.archive.volumeRead < v.volumeLimit &&
      v.volumeLimit != kSizeSentinel)
    volumeProblem(p);

  if (v.volumeNumber != 0 && p.archive.volumeRead == v.volumeLimit) {
    const uint8_t* b = p.memory.inputBuffer;
    bool endsWithMarker =
        in.inputLength >= 2 && b[in.inputLength - 2] == kMarker && b[in.inputLength - 1] == 0;
    // Only for a member that runs on through the sentinel. A member with its real size
    // changes just as well at the next refill, and the count may be a directory's size,
    // with items still unread in the buffer: a sentinel header among them would miss its
    // true header, which this change passes over.
    if (!endsWithMarker && v.continuesInNextVolume && in.memberRemaining() > in.inputLength) {
      uint16_t mark = in.inputMark;
      in.inputCarry = in.inputLength;
      nextVolume(p);
      refillInput(p);
      in.inputMark = mark;
      // This read added bytes; the inner one may have found no room for more.
      in.lastRefillEmpty = 0;
    }
  }
  in.inputPos = 0;
  in.inputCarry = 0;
  if (in.inputLength == 0) {
    in.endOfArchive = 1;
    return false;
  }
  return true;
}

int nextHeader(Engine& p) {
  if (kSalvage && p.options.salvage) return nextItem(p);
  Input& in = p.input;
  const uint8_t* b = p.memory.inputBuffer;
  uint16_t pos = in.inputPos;
  for (;;) {
    if (pos >= in.inputLength) {
      if (!refillInput(p)) return noEndMarker(p);
      pos = 0;
    }
    if (b[pos++] != kMarker) return reportProblem(p);
    if (pos >= in.inputLength) {
      if (!refillInput(p)) return noEndMarker(p);
      pos = 0;
    }
    uint8_t type = b[pos++];
    if (type == kEndOfArchive || type == kDirectoryEnd) {
      in.inputPos = in.inputMark = pos;
      return type;
    }
    if (in.inputLength - pos <= kHeaderRest && !compactInput(p, pos)) return kFail;
    // From here the 27 header bytes lie at pos and at least one more byte follows them.
    const uint8_t* rest = b + pos;

    bool passOver = false;
    if (type == kVolumeHeader) {
      // A second one would number the volumes anew and could go round the set forever.
      if (p.volumes.volumeNumber != 0) return reportProblem(p);
      if (rest[0] != '1' || rest[1] != 0) {
        p.events->failure(engine::Failure::kNotFirstVolume);
        return kFail;
      }
      p.volumes.volumeLimit = load32(rest + 23);
      p.volumes.volumeNumber = 1;
      updateContinuation(p);
      if (!dropPastLimit(p, uint16_t(pos + kHeaderRest))) return reportProblem(p);
      passOver = true;
    } else {
      HeaderClass cls = headerClass(type);
      if (cls == HeaderClass::Problem) return reportProblem(p);
      if (cls == HeaderClass::Skip) passOver = true;
    }
    if (!passOver && p.options.nameTemplate[0] != 0) {
      // Tested as it will be created: at most 12 characters.
      char name[kNameSize];
      std::memcpy(name, rest, kNameSize - 1);
      name[kNameSize - 1] = 0;
      if (!matchTemplate(name, p.options.nameTemplate)) passOver = true;
    }
    if (!passOver && (type == kArchiveInfo || type == kFileInfo)) {
      if (!showInfoItem(p, type, pos)) return kFail;
      passOver = true;
    }
    if (!passOver) {
      loadHeaderRest(in.currentHeader, b + pos);
      updateContinuation(p);
      in.inputPos = in.inputMark = uint16_t(pos + kHeaderRest);
      in.storedSize = in.currentHeader.storedSize;
      in.firstVolume = p.volumes.volumeNumber;
      in.memberCut = 0;
      return type;
    }

    uint32_t storedSize = load32(b + pos + 13);
    uint32_t avail = uint32_t(in.inputLength - pos - kHeaderRest);
    if (storedSize <= avail) {
      pos = uint16_t(pos + kHeaderRest + storedSize);
    } else if (p.volumes.volumeNumber == 0 || type == kVolumeHeader) {
      skipInput(p, storedSize - avail);
      refillInput(p);
      pos = 0;
    } else {
      // In a set the data may run on into later volumes, through the size sentinel too:
      // the item is followed as a member is.
      loadHeaderRest(in.currentHeader, b + pos);
      updateContinuation(p);
      in.inputPos = uint16_t(pos + kHeaderRest);
      passOverMember(p);
      pos = in.inputPos;
    }
  }
}

bool advanceChunk(Engine& p, Refill refill) {
  Input& in = p.input;
  uint32_t consumed = uint32_t(in.inputLength - in.inputPos - in.inputCarry);
  if (in.memberRemaining() <= consumed) {
    in.inputPos = uint16_t(in.inputPos + in.memberRemaining());
    in.memberRemaining() = 0;
    in.inputCarry = 0;
    return true;
  }
  // The carried bytes still count as remaining.
  in.memberRemaining() -= consumed;
  return !refill(p);
}

bool advanceInput(Engine& p) {
  bool ended = advanceChunk(p, refillInput);
  if (ended && p.input.memberRemaining() != 0) p.input.memberCut = 1;
  return ended;
}

void takeRefill(Input& in, uint16_t n) {
  in.inputLength = uint16_t(in.inputCarry + n);
  in.inputMark = in.inputCarry;
  in.lastRefillEmpty = n == 0;
  in.inputPos = 0;
  in.inputCarry = 0;
}

void passOverMember(Engine& p) {
  Input& in = p.input;
  ArchiveFile& a = p.archive;
  const Volumes& v = p.volumes;
  for (;;) {
    uint32_t avail = uint32_t(in.inputLength - in.inputPos);
    if (in.memberRemaining() <= avail) {
      in.inputPos = uint16_t(in.inputPos + in.memberRemaining());
      in.inputMark = in.inputPos;
      in.memberRemaining() = 0;
      return;
    }
    in.memberRemaining() -= avail;
    // What lies behind the buffer is passed over by a seek, within the current volume: the
    // next refill changes volumes where the data runs on.
    uint32_t beyond = in.memberRemaining();
    if (v.volumeNumber != 0) {
      uint32_t left = v.volumeLimit > a.volumeRead ? v.volumeLimit - a.volumeRead : 0;
      if (beyond > left) beyond = left;
    }
    skipInput(p, beyond);
    in.memberRemaining() -= beyond;
    in.inputCarry = 0;
    if (!refillInput(p)) {
      in.inputPos = in.inputMark = 0;
      in.memberCut = in.memberRemaining() != 0;
      in.memberRemaining() = 0;
      return;
    }
  }
}

void updateContinuation(Engine& p) {
  Volumes& v = p.volumes;
  v.continuedFromPreviousVolume = v.continuesInNextVolume;
  v.continuesInNextVolume = 0;
  if (p.input.memberRemaining() == kSizeSentinel) {
    v.continuesInNextVolume = 1;
    v.continuedFromPreviousVolume = 0;
  }
  if (v.volumeLimit == 0) v.volumeLimit = kSizeSentinel;
}

bool matchTemplate(const char* name, const char* nameTemplate) {
  const uint8_t* m = reinterpret_cast<const uint8_t*>(name);
  const uint8_t* c = reinterpret_cast<const uint8_t*>(nameTemplate);
  // Base part.
  for (;;) {
    if (*c == '*') {
      while (*m != '.' && *m != 0) ++m;
      ++c;
      if (*c != *m) return false;
      if (*m == 0) return true;
      ++c;
      ++m;
      break;
    }
    if (*m == '.' || *m == 0) {
      if (*c != *m) return false;
      if (*m == 0) return true;
      ++c;
      ++m;
      break;
    }
    if (*c != '?' && *c != *m) return false;
    ++c;
    ++m;
  }
  // Extension part.
  for (;;) {
    if (*c == '*') return true;
    if (*m == '.') return false;
    if (*m == 0) return *c == 0;
    if (*c != '?' && *c != *m) return false;
    ++c;
    ++m;
  }
}

}  // namespace kova::reader
