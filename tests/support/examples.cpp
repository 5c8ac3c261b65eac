#include "support/examples.h"

#include <string_view>

#include "support/lzw_codec.h"
#include "support/rle_codec.h"

#include "support/dos_program.h"
#include "support/methods.h"
#include "support/volume_splitter.h"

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
  std::vector<NamedArchive> out;

  // The quick start's archive: a description, a member in every method, nested folders.
  ArchiveWriter demo;
  demo.description(20, "KOVA demonstration archive")
      .stored("README.TXT", text("This archive was made for KOVA's quick start.\r\n"
                                 "Its members are stored with every method KOVA reads.\r\n"))
      .stored("STORED.TXT", sampleText(3000, 2));
  packed(demo, "RUNS.BIN", 3, sampleBinary(4000, 5));
  packed(demo, "LZW8.TXT", 8, sampleText(6000, 6));
  packed(demo, "LZW9.TXT", 9, sampleText(9000, 7));
  packed(demo, "WINDOW.TXT", 10, sampleText(12000, 10));
  demo.dirBegin("DOCS")
      .description(21, "The manual, in a folder of its own")
      .stored("MANUAL.TXT", sampleText(1500, 3))
      .dirBegin("OLD")
      .stored("NOTES.TXT", text("Kept from the first disk.\r\n"))
      .dirEnd()
      .dirEnd()
      .end();
  out.push_back({"demo.zut", demo.bytes()});

  // Garbled with the password KOVA (any case on the command line).
  ArchiveWriter garbled;
  garbled.password("KOVA").stored("SECRET.TXT", text("You found the password.\r\n"));
  packed(garbled, "LEDGER.TXT", 9, sampleText(5000, 8));
  garbled.end();
  out.push_back({"garbled.zut", garbled.bytes()});

  // A DOS self-extracting file: a small DOS program with the archive behind it.
  ArchiveWriter appended;
  appended.description(20, "A self-extracting archive for DOS")
      .stored("INSTALL.TXT", text("Run SETUP on the target machine.\r\n"));
  packed(appended, "SETUP.DAT", 3, sampleBinary(2000, 9));
  appended.end();
  Bytes dosself = dosProgram(1000);
  dosself.insert(dosself.end(), appended.bytes().begin(), appended.bytes().end());
  out.push_back({"dosself.exe", dosself});

  // A set of three volumes, two members running on into the next one.
  ArchiveWriter set;
  set.description(20, "KOVA example backup set")
      .stored("README.TXT", text("KOVA asks for the disk of each further volume.\r\n"));
  packed(set, "LETTER.TXT", 10, sampleText(6000, 11));
  packed(set, "TABLE.BIN", 8, sampleBinary(5000, 12));
  set.end();
  auto [letter, letterEnd] = memberData(set.bytes(), "LETTER.TXT");
  auto [table, tableEnd] = memberData(set.bytes(), "TABLE.BIN");
  auto volumes = splitVolumes(
      set.bytes(), {.cuts = {(letter + letterEnd) / 2, (table + tableEnd) / 2}, .sentinel = true});
  auto names = volumeNames("backup", ".zut", volumes.size());
  for (size_t k = 0; k < volumes.size(); ++k) out.push_back({names[k], volumes[k]});
  return out;
}

std::vector<NamedArchive> seedArchives() {
  ArchiveWriter plain;
  plain.stored("A.TXT", text("hello\r\n"))
      .dirBegin("D")
      .stored("B", sampleBinary(300))
      .dirEnd()
      .end();
  // One small member of each method, the text chosen so that every decoder has runs,
  // repeats and literals to work on.
  Bytes data = sampleText(400, 5);
  data.insert(data.end(), 40, 'x');
  LzwOptions widthByte;
  widthByte.widthByte = true;
  ArchiveWriter methods;
  methods.description(20, "seeds")
      .member("R.TXT", 3, packRunLength(data), crc16(data))
      .member("L8.TXT", 8, lzwEncode(packRunLength(data), 13, widthByte), crc16(data))
      .member("L9.TXT", 9, lzwEncode(data, 13), crc16(data))
      .end();
  ArchiveWriter garbled;
  garbled.password("ZUT")
      .stored("G.TXT", data)
      .member("G3.TXT", 3, packRunLength(data), crc16(data))
      .end();
  return {{"stored.zut", plain.bytes()},
          {"methods.zut", methods.bytes()},
          {"garbled.zut", garbled.bytes()}};
}

}  // namespace kova::testkit
