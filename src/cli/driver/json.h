// The JSON document of switch j (version 1), written to the data stream as the run goes,
// so that an archive of any size needs no more than a fixed buffer:
//
//   {"version": 1, "archive": "DEMO.ZUT", "entries": [
//   {"type": "directory", "path": "DOCS", "description": null},
//   {"type": "file", "path": "DOCS/README.TXT", "method": 9, "method_name": "lzw13",
//    "size": 1234, "packed": 567, "crc": "1A2B", "modified": "1994-03-02T14:20:06",
//    "dos_date": 7266, "dos_time": 29315, "description": null, "volume": 1, "status": "ok"}
//   ], "description": null, "volumes": 1, "complete": true, "error": null}
//
// (one entry per line). The fields known only at the end (the archive's description may
// stand anywhere in the archive) follow the entries. Texts from the archive are code page
// 437, written as UTF-8; '\' between folders becomes '/'; control codes are escaped.
// "modified" is null for a stored date that does not exist; dos_date and dos_time are the
// stored words as they are.
//
//   jsonBegin      the head, up to the opening of "entries".
//   jsonDirectory  one directory entry.
//   jsonFile       one member entry; the status only when the member was decoded.
//   jsonDamage     bytes salvage passed over:
//                  {"type": "damage", "offset": 1234, "size": 56, "volume": 1}
//   jsonEnd        the rest of the document, and the buffer flushed.
#pragma once

#include <cstdint>

#include "driver/report.h"

namespace kova {
struct Program;
}

namespace kova::driver {

constexpr uint16_t kJsonBufferSize = 4096;

struct Json {
  uint16_t fill = 0;
  uint32_t entries = 0;
  uint8_t failed = 0;  // the data stream refused a write: nothing more is written
  char buffer[kJsonBufferSize];
};

void jsonBegin(Program& p, const char* archiveName);
void jsonDirectory(Program& p, const char* path, const char* description);
void jsonFile(Program& p, int type, const char* path, const char* description, Outcome outcome);
void jsonDamage(Program& p, uint32_t at, uint32_t length);
void jsonEnd(Program& p);

}  // namespace kova::driver
