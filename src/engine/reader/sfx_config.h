// The configuration block built into each program: archiveExtension (5 bytes), the block
// between '{' and '}' (quiet, overwrite, selfExtract, archiveOffset, two words), then
// defaultArchiveName (73 bytes). The stand-alone extractor and the stub each link their own;
// the reader knows the layout to find a stub's archive.
#pragma once

#include <cstdint>

namespace kova::sfx {

constexpr int kSfxBlockSize = 5 + 11 + 73;
// Offsets of the fields in the block.
constexpr int kSfxStartMarker = 5;
constexpr int kSfxQuiet = 6;
constexpr int kSfxOverwrite = 7;
constexpr int kSfxSelfExtract = 8;
constexpr int kSfxArchiveOffset = 9;
constexpr int kSfxEndMarker = 15;
constexpr int kSfxDefaultName = 16;

}  // namespace kova::sfx
