#include "dos/folder_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kova::dos {

namespace {

// Spelling room per name: DOS names are at most 12 bytes, the host's usually short.
constexpr size_t kPoolPerName = 24;
constexpr uint32_t kNoSpelling = 0xFFFFFFFFu;

// Every way a name comes into a folder: made (files, folders, links of any kind) or moved in.
// The kernel adds IN_IGNORED (the watch is gone: the folder was removed) and IN_Q_OVERFLOW
// (reports were lost) by itself.
constexpr uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

// Local file systems, whose every change passes through this kernel and so is reported.
// Network and user-space file systems change behind its back; they are read every time.
bool reportsEveryChange(int dir) {
  struct statfs s;
  if (fstatfs(dir, &s) != 0) return false;
  switch (uint32_t(s.f_type)) {
    case 0xEF53u:      // ext2, ext3, ext4
    case 0x58465342u:  // xfs
    case 0x9123683Eu:  // btrfs
    case 0x01021994u:  // tmpfs
    case 0xF2F52010u:  // f2fs
    case 0x794C7630u:  // overlayfs (changes made through it)
    case 0xCA451A4Eu:  // bcachefs
    case 0x2FC12FC1u:  // zfs
      return true;
    default:
      return false;
  }
}

// The name's hash with ASCII letters folded, as DOS compares names, and the folder's tag
// mixed in. Its low bits choose the slot, its high half is kept in it (checkOf).
uint64_t nameKey(uint32_t tag, const char* name, size_t size) {
  uint64_t h = 0xCBF29CE484222325u ^ (uint64_t(tag) * 0x9E3779B97F4A7C15u);
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = uint8_t(name[i]);
    if (c >= 'a' && c <= 'z') c = uint8_t(c - 0x20);
    h = (h ^ c) * 0x100000001B3u;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDu;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53u;
  h ^= h >> 33;
  return h;
}

// Never 0, so that a slot in use is never 0.
uint64_t checkOf(uint64_t key) {
  return (key >> 32) | 1;
}

}  // namespace

struct FolderIndex::Folder {
  enum State : uint8_t {
    kFree,
    kIndexed,    // its names are in the table under `tag`, and it is watched
    kStale,      // to be read (again) at its next lookup; watched if `watch` >= 0
    kUnindexed,  // known, never indexed: every lookup reads the folder
  };
  dev_t dev = 0;
  ino_t ino = 0;
  int watch = -1;
  uint32_t tag = 0;
  uint64_t used = 0;
  State state = kFree;
};

FolderIndex::FolderIndex(size_t names, uint16_t folders)
    : folders_(new Folder[folders ? folders : 1]),
      folderCount_(folders ? folders : 1),
      slots_(nullptr),
      pool_(nullptr),
      poolSize_(std::min(names * kPoolPerName, size_t(kNoSpelling - 1))),
      limit_(names) {
  // At most three quarters full, so that every probe ends soon.
  size_t slots = 1;
  while (slots < names + names / 3 + 1) slots <<= 1;
  // Pages that the host maps only as they are first used.
  slots_ = static_cast<uint64_t*>(std::calloc(slots, sizeof(uint64_t)));
  pool_ = static_cast<char*>(std::malloc(poolSize_ + 1));
  if (slots_ != nullptr && pool_ != nullptr) mask_ = slots - 1;
}

FolderIndex::~FolderIndex() {
  if (notify_ >= 0) ::close(notify_);
  std::free(slots_);
  std::free(pool_);
}

FolderIndex::Found FolderIndex::find(char* path, size_t folderEnd, size_t nameEnd,
                                     const struct stat& folder, const char** spelling) {
  if (!ready()) return Found::kUnknown;
  // Whatever was made before this call has been reported by now: the kernel files the report
  // before the call that made the name returns.
  takeReports();
  Folder* f = byIdentity(folder);
  if (f == nullptr) {
    f = freeFolder();
    f->dev = folder.st_dev;
    f->ino = folder.st_ino;
    f->watch = -1;
    f->state = Folder::kStale;
  }
  f->used = ++clock_;
  if (f->state == Folder::kStale) read(*f, path, folderEnd);
  if (f->state != Folder::kIndexed) return Found::kUnknown;
  const char* name = path + folderEnd;
  size_t size = nameEnd - folderEnd;
  uint64_t key = nameKey(f->tag, name, size);
  for (size_t i = size_t(key) & mask_; slots_[i] != 0; i = (i + 1) & mask_) {
    if (!matches(slots_[i], key, name, size)) continue;
    uint32_t at = uint32_t(slots_[i]);
    if (at == kNoSpelling) return Found::kUnknown;
    *spelling = pool_ + at + 1;
    return Found::kSpelled;
  }
  return Found::kAbsent;
}

