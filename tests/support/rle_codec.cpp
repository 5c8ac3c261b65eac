#include "support/rle_codec.h"

#include <cstddef>

namespace kova::testkit {

namespace {
constexpr uint8_t kMarker = 0x90;
}

std::vector<uint8_t> packRunLength(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < data.size()) {
    uint8_t b = data[i];
    size_t run = 1;
    while (i + run < data.size() && data[i + run] == b && run < 255) ++run;
    if (b == kMarker) {
      out.push_back(kMarker);
      out.push_back(0);
    } else {
      out.push_back(b);
    }
    // A repeat costs two bytes: worth it from three in a row (two for the escaped marker).
    if (run >= 3 || (b == kMarker && run == 2)) {
      out.push_back(kMarker);
      out.push_back(uint8_t(run));
      i += run;
    } else {
      ++i;
    }
  }
  return out;
}

std::vector<uint8_t> expandRunLength(const std::vector<uint8_t>& packed, uint8_t lastByte) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < packed.size(); ++i) {
    uint8_t b = packed[i];
    if (b != kMarker) {
      out.push_back(b);
      lastByte = b;
      continue;
    }
    if (i + 1 == packed.size()) break;  // a marker without its count says nothing
    uint8_t count = packed[++i];
    if (count == 0) {
      out.push_back(kMarker);
      lastByte = kMarker;
    } else {
      out.insert(out.end(), size_t(count - 1), lastByte);
    }
  }
  return out;
}

}  // namespace kova::testkit
