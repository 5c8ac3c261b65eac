// Makes the large inputs and archives that bench/compare times.
//   zutbench data text|binary SIZE OUT    deterministic sample bytes (text-like or binary-like)
//   zutbench pack IN OUT                  IN run-length packed (methods 3 and 8 store this)
//   zutbench m10 IN OUT                   IN as method 10 stores it (packed, then coded)
//   zutbench member TYPE IN STORED OUT [SKIP [WIDTH]]
//                                         an archive of one member named after IN's base name:
//                                         its CRC is IN's, its stored bytes are WIDTH (when
//                                         given, method 8's width byte) and then STORED from
//                                         offset SKIP on (3 passes over a .Z file's header)
//   zutbench empty OUT                    an archive holding one empty stored member
//   zutbench split COUNT IN OUT           an archive of IN cut into COUNT stored members
//                                         (PART0001.BIN on)
//   zutbench many COUNT OUT [DIR [LETTER]]
//                                         an archive of COUNT small stored members of text
//                                         (50 to 2000 bytes, names N0000000.TXT on, or with
//                                         LETTER for N), and when DIR is not "-" the same
//                                         files written there
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/archive_writer.h"
#include "support/examples.h"
#include "support/m10_codec.h"
#include "support/rle_codec.h"

namespace {

using kova::testkit::Bytes;

bool readFile(const std::string& path, Bytes& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  struct stat st;
  if (fstat(fileno(f), &st) != 0) {
    std::fclose(f);
    return false;
  }
  out.resize(size_t(st.st_size));
  bool ok = std::fread(out.data(), 1, out.size(), f) == out.size();
  std::fclose(f);
  return ok;
}

bool writeFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

int fail(const std::string& what) {
  std::perror(what.c_str());
  return 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: zutbench data text|binary SIZE OUT\n"
               "       zutbench pack IN OUT\n"
               "       zutbench m10 IN OUT\n"
               "       zutbench member TYPE IN STORED OUT [SKIP [WIDTH]]\n"
               "       zutbench empty OUT\n"
               "       zutbench split COUNT IN OUT\n"
               "       zutbench many COUNT OUT [DIR [LETTER]]\n");
  return 2;
}

// A DOS name for the member: the base name, cut to 8.3 and upper-cased.
std::string memberName(const std::string& path) {
  std::string base = path.substr(path.find_last_of('/') + 1);
  std::string stem = base.substr(0, base.find('.')).substr(0, 8);
  std::string ext;
  if (base.find('.') != std::string::npos) ext = base.substr(base.find('.') + 1).substr(0, 3);
  std::string name = ext.empty() ? stem : stem + "." + ext;
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = char(c - 0x20);
  return name;
}

int member(int argc, char** argv) {
  if (argc < 6 || argc > 8) return usage();
  int type = std::atoi(argv[2]);
  std::string in = argv[3], storedPath = argv[4], out = argv[5];
  size_t skip = argc > 6 ? size_t(std::atoll(argv[6])) : 0;
  Bytes data, stored;
  if (!readFile(in, data)) return fail(in);
  if (!readFile(storedPath, stored)) return fail(storedPath);
  if (skip > stored.size()) skip = stored.size();
  Bytes body;
  body.reserve(stored.size() - skip + 1);
  if (argc > 7) body.push_back(uint8_t(std::atoi(argv[7])));
  body.insert(body.end(), stored.begin() + std::ptrdiff_t(skip), stored.end());
  stored.clear();
  stored.shrink_to_fit();

  kova::testkit::ArchiveWriter w;
  w.member(memberName(in), uint8_t(type), body, kova::testkit::crc16(data), uint32_t(data.size()));
  w.end();
  if (!writeFile(out, w.bytes())) return fail(out);
  return 0;
}

// Small members as collections hold them: sizes spread from 50 to 2000 bytes, cut from
// one text so that making them stays cheap.
int many(int argc, char** argv) {
  if (argc < 4 || argc > 6) return usage();
  long count = std::atol(argv[2]);
  if (count < 1 || count > 10000000) return usage();
  std::string out = argv[3], dir = argc > 4 ? argv[4] : "-";
  char letter = argc > 5 ? argv[5][0] : 'N';
  const Bytes text = kova::testkit::sampleText(1 << 20);
  kova::testkit::ArchiveWriter w;
  uint32_t state = 12345;
  for (long i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    size_t size = 50 + (state >> 8) % 1951;
    size_t from = (state >> 4) % (text.size() - size);
    Bytes data(text.begin() + std::ptrdiff_t(from), text.begin() + std::ptrdiff_t(from + size));
    char name[16];
    std::snprintf(name, sizeof name, "%c%07ld.TXT", letter, i);
    w.stored(name, data);
    if (dir != "-" && !writeFile(dir + "/" + name, data)) return fail(dir + "/" + name);
  }
  w.end();
  if (!writeFile(out, w.bytes())) return fail(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string what = argv[1];
  if (what == "data" && argc == 5) {
    std::string kind = argv[2];
    size_t size = size_t(std::atoll(argv[3]));
    Bytes bytes;
    if (kind == "text")
      bytes = kova::testkit::sampleText(size);
    else if (kind == "binary")
      bytes = kova::testkit::sampleBinary(size);
    else
      return usage();
    if (!writeFile(argv[4], bytes)) return fail(argv[4]);
    return 0;
  }
  if ((what == "pack" || what == "m10") && argc == 4) {
    Bytes data;
    if (!readFile(argv[2], data)) return fail(argv[2]);
    Bytes out =
        what == "pack" ? kova::testkit::packRunLength(data) : kova::testkit::m10Encode(data);
    if (!writeFile(argv[3], out)) return fail(argv[3]);
    return 0;
  }
  if (what == "member") return member(argc, argv);
  if (what == "split" && argc == 5) {
    long count = std::atol(argv[2]);
    Bytes data;
    if (count < 1 || count > 9999) return usage();
    if (!readFile(argv[3], data)) return fail(argv[3]);
    kova::testkit::ArchiveWriter w;
    size_t from = 0;
    for (long k = 1; k <= count; ++k) {
      size_t to = data.size() * size_t(k) / size_t(count);
      char name[16];
      std::snprintf(name, sizeof name, "PART%04ld.BIN", k);
      w.stored(name, Bytes(data.begin() + std::ptrdiff_t(from), data.begin() + std::ptrdiff_t(to)));
      from = to;
    }
    w.end();
    if (!writeFile(argv[4], w.bytes())) return fail(argv[4]);
    return 0;
  }
  if (what == "empty" && argc == 3) {
    kova::testkit::ArchiveWriter w;
    w.stored("EMPTY.TXT", {}).end();
    if (!writeFile(argv[2], w.bytes())) return fail(argv[2]);
    return 0;
  }
  if (what == "many") return many(argc, argv);
  return usage();
}
