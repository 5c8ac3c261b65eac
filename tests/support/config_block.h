// SfxConfig blocks for tests: the stand-alone extractor's, the stub's, or any other.
#pragma once

#include <cstdint>
#include <vector>

namespace kova::testkit {

// An SfxConfig block with these settings (archiveExtension ".zut", the default archive name
// "ZUT712.EXE"), laid out as in the program.
std::vector<uint8_t> configBlock(uint8_t quiet = 0, uint8_t overwrite = 0, uint8_t selfExtract = 0,
                                 uint16_t archiveOffset = 10141);

}  // namespace kova::testkit
