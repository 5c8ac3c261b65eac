// Little-endian loads for the decoders' word-at-a-time paths.
#pragma once

#include <cstdint>
#include <cstring>

namespace kova::pipeline {

// The eight bytes at p as a little-endian number, whatever the host's byte order.
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

}  // namespace kova::pipeline
