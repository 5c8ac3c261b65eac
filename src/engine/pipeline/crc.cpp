#include "pipeline/crc.h"

#include <algorithm>
#include <array>
#include <cstring>

// Not in the self-extracting stub, whose size must stay below 64 KiB: the processor test
// alone brings in several KiB.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(KOVA_STUB)
#define KOVA_CRC_CLMUL 1
#include <immintrin.h>
#else
#define KOVA_CRC_CLMUL 0
#endif

#include "engine.h"
#include "pipeline/bytes.h"

namespace kova::pipeline {

namespace {

constexpr std::array<uint16_t, 256> makeCrcTable() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
    t[i] = uint16_t(c);
  }
  return t;
}

constexpr std::array<uint16_t, 256> kCrcTable = makeCrcTable();
static_assert(kCrcTable[1] == 0xC0C1 && kCrcTable[2] == 0xC181 && kCrcTable[3] == 0x0140);

// Slicing by eight: slice k maps a byte to its CRC followed by k zero bytes, so eight
// bytes fold in with eight independent look-ups instead of a chain of eight.
constexpr int kSlices = 8;
using SliceTables = std::array<std::array<uint16_t, 256>, kSlices>;

constexpr SliceTables makeSliceTables() {
  SliceTables t{};
  t[0] = kCrcTable;
  for (int k = 1; k < kSlices; ++k)
    for (unsigned i = 0; i < 256; ++i)
      t[k][i] = uint16_t((t[k - 1][i] >> 8) ^ kCrcTable[t[k - 1][i] & 0xFF]);
  return t;
}

constexpr SliceTables kSlice = makeSliceTables();

uint16_t crcSliced(uint16_t crc, const uint8_t* data, size_t n) {
  while (n >= 8) {
    uint64_t w = load64(data) ^ crc;
    crc = uint16_t(kSlice[7][w & 0xFF] ^ kSlice[6][(w >> 8) & 0xFF] ^ kSlice[5][(w >> 16) & 0xFF] ^
                   kSlice[4][(w >> 24) & 0xFF] ^ kSlice[3][(w >> 32) & 0xFF] ^
                   kSlice[2][(w >> 40) & 0xFF] ^ kSlice[1][(w >> 48) & 0xFF] ^ kSlice[0][w >> 56]);
    data += 8;
    n -= 8;
  }
  for (size_t i = 0; i < n; ++i) crc = uint16_t((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
  return crc;
}

#if KOVA_CRC_CLMUL
// Carry-less multiplication folds 64 bytes per round in four independent lanes. A 16-byte
// block, loaded little-endian, holds the message's bits in processing order, so bit k
// stands for x^(e - k) for the block's top exponent e. Folding a block D bits onward
// multiplies its first half by x^(D + 16) mod P and its second half by x^(D - 48) mod P,
// both stored with x^i at bit 16 - i: the products land exactly on the bits of the block
// D bits later (at most bit 79), where they are XORed in. What remains, one block that is
// congruent to everything before it, goes through the table with the bytes after it.
// Below this the set-up costs more than the table.
constexpr size_t kFoldMinimum = 128;

constexpr uint64_t powerModP(unsigned d) {
  uint32_t r = 1;
  for (unsigned i = 0; i < d; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x18005;  // x^16 + x^15 + x^2 + 1
  }
  return r;
}

constexpr uint64_t foldConstant(unsigned d) {
  uint64_t r = powerModP(d), v = 0;
  for (unsigned i = 0; i < 16; ++i)
    if (r >> i & 1) v |= uint64_t(1) << (16 - i);
  return v;
}

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  __m128i a = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i b = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(a, b), next);
}

__attribute__((target("pclmul,sse2"))) uint16_t crcFolded(uint16_t crc, const uint8_t* data,
                                                          size_t n) {
  const __m128i k512 =
      _mm_set_epi64x(int64_t(foldConstant(512 - 48)), int64_t(foldConstant(512 + 16)));
  const __m128i k128 =
      _mm_set_epi64x(int64_t(foldConstant(128 - 48)), int64_t(foldConstant(128 + 16)));
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  // The running CRC enters as an XOR into the first two bytes.
  __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(crc));
  __m128i x1 = load(data + 16), x2 = load(data + 32), x3 = load(data + 48);
  data += 64;
  n -= 64;
  while (n >= 64) {
    x0 = fold(x0, k512, load(data));
    x1 = fold(x1, k512, load(data + 16));
    x2 = fold(x2, k512, load(data + 32));
    x3 = fold(x3, k512, load(data + 48));
    data += 64;
    n -= 64;
  }
  x0 = fold(fold(fold(x0, k128, x1), k128, x2), k128, x3);
  while (n >= 16) {
    x0 = fold(x0, k128, load(data));
    data += 16;
    n -= 16;
  }
  alignas(16) uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x0);
  return crcSliced(crcSliced(0, rest, 16), data, n);
}

