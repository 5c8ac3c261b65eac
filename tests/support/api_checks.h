// The check behind the C API's fuzz target, shared with the replay in the test suite.
//
//   checkApi  opens the input as an archive from memory and walks it through libkova as
//             a caller would: every item, every member read; "" when every check held.
//
// Input layout: byte 0 chooses the options and the way members are read, the rest is the
// archive: bit 0 salvage, bit 1 the password KOVA, bit 2 the pattern *.TXT, bits 3 and 4
// pull reads of 1 or 4096 bytes, push reads, or none (members passed over), bit 5 stop
// reading each member half-way. The checks: the walk ends within a bound, no failure looks
// like the end and a failed handle stays failed, paths never leave their folder, damage
// comes only with salvage, an end without salvage is a complete archive, and nothing is
// allocated after the first read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kova::testkit {

std::string checkApi(const uint8_t* data, size_t size);

}  // namespace kova::testkit
