// Writes the bundled example archives and the fuzzing seeds with the test archive writer.
//   zutmake examples DIR   the archives under examples/
//   zutmake seeds DIR      small archives for the fuzz targets' corpora
#include <cstdio>
#include <string>

#include "support/examples.h"

namespace {

bool writeFile(const std::string& path, const kova::testkit::Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zutmake examples|seeds DIR\n");
    return 2;
  }
  std::string what = argv[1];
  std::string dir = argv[2];
  auto files = what == "examples" ? kova::testkit::exampleArchives()
               : what == "seeds"  ? kova::testkit::seedArchives()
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
