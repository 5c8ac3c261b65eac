// Code page 437, the character set of DOS names, and UTF-8, the host's.
//   toUnicode / fromUnicode  one character either way (bytes below 0x80 are ASCII);
//   appendUtf8              a code page 437 byte as UTF-8;
//   fromUtf8                a whole UTF-8 text as code page 437, refusing what has no form.
// Allocation-free: the host backend translates every path on the extraction path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kova::cp437 {

// The no-break space: a host blank inside an argument, so that it cannot split the token.
constexpr uint8_t kNoBreakSpace = 0xFF;

uint16_t toUnicode(uint8_t c);
// As toUnicode, but the control codes 0x01 to 0x1F and 0x7F give the glyphs the DOS screen
// shows for them (0x01 is U+263A, 0x7F is U+2302); 0x00 shows as a blank.
uint16_t toGlyph(uint8_t c);

// The byte for a code point, or -1 when code page 437 has none.
int fromUnicode(uint32_t codePoint);

// Writes c as UTF-8 at out (room for 3 bytes) and returns the number of bytes written.
size_t appendUtf8(uint8_t c, char* out);
// The same for toGlyph.
size_t appendGlyphUtf8(uint8_t c, char* out);

// Converts the UTF-8 text [text, text + length) into out, which holds `room` bytes.
// Returns the number of bytes written; kNotWritable when the text is not UTF-8 or holds a
// character outside code page 437; kTooLong when it does not fit.
// With a substitute (0 to 255), each such character, and each byte that is not UTF-8,
// becomes that byte instead of failing.
constexpr ptrdiff_t kNotWritable = -1;
constexpr ptrdiff_t kTooLong = -2;
ptrdiff_t fromUtf8(const char* text, size_t length, uint8_t* out, size_t room, int substitute = -1);

}  // namespace kova::cp437
