// kova_extract: the current item into a folder the caller names. Every folder on the way and
// the file itself are made relative to open folder descriptors and never through a link:
// a link where a folder is needed is refused, a link or another name of a file at the
// member's place is replaced (with KOVA_OVERWRITE) and never written through, so that a
// folder swapped for a link during the run cannot redirect a write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "capi/handle.h"
#include "reader/format.h"

namespace kova::capi {

namespace {

// Local time from the DOS packed date and time, as the command line dates its files; -1
// for a date or time that does not exist.
time_t dosToTime(uint16_t date, uint16_t time) {
  struct tm t;
  return reader::dosStampTm(date, time, t) ? mktime(&t) : -1;
}

void closeIf(int fd) {
  if (fd >= 0) ::close(fd);
}

// Opens (making it first when asked) the folder `name` inside `at`, never through a link.
int enterFolder(kova_archive* a, int at, const char* name, bool make) {
  if (make && ::mkdirat(at, name, 0777) != 0 && errno != EEXIST) {
    fail(a, KOVA_E_WRITE, ": a folder cannot be made", name);
    return -1;
  }
  int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail(a, KOVA_E_WRITE, ": a link or a file stands where a folder is needed", name);
  return fd;
}

// The folder that holds the item: every folder of its path below `folder`, made as needed.
// For a directory item, the item's own folder too.
int itemFolder(kova_archive* a, const char* folder, bool withLast) {
  int at = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) {
    fail(a, KOVA_E_WRITE, ": the folder cannot be opened", folder);
    return -1;
  }
  const char* p = a->path;
  for (;;) {
    // Folders end in '/'; a file's own name, last, has none.
    const char* slash = std::strchr(p, '/');
    if (slash == nullptr) break;
    char name[64];
    size_t n = size_t(slash - p);
    if (n >= sizeof name) n = sizeof name - 1;
    std::memcpy(name, p, n);
    name[n] = 0;
    bool last = slash[1] == 0;
    if (last && !withLast) break;
    int next = enterFolder(a, at, name, true);
    ::close(at);
    if (next < 0) return -1;
    at = next;
    p = slash + 1;
  }
  return at;
}

// The member's own name, as the command line would create it: refused when unsafe.
bool memberName(kova_archive* a, char* out, size_t room) {
  char stored[reader::kNameSize];
  size_t n = strnlen(a->input.currentHeader.name, reader::kNameSize - 1);
  std::memcpy(stored, a->input.currentHeader.name, n);
  stored[n] = 0;
  if (!reader::safeName(stored)) return false;
  const char* slash = std::strrchr(a->path, '/');
  const char* name = slash != nullptr ? slash + 1 : a->path;
  if (std::strlen(name) + 1 > room) return false;
  std::strcpy(out, name);
  return true;
}

}  // namespace

int extractCurrent(kova_archive* a, const char* folder, int flags) {
  if (a->refusedFrom != 0)
    return fail(a, KOVA_E_WRITE, ": a folder on its path cannot be created", a->path);
  if (a->currentType == reader::kDirectoryBegin) {
    int fd = itemFolder(a, folder, true);
    if (fd < 0) return KOVA_E_WRITE;
    ::close(fd);
    return KOVA_OK;
  }
  char name[64];
  if (!memberName(a, name, sizeof name))
    return fail(a, KOVA_E_WRITE, ": a file of that name cannot be created", a->path);
  int at = itemFolder(a, folder, false);
  if (at < 0) return KOVA_E_WRITE;

  struct stat st;
  if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!(flags & KOVA_OVERWRITE) || S_ISDIR(st.st_mode)) {
      ::close(at);
      return fail(a, KOVA_E_WRITE, ": the file exists", a->path);
    }
    // A link, or a name that shares its file with others, is replaced, not written through.
    if (::unlinkat(at, name, 0) != 0) {
      ::close(at);
      return fail(a, KOVA_E_WRITE, ": the file there cannot be replaced", a->path);
    }
  }
  int fd = ::openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  ::close(at);
  if (fd < 0) return fail(a, KOVA_E_WRITE, ": the file cannot be created", a->path);

  if (!ensureDecoders(a)) {
    ::close(fd);
    return fail(a, KOVA_E_NOMEM, "out of memory");
  }
  a->outputFd = fd;
  a->outputFailed = 0;
  try {
    pushRest(a);
  } catch (...) {
    a->outputFd = -1;
    closeIf(fd);
    throw;
  }
  a->outputFd = -1;
  time_t when = dosToTime(a->input.currentHeader.fileDate, a->input.currentHeader.fileTime);
  if (when != -1) {
    struct timespec times[2];
    times[0].tv_sec = when;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::futimens(fd, times);
  }
  if (::close(fd) != 0) return fail(a, KOVA_E_WRITE, ": the file could not be written", a->path);
  if (a->memberStatus != KOVA_OK && !a->options.salvage)
    return fail(a, KOVA_E_DAMAGED,
                a->memberStatus == KOVA_BAD_CRC ? ": the member failed its CRC check"
                : a->memberStatus == KOVA_CUT   ? ": the archive ends inside the member"
                                                : ": the member's data cannot be decoded",
                a->path);
  return KOVA_OK;
}

}  // namespace kova::capi
