// Multi-volume sets: the volume count and limit, the continuation flags, the names of
// later volumes, the turn to the next volume (the client asked first) and the continuation
// tables.
//
//   nextVolume        closes this volume and opens the next one behind its table;
//                     returns only on success.
//   formatDecimal     the digits of a 16-bit value, no leading zeros.
//   readHeaderRecord  exactly 29 bytes into a header record.
//   dropPastLimit     drops buffered bytes that lie past the first volume's limit.
//   volumeProblem     stops the walk: a volume's limit and its file do not agree.
//
// A set is known by the type-32 item named "1" in the first volume's stream (the scanner
// notes it); every later volume begins with a type-32 header named by its number, then
// the continuation table, then the stream. The archive name is rewritten in place for each
// volume: the number at archiveDot, the extension behind it, and leading characters of the
// file name dropped so that name and number stay within 8 characters:
//   BACKUP.ZUT   -> BACKUP2.ZUT  -> ... -> BACKUP10.ZUT
//   DATAFILE.ZUT -> ATAFILE2.ZUT -> ... -> TAFILE10.ZUT
#pragma once

#include <cstdint>

#include "reader/format.h"

namespace kova {
struct Engine;
}

namespace kova::reader {

struct Volumes {
  uint16_t volumeNumber = 0;  // 0: not a set
  uint32_t volumeLimit = 0;   // bytes of the volume file that hold data; 0x7FFFFFFF: no limit
  // currentHeader carries the size sentinel: its true header is in the next volume's table.
  uint8_t continuesInNextVolume = 0;
  // currentHeader was just taken from a continuation table.
  uint8_t continuedFromPreviousVolume = 0;
  // The digits of volumeNumber and a NUL: for the client's question, matched against the header.
  char volumeNumberText[9] = {};
  uint16_t volumesRead = 0;  // volume files opened and found right, the first one included
};

void nextVolume(Engine& p);
// The true header of the current member when it carries the size sentinel, read from the
// next volume's table without changing volumes (for a client that tells a member's CRC and
// size before its data is read). False when that volume cannot be had or does not fit.
bool peekContinuation(Engine& p, EntryHeader& h);
char* formatDecimal(uint16_t value, char* out);
// 29 bytes into the record; true only when all came. volumeRead counts whatever was read,
// so it stays the file position even after a short read.
bool readHeaderRecord(Engine& p, uint8_t* record);
// The first volume is read before it is known to be one, so the buffer may hold bytes
// that its file keeps behind the limit. False when the limit lies before buffer offset keep.
bool dropPastLimit(Engine& p, uint16_t keep);
[[noreturn]] void volumeProblem(Engine& p);

}  // namespace kova::reader
