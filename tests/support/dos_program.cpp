#include "support/dos_program.h"

#include <cstring>
#include <stdexcept>

namespace kova::testkit {

namespace {

constexpr uint32_t kHeaderBytes = 32;  // two paragraphs
constexpr char kText[] = "This file holds a ZUT archive: extract it with KOVA.\r\n$";

void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v & 0xFF);
  b[at + 1] = uint8_t(v >> 8 & 0xFF);
}

}  // namespace

Bytes dosProgram(uint32_t imageLength) {
  // Real-mode code at CS:0, with DS = CS:
  //   mov ax,cs / mov ds,ax / mov dx,text / mov ah,9 / int 21h / mov ax,4C00h / int 21h
  const uint8_t code[] = {0x8C, 0xC8, 0x8E, 0xD8, 0xBA, 16,   0,    0xB4,
                          0x09, 0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21};
  static_assert(kHeaderBytes + sizeof code + sizeof kText - 1 <= kDosProgramMinimum);
  if (imageLength < kDosProgramMinimum || imageLength > 0xFFFF * 512u)
    throw std::invalid_argument("dosProgram: image length out of range");

  Bytes b(imageLength, 0);
  uint32_t pages = (imageLength + 511) / 512;
  uint32_t moduleParagraphs = (imageLength - kHeaderBytes + 15) / 16;
  b[0] = 'M';
  b[1] = 'Z';
  put16(b, 2, imageLength % 512);  // bytes in the last page; 0: a full page
  put16(b, 4, pages);
  put16(b, 6, 0);                  // relocations
  put16(b, 8, kHeaderBytes / 16);  // header paragraphs
  put16(b, 10, 16);                // extra paragraphs needed: the stack
  put16(b, 12, 16);                // and no more
  put16(b, 14, moduleParagraphs);  // SS, behind the code
  put16(b, 16, 256);               // SP
  put16(b, 20, 0);                 // IP
  put16(b, 22, 0);                 // CS
  put16(b, 24, 28);                // relocation table offset
  std::memcpy(&b[kHeaderBytes], code, sizeof code);
  std::memcpy(&b[kHeaderBytes + sizeof code], kText, sizeof kText - 1);
  return b;
}

}  // namespace kova::testkit
