#include "reader/sfx_config.h"

namespace kova::driver {

// Not self-extracting: archiveOffset is never read.
extern const uint8_t sfxConfigBlock[sfx::kSfxBlockSize] = {
    '.',          'z',        'u',         't',       0,          '{',      0,   0,   0,
    10141 & 0xFF, 10141 >> 8, 1399 & 0xFF, 1399 >> 8, 381 & 0xFF, 381 >> 8, '}', 'Z', 'U',
    'T',          '7',        '1',         '2',       '.',        'E',      'X', 'E', 0};

}  // namespace kova::driver
