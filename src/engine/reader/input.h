// Archive input and member scanner: the InputBuffer with its chunk protocol, and the walk
// from item to item.
//
//   refillInput         keeps inputCarry bytes, reads behind them, resets the positions.
//   nextHeader          the next item for the client: 0, a member type, 30 or 31.
//   advanceInput        consumes the current chunk; reports whether the member ended.
//   advanceChunk        the same for any source of refills: the chunk protocol, written
//                       once for the extraction, the test kit's harness and the benchmarks.
//   takeRefill          the positions after n bytes were read behind the carried ones.
//   passOverMember      consumes the rest of the member without reading what need not be
//                       read: seeks within a volume, follows it across volume changes.
//   updateContinuation  the volume flags after a header was taken.
//   matchTemplate, showInfoItem, compactInput: the scanner's pieces.
//   chunkLength         min(inputLength - inputPos, memberRemaining): the current chunk.
#pragma once

#include <cstdint>

#include "reader/format.h"

namespace kova {
struct Engine;
}

namespace kova::reader {

constexpr uint16_t kInfoTextSize = 60;
constexpr uint16_t kArchiveDescriptionSize = 51;

struct Input {
  uint16_t inputLength = 0;
  uint16_t inputPos = 0;
  uint16_t inputMark = 0;
  uint16_t inputCarry = 0;
  uint8_t endOfArchive = 0;
  // Set when the last refill added no byte: nothing more can follow what is in the buffer,
  // so a decoder must not carry a tail in the hope of more.
  uint8_t lastRefillEmpty = 0;

  // The member's data ended before its stored size: the archive is cut inside it.
  uint8_t memberCut = 0;

  // currentHeader.storedSize doubles as memberRemaining.
  EntryHeader currentHeader;
  // The stored size as the member's header gave it (its true header's, for a member that
  // runs on through the size sentinel), and the volume its data begins in (0: not a set).
  uint32_t storedSize = 0;
  uint16_t firstVolume = 0;
  uint32_t& memberRemaining() { return currentHeader.storedSize; }
  uint32_t memberRemaining() const { return currentHeader.storedSize; }

  uint16_t suppressExtractLine = 0;
  char archiveDescription[kArchiveDescriptionSize] = "archive";
  char infoText[kInfoTextSize] = {};
};

// min(inputLength - inputPos, memberRemaining), compared as unsigned 32-bit numbers.
inline uint16_t chunkLength(const Input& in) {
  uint32_t avail = uint32_t(in.inputLength - in.inputPos);
  uint32_t rest = in.memberRemaining();
  return uint16_t(rest < avail ? rest : avail);
}

// Reports a header that cannot be read (Failure::kProblem) and returns -1, nextHeader's
// failure.
int reportProblem(Engine& p);

bool refillInput(Engine& p);
// Returns -1 on failure (reported through Events, if at all), else the item type.
int nextHeader(Engine& p);
// True when the member's data is exhausted.
bool advanceInput(Engine& p);
// Reads behind inputCarry and reports whether the buffer holds data, as refillInput does.
using Refill = bool (*)(Engine&);
bool advanceChunk(Engine& p, Refill refill);
void takeRefill(Input& in, uint16_t n);
void passOverMember(Engine& p);
void updateContinuation(Engine& p);
bool matchTemplate(const char* name, const char* nameTemplate);
// The description of an info item whose 27 header bytes lie at pos, shown; pos moves when
// the item's data had to be brought into the buffer. False when the header is cut short.
bool showInfoItem(Engine& p, uint8_t type, uint16_t& pos);

}  // namespace kova::reader
