#include "support/examples.h"

#include <string_view>

namespace kova::testkit {

namespace {

// A small fixed generator, so the files come out the same on every machine.
struct Rng {
  uint32_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
};

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

}  // namespace

Bytes sampleText(size_t n, uint32_t seed) {
  static const char* const words[] = {
      "the",     "archive", "disk",  "of",      "and",    "file",  "a",       "to",
      "backup",  "old",     "bytes", "program", "in",     "is",    "volume",  "with",
      "floppy",  "DOS",     "data",  "for",     "names",  "dates", "folders", "every",
      "machine", "keeps",   "BBS",   "that",    "people", "hold",  "set",     "back"};
  Rng r{seed * 2654435761u + 1};
  Bytes out;
  size_t column = 0;
  while (out.size() < n) {
    std::string_view w = words[r.next() % 32];
    out.insert(out.end(), w.begin(), w.end());
    column += w.size() + 1;
    if (r.next() % 13 == 0) out.push_back(',');
    if (column > 64) {
      out.push_back('\r');
      out.push_back('\n');
      column = 0;
    } else {
      out.push_back(' ');
    }
  }
  out.resize(n);
  return out;
}

Bytes sampleBinary(size_t n, uint32_t seed) {
  Rng r{seed * 2246822519u + 7};
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = r.next();
    // Runs, small integers and noise, as in executables and tables.
    if (v % 7 == 0)
      out[i] = 0;
    else if (v % 5 == 0 && i > 0)
      out[i] = out[i - 1];
    else if (v % 3 == 0)
      out[i] = uint8_t(i & 0x3F);
    else
      out[i] = uint8_t(v >> 8);
  }
  return out;
}

std::vector<NamedArchive> exampleArchives() {
  ArchiveWriter demo;
  demo.description(20, "KOVA demonstration archive")
      .stored("README.TXT", text("This archive was made for KOVA's quick start.\r\n"
                                 "Its members are stored with every method KOVA reads.\r\n"))
      .stored("STORED.TXT", sampleText(3000, 2))
      .dirBegin("DOCS")
      .description(21, "The manual, in a folder of its own")
      .stored("MANUAL.TXT", sampleText(1500, 3))
      .dirBegin("OLD")
      .stored("NOTES.TXT", text("Kept from the first disk.\r\n"))
      .dirEnd()
      .dirEnd()
      .end();
  return {{"demo.zut", demo.bytes()}};
}

std::vector<NamedArchive> seedArchives() {
  ArchiveWriter plain;
  plain.stored("A.TXT", text("hello\r\n"))
      .dirBegin("D")
      .stored("B", sampleBinary(300))
      .dirEnd()
      .end();
  return {{"stored.zut", plain.bytes()}};
}

}  // namespace kova::testkit