bool FolderIndex::matches(uint64_t slot, uint64_t key, const char* name, size_t size) const {
  if (slot >> 32 != checkOf(key)) return false;
  uint32_t at = uint32_t(slot);
  // Without a spelling, a name with the same hash cannot be told apart: taken for it.
  return at == kNoSpelling ||
         (uint8_t(pool_[at]) == size && sameFolded(pool_ + at + 1, name, size));
}

bool FolderIndex::ready() {
  if (notify_ >= 0) return true;
  if (unavailable_ || mask_ == 0) return false;
  notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  unavailable_ = notify_ < 0;
  return !unavailable_;
}

void FolderIndex::takeReports() {
  for (;;) {
    ssize_t n = ::read(notify_, reports_, sizeof reports_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (size_t at = 0; at < size_t(n);) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(reports_ + at);
      at += sizeof(struct inotify_event) + e->len;
      if (e->mask & IN_Q_OVERFLOW) {
        forgetNames();
        continue;
      }
      Folder* f = byWatch(e->wd);
      if (f == nullptr) continue;
      if (e->mask & IN_IGNORED) {
        f->state = Folder::kFree;
        f->watch = -1;
      } else if (f->state == Folder::kIndexed && e->len != 0) {
        // The newest spelling: an older one may have been renamed to it.
        size_t size = std::strlen(e->name);
        if (!insert(nameKey(f->tag, e->name, size), e->name, size, true)) forgetNames();
      }
    }
    // Room was left for one more report of any length: the queue is empty.
    if (size_t(n) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof reports_) return;
  }
}

FolderIndex::Folder* FolderIndex::byIdentity(const struct stat& st) {
  for (uint16_t i = 0; i < folderCount_; ++i) {
    Folder& f = folders_[i];
    if (f.state != Folder::kFree && f.dev == st.st_dev && f.ino == st.st_ino) return &f;
  }
  return nullptr;
}

FolderIndex::Folder* FolderIndex::byWatch(int watch) {
  for (uint16_t i = 0; i < folderCount_; ++i)
    if (folders_[i].watch >= 0 && folders_[i].watch == watch) return &folders_[i];
  return nullptr;
}

FolderIndex::Folder* FolderIndex::freeFolder() {
  Folder* oldest = &folders_[0];
  for (uint16_t i = 0; i < folderCount_; ++i) {
    Folder& f = folders_[i];
    if (f.state == Folder::kFree) return &f;
    if (f.used < oldest->used) oldest = &f;
  }
  // Its names stay in the table under a tag no folder carries any more.
  if (oldest->watch >= 0) inotify_rm_watch(notify_, oldest->watch);
  oldest->watch = -1;
  oldest->state = Folder::kFree;
  return oldest;
}

