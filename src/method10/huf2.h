// Adaptive Huffman tree of method 10.
#pragma once

#include <cstdint>

namespace kova::huf2 {

struct Tree {};

}  // namespace kova::huf2
