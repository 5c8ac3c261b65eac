// A small DOS program of our own for self-extracting files: an "MZ" header and a few
// instructions that print a line and end, padded to the image length asked for. Append an
// archive to it and the result is laid out as a DOS self-extracting file.
//
//   Bytes exe = dosProgram(1000);          // 1000 bytes: header, code, text, padding
//   exe.insert(exe.end(), archive.begin(), archive.end());
#pragma once

#include <cstdint>

#include "support/archive_writer.h"

namespace kova::testkit {

// The smallest image length dosProgram makes.
constexpr uint32_t kDosProgramMinimum = 128;

// imageLength >= kDosProgramMinimum; the header's page counts give exactly this length.
Bytes dosProgram(uint32_t imageLength);

}  // namespace kova::testkit