void FolderIndex::read(Folder& f, char* path, size_t folderEnd) {
  char saved = path[folderEnd];
  path[folderEnd] = 0;
  int dir = ::open(folderEnd == 0 ? "." : path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  path[folderEnd] = saved;
  if (dir < 0) return;
  // The path may name another folder by now: this one is read at its next lookup.
  struct stat st;
  if (fstat(dir, &st) != 0 || st.st_dev != f.dev || st.st_ino != f.ino) {
    ::close(dir);
    return;
  }
  if (f.watch < 0) {
    if (!reportsEveryChange(dir)) {
      f.state = Folder::kUnindexed;
      ::close(dir);
      return;
    }
    // Watched through the descriptor, so that the watch is on the folder that is read, and
    // before it is read, so that nothing made meanwhile goes unreported. Without /proc, by
    // its path: that names another folder only if the path changed twice since the stat.
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", dir);
    f.watch = inotify_add_watch(notify_, self, kWatchMask);
    if (f.watch < 0 && errno == ENOENT) {
      path[folderEnd] = 0;
      f.watch = inotify_add_watch(notify_, folderEnd == 0 ? "." : path, kWatchMask);
      path[folderEnd] = saved;
    }
    if (f.watch < 0) {
      f.state = Folder::kUnindexed;
      ::close(dir);
      return;
    }
  }
  // A big folder's names fill much of the table: its pages are made at once, not one by one
  // as the names land in them.
  if (st.st_size >= 65536 && !populated_) {
    populated_ = true;
    uintptr_t from = reinterpret_cast<uintptr_t>(slots_) & ~uintptr_t(4095);
    uintptr_t to = reinterpret_cast<uintptr_t>(slots_ + mask_ + 1);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  }
  f.tag = ++nextTag_;
  f.state = Folder::kIndexed;
  Read got = readEntries(dir, f);
  if (got == kFull) {
    // No room left: the other folders' names give way, to be read again when next needed.
    forgetNames();
    f.tag = ++nextTag_;
    f.state = Folder::kIndexed;
    got = lseek(dir, 0, SEEK_SET) == 0 ? readEntries(dir, f) : kFailed;
    if (got == kFull) {
      // Too big for the whole room: read at every lookup, as without an index.
      forgetNames();
      inotify_rm_watch(notify_, f.watch);
      f.watch = -1;
      f.state = Folder::kUnindexed;
    }
  }
  if (got == kFailed) f.state = Folder::kStale;
  ::close(dir);
  takeReports();
}

FolderIndex::Read FolderIndex::readEntries(int dir, const Folder& f) {
  alignas(struct dirent64) char entries[4096];
  for (;;) {
    ssize_t n = getdents64(dir, entries, sizeof entries);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kFailed;
    if (n == 0) return kDone;
    // Hashed first, each slot fetched ahead, then added: the slots of a big folder are
    // spread over the whole table, and each would otherwise wait for memory in turn.
    uint64_t keys[sizeof entries / 24];  // a record takes at least 24 bytes
    const char* names[sizeof entries / 24];
    size_t count = 0;
    for (ssize_t at = 0; at < n; ++count) {
      const auto* d = reinterpret_cast<const struct dirent64*>(entries + at);
      at += d->d_reclen;
      names[count] = d->d_name;
      keys[count] = nameKey(f.tag, d->d_name, std::strlen(d->d_name));
      __builtin_prefetch(&slots_[keys[count] & mask_]);
    }
    // The first spelling, as a read of the folder without an index finds it.
    for (size_t i = 0; i < count; ++i)
      if (!insert(keys[i], names[i], std::strlen(names[i]), false)) return kFull;
  }
}

void FolderIndex::forgetNames() {
  std::memset(slots_, 0, (mask_ + 1) * sizeof(uint64_t));
  count_ = 0;
  poolUsed_ = 0;
  for (uint16_t i = 0; i < folderCount_; ++i)
    if (folders_[i].state == Folder::kIndexed) folders_[i].state = Folder::kStale;
}

bool FolderIndex::insert(uint64_t key, const char* name, size_t size, bool respell) {
  size_t i = size_t(key) & mask_;
  for (; slots_[i] != 0; i = (i + 1) & mask_) {
    if (!matches(slots_[i], key, name, size)) continue;
    // An unspelt slot may stand for another name too: it stays as it is.
    if (!respell || uint32_t(slots_[i]) == kNoSpelling) return true;
    break;
  }
  if (slots_[i] == 0) {
    if (count_ >= limit_) return false;
    ++count_;
  }
  // Without room for the spelling the name is still known to be there.
  uint32_t at = kNoSpelling;
  if (size <= 255 && poolUsed_ + 1 + size <= poolSize_) {
    at = uint32_t(poolUsed_);
    pool_[poolUsed_] = char(size);
    std::memcpy(pool_ + poolUsed_ + 1, name, size);
    poolUsed_ += 1 + size;
  }
  slots_[i] = checkOf(key) << 32 | at;
  return true;
}

bool sameFolded(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 0x20);
    if (y >= 'a' && y <= 'z') y = char(y - 0x20);
    if (x != y) return false;
  }
  return true;
}

}  // namespace kova::dos
