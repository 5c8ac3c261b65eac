// Run-length packing as methods 3, 8 and 10 store their bytes (0x90 the marker), and a
// plain expander to hold the pipeline's Expand stage against.
//
//   packRunLength    any bytes to packed bytes: 0x90 as 0x90 0x00, runs of 3 to 255 as the
//                    byte and 0x90 n.
//   expandRunLength  packed bytes in one piece; `lastByte` is what a leading repeat copies.
#pragma once

#include <cstdint>
#include <vector>

namespace kova::testkit {

std::vector<uint8_t> packRunLength(const std::vector<uint8_t>& data);
std::vector<uint8_t> expandRunLength(const std::vector<uint8_t>& packed, uint8_t lastByte = 0);

}  // namespace kova::testkit
