// Writes large ZUT archives for bench/memory and bench/stress-4g without holding them in
// memory: stored members are generated twice from a seed (once for the CRC, once to write),
// compressed members (at most a few MB) are encoded in memory by the test encoders.
//   bigarchive OUT NAME:METHOD:SIZE ...    SIZE in bytes, or with K, M or G (binary units)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pipeline/crc.h"
#include "support/archive_writer.h"
#include "support/examples.h"
#include "support/lzw_codec.h"
#include "support/m10_codec.h"
#include "support/rle_codec.h"

namespace {

using kova::testkit::Bytes;

// Xorshift generator: every eight output bytes it advances the 64-bit state once and emits that
// state low byte first. The byte index restarts at 0 on each fill, so two passes give the same
// bytes only when they call fill with the same sizes, as both loops below do.
struct Stream {
  uint64_t state;
  void fill(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (i % 8 == 0) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
      }
      out[i] = uint8_t(state >> (8 * (i % 8)));
    }
  }
};

// Decimal digits, then an optional K, M or G that shifts by 10, 20 or 30 bits: "3M" gives 3 << 20
// = 3145728. Any other trailing text is ignored.
uint64_t parseSize(const std::string& s) {
  char* end = nullptr;
  uint64_t v = std::strtoull(s.c_str(), &end, 10);
  switch (*end) {
    case 'G':
      return v << 30;
    case 'M':
      return v << 20;
    case 'K':
      return v << 10;
  }
  return v;
}

bool put(std::FILE* f, const Bytes& b) {
  return std::fwrite(b.data(), 1, b.size(), f) == b.size();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kova::testkit;
  if (argc < 3) {
    std::fprintf(stderr, "usage: bigarchive OUT NAME:METHOD:SIZE ...\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<uint8_t> block(1 << 20);
  bool ok = true;
  for (int i = 2; i < argc && ok; ++i) {
    std::string spec = argv[i];
    // The spec splits at its first and last colon: the name comes before the first, the method
    // between the two, and the size after the last.
    size_t a = spec.find(':'), b = spec.rfind(':');
    std::string name = spec.substr(0, a);
    int method = std::atoi(spec.substr(a + 1, b - a - 1).c_str());
    uint64_t size = parseSize(spec.substr(b + 1));
    HeaderFields h{.type = uint8_t(method), .name = name};
    if (method == 2) {
      // Header sizes are 32-bit, so a larger stored member ends the run with code 2.
      if (size > 0xFFFFFFFFull) return 2;
      uint16_t crc = 0;
      // The first pass only computes the CRC. The second pass reseeds with the same value and
      // regenerates identical blocks to write, so the member never sits in memory.
      Stream s{uint64_t(i) * 0x9E3779B97F4A7C15ull};
      for (uint64_t left = size; left > 0;) {
        size_t n = size_t(left < block.size() ? left : block.size());
        s.fill(block.data(), n);
        crc = kova::pipeline::crc16(crc, block.data(), n);
        left -= n;
      }
      h.storedSize = h.originalSize = uint32_t(size);
      h.crc = crc;
      ok = put(f, encodeHeader(h));
      s = Stream{uint64_t(i) * 0x9E3779B97F4A7C15ull};
      for (uint64_t left = size; left > 0 && ok;) {
        size_t n = size_t(left < block.size() ? left : block.size());
        s.fill(block.data(), n);
        ok = std::fwrite(block.data(), 1, n, f) == n;
        left -= n;
      }
      continue;
    }
    // Odd argument positions get sample text and even ones get sample binary, seeded by the
    // position.
    Bytes data =
        i % 2 ? sampleText(size_t(size), uint32_t(i)) : sampleBinary(size_t(size), uint32_t(i));
    LzwOptions widthByte;
    widthByte.widthByte = true;
    // Method 3 is run-length, 8 is width-byte LZW over run-length output, 9 is 13-bit LZW, and any
    // other method uses the method-10 encoder.
    Bytes stored = method == 3   ? packRunLength(data)
                   : method == 8 ? lzwEncode(packRunLength(data), 13, widthByte)
                   : method == 9 ? lzwEncode(data, 13)
                                 : m10Encode(data);
    h.storedSize = uint32_t(stored.size());
    h.originalSize = uint32_t(data.size());
    // The CRC covers the original bytes, not the encoded ones.
    h.crc = crc16(data);
    ok = put(f, encodeHeader(h)) && put(f, stored);
  }
  ok = ok && put(f, Bytes{0x1A, 0x00});
  // fclose runs before the earlier result is checked, so the file is closed even after a failed
  // write.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) std::perror(argv[1]);
  return ok ? 0 : 1;
}
