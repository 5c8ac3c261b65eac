// Writes the seed corpora of both fuzz targets from the test writer's seed archives:
//   fuzz_seeds DIR   DIR/fuzz_program/... and DIR/fuzz_decoders/...
// Each program seed is an archive behind a mode selector; each decoder seed is the stored
// bytes of one member behind a method selector.
#include <cstdio>
#include <string>

#include "support/examples.h"
#include "support/fuzz_checks.h"

namespace {

using kova::testkit::Bytes;

bool writeFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

Bytes withSelector(uint8_t selector, uint16_t param, const Bytes& body) {
  Bytes out{selector, uint8_t(param), uint8_t(param >> 8)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

uint32_t load32(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kova::testkit;
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  std::string program = std::string(argv[1]) + "/fuzz_program/";
  std::string decoders = std::string(argv[1]) + "/fuzz_decoders/";
  bool ok = true;
  for (const auto& [name, arc] : seedArchives()) {
    uint16_t half = uint16_t(arc.size() / 2);
    struct Variant {
      const char* tag;
      uint8_t mode;
      uint16_t param;
    } variants[] = {
        {"plain", kModePlain, 0},
        {"quiet", kModePlain | kModeQuiet, 0},
        {"password", kModePassword, 1},  // "ZUT", the seeds' password
        {"template", kModeTemplate, 0},
        {"small", kModeSmallBuffers | kModeShortReads, 2},
        {"volumes", kModeVolumes, half},
        {"volumes-table", kModeVolumes | kModeTable, half},
        // The look-inside and salvage switches: the mode plus kModeCount, the letters from
        // the parameter's bits 12 and 13 (see fuzz_checks.cpp).
        {"salvage", kModePlain + kModeCount, 0},
        {"test-salvage", kModePlain + kModeCount, 0x2000},
        {"list", kModePlain + 2 * kModeCount, 0x1000},
        {"json", kModePlain + 2 * kModeCount, 0x2000},
        {"salvage-set", kModeVolumes + kModeCount, uint16_t(half & 0x0FFF)},
        {"test-salvage-set", kModeVolumes + kModeCount, uint16_t(0x2000 | (half & 0x0FFF))},
        {"list-salvage-set", kModeVolumes + kModeCount | kModeTable,
         uint16_t(0x3000 | (half & 0x0FFF))},
    };
    for (const Variant& v : variants)
      ok &= writeFile(program + v.tag + "-" + name, withSelector(v.mode, v.param, arc));

    // The data areas of the members the decoders take, found by walking the items.
    int count = 0;
    for (size_t p = 0; p + 2 <= arc.size() && arc[p] == 0x1A && arc[p + 1] != 0;) {
      uint8_t type = arc[p + 1];
      if (type == 31) {
        p += 2;
        continue;
      }
      if (p + 29 > arc.size()) break;
      uint32_t stored = load32(&arc[p + 15]);
      size_t data = p + 29;
      p = type == 30 ? data : data + stored;
      int method = type == 3 ? 0 : type == 8 ? 1 : type == 9 ? 2 : type == 10 ? 3 : -1;
      if (method < 0 || data + stored > arc.size()) continue;
      Bytes member(arc.begin() + long(data), arc.begin() + long(data + stored));
      std::string base = decoders + std::to_string(type) + "-" + std::to_string(++count) + "-";
      ok &= writeFile(base + name, withSelector(uint8_t(method), 0, member));
      ok &= writeFile(base + "small-" + name, withSelector(uint8_t(method | 4), 0x0301, member));
    }
  }
  return ok ? 0 : 1;
}
