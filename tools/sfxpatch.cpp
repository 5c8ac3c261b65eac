// Writes a self-extracting stub's own file size into the archiveOffset field of its
// configuration block, so that an archive appended to the stub is found behind it.
// The field is 16 bits: a stub of 64 KiB or more is refused.
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kova-sfxpatch STUB\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "r+b");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<unsigned char> bytes;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  if (bytes.size() >= 65536) {
    std::fprintf(stderr, "%s: %zu bytes; the stub must stay below 64 KiB\n", argv[1], bytes.size());
    std::fclose(f);
    return 1;
  }
  // archiveExtension, then '{', quiet 1, overwrite 1, selfExtract 1.
  static const unsigned char pattern[] = {'.', 'z', 'u', 't', 0, '{', 1, 1, 1};
  size_t found = bytes.size();
  for (size_t i = 0; i + sizeof pattern + 12 <= bytes.size(); ++i) {
    if (std::memcmp(&bytes[i], pattern, sizeof pattern) == 0 &&
        bytes[i + sizeof pattern + 6] == '}') {
      if (found != bytes.size()) {
        std::fprintf(stderr, "%s: configuration block found twice\n", argv[1]);
        std::fclose(f);
        return 1;
      }
      found = i;
    }
  }
  if (found == bytes.size()) {
    std::fprintf(stderr, "%s: no configuration block\n", argv[1]);
    std::fclose(f);
    return 1;
  }
  unsigned size = unsigned(bytes.size());
  unsigned char field[2] = {static_cast<unsigned char>(size & 0xFF),
                            static_cast<unsigned char>(size >> 8)};
  std::fseek(f, long(found + sizeof pattern), SEEK_SET);
  std::fwrite(field, 1, 2, f);
  std::fclose(f);
  return 0;
}
