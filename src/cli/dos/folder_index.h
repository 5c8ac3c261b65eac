// Which names the host folders hold, so that the host backend finds a name in any case of its
// letters, or learns that there is none, without reading the whole folder each time.
//
//   FolderIndex index(names, folders);   // fixed room, made at start-up
//   switch (index.find(path, folderEnd, nameEnd, folderStat, &spelling)) ...
//     kAbsent   no entry of that name in any case
//     kSpelled  `spelling` is how an entry of that name was last spelt; it may have gone
//               since, so the caller checks it
//     kUnknown  the caller reads the folder, as it would without an index
//
// A folder is read once, when a name is first looked up in it; the kernel's change
// notification (inotify) then reports every name made in it afterwards, by KOVA or anyone
// else, and each lookup takes those reports in first.
//
// Why a stale index cannot lose a file. A wrong kAbsent is the only answer that could make
// KOVA miss an existing file, or create a second one beside it in another case, or replace
// one without the question. The index gives kAbsent only for a folder whose every later
// change reaches it: the watch is set on the very folder that is read (found by device and
// inode, through its open descriptor) before it is read, the kernel files a report before the
// call that made the name returns, and every lookup takes the reports in before it answers.
// So the index holds at least every name the folder holds, as a read of the folder at that
// moment would find them. Names that went away stay in it; kSpelled is then wrong, which the
// caller's check of the spelling catches. Where that chain breaks, the answer is kUnknown:
// file systems changed behind this kernel (network and user-space ones), lost reports (the
// queue overflowed: every folder is read again), a folder removed (its watch ends), no room
// (another folder's names give way; a folder bigger than the whole room is never indexed),
// no inotify at all.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kova::dos {

class FolderIndex {
 public:
  enum class Found : uint8_t { kAbsent, kSpelled, kUnknown };

  // Room for `names` names over all folders, and for `folders` folders at a time (the least
  // recently used one is given up for a new one).
  FolderIndex(size_t names, uint16_t folders);
  ~FolderIndex();
  FolderIndex(const FolderIndex&) = delete;
  FolderIndex& operator=(const FolderIndex&) = delete;

  // Does the folder path[0, folderEnd) (empty: the current folder), whose stat is `folder`,
  // hold an entry named path[folderEnd, nameEnd) with ASCII letters in any case? kAbsent only
  // when it certainly holds none as of this call. `path` is changed during the call (a NUL
  // put in) and given back as it was. A spelling stays valid until the next call.
  Found find(char* path, size_t folderEnd, size_t nameEnd, const struct stat& folder,
             const char** spelling);

 private:
  struct Folder;
  enum Read { kDone, kFull, kFailed };

  bool ready();
  void takeReports();
  Folder* byIdentity(const struct stat& st);
  Folder* byWatch(int watch);
  Folder* freeFolder();
  void read(Folder& f, char* path, size_t folderEnd);
  Read readEntries(int dir, const Folder& f);
  void forgetNames();
  // Adds the name; a spelling already there is kept unless `respell`. false when full.
  bool insert(uint64_t key, const char* name, size_t size, bool respell);
  bool matches(uint64_t slot, uint64_t key, const char* name, size_t size) const;

  std::unique_ptr<Folder[]> folders_;
  uint16_t folderCount_;
  // Open addressing on the names' hashes, a slot each (0: empty): the high half of the hash,
  // and where the name's spelling is in the pool, or kNoSpelling when the pool had no room.
  uint64_t* slots_;
  char* pool_;  // spellings, each a length byte and the bytes
  size_t poolSize_;
  size_t poolUsed_ = 0;
  size_t mask_ = 0;
  size_t limit_;
  size_t count_ = 0;
  uint32_t nextTag_ = 0;
  uint64_t clock_ = 0;
  int notify_ = -1;  // the inotify descriptor; -1 before the first lookup
  bool unavailable_ = false;
  bool populated_ = false;
  alignas(8) char reports_[4096];
};

// Whether a[0 .. n) and b[0 .. n) are the same name as DOS compares names: ASCII letters in
// either case.
bool sameFolded(const char* a, const char* b, size_t n);

}  // namespace kova::dos
