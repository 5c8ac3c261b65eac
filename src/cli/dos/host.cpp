#include "dos/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "dos/folder_index.h"
#include "reader/format.h"
#include "text/codepage.h"

namespace kova::dos {

namespace {

constexpr uint16_t kInvalidAccess = 12;
constexpr uint16_t kFirstFileHandle = 5;
constexpr uint16_t kHandleCount = 20;  // the process handle table, 0..19
constexpr uint8_t kCR = 0x0D;
constexpr uint16_t kShortWrite = 0xFFFF;

// The longest DOS path is bounded by the command tail; each byte becomes at most three in
// UTF-8.
constexpr size_t kHostPathMax = 3 * size_t(kCommandTailMax) + 8;
constexpr size_t kExePathMax = 4096;
constexpr char kEnvironmentStrings[] = "COMSPEC=Z:\\COMMAND.COM\0";

// Writes everything, across partial writes and interrupted calls. Returns the count
// written; errnoOut holds the error that stopped it short.
size_t writeAll(int fd, const uint8_t* data, size_t count, int& errnoOut) {
  size_t done = 0;
  errnoOut = 0;
  while (done < count) {
    ssize_t n = ::write(fd, data + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      errnoOut = errno;
      break;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return done;
}

void say(const char* text) {
  int ignored;
  writeAll(1, reinterpret_cast<const uint8_t*>(text), std::strlen(text), ignored);
}

uint16_t dosError(int e, uint16_t otherwise) {
  switch (e) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case EROFS:
    case ETXTBSY:
      return kAccessDenied;
    case EMFILE:
    case ENFILE:
      return kTooManyHandles;
    case EBADF:
      return kInvalidHandle;
    default:
      return otherwise;
  }
}

bool isReadOnly(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

// Local time from the DOS packed date and time; -1 when they name no moment.
time_t dosToTime(uint16_t date, uint16_t time) {
  struct tm t;
  return reader::dosStampTm(date, time, t) ? mktime(&t) : -1;
}

class PosixDos final : public HostDos {
 public:
  explicit PosixDos(const HostLimits& limits)
      : index_(limits.indexNames, limits.indexFolders),
        held_(limits.writeBehind ? new uint8_t[limits.writeBehind] : nullptr),
        heldSize_(limits.writeBehind) {
    for (int& fd : fds_) fd = -1;
  }
  ~PosixDos() override {
    closeAll();
    if (outFd_ >= 0) ::close(outFd_);
  }

  bool build(int argc, char** argv);

  void setOutputFolder(const char* path) override;
  Result makeDirectory(const char* path) override;
  Result createFile(const char* path) override;
  Result openFile(const char* path, uint8_t access) override;
  void closeFile(uint16_t handle) override;
  Result read(uint16_t handle, uint8_t* buffer, uint16_t count) override;
  Result write(uint16_t handle, const uint8_t* buffer, uint16_t count) override;
  void seekForward(uint16_t handle, uint32_t distance) override;
  void setFileTime(uint16_t handle, uint16_t date, uint16_t time) override;
  Result commitFile(uint16_t handle) override;
  void resizeMemory(uint16_t) override {}
  bool fileSize(uint16_t handle, uint32_t& size) override;
  Result showText(uint16_t handle, const uint8_t* text, uint16_t count) override;
  Result writeData(const uint8_t* data, uint16_t count) override;
  void endOutput() override;
  uint16_t memoryTop() const override { return 0xA000; }
  const uint8_t* commandTail() const override { return tail_; }
  const uint8_t* environment() const override { return environment_; }
  const char* unwritableArgument() const override {
    return unwritable_[0] != 0 ? reinterpret_cast<const char*>(unwritable_) : nullptr;
  }

 protected:
  void closeAll() override;

 private:
  // Puts one argument into the command tail at tail_ + at; returns its length or a
  // cp437::fromUtf8 failure (with a substitute, only kTooLong).
  ptrdiff_t translateArgument(const char* arg, size_t at, int substitute);
  void buildEnvironment();
  // Translates a DOS path into path_; 0 or the DOS error.
  uint16_t hostPath(const char* dosPath);
  // Replaces every missing component of path_ by an existing one that differs only in the
  // case of ASCII letters. 0, or the DOS error of a folder on the way. Sets last_.
  uint16_t matchCase(size_t length);
  uint16_t matchEach(size_t length);
  // Is there an entry path_[start, end) in any case? If so it is written in its own case.
  // `folder` is the stat of path_[0, start), or null when not known.
  bool findFolded(size_t start, size_t end, const struct stat* folder);
  bool spelledThere(size_t start, size_t end, const char* spelling);
  bool readFolded(size_t start, size_t end);
  bool statFolder(size_t start, struct stat& st);
  // Below the output folder: the path behind its prefix, or null for any other path.
  const char* below(const char* dosPath) const;
  // Opens each folder of `rel` in turn, relative to the one before, from the output folder
  // on, following no link. Leaves the last component's host name at path_ + nameStart_
  // (spelt as an existing entry in any case spells it) with last_ and lastStat_ (lstat).
  // Returns that folder's descriptor (to give back with leave()), or -1 with the DOS error.
  int walkBelow(const char* rel, uint16_t& error);
  void leave(int dir) const;
  // findFolded for the folder open as `dir`, whose path is path_[0, start).
  bool findFoldedAt(int dir, size_t start, size_t end);
  // Reads the open folder `dir` for path_[start, end) in any case, and closes it.
  bool scanFolded(int dir, size_t start, size_t end);
  Result makeDirectoryBelow(const char* rel);
  Result createFileBelow(const char* rel);
  Result openFileBelow(const char* rel, uint8_t access);
  int freeHandle() const;
  int fileFd(uint16_t handle) const;
  Result keep(int fd, uint8_t access);
  // False when the channel did not take every byte.
  bool writeText(uint16_t handle, const uint8_t* buffer, uint16_t count, bool glyphs);
  // The held-back bytes of this handle, if any, to the host; false when some did not go.
  bool release(uint16_t handle);
  Result holdBack(uint16_t handle, const uint8_t* buffer, uint16_t count);
  Result writeThrough(int fd, const uint8_t* buffer, uint16_t count);
  Result faultOf(uint16_t handle) const;

  // What matchCase learnt of the path's last component, so that the operation need not ask
  // the host again.
  enum class Last : uint8_t {
    kUnknown,
    kExists,   // lastStat_ is its stat
    kMissing,  // no entry of that name in any case, in a folder that exists
  };
  Last last_ = Last::kUnknown;
  struct stat lastStat_;
  // The output folder, opened as it was named (links followed): every entry below it is made
  // through descriptors, following no link (walkBelow). -1 with outConfined_: it could not
  // be opened, and nothing is made below it.
  int outFd_ = -1;
  bool outConfined_ = false;
  char outDos_[kCommandTailMax] = {};  // its DOS path as KOVA gives it, with its last '\'
  size_t outDosLength_ = 0;
  char outHost_[kHostPathMax] = {};  // its host path, empty for the current folder
  size_t outHostLength_ = 0;
  size_t nameStart_ = 0;
  FolderIndex index_;

  int fds_[kHandleCount];
  uint8_t access_[kHandleCount] = {};
  // Write-behind: one buffer, lent to a file handle from its first write to its close.
  std::unique_ptr<uint8_t[]> held_;
  size_t heldSize_;
  size_t heldCount_ = 0;
  int heldHandle_ = -1;
  // A held-back write that failed, for the handle's next writes and commit: its DOS error,
  // or kShortWrite for a full disk.
  uint16_t writeFault_[kHandleCount] = {};
  uint8_t tail_[kCommandTailMax + 1] = {};  // a NUL after the CR, for readers that overrun
  uint8_t environment_[sizeof kEnvironmentStrings + 2 + kExePathMax + 8] = {};
  uint8_t unwritable_[kCommandTailMax] = {};  // the first such argument as the tail has it
  char path_[kHostPathMax];
  uint8_t lastText_[3] = {};  // the last byte of text written to fd 1 and fd 2; 0: none yet
};

bool PosixDos::build(int argc, char** argv) {
  size_t n = 0;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) {
      if (n + 1 >= kCommandTailMax) {
        say("\r\nCommand line too long\r\n");
        return false;
      }
      tail_[n++] = ' ';
    }
    ptrdiff_t got = translateArgument(argv[i], n, -1);
    if (got == cp437::kNotWritable) {
      got = translateArgument(argv[i], n, '?');
      if (got >= 0 && unwritable_[0] == 0) {
        std::memcpy(unwritable_, tail_ + n, size_t(got));
        unwritable_[got] = 0;
      }
    }
    if (got == cp437::kTooLong) {
      say("\r\nCommand line too long\r\n");
      return false;
    }
    n += size_t(got);
  }
  tail_[n] = kCR;
  tail_[n + 1] = 0;
  buildEnvironment();
  tzset();  // the zone is read once here, not while files are being stamped
  return true;
}

ptrdiff_t PosixDos::translateArgument(const char* arg, size_t at, int substitute) {
  uint8_t* out = tail_ + at;
  size_t room = kCommandTailMax - 1 - at;  // the CR takes the last byte
  bool absolute = false;
  if (arg[0] == '/') {
    // The first component decides between a host path and a switch such as /o/q.
    const char* end = std::strchr(arg + 1, '/');
    size_t length = end ? size_t(end - arg) : std::strlen(arg);
    char first[256 + 2];
    struct stat st;
    if (length > 1 && length < sizeof first) {
      std::memcpy(first, arg, length);
      first[length] = 0;
      absolute = ::stat(first, &st) == 0;
    }
  }
  size_t prefix = 0;
  if (absolute) {
    if (room < 2) return cp437::kTooLong;
    out[0] = 'Z';
    out[1] = ':';
    prefix = 2;
  }
  ptrdiff_t got = cp437::fromUtf8(arg, std::strlen(arg), out + prefix, room - prefix, substitute);
  if (got < 0) return got;
  bool isSwitch = !absolute && (arg[0] == '/' || arg[0] == '-');
  for (uint8_t* c = out + prefix; c < out + prefix + got; ++c) {
    if (*c == ' ') {
      *c = cp437::kNoBreakSpace;
    } else if (*c == '/' && !isSwitch) {
      *c = '\\';
    }
  }
  return ptrdiff_t(prefix) + got;
}

void PosixDos::buildEnvironment() {
  uint8_t* out = environment_;
  std::memcpy(out, kEnvironmentStrings, sizeof kEnvironmentStrings);
  out += sizeof kEnvironmentStrings;  // both NULs: the last string's and the empty string
  char exe[kExePathMax];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
  if (n <= 0 || size_t(n) >= sizeof exe) return;  // no path word: the program's default
  uint8_t* path = out + 2;
  path[0] = 'Z';
  path[1] = ':';
  ptrdiff_t got = cp437::fromUtf8(exe, size_t(n), path + 2, kExePathMax);
  if (got < 0) return;
  for (uint8_t* c = path + 2; c < path + 2 + got; ++c) {
    if (*c == '/') *c = '\\';
    if (*c == ' ') *c = cp437::kNoBreakSpace;
  }
  path[2 + got] = 0;
  out[0] = 1;
  out[1] = 0;
}

uint16_t PosixDos::hostPath(const char* dosPath) {
  const uint8_t* in = reinterpret_cast<const uint8_t*>(dosPath);
  if (in[0] != 0 && in[1] == ':') {
    if ((in[0] | 0x20) != 'z') return kPathNotFound;
    in += 2;  // "Z:name" is relative to the current folder, which is on Z: too
  }
  size_t n = 0;
  for (; *in; ++in) {
    if (n + 4 > sizeof path_) return kPathNotFound;
    if (*in == '\\') {
      path_[n++] = '/';
    } else if (*in == cp437::kNoBreakSpace) {
      path_[n++] = ' ';
    } else {
      n += cp437::appendUtf8(*in, path_ + n);
    }
  }
  path_[n] = 0;
  if (n == 0) return kPathNotFound;
  return matchCase(n);
}

uint16_t PosixDos::matchCase(size_t length) {
  last_ = Last::kUnknown;
  // Most paths name an entry that exists or one that is missing from a folder that exists.
  // The host resolved every component on the way exactly then, as the walk below would find.
  if (::stat(path_, &lastStat_) == 0) {
    last_ = Last::kExists;
    return 0;
  }
  if (errno == ENOENT) {
    size_t start = length;
    while (start > 0 && path_[start - 1] != '/') --start;
    size_t size = length - start;
    bool dots = path_[start] == '.' && (size == 1 || (size == 2 && path_[start + 1] == '.'));
    struct stat folder;
    if (size > 0 && !dots && statFolder(start, folder) && S_ISDIR(folder.st_mode)) {
      if (!findFolded(start, length, &folder)) last_ = Last::kMissing;
      return 0;
    }
  }
  return matchEach(length);
}

uint16_t PosixDos::matchEach(size_t length) {
  size_t start = 0;
  struct stat st, folder;
  bool known = false;  // folder is the stat of path_[0, start)
  for (;;) {
    while (start < length && path_[start] == '/') ++start;
    if (start == length) return 0;
    size_t end = start;
    while (end < length && path_[end] != '/') ++end;
    bool last = end == length;
    size_t size = end - start;
    bool dots = path_[start] == '.' && (size == 1 || (size == 2 && path_[start + 1] == '.'));
    if (!dots) {
      char saved = path_[end];
      path_[end] = 0;
      int rc = ::stat(path_, &st);
      int e = errno;
      path_[end] = saved;
      if (rc != 0) {
        // What is missing at the end is the operation's to report.
        if (e == ENOENT) {
          if (!findFolded(start, end, known ? &folder : nullptr) && !last) return kPathNotFound;
        } else if (!last) {
          return e == EACCES ? uint16_t(kAccessDenied) : uint16_t(kPathNotFound);
        }
      }
      known = rc == 0;
      if (known) folder = st;
    } else {
      known = false;
    }
    start = end;
  }
}

bool PosixDos::statFolder(size_t start, struct stat& st) {
  if (start == 0) return ::stat(".", &st) == 0;
  char saved = path_[start];
  path_[start] = 0;
  int rc = ::stat(path_, &st);
  path_[start] = saved;
  return rc == 0;
}

bool PosixDos::findFolded(size_t start, size_t end, const struct stat* folder) {
  struct stat own;
  if (folder == nullptr && statFolder(start, own)) folder = &own;
  if (folder != nullptr && S_ISDIR(folder->st_mode)) {
    const char* spelling;
    switch (index_.find(path_, start, end, *folder, &spelling)) {
      case FolderIndex::Found::kAbsent:
        return false;
      case FolderIndex::Found::kSpelled:
        if (spelledThere(start, end, spelling)) return true;
        break;  // gone since: the folder tells what else there is
      case FolderIndex::Found::kUnknown:
        break;
    }
  }
  return readFolded(start, end);
}

bool PosixDos::spelledThere(size_t start, size_t end, const char* spelling) {
  size_t size = end - start;
  char own[256];  // the index spells only names the host can hold
  std::memcpy(own, path_ + start, size);
  std::memcpy(path_ + start, spelling, size);
  char saved = path_[end];
  path_[end] = 0;
  struct stat st;
  bool there = ::lstat(path_, &st) == 0;
  path_[end] = saved;
  if (!there) std::memcpy(path_ + start, own, size);
  return there;
}

bool PosixDos::readFolded(size_t start, size_t end) {
  int dir;
  if (start == 0) {
    dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    char saved = path_[start];
    path_[start] = 0;
    dir = ::open(path_, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    path_[start] = saved;
  }
  return scanFolded(dir, start, end);
}

bool PosixDos::scanFolded(int dir, size_t start, size_t end) {
  if (dir < 0) return false;
  size_t size = end - start;
  bool found = false;
  alignas(struct dirent64) char entries[4096];
  while (!found) {
    ssize_t n = ::getdents64(dir, entries, sizeof entries);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n && !found;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(entries + at);
      at += d->d_reclen;
      if (std::strlen(d->d_name) == size && sameFolded(d->d_name, path_ + start, size)) {
        std::memcpy(path_ + start, d->d_name, size);
        found = true;
      }
    }
  }
  ::close(dir);
  return found;
}

// The output folder: what the user named is followed wherever its links lead; what the
// archive names below it never follows one, so that no link already there, nor one put in
// place of a folder during the run, can lead a write elsewhere.
void PosixDos::setOutputFolder(const char* path) {
  if (outFd_ >= 0) ::close(outFd_);
  outFd_ = -1;
  outConfined_ = false;
  size_t length = std::strlen(path);
  if (length + 1 > sizeof outDos_) return;
  std::memcpy(outDos_, path, length + 1);
  outDosLength_ = length;
  outConfined_ = true;
  // The folder itself, without the '\' that ends it (but for a root's).
  char folder[sizeof outDos_];
  std::memcpy(folder, path, length + 1);
  if (length > 1 && folder[length - 1] == '\\' && folder[length - 2] != ':') folder[--length] = 0;
  if (length == 0 || folder[length - 1] == ':') {
    if (length != 0 && (folder[0] | 0x20) != 'z') return;
    outHostLength_ = 0;
    outHost_[0] = 0;
    outFd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return;
  }
  if (hostPath(folder) != 0) return;
  outHostLength_ = std::strlen(path_);
  std::memcpy(outHost_, path_, outHostLength_ + 1);
  outFd_ = ::open(path_, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

const char* PosixDos::below(const char* dosPath) const {
  if (!outConfined_ || std::strncmp(dosPath, outDos_, outDosLength_) != 0) return nullptr;
  const char* rel = dosPath + outDosLength_;
  // Only what is made under the prefix as a relative path; the empty prefix of the current
  // folder does not take in paths with a drive or from a root.
  if (rel[0] == '\\' || (rel[0] != 0 && rel[1] == ':')) return nullptr;
  return rel;
}

void PosixDos::leave(int dir) const {
  if (dir >= 0 && dir != outFd_) ::close(dir);
}

int PosixDos::walkBelow(const char* rel, uint16_t& error) {
  error = kPathNotFound;
  if (outFd_ < 0) return -1;
  size_t n = outHostLength_;
  std::memcpy(path_, outHost_, n);
  int dir = outFd_;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(rel);
  for (;;) {
    if (n != 0 && path_[n - 1] != '/') path_[n++] = '/';
    size_t start = n;
    for (; *in != 0 && *in != '\\'; ++in) {
      if (n + 4 > sizeof path_) {
        leave(dir);
        return -1;
      }
      if (*in == cp437::kNoBreakSpace)
        path_[n++] = ' ';
      else
        n += cp437::appendUtf8(*in, path_ + n);
    }
    path_[n] = 0;
    size_t size = n - start;
    bool dots =
        size != 0 && path_[start] == '.' && (size == 1 || (size == 2 && path_[start + 1] == '.'));
    if (size == 0 || dots) {
      leave(dir);
      return -1;
    }
    struct stat st;
    bool exists = ::fstatat(dir, path_ + start, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno == ENOENT && findFoldedAt(dir, start, n))
      exists = ::fstatat(dir, path_ + start, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (*in == 0) {
      last_ = exists ? Last::kExists : Last::kMissing;
      if (exists) lastStat_ = st;
      nameStart_ = start;
      return dir;
    }
    // A link, or anything but a folder, where a folder is needed ends the walk.
    int next =
        exists ? ::openat(dir, path_ + start, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    leave(dir);
    if (next < 0) return -1;
    dir = next;
    ++in;
  }
}

bool PosixDos::findFoldedAt(int dir, size_t start, size_t end) {
  struct stat folder;
  if (::fstat(dir, &folder) == 0) {
    const char* spelling;
    switch (index_.find(path_, start, end, folder, &spelling)) {
      case FolderIndex::Found::kAbsent:
        return false;
      case FolderIndex::Found::kSpelled: {
        char own[256];
        size_t size = end - start;
        std::memcpy(own, path_ + start, size);
        std::memcpy(path_ + start, spelling, size);
        struct stat st;
        if (::fstatat(dir, path_ + start, &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
        std::memcpy(path_ + start, own, size);
        break;  // gone since: the folder tells what else there is
      }
      case FolderIndex::Found::kUnknown:
        break;
    }
  }
  return scanFolded(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), start, end);
}

Result PosixDos::makeDirectoryBelow(const char* rel) {
  uint16_t e;
  int dir = walkBelow(rel, e);
  if (dir < 0) return Result::failure(e);
  Result r = Result::success(0);
  if (last_ == Last::kExists)
    r = Result::failure(kAccessDenied);
  else if (::mkdirat(dir, path_ + nameStart_, 0777) != 0)
    r = Result::failure(errno == ENOENT ? uint16_t(kPathNotFound) : dosError(errno, kAccessDenied));
  leave(dir);
  return r;
}

// A link at the member's place is replaced, never written through; so is a file with other
// names (hard links), whose content belongs to those names too. Replaced means removed and
// made anew: the member's file is new either way, and no other name sees its bytes.
Result PosixDos::createFileBelow(const char* rel) {
  uint16_t e;
  int dir = walkBelow(rel, e);
  if (dir < 0) return Result::failure(e);
  const char* name = path_ + nameStart_;
  int fd = -1;
  e = kAccessDenied;
  for (int tries = 0; tries < 4 && fd < 0; ++tries) {
    if (last_ == Last::kMissing) {
      fd = ::openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) break;
      if (errno != EEXIST) {
        e = errno == ENOENT ? uint16_t(kPathNotFound) : dosError(errno, kAccessDenied);
        break;
      }
      // Made by someone else meanwhile: taken as any existing entry.
      if (::fstatat(dir, name, &lastStat_, AT_SYMLINK_NOFOLLOW) != 0) continue;
      last_ = Last::kExists;
    }
    const struct stat& st = lastStat_;
    bool replace = S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1);
    if (!replace && (!S_ISREG(st.st_mode) || isReadOnly(st))) break;
    if (!replace) {
      fd = ::openat(dir, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) break;
      // Checked on what was opened: the name may have changed hands since the lstat.
      struct stat opened;
      bool same = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && !isReadOnly(opened);
      if (same && opened.st_nlink == 1 && ::ftruncate(fd, 0) == 0) break;
      ::close(fd);
      fd = -1;
      if (!same) break;
      lastStat_ = opened;
    }
    if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) break;
    last_ = Last::kMissing;
  }
  leave(dir);
  if (fd < 0) return Result::failure(e);
  return keep(fd, kAccessReadWrite);
}

// For writing, as the overwrite question's test: a link at the member's place is an
// existing entry (held open as the link itself, never followed), so that the question is
// asked before it is replaced.
Result PosixDos::openFileBelow(const char* rel, uint8_t access) {
  uint16_t e;
  int dir = walkBelow(rel, e);
  if (dir < 0) return Result::failure(e);
  const char* name = path_ + nameStart_;
  int fd = -1;
  e = kAccessDenied;
  if (last_ == Last::kMissing) {
    e = kFileNotFound;
  } else if (S_ISLNK(lastStat_.st_mode)) {
    fd = ::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  } else if (S_ISREG(lastStat_.st_mode)) {
    fd = ::openat(dir, name, (access == 1 ? O_WRONLY : O_RDWR) | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || isReadOnly(st))) {
      ::close(fd);
      fd = -1;
    } else if (fd < 0 && errno != ELOOP) {
      e = dosError(errno, kAccessDenied);
    }
  }
  leave(dir);
  if (fd < 0) return Result::failure(e);
  return keep(fd, access);
}

int PosixDos::freeHandle() const {
  for (int h = kFirstFileHandle; h < kHandleCount; ++h)
    if (fds_[h] < 0) return h;
  return -1;
}

int PosixDos::fileFd(uint16_t handle) const {
  if (handle < kFirstFileHandle || handle >= kHandleCount) return -1;
  return fds_[handle];
}

Result PosixDos::keep(int fd, uint8_t access) {
  int h = freeHandle();
  fds_[h] = fd;
  access_[h] = access;
  return Result::success(uint16_t(h));
}

Result PosixDos::makeDirectory(const char* path) {
  if (const char* rel = below(path)) return makeDirectoryBelow(rel);
  if (uint16_t e = hostPath(path)) return Result::failure(e);
  if (::mkdir(path_, 0777) != 0)
    return Result::failure(errno == ENOENT ? uint16_t(kPathNotFound)
                                           : dosError(errno, kAccessDenied));
  return Result::success(0);
}

Result PosixDos::createFile(const char* path) {
  if (freeHandle() < 0) return Result::failure(kTooManyHandles);
  if (const char* rel = below(path)) return createFileBelow(rel);
  if (uint16_t e = hostPath(path)) return Result::failure(e);
  if (last_ == Last::kMissing) {
    // Missing in every case a moment ago; made only while the exact name still is.
    int fd = ::open(path_, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return keep(fd, kAccessReadWrite);
    if (errno != EEXIST)
      return Result::failure(errno == ENOENT ? uint16_t(kPathNotFound)
                                             : dosError(errno, kAccessDenied));
    last_ = Last::kUnknown;  // made by someone else meanwhile: treated as any existing file
  }
  struct stat st;
  bool exists = last_ == Last::kExists ? (st = lastStat_, true) : ::stat(path_, &st) == 0;
  if (exists && (S_ISDIR(st.st_mode) || isReadOnly(st))) return Result::failure(kAccessDenied);
  int fd = ::open(path_, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return Result::failure(errno == ENOENT ? uint16_t(kPathNotFound)
                                           : dosError(errno, kAccessDenied));
  return keep(fd, kAccessReadWrite);
}

Result PosixDos::openFile(const char* path, uint8_t access) {
  if (access > kAccessReadWrite) return Result::failure(kInvalidAccess);
  if (freeHandle() < 0) return Result::failure(kTooManyHandles);
  if (access != kAccessRead)
    if (const char* rel = below(path)) return openFileBelow(rel, access);
  if (uint16_t e = hostPath(path)) return Result::failure(e);
  if (last_ == Last::kMissing) return Result::failure(kFileNotFound);
  int flags = access == kAccessRead ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
  int fd = ::open(path_, flags | O_CLOEXEC);
  if (fd < 0) return Result::failure(dosError(errno, kAccessDenied));
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (access != kAccessRead && isReadOnly(st))) {
    ::close(fd);
    return Result::failure(kAccessDenied);
  }
  return keep(fd, access);
}

void PosixDos::closeFile(uint16_t handle) {
  int fd = fileFd(handle);
  if (fd < 0) return;
  // KOVA commits every file it finishes; bytes still held here belong to a run that ends
  // early, and are written as they would have been without holding back.
  release(handle);
  if (heldHandle_ == handle) heldHandle_ = -1;
  writeFault_[handle] = 0;
  ::close(fd);
  fds_[handle] = -1;
}

Result PosixDos::read(uint16_t handle, uint8_t* buffer, uint16_t count) {
  if (handle == kConsoleHandle || handle == kErrorHandle) {
    for (;;) {
      ssize_t n = ::read(handle, buffer, count);
      if (n >= 0) return Result::success(uint16_t(n));
      if (errno != EINTR) return Result::failure(dosError(errno, kReadFault));
    }
  }
  int fd = fileFd(handle);
  if (fd < 0) return Result::failure(kInvalidHandle);
  if (access_[handle] == 1) return Result::failure(kAccessDenied);
  release(handle);  // reads see what was written; a failure is the next write's
  // Fewer bytes than asked only at the end of the file, whatever the host's reads give.
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, buffer + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done == 0) return Result::failure(dosError(errno, kReadFault));
      break;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return Result::success(uint16_t(done));
}

// Console text carries names as code page 437 bytes; the terminal shows UTF-8, so they are
// translated on the way out (and a blank that travelled as 0xFF is a blank again). Text
// from an archive shows its control codes as glyphs: only the program's own line breaks
// reach the terminal as controls.
bool PosixDos::writeText(uint16_t handle, const uint8_t* buffer, uint16_t count, bool glyphs) {
  char out[768];
  size_t n = 0;
  int e;
  bool all = true;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t c = buffer[i];
    if (c == cp437::kNoBreakSpace)
      out[n++] = ' ';
    else if (glyphs)
      n += cp437::appendGlyphUtf8(c, out + n);
    else if (c < 0x80)
      out[n++] = char(c);
    else
      n += cp437::appendUtf8(c, out + n);
    if (n > sizeof out - 3) {
      lastText_[handle] = uint8_t(out[n - 1]);
      all = writeAll(handle, reinterpret_cast<const uint8_t*>(out), n, e) == n && all;
      n = 0;
    }
  }
  if (n == 0) return all;
  lastText_[handle] = uint8_t(out[n - 1]);
  return writeAll(handle, reinterpret_cast<const uint8_t*>(out), n, e) == n && all;
}

Result PosixDos::showText(uint16_t handle, const uint8_t* text, uint16_t count) {
  if (handle != kConsoleHandle && handle != kErrorHandle) return Result::failure(kInvalidHandle);
  if (!writeText(handle, text, count, true)) return Result::failure(kWriteFault);
  return Result::success(count);
}

Result PosixDos::writeData(const uint8_t* data, uint16_t count) {
  int e;
  size_t done = writeAll(1, data, count, e);
  if (done < count) return Result::failure(dosError(e, kWriteFault));
  return Result::success(count);
}

bool PosixDos::fileSize(uint16_t handle, uint32_t& size) {
  int fd = fileFd(handle);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  size = uint64_t(st.st_size) > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(st.st_size);
  return true;
}

void PosixDos::endOutput() {
  // The DOS shell began its prompt on a new line; a terminal's shell does not.
  static constexpr uint8_t kLineEnd[] = {'\r', '\n'};
  for (int fd : {1, 2}) {
    if (lastText_[fd] != 0 && lastText_[fd] != '\n' && ::isatty(fd)) {
      int e;
      writeAll(fd, kLineEnd, sizeof kLineEnd, e);
    }
  }
}

Result PosixDos::write(uint16_t handle, const uint8_t* buffer, uint16_t count) {
  if (handle == kConsoleHandle || handle == kErrorHandle) {
    if (!writeText(handle, buffer, count, false)) return Result::failure(kWriteFault);
    return Result::success(count);
  }
  int fd = fileFd(handle);
  if (fd < 0) return Result::failure(kInvalidHandle);
  if (access_[handle] == kAccessRead) return Result::failure(kAccessDenied);
  return holdBack(handle, buffer, count);
}

// Writes of 20000 to 40000 bytes cost the host about twice what large ones do; so the bytes
// gather in the held-back buffer and go in one write each time it is full. A failure there
// is the failure of the write that filled it, and of every later write and commit.
Result PosixDos::holdBack(uint16_t handle, const uint8_t* buffer, uint16_t count) {
  if (writeFault_[handle] != 0) return faultOf(handle);
  if (heldHandle_ != handle) {
    if (heldHandle_ >= 0 || heldSize_ == 0) return writeThrough(fds_[handle], buffer, count);
    heldHandle_ = handle;
    heldCount_ = 0;
  }
  size_t done = 0;
  while (done < count) {
    size_t piece = std::min(size_t(count) - done, heldSize_ - heldCount_);
    std::memcpy(held_.get() + heldCount_, buffer + done, piece);
    heldCount_ += piece;
    done += piece;
    if (heldCount_ == heldSize_ && !release(handle)) return faultOf(handle);
  }
  return Result::success(count);
}

Result PosixDos::writeThrough(int fd, const uint8_t* buffer, uint16_t count) {
  int e;
  size_t done = writeAll(fd, buffer, count, e);
  // A full disk or the file size limit shows as a short write, as DOS reports a full disk.
  if (done == 0 && e != 0 && e != ENOSPC && e != EFBIG)
    return Result::failure(dosError(e, kWriteFault));
  return Result::success(uint16_t(done));
}

bool PosixDos::release(uint16_t handle) {
  if (heldHandle_ != handle || heldCount_ == 0) return writeFault_[handle] == 0;
  int e;
  size_t done = writeAll(fds_[handle], held_.get(), heldCount_, e);
  bool all = done == heldCount_;
  // What did not go is dropped: the file keeps what the host took, as after a short write.
  heldCount_ = 0;
  if (!all)
    writeFault_[handle] =
        done > 0 || e == 0 || e == ENOSPC || e == EFBIG ? kShortWrite : dosError(e, kWriteFault);
  return all;
}

Result PosixDos::faultOf(uint16_t handle) const {
  if (writeFault_[handle] == kShortWrite) return Result::success(0);
  return Result::failure(writeFault_[handle]);
}

Result PosixDos::commitFile(uint16_t handle) {
  if (fileFd(handle) < 0) return Result::failure(kInvalidHandle);
  if (release(handle)) return Result::success(0);
  return Result::failure(writeFault_[handle] == kShortWrite ? uint16_t(kWriteFault)
                                                            : writeFault_[handle]);
}

void PosixDos::seekForward(uint16_t handle, uint32_t distance) {
  int fd = fileFd(handle);
  if (fd < 0) return;
  release(handle);
  ::lseek(fd, off_t(distance), SEEK_CUR);
}

void PosixDos::setFileTime(uint16_t handle, uint16_t date, uint16_t time) {
  int fd = fileFd(handle);
  if (fd < 0) return;
  if (!release(handle)) return;  // a file that misses bytes stays undated
  time_t t = dosToTime(date, time);
  if (t == time_t(-1)) return;
  struct timespec both[2] = {{t, 0}, {t, 0}};
  ::futimens(fd, both);
}

void PosixDos::closeAll() {
  for (int h = kFirstFileHandle; h < kHandleCount; ++h) closeFile(uint16_t(h));
}

}  // namespace

std::unique_ptr<HostDos> HostDos::create(int argc, char** argv, const HostLimits& limits) {
  auto dos = std::make_unique<PosixDos>(limits);
  if (!dos->build(argc, argv)) return nullptr;
  return dos;
}

}  // namespace kova::dos
