// Position code table of method 10.
#pragma once

#include <cstdint>

namespace kova::huf1 {

struct PositionCodes {};

}  // namespace kova::huf1
