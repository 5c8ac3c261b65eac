// The configuration block built into each program: archiveExtension (5 bytes), the block
// between '{' and '}' (quiet, overwrite, selfExtract, archiveOffset, two words), then
// defaultArchiveName (73 bytes). The stand-alone extractor and the stub each link their own.
#pragma once

#include <cstdint>

namespace kova::driver {

constexpr int kSfxBlockSize = 5 + 11 + 73;
extern const uint8_t sfxConfigBlock[kSfxBlockSize];

}  // namespace kova::driver
