/*
 * Writes the JSON report into one fixed buffer that is handed to the data stream whenever it fills
 * and once at the end, so memory use stays the same for any archive size. jsonBegin, then any mix
 * of jsonDirectory, jsonFile and jsonDamage, then jsonEnd must come in that order, because each
 * call only appends text to the document. The entry counter in Json decides the separator before
 * each entry and how the list closes. Every text passes through putString, which turns code page
 * 437 bytes into escaped UTF-8.
 */
#include "driver/json.h"

#include <cstdio>
#include <cstring>

#include "driver/program.h"
#include "pipeline/chain.h"
#include "text/codepage.h"

namespace kova::driver {

namespace {

// After a refused write, failed stays set, so later flushes only empty the buffer. outputLost then
// reports the loss and ends the run.
void flush(Program& p) {
  Json& j = p.json;
  bool failed =
      j.fill != 0 && !j.failed && !p.dos.writeData(reinterpret_cast<uint8_t*>(j.buffer), j.fill).ok;
  j.fill = 0;
  if (failed) {
    j.failed = 1;
    outputLost(p);
  }
}

void put(Program& p, const char* text, size_t n) {
  Json& j = p.json;
  while (n != 0) {
    // Flushes only when the buffer is full, so a long text is split across flushes. For example,
    // with fill 4000 and n 200, 96 bytes complete the buffer, it is flushed, and the other 104
    // bytes start the next one.
    if (j.fill == kJsonBufferSize) flush(p);
    size_t room = size_t(kJsonBufferSize - j.fill);
    size_t piece = room < n ? room : n;
    std::memcpy(j.buffer + j.fill, text, piece);
    j.fill = uint16_t(j.fill + piece);
    text += piece;
    n -= piece;
  }
}

void put(Program& p, const char* text) {
  put(p, text, std::strlen(text));
}

// A code page 437 text as a JSON string; with paths, '\' separates folders.
void putString(Program& p, const char* text, bool path) {
  // A null text becomes JSON null, not an empty string. That is how a missing description is told
  // apart from an empty one.
  if (text == nullptr) {
    put(p, "null");
    return;
  }
  put(p, "\"");
  for (const uint8_t* c = reinterpret_cast<const uint8_t*>(text); *c; ++c) {
    char out[8];
    size_t n;
    if (*c == '\\' && path) {
      out[0] = '/';
      n = 1;
    } else if (*c == '"' || *c == '\\') {
      out[0] = '\\';
      out[1] = char(*c);
      n = 2;
    } else if (*c < 0x20 || *c == 0x7F) {
      // DEL and the bytes below 0x20 become six-character escapes. The eight-byte out buffer holds
      // them along with the terminating NUL.
      n = size_t(std::snprintf(out, sizeof out, "\\u%04x", *c));
    } else if (*c == cp437::kNoBreakSpace) {
      out[0] = ' ';  // a blank typed inside an argument travels as 0xFF
      n = 1;
    } else {
      n = cp437::appendUtf8(*c, out);
    }
    put(p, out, n);
  }
  put(p, "\"");
}

// A path without the '\' that ends a directory's.
void putPath(Program& p, const char* path) {
  // Paths longer than 511 bytes are cut, and only one trailing '\' is dropped, so "DOCS\" is
  // written as "DOCS".
  char trimmed[512];
  size_t n = strnlen(path, sizeof trimmed - 1);
  std::memcpy(trimmed, path, n);
  if (n != 0 && trimmed[n - 1] == '\\') --n;
  trimmed[n] = 0;
  putString(p, trimmed, true);
}

void putNumber(Program& p, uint64_t value) {
  char out[24];
  put(p, out,
      size_t(std::snprintf(out, sizeof out, "%llu", static_cast<unsigned long long>(value))));
}

// A message of the program's own, one line, without its line breaks and edge blanks.
void putMessage(Program& p, const char* text) {
  if (text == nullptr) {
    put(p, "null");
    return;
  }
  // Each run of line breaks becomes one space, and leading and trailing blanks are trimmed. The
  // text is cut at 127 characters. "\r\nUnable to read compressed file\r\n" comes out as "Unable
  // to read compressed file".
  char line[128];
  size_t n = 0;
  for (const char* c = text; *c && n < sizeof line - 1; ++c) {
    if (*c == '\r' || *c == '\n') {
      if (n != 0 && line[n - 1] != ' ') line[n++] = ' ';
      continue;
    }
    line[n++] = *c;
  }
  while (n != 0 && line[n - 1] == ' ') --n;
  size_t start = 0;
  while (start < n && line[start] == ' ') ++start;
  line[n] = 0;
  putString(p, line + start, false);
}

void nextEntry(Program& p) {
  // The first entry gets only a line break, and every later one gets ",\n", so the list never has
  // a leading or trailing comma.
  put(p, p.json.entries++ == 0 ? "\n" : ",\n");
}

// Whether the packed DOS date and time name a moment that exists: a damaged or careless
// header can hold month 15 or minute 63, which a date parser rejects.
bool dateExists(uint16_t date, uint16_t time) {
  return reader::dosStamp(date, time).exists;
}

const char* statusName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOk:
      return "ok";
    case Outcome::kCrc:
      return "crc";
    case Outcome::kDamaged:
      return "damaged";
    // A listed member was never decoded, so it gets no status. jsonFile leaves the field out when
    // this returns null.
    case Outcome::kListed:
      break;
  }
  return nullptr;
}

}  // namespace

