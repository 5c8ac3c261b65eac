/*
 * Builds archive bytes for tests by appending a 29-byte header and then its data for each item.
 * `stored` computes the CRC and passes through `member`, which garbles the data with the current
 * password before `item` writes it. `info` and `description` pack length-prefixed records into an
 * item of their own. `dirBegin` pushes the offset of its header so that the matching `dirEnd` can
 * patch that header's stored size afterwards.
 */
#include "support/archive_writer.h"

#include <algorithm>
#include <cstring>

#include "pipeline/crc.h"

namespace kova::testkit {

namespace {

void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

void put32(Bytes& b, uint32_t v) {
  put16(b, uint16_t(v));
  put16(b, uint16_t(v >> 16));
}

}  // namespace

// The layout is the 0x1A marker, the type, a 13-byte name, the stored size at offsets 15 to 18,
// then the date, time, CRC and original size: 2+13+4+2+2+2+4 = 29. A name cut at 13 bytes has no
// NUL.
Bytes encodeHeader(const HeaderFields& h) {
  Bytes b;
  b.reserve(29);
  b.push_back(0x1A);
  b.push_back(h.type);
  for (size_t i = 0; i < 13; ++i) b.push_back(i < h.name.size() ? uint8_t(h.name[i]) : 0);
  put32(b, h.storedSize);
  put16(b, h.date);
  put16(b, h.time);
  put16(b, h.crc);
  put32(b, h.originalSize);
  return b;
}

uint16_t crc16(const Bytes& data) {
  return pipeline::crc16(0, data.data(), data.size());
}

Bytes garble(const Bytes& data, std::string_view password) {
  Bytes out = data;
  if (password.empty()) return out;
  // The key repeats: with "AB", bytes 0, 2, 4… are XORed with 'A' and bytes 1, 3, 5… with 'B'.
  for (size_t i = 0; i < out.size(); ++i) out[i] ^= uint8_t(password[i % password.size()]);
  return out;
}

ArchiveWriter& ArchiveWriter::password(std::string_view password) {
  password_ = password;
  return *this;
}

ArchiveWriter& ArchiveWriter::member(std::string_view name, uint8_t type, const Bytes& stored,
                                     uint16_t crc, uint32_t originalSize, uint16_t date,
                                     uint16_t time) {
  HeaderFields h{type, std::string(name), uint32_t(stored.size()), date, time, crc, originalSize};
  return item(h, garble(stored, password_));
}

ArchiveWriter& ArchiveWriter::stored(std::string_view name, const Bytes& data, uint16_t date,
                                     uint16_t time) {
  return member(name, 2, data, crc16(data), uint32_t(data.size()), date, time);
}

ArchiveWriter& ArchiveWriter::item(const HeaderFields& h, const Bytes& data) {
  Bytes head = encodeHeader(h);
  bytes_.insert(bytes_.end(), head.begin(), head.end());
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

ArchiveWriter& ArchiveWriter::info(uint8_t type, const std::vector<InfoRecord>& records,
                                   std::string_view name) {
  Bytes data;
  for (const InfoRecord& r : records) {
    // The length counts its own two bytes and the subtype: a description "hi" becomes data
    // 'h','i',0 and has length 6.
    put16(data, uint16_t(r.data.size() + 3));
    data.push_back(r.subtype);
    data.insert(data.end(), r.data.begin(), r.data.end());
  }
  HeaderFields h{type, std::string(name), uint32_t(data.size())};
  return item(h, data);
}

ArchiveWriter& ArchiveWriter::description(uint8_t type, std::string_view text,
                                          std::string_view name) {
  Bytes data(text.begin(), text.end());
  data.push_back(0);
  return info(type, {{0, data}}, name);
}

ArchiveWriter& ArchiveWriter::dirBegin(std::string_view name) {
  openDirs_.push_back(bytes_.size());
  // The header is written with stored size 0 until `dirEnd` fills it in.
  return item(HeaderFields{30, std::string(name)}, {});
}

ArchiveWriter& ArchiveWriter::dirEnd() {
  bytes_.push_back(0x1A);
  bytes_.push_back(31);
  if (openDirs_.empty()) return *this;  // a stray end, as a test may want
  size_t begin = openDirs_.back();
  openDirs_.pop_back();
  // The size counts everything after the directory's own header, including the end marker just
  // written, so an empty directory gets 2. Since the offsets sit on a stack, nested directories
  // close innermost first.
  uint32_t size = uint32_t(bytes_.size() - begin - 29);
  // Written little-endian over the header's stored-size field at offsets 15 to 18.
  for (int i = 0; i < 4; ++i) bytes_[begin + 15 + i] = uint8_t(size >> (8 * i));
  return *this;
}

ArchiveWriter& ArchiveWriter::end() {
  // The archive's end marker: 0x1A followed by type 0.
  bytes_.push_back(0x1A);
  bytes_.push_back(0);
  return *this;
}

ArchiveWriter& ArchiveWriter::raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

}  // namespace kova::testkit
