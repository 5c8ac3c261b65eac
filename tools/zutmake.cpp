// Writes the bundled example archives and the fuzzing seeds with the test archive writer.
//   zutmake examples DIR   the archives under examples/
//   zutmake seeds DIR      small archives for the fuzz targets' corpora
//   zutmake web DIR        the browser tests' archives: markup in descriptions, damage, a cut
#include <cstdio>
#include <string>

#include "support/archive_writer.h"
#include "support/examples.h"
#include "support/volume_splitter.h"

namespace {

bool writeFile(const std::string& path, const kova::testkit::Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

using kova::testkit::Bytes;

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Archives the web page must show safely and salvage: text that looks like markup, code page
// 437 letters, a member whose bytes were hit, junk before a header, an archive cut short.
std::vector<kova::testkit::NamedArchive> webArchives() {
  kova::testkit::ArchiveWriter markup;
  markup
      .description(20,
                   "<img src=x onerror=\"document.title='pwned'\"> \xC9\xCD\xCD\xBB caf\x82 "
                   "\xB0\xB1\xB2")
      .description(21, "<b>bold</b> & <script>window.pwned = 1</script>")
      .stored("PAGE.HTM", text("<script>window.pwned = 2</script>\r\n"))
      .end();

  Bytes demo;
  for (const auto& [name, bytes] : kova::testkit::exampleArchives())
    if (name == "demo.zut") demo = bytes;
  Bytes damaged = demo;
  auto [stored, storedEnd] = kova::testkit::memberData(demo, "STORED.TXT");
  for (size_t k = 0; k < 16; ++k) damaged[stored + 100 + k] ^= 0x5A;
  auto [lzw9, lzw9End] = kova::testkit::memberData(demo, "LZW9.TXT");
  const size_t header = 29;
  damaged.insert(damaged.begin() + std::ptrdiff_t(lzw9 - header), 300, uint8_t(0xE5));

  auto [window, windowEnd] = kova::testkit::memberData(demo, "WINDOW.TXT");
  Bytes cut(demo.begin(), demo.begin() + std::ptrdiff_t((window + windowEnd) / 2));
  (void)storedEnd;
  (void)lzw9End;
  return {{"markup.zut", markup.bytes()}, {"damaged.zut", damaged}, {"cut.zut", cut}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zutmake examples|seeds|web DIR\n");
    return 2;
  }
  std::string what = argv[1];
  std::string dir = argv[2];
  auto files = what == "examples" ? kova::testkit::exampleArchives()
               : what == "seeds"  ? kova::testkit::seedArchives()
               : what == "web"    ? webArchives()
                                  : decltype(kova::testkit::exampleArchives()){};
  if (files.empty()) {
    std::fprintf(stderr, "zutmake: nothing to write for '%s'\n", what.c_str());
    return 2;
  }
  for (const auto& [name, bytes] : files) {
    if (!writeFile(dir + "/" + name, bytes)) {
      std::perror((dir + "/" + name).c_str());
      return 1;
    }
  }
  return 0;
}
