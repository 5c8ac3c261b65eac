#include "text/codepage.h"

namespace kova::cp437 {

namespace {

// The upper half of the code page.
constexpr uint16_t kUpper[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

// What the DOS screen shows for the control codes 0x00 to 0x1F.
constexpr uint16_t kControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0x00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 0x08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 0x10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 0x18
};
constexpr uint16_t kDeleteGlyph = 0x2302;

size_t encodeUtf8(uint16_t u, char* out) {
  if (u < 0x80) {
    out[0] = char(u);
    return 1;
  }
  if (u < 0x800) {
    out[0] = char(0xC0 | (u >> 6));
    out[1] = char(0x80 | (u & 0x3F));
    return 2;
  }
  out[0] = char(0xE0 | (u >> 12));
  out[1] = char(0x80 | ((u >> 6) & 0x3F));
  out[2] = char(0x80 | (u & 0x3F));
  return 3;
}

// Decodes one UTF-8 sequence at text[0 .. length); returns its length, 0 when malformed
// (overlong forms, surrogates and truncated sequences included).
size_t decodeUtf8(const uint8_t* text, size_t length, uint32_t& codePoint) {
  uint8_t lead = text[0];
  size_t n;
  uint32_t min;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 2, min = 0x80, codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, min = 0x800, codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (n > length) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (text[i] & 0x3F);
  }
  if (codePoint < min || codePoint > 0x10FFFF) return 0;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  return n;
}

}  // namespace

uint16_t toUnicode(uint8_t c) {
  return c < 0x80 ? c : kUpper[c - 0x80];
}

int fromUnicode(uint32_t codePoint) {
  if (codePoint < 0x80) return int(codePoint);
  for (int i = 0; i < 128; ++i)
    if (kUpper[i] == codePoint) return 0x80 + i;
  return -1;
}

uint16_t toGlyph(uint8_t c) {
  if (c < 0x20) return kControlGlyphs[c];
  return c == 0x7F ? kDeleteGlyph : toUnicode(c);
}

size_t appendUtf8(uint8_t c, char* out) {
  return encodeUtf8(toUnicode(c), out);
}

size_t appendGlyphUtf8(uint8_t c, char* out) {
  return encodeUtf8(toGlyph(c), out);
}

ptrdiff_t fromUtf8(const char* text, size_t length, uint8_t* out, size_t room, int substitute) {
  const uint8_t* in = reinterpret_cast<const uint8_t*>(text);
  size_t written = 0;
  // Goes on past the room, so that a text that is both too long and not writable is
  // reported as not writable.
  for (size_t i = 0; i < length;) {
    uint32_t codePoint;
    size_t n = decodeUtf8(in + i, length - i, codePoint);
    int c = n == 0 ? -1 : fromUnicode(codePoint);
    if (c < 0) {
      if (substitute < 0) return kNotWritable;
      c = substitute;
      if (n == 0) n = 1;
    }
    if (written < room) out[written] = uint8_t(c);
    ++written;
    i += n;
  }
  return written > room ? kTooLong : ptrdiff_t(written);
}

}  // namespace kova::cp437
