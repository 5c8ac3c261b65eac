#include "reader/format.h"

#include <cstring>

namespace kova::reader {

namespace {
constexpr HeaderClass S = HeaderClass::Skip;
constexpr HeaderClass A = HeaderClass::Accept;
constexpr HeaderClass P = HeaderClass::Problem;
}  // namespace

const HeaderClass headerClassTable[34] = {
    S, P, A, A, P, P, P, P, A, A,  // 0-9
    A, P, P, P, P, P, P, P, P, P,  // 10-19
    A, A, S, S, S, S, S, S, S, S,  // 20-29
    A, A, A, P,                    // 30-33
};

// Types beyond the table are unknown to this program, so it cannot read them.
HeaderClass headerClass(uint8_t type) {
  return type < 34 ? headerClassTable[type] : HeaderClass::Problem;
}

void loadHeaderRest(EntryHeader& h, const uint8_t* rest) {
  std::memcpy(h.name, rest, kNameSize);
  h.storedSize = load32(rest + 13);
  h.fileDate = load16(rest + 17);
  h.fileTime = load16(rest + 19);
  h.fileCrc = load16(rest + 21);
  h.originalSize = load32(rest + 23);
}

void loadHeader(EntryHeader& h, const uint8_t* bytes) {
  h.marker = bytes[0];
  h.headerType = bytes[1];
  loadHeaderRest(h, bytes + 2);
}

// A name from the archive decides a path, so it must name exactly one entry inside the
// current directory: not empty, no separator or drive, not "." or "..". Nor may it hold a
// control code, which no DOS name has and which would reach the terminal of whoever lists
// the folder.
bool safeName(const char* name) {
  if (name[0] == 0) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const uint8_t* c = reinterpret_cast<const uint8_t*>(name); *c; ++c)
    if (*c == '\\' || *c == '/' || *c == ':' || *c < 0x20 || *c == 0x7F) return false;
  return true;
}

DosStamp dosStamp(uint16_t date, uint16_t time) {
  DosStamp s;
  s.year = 1980u + (date >> 9);
  s.month = (date >> 5) & 15u;
  s.day = date & 31u;
  s.hour = time >> 11;
  s.minute = (time >> 5) & 63u;
  s.second = (time & 31u) * 2;
  static constexpr uint8_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = s.year % 4 == 0 && (s.year % 100 != 0 || s.year % 400 == 0);
  s.exists = s.month >= 1 && s.month <= 12 && s.day >= 1 && s.day <= kDays[s.month - 1] &&
             !(s.month == 2 && s.day == 29 && !leap) && s.hour <= 23 && s.minute <= 59 &&
             s.second <= 59;
  return s;
}

}  // namespace kova::reader
