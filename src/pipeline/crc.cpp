/*
 * Provides the CRC-16 check stage and the password ungarble stage. crcTable is the byte table for
 * the reflected polynomial 0xA001, built at compile time, and crc16 folds bytes into a running
 * value with it. startCrc and startUngarble reset their state for a member, then pass the begin
 * phase on. crcOutput and ungarbleChunk work on each chunk, then call the next stage's data slot.
 */
#include "pipeline/crc.h"

#include <array>

#include "driver/program.h"

namespace kova::pipeline {

namespace {

// Each entry is its index shifted through eight rounds. For i = 1, the first round gives 0xA001
// and the eighth gives 0xC0C1, as the static_assert checks.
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
  // Byte-at-a-time update: crc's low byte XOR the data byte picks the entry, which is then XORed
  // with crc's high byte shifted down.
  for (size_t i = 0; i < n; ++i) crc = uint16_t((crc >> 8) ^ crcTable[(crc ^ data[i]) & 0xFF]);
  return crc;
}

void startCrc(Program& p) {
  p.check.crc = 0;
  p.chain.slots.beginWrite(p);
}

void crcOutput(Program& p) {
  p.check.crc = crc16(p.check.crc, p.memory.outputBuffer, p.chain.outputFill);
  p.chain.slots.dataWrite(p);
}

void startUngarble(Program& p) {
  p.check.passwordCursor = 0;
  p.chain.slots.beginDecode(p);
}

// XORs the chunk's new bytes with the password, cycling through it. When the cursor reaches the
// terminating zero, it takes password[0] and goes on from 1, so a two-character password gives
// keys 0, 1, 0, 1. passwordCursor carries the position on to the next chunk.
void ungarbleChunk(Program& p) {
  reader::Input& in = p.input;
  const char* password = p.settings.password;
  uint16_t end = uint16_t(in.inputPos + reader::chunkLength(in));
  // Bytes before inputMark were carried from the previous chunk and are ungarbled already.
  if (password[0] != 0 && in.inputMark < end) {
    uint8_t* b = p.memory.inputBuffer;
    uint16_t cursor = p.check.passwordCursor;
    for (uint16_t i = in.inputMark; i < end; ++i) {
      uint8_t key = uint8_t(password[cursor++]);
      if (key == 0) {
        key = uint8_t(password[0]);
        cursor = 1;
      }
      b[i] ^= key;
    }
    p.check.passwordCursor = cursor;
  }
  p.chain.slots.dataDecode(p);
}

}  // namespace kova::pipeline
