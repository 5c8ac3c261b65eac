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
// else, and each lookup takes those reports in first. So the index holds at least every name
// the folder holds: a name it lacks is missing. Names that go away stay in it, which only
// costs the caller's check. Where the reports cannot be trusted (network and user-space file
// systems, a lost report, no inotify, a folder too big for the room left) the answer is
// kUnknown.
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

  std::unique_ptr<Folder[]> folders_;
  uint16_t folderCount_;
  // Open addressing on the names' hashes (0: an empty slot), with where each one's spelling
  // is in the pool, or kNoSpelling when the pool had no room.
  uint64_t* keys_;
  uint32_t* spellings_;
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
  alignas(8) char reports_[4096];
};

}  // namespace kova::dos