bool haveClmul() {
  return __builtin_cpu_supports("pclmul");
}
#endif

}  // namespace

const uint16_t crcTable[256] = {
#define KOVA_CRC_ROW(i)                                                                 \
  kCrcTable[i], kCrcTable[i + 1], kCrcTable[i + 2], kCrcTable[i + 3], kCrcTable[i + 4], \
      kCrcTable[i + 5], kCrcTable[i + 6], kCrcTable[i + 7]
    KOVA_CRC_ROW(0),   KOVA_CRC_ROW(8),   KOVA_CRC_ROW(16),  KOVA_CRC_ROW(24),  KOVA_CRC_ROW(32),
    KOVA_CRC_ROW(40),  KOVA_CRC_ROW(48),  KOVA_CRC_ROW(56),  KOVA_CRC_ROW(64),  KOVA_CRC_ROW(72),
    KOVA_CRC_ROW(80),  KOVA_CRC_ROW(88),  KOVA_CRC_ROW(96),  KOVA_CRC_ROW(104), KOVA_CRC_ROW(112),
    KOVA_CRC_ROW(120), KOVA_CRC_ROW(128), KOVA_CRC_ROW(136), KOVA_CRC_ROW(144), KOVA_CRC_ROW(152),
    KOVA_CRC_ROW(160), KOVA_CRC_ROW(168), KOVA_CRC_ROW(176), KOVA_CRC_ROW(184), KOVA_CRC_ROW(192),
    KOVA_CRC_ROW(200), KOVA_CRC_ROW(208), KOVA_CRC_ROW(216), KOVA_CRC_ROW(224), KOVA_CRC_ROW(232),
    KOVA_CRC_ROW(240), KOVA_CRC_ROW(248),
#undef KOVA_CRC_ROW
};

uint16_t crc16(uint16_t crc, const uint8_t* data, size_t n) {
#if KOVA_CRC_CLMUL
  if (n >= kFoldMinimum && haveClmul()) return crcFolded(crc, data, n);
#endif
  return crcSliced(crc, data, n);
}

void startCrc(Engine& p) {
  p.check.crc = 0;
  p.chain.slots.beginWrite(p);
}

void crcOutput(Engine& p) {
  p.check.crc = crc16(p.check.crc, p.memory.outputBuffer, p.chain.outputFill);
  p.chain.slots.dataWrite(p);
}

void startUngarble(Engine& p) {
  p.check.passwordCursor = 0;
  p.chain.slots.beginDecode(p);
}

void ungarbleChunk(Engine& p) {
  reader::Input& in = p.input;
  const char* password = p.options.password;
  uint16_t end = uint16_t(in.inputPos + reader::chunkLength(in));
  // Bytes before inputMark were carried from the previous chunk and are ungarbled already.
  if (password[0] != 0 && in.inputMark < end) {
    uint8_t* b = p.memory.inputBuffer + in.inputMark;
    size_t count = size_t(end - in.inputMark);
    const size_t length = std::strlen(password);
    size_t cursor = p.check.passwordCursor;
    // The key stream in runs, each from the cursor to the password's end; a cursor on the
    // NUL goes on with the first byte.
    while (count > 0) {
      if (cursor >= length) cursor = 0;
      size_t run = std::min(count, length - cursor);
      const uint8_t* key = reinterpret_cast<const uint8_t*>(password) + cursor;
      for (size_t i = 0; i < run; ++i) b[i] ^= key[i];
      b += run;
      count -= run;
      cursor += run;
    }
    p.check.passwordCursor = uint16_t(cursor);
  }
  p.chain.slots.dataDecode(p);
}

}  // namespace kova::pipeline