void jsonBegin(Program& p, const char* archiveName) {
  put(p, "{\"version\": 1, \"archive\": ");
  // As the host names it: drive Z: is the host's root, and '\\' its '/'.
  if ((archiveName[0] | 0x20) == 'z' && archiveName[1] == ':' && archiveName[2] == '\\')
    archiveName += 2;
  // "Z:\ARC\DEMO.ZUT" is written as "/ARC/DEMO.ZUT". Drive letters other than Z are kept.
  putString(p, archiveName, true);
  put(p, ", \"entries\": [");
}

void jsonDirectory(Program& p, const char* path, const char* description) {
  nextEntry(p);
  put(p, "{\"type\": \"directory\", \"path\": ");
  putPath(p, path);
  put(p, ", \"description\": ");
  putString(p, description, false);
  put(p, "}");
}

void jsonFile(Program& p, int type, const char* path, const char* description, Outcome outcome) {
  const reader::Input& in = p.input;
  const reader::EntryHeader& h = in.currentHeader;
  nextEntry(p);
  put(p, "{\"type\": \"file\", \"path\": ");
  putPath(p, path);
  put(p, ", \"method\": ");
  putNumber(p, uint64_t(type));
  put(p, ", \"method_name\": ");
  putString(p, pipeline::methodName(type), false);
  put(p, ", \"size\": ");
  putNumber(p, h.originalSize);
  put(p, ", \"packed\": ");
  putNumber(p, in.storedSize);
  char text[96];
  std::snprintf(text, sizeof text, ", \"crc\": \"%04X\", \"modified\": ", unsigned(h.fileCrc));
  put(p, text);
  if (dateExists(h.fileDate, h.fileTime)) {
    // The date packs the year since 1980, the month and the day into 7, 4 and 5 bits. The time
    // packs the hour, the minute and half the second into 5, 6 and 5 bits. For example, date 7266
    // gives 14, 3 and 2, which is 1994-03-02.
    std::snprintf(text, sizeof text, "\"%04u-%02u-%02uT%02u:%02u:%02u\"", 1980u + (h.fileDate >> 9),
                  (h.fileDate >> 5) & 15u, h.fileDate & 31u, h.fileTime >> 11,
                  (h.fileTime >> 5) & 63u, (h.fileTime & 31u) * 2);
    put(p, text);
  } else {
    put(p, "null");
  }
  std::snprintf(text, sizeof text, ", \"dos_date\": %u, \"dos_time\": %u", unsigned(h.fileDate),
                unsigned(h.fileTime));
  put(p, text);
  put(p, ", \"description\": ");
  putString(p, description, false);
  put(p, ", \"volume\": ");
  // A volume number of 0 is reported as volume 1.
  putNumber(p, in.firstVolume == 0 ? 1 : in.firstVolume);
  if (const char* status = statusName(outcome)) {
    put(p, ", \"status\": \"");
    put(p, status);
    put(p, "\"");
  }
  put(p, "}");
}

void jsonDamage(Program& p, uint32_t at, uint32_t length) {
  nextEntry(p);
  put(p, "{\"type\": \"damage\", \"offset\": ");
  putNumber(p, at);
  put(p, ", \"size\": ");
  putNumber(p, length);
  put(p, ", \"volume\": ");
  putNumber(p, p.volumes.volumeNumber == 0 ? 1 : p.volumes.volumeNumber);
  put(p, "}");
}

void jsonEnd(Program& p) {
  const Report& r = p.report;
  // With no entries, the list closes on the same line as "[".
  put(p, p.json.entries == 0 ? "], \"description\": " : "\n], \"description\": ");
  putString(p, r.archiveDescribed ? r.archiveDescription : nullptr, false);
  put(p, ", \"volumes\": ");
  putNumber(p, p.volumes.volumesRead);
  put(p, r.complete ? ", \"complete\": true" : ", \"complete\": false");
  put(p, ", \"error\": ");
  putMessage(p, r.complete ? nullptr : r.endReason);
  put(p, "}\n");
  // The last flush writes whatever is left in the buffer. Nothing is written after the closing
  // brace.
  flush(p);
}

}  // namespace kova::driver
