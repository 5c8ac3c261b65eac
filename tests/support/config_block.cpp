#include "support/config_block.h"
#include <algorithm>

#include "driver/config/sfx_config.h"
#include "driver/program.h"

namespace kova::testkit {

std::vector<uint8_t> configBlock(uint8_t quiet, uint8_t overwrite, uint8_t selfExtract,
                                 uint16_t archiveOffset) {
  std::vector<uint8_t> b(driver::kSfxBlockSize, 0);
  const char ext[] = ".zut";
  std::copy(ext, ext + 5, b.begin());
  b[driver::kSfxStartMarker] = '{';
  b[driver::kSfxQuiet] = quiet;
  b[driver::kSfxOverwrite] = overwrite;
  b[driver::kSfxSelfExtract] = selfExtract;
  b[driver::kSfxArchiveOffset] = uint8_t(archiveOffset);
  b[driver::kSfxArchiveOffset + 1] = uint8_t(archiveOffset >> 8);
  b[driver::kSfxEndMarker] = '}';
  const char name[] = "ZUT712.EXE";
  std::copy(name, name + sizeof name, b.begin() + driver::kSfxDefaultName);
  return b;
}

}  // namespace kova::testkit
