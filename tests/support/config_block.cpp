/*
 * Builds a zero-filled block of sfx::kSfxBlockSize bytes with the extension, markers, flags,
 * archive offset and default name written at the sfx offsets.
 */
#include "support/config_block.h"
#include <algorithm>

#include "driver/program.h"
#include "reader/sfx_config.h"

namespace kova::testkit {

std::vector<uint8_t> configBlock(uint8_t quiet, uint8_t overwrite, uint8_t selfExtract,
                                 uint16_t archiveOffset) {
  std::vector<uint8_t> b(sfx::kSfxBlockSize, 0);
  const char ext[] = ".zut";
  std::copy(ext, ext + 5, b.begin());
  b[sfx::kSfxStartMarker] = '{';
  b[sfx::kSfxQuiet] = quiet;
  b[sfx::kSfxOverwrite] = overwrite;
  b[sfx::kSfxSelfExtract] = selfExtract;
  // The offset is stored low byte first: 10141 (0x279D) gives 0x9D, then 0x27.
  b[sfx::kSfxArchiveOffset] = uint8_t(archiveOffset);
  b[sfx::kSfxArchiveOffset + 1] = uint8_t(archiveOffset >> 8);
  b[sfx::kSfxEndMarker] = '}';
  const char name[] = "ZUT712.EXE";
  // sizeof name counts the terminating NUL, so the name ends in a zero byte.
  std::copy(name, name + sizeof name, b.begin() + sfx::kSfxDefaultName);
  return b;
}

}  // namespace kova::testkit
