/*
 * Turns a file's bytes into a member's stored bytes for a storage method by chaining the
 * run-length, LZW and method 10 encoders, then adds the member with the CRC and size of the
 * original data.
 */
#include "support/methods.h"

#include <stdexcept>

#include "support/lzw_codec.h"
#include "support/m10_codec.h"
#include "support/rle_codec.h"

namespace kova::testkit {

Bytes encodeMethod(uint8_t method, const Bytes& data) {
  switch (method) {
    case 2:
      return data;
    case 3:
      return packRunLength(data);
    case 8: {
      LzwOptions options;
      options.widthByte = true;
      // Method 8 stores its width of 12 as the first byte; method 9 has no such byte.
      return lzwEncode(packRunLength(data), 12, options);
    }
    case 9:
      return lzwEncode(data, 13);
    case 10:
      return m10Encode(data);
  }
  throw std::invalid_argument("encodeMethod: no encoder for this method");
}

ArchiveWriter& packed(ArchiveWriter& w, std::string_view name, uint8_t method, const Bytes& data,
                      uint16_t date, uint16_t time) {
  return w.member(name, method, encodeMethod(method, data), crc16(data), uint32_t(data.size()),
                  date, time);
}

}  // namespace kova::testkit
