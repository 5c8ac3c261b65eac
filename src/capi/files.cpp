// The handle's Source: the archive's volumes from a path (later volumes found beside the
// first by the names the command line uses, whatever their case), from memory, or through
// the caller's callbacks. Every read is positioned, so a volume is never copied whole.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "capi/handle.h"

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace kova::capi {

namespace {

bool sameFolded(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? char(*a - 0x20) : *a;
    char y = *b >= 'a' && *b <= 'z' ? char(*b - 0x20) : *b;
    if (x != y) return false;
    if (x == 0) return true;
  }
}

// Opens name inside folder: the name as it is, else the one entry whose name differs only
// in the case of its letters. Read without allocating (the folder's entries in a buffer on
// the stack), since this happens while members are read.
int openFolded(int folder, const char* name) {
  int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (fd >= 0 || folder < 0) return fd;
#if defined(__linux__)
  int scan = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan < 0) return -1;
  alignas(8) char entries[4096];
  for (;;) {
    long got = ::syscall(SYS_getdents64, scan, entries, sizeof entries);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      struct Entry {
        uint64_t inode;
        int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const Entry* d = reinterpret_cast<const Entry*>(entries + at);
      if (sameFolded(d->name, name)) {
        fd = ::openat(folder, d->name, O_RDONLY | O_CLOEXEC);
        ::close(scan);
        return fd;
      }
      at += d->length;
    }
  }
  ::close(scan);
#endif
  return -1;
}

// The file name behind any folder in an engine's name.
const char* baseOf(const char* name) {
  const char* base = name;
  for (const char* c = name; *c; ++c)
    if (*c == '/' || *c == '\\' || *c == ':') base = c + 1;
  return base;
}

}  // namespace

}  // namespace kova::capi

using namespace kova::capi;

bool kova_archive::open(uint16_t volume, const char* name, uint16_t& handle) {
  int slot = 0;
  while (slot < kMaxOpenFiles && openFiles[slot].used) ++slot;
  if (slot == kMaxOpenFiles) return false;
  OpenFile& f = openFiles[slot];
  f = OpenFile{};
  f.volume = volume;
  switch (files.kind) {
    case Files::kPath: {
      int fd = volume == 1 ? ::open(files.firstPath, O_RDONLY | O_CLOEXEC)
                           : openFolded(files.folder, baseOf(name));
      if (fd < 0) return false;
      struct stat st;
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
      }
      f.fd = fd;
      f.size = st.st_size;
      break;
    }
    case Files::kMemory:
      if (volume != 1) return false;
      f.size = (long long)files.size;
      break;
    case Files::kCallbacks: {
      long long size = files.io.size(files.io.user, volume, baseOf(name));
      if (size < 0) return false;
      f.size = size;
      break;
    }
  }
  f.used = 1;
  handle = uint16_t(slot);
  return true;
}

bool kova_archive::read(uint16_t handle, uint8_t* to, uint16_t n, uint16_t& got) {
  got = 0;
  if (handle >= kMaxOpenFiles || !openFiles[handle].used) return false;
  if (cancelled.load(std::memory_order_relaxed)) throw Cancelled{};
  OpenFile& f = openFiles[handle];
  if (f.position >= f.size || n == 0) return true;
  long long left = f.size - f.position;
  size_t want = left < n ? size_t(left) : n;
  long long r;
  switch (files.kind) {
    case Files::kPath:
      do {
        r = ::pread(f.fd, to, want, f.position);
      } while (r < 0 && errno == EINTR);
      break;
    case Files::kMemory:
      std::memcpy(to, files.data + f.position, want);
      r = (long long)want;
      break;
    case Files::kCallbacks:
      r = files.io.read_at(files.io.user, f.volume, f.position, to, want);
      if (r > (long long)want) r = -1;
      break;
    default:
      r = -1;
  }
  if (r < 0) return false;
  got = uint16_t(r);
  f.position += r;
  return true;
}

void kova_archive::seekForward(uint16_t handle, uint32_t distance) {
  if (handle < kMaxOpenFiles && openFiles[handle].used) openFiles[handle].position += distance;
}

bool kova_archive::size(uint16_t handle, uint32_t& bytes) {
  if (handle >= kMaxOpenFiles || !openFiles[handle].used) return false;
  long long s = openFiles[handle].size;
  bytes = s > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(s);
  return true;
}

void kova_archive::close(uint16_t handle) {
  if (handle >= kMaxOpenFiles || !openFiles[handle].used) return;
  if (openFiles[handle].fd >= 0) ::close(openFiles[handle].fd);
  openFiles[handle] = OpenFile{};
}
