// Members in every storage method KOVA reads, made with the test encoders, for archives
// that must show each method once: the bundled examples and the end-to-end tests.
//
//   encodeMethod  a file's bytes to a member's stored bytes:
//                   2  stored as they are
//                   3  run-length packed
//                   8  run-length packed, then LZW up to 12 bits, the width byte first
//                   9  LZW with 13-bit codes
//                  10  run-length packed, then sliding dictionary with adaptive Huffman codes
//   kMethods      the methods encodeMethod knows.
//   packed        adds such a member to a writer, CRC and original size filled in.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/archive_writer.h"

namespace kova::testkit {

constexpr uint8_t kMethods[] = {2, 3, 8, 9, 10};

Bytes encodeMethod(uint8_t method, const Bytes& data);

ArchiveWriter& packed(ArchiveWriter& w, std::string_view name, uint8_t method, const Bytes& data,
                      uint16_t date = kDefaultDate, uint16_t time = kDefaultTime);

}  // namespace kova::testkit
