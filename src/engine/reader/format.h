// The ZUT archive format: the 29-byte item header, header types and their class, info
// records, the size sentinel. Every other module reads the format through these names.
#pragma once

#include <cstdint>
#include <ctime>

namespace kova::reader {

constexpr uint8_t kMarker = 0x1A;
constexpr uint16_t kHeaderSize = 29;
constexpr uint16_t kHeaderRest = 27;  // name to originalSize, behind marker and type
constexpr uint16_t kNameSize = 13;
constexpr uint32_t kSizeSentinel = 0x7FFFFFFF;

// Header types with a meaning of their own.
enum HeaderType : uint8_t {
  kEndOfArchive = 0,
  kSkipMember = 1,  // internal: a member that is read past and not written
  kStored = 2,
  kRunLength = 3,
  kLzwVariable = 8,
  kLzw13 = 9,
  kSlidingDictionary = 10,
  kArchiveInfo = 20,
  kFileInfo = 21,
  kDirectoryBegin = 30,
  kDirectoryEnd = 31,
  kVolumeHeader = 32,
};

enum class HeaderClass : uint8_t { Skip = 0, Accept = 1, Problem = 2 };

// Class by type, 0 to 33; types 34 to 255 read as Problem (see headerClass).
extern const HeaderClass headerClassTable[34];
HeaderClass headerClass(uint8_t type);

struct EntryHeader {
  uint8_t marker = 0;
  uint8_t headerType = 0;
  char name[kNameSize] = {};
  uint32_t storedSize = 0;
  uint16_t fileDate = 0;
  uint16_t fileTime = 0;
  uint16_t fileCrc = 0;
  uint32_t originalSize = 0;
};

inline uint16_t load16(const uint8_t* b) {
  return uint16_t(b[0] | b[1] << 8);
}
inline uint32_t load32(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Fills name to originalSize from the 27 bytes behind the type byte.
void loadHeaderRest(EntryHeader& h, const uint8_t* rest);
// Fills all 29 bytes' worth.
void loadHeader(EntryHeader& h, const uint8_t* bytes);

// A packed DOS date and time taken apart; `exists` is false for one that names no moment
// (month 15 or minute 63: damage, or a careless archiver), which date parsers reject.
struct DosStamp {
  unsigned year, month, day, hour, minute, second;
  bool exists;
};
DosStamp dosStamp(uint16_t date, uint16_t time);
// The same as the fields mktime takes (local time: the client decides what that is). False
// for a stamp that names no moment.
// Inline: the self-extracting stub has no byte to spare for a call.
inline bool dosStampTm(uint16_t date, uint16_t time, struct tm& t) {
  DosStamp s = dosStamp(date, time);
  if (!s.exists) return false;
  t = {};
  t.tm_year = int(s.year) - 1900;
  t.tm_mon = int(s.month) - 1;
  t.tm_mday = int(s.day);
  t.tm_hour = int(s.hour);
  t.tm_min = int(s.minute);
  t.tm_sec = int(s.second);
  t.tm_isdst = -1;
  return true;
}

// A name from the archive that names exactly one entry inside the current directory.
bool safeName(const char* name);

// Info records inside the data area of types 20 and 21.
constexpr uint16_t kInfoRecordHead = 3;
constexpr uint8_t kDescriptionSubtype = 0;

}  // namespace kova::reader
