// Writes a self-extracting stub's own file size into the archiveOffset field of its
// configuration block, so that an archive appended to the stub is found behind it.
// The field is 16 bits: a stub of 64 KiB or more is refused.
// Every read, seek and write is checked: a stub left unpatched, or patched halfway, would
// look for its archive in the wrong place, so the build must stop instead.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Prints "STUB: WHAT: reason" and gives the exit code of a failure.
int fail(const char* stub, const char* what) {
  int error = errno;
  std::fprintf(stderr, "%s: %s", stub, what);
  if (error != 0) std::fprintf(stderr, ": %s", std::strerror(error));
  std::fprintf(stderr, "\n");
  return 1;
}

int patch(std::FILE* f, const char* stub) {
  std::vector<unsigned char> bytes;
  unsigned char buf[65536];
  size_t n;
  errno = 0;
  // Reading stops once the stub is too large anyway.
  while (bytes.size() < 65536 && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
    bytes.insert(bytes.end(), buf, buf + n);
  if (std::ferror(f)) return fail(stub, "cannot read the stub");
  errno = 0;
  if (bytes.size() >= 65536) {
    std::fprintf(stderr, "%s: 64 KiB or more; the stub must stay below 64 KiB\n", stub);
    return 1;
  }
  // archiveExtension, then '{', quiet 1, overwrite 1, selfExtract 1.
  static const unsigned char pattern[] = {'.', 'z', 'u', 't', 0, '{', 1, 1, 1};
  size_t found = bytes.size();
  for (size_t i = 0; i + sizeof pattern + 12 <= bytes.size(); ++i) {
    if (std::memcmp(&bytes[i], pattern, sizeof pattern) == 0 &&
        bytes[i + sizeof pattern + 6] == '}') {
      if (found != bytes.size()) {
        std::fprintf(stderr, "%s: configuration block found twice\n", stub);
        return 1;
      }
      found = i;
    }
  }
  if (found == bytes.size()) {
    std::fprintf(stderr, "%s: no configuration block\n", stub);
    return 1;
  }
  unsigned size = unsigned(bytes.size());
  unsigned char field[2] = {static_cast<unsigned char>(size & 0xFF),
                            static_cast<unsigned char>(size >> 8)};
  errno = 0;
  if (std::fseek(f, long(found + sizeof pattern), SEEK_SET) != 0)
    return fail(stub, "cannot seek to the archiveOffset field");
  errno = 0;
  if (std::fwrite(field, 1, sizeof field, f) != sizeof field || std::fflush(f) != 0)
    return fail(stub, "cannot write the archiveOffset field");
  return 0;
}

}  // namespace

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
  int status = patch(f, argv[1]);
  errno = 0;
  if (std::fclose(f) != 0 && status == 0) status = fail(argv[1], "cannot close the stub");
  return status;
}
