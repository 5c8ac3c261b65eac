// Builds ZUT archives for tests, seeds and the bundled examples: members of any type with
// given stored bytes, info items with any records, directories, raw bytes, the end marker,
// garbling.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova::testkit {

using Bytes = std::vector<uint8_t>;

// 1994-06-12 14:30:10, a date every test can recognise.
constexpr uint16_t kDefaultDate = (14 << 9) | (6 << 5) | 12;
constexpr uint16_t kDefaultTime = (14 << 11) | (30 << 5) | 5;

struct HeaderFields {
  uint8_t type = 2;
  std::string name;  // up to 12 characters; written with a NUL into the 13-byte field
  uint32_t storedSize = 0;
  uint16_t date = kDefaultDate;
  uint16_t time = kDefaultTime;
  uint16_t crc = 0;
  uint32_t originalSize = 0;
};

// a, then b.
inline Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The 29-byte header.
Bytes encodeHeader(const HeaderFields& h);
uint16_t crc16(const Bytes& data);
// XORs data with the password's bytes repeated, as a garbled archive stores it.
Bytes garble(const Bytes& data, std::string_view password);

struct InfoRecord {
  uint8_t subtype = 0;
  Bytes data;
};

class ArchiveWriter {
 public:
  // Garbles the stored bytes of every member added after this call (headers never).
  ArchiveWriter& password(std::string_view password);

  // A member whose stored bytes are given as they are; crc is the CRC of the decoded bytes.
  ArchiveWriter& member(std::string_view name, uint8_t type, const Bytes& stored, uint16_t crc,
                        uint32_t originalSize = 0, uint16_t date = kDefaultDate,
                        uint16_t time = kDefaultTime);
  // A stored (method 2) member of these bytes, CRC computed.
  ArchiveWriter& stored(std::string_view name, const Bytes& data, uint16_t date = kDefaultDate,
                        uint16_t time = kDefaultTime);
  // A header with exactly these fields followed by these data bytes (storedSize as given).
  ArchiveWriter& item(const HeaderFields& h, const Bytes& data);
  // An info item (type 20 or 21) with these records.
  ArchiveWriter& info(uint8_t type, const std::vector<InfoRecord>& records,
                      std::string_view name = "");
  // An info item whose first record is a description text, stored with its NUL.
  ArchiveWriter& description(uint8_t type, std::string_view text, std::string_view name = "");
  // A directory begin; its storedSize is filled in by the matching dirEnd.
  ArchiveWriter& dirBegin(std::string_view name);
  ArchiveWriter& dirEnd();
  ArchiveWriter& end();
  ArchiveWriter& raw(const Bytes& bytes);

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::vector<size_t> openDirs_;
  std::string password_;
};

}  // namespace kova::testkit
