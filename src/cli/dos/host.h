// The host backend: DOS services on POSIX files and folders, the terminal and the process.
//
// Paths: KOVA works on DOS paths; this backend translates at every file operation.
//   - Drive Z: is the host root (Z:\home\me\a.zut is /home/me/a.zut); a path without a
//     drive is relative to the current folder; other drives are absent (path not found).
//   - Names are code page 437 inside and UTF-8 on the host, both ways.
//   - Opening an existing file or folder matches each component case-insensitively when
//     there is no exact match; new files and folders get the name as KOVA gives it. A folder
//     index (folder_index.h) answers most "no such name in any case" without reading the
//     folder.
//   - A host blank inside an argument travels as 0xFF (code page 437's no-break space)
//     and turns back into a blank at the file operations.
//   - A regular file without any write permission bit is read-only, as the DOS attribute:
//     opening it for writing or creating over it is refused (error 5), even for root.
// Writing: a file's writes are held back in one buffer (HostLimits::writeBehind) and reach
// the host in large writes; a full disk shows as a short write when they do, in a later
// write or in commitFile.
// Arguments: joined with single blanks into the command tail (ended by CR). An argument
// that begins with '/' and whose first component exists on the host is an absolute path
// (handed over on drive Z:); any other '/' at the start is a switch; a '/' inside any
// other argument becomes '\'.
// The environment holds the running executable's path on drive Z:, as DOS 3 places it.
// Console: messages go to fd 1 (handle 1) or fd 2 (handle 2) as written; answers are read
// from the same fd, as DOS reads the console through the standard output handle (a pipe or
// a file there cannot be read). The data stream is fd 1, untranslated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dos/dos.h"

namespace kova::dos {

// The fixed room the backend takes at start-up for speed; tests make it small.
struct HostLimits {
  // Names the folder index holds over all folders, and folders it follows at a time:
  // a missing name is then known to be missing without reading its folder.
  size_t indexNames = 100000;
  uint16_t indexFolders = 64;
  // Bytes a file being written may hold back, handed to the host in one write when full and
  // at commitFile, setFileTime, a read, a seek or the close. 0: every write goes through.
  size_t writeBehind = 256 * 1024;
};

class HostDos : public Dos {
 public:
  // Builds the DOS view of this process. On failure (a command line too long) prints why on
  // fd 1 and returns null. An argument that code page 437 cannot write is carried with '?'
  // for each character it lacks and reported by unwritableArgument(), for KOVA to refuse.
  static std::unique_ptr<HostDos> create(int argc, char** argv, const HostLimits& limits = {});

  // At the end of the run: a console text channel that is a terminal and whose text did not
  // end with a line break gets one, so that the shell's prompt starts on a line of its own.
  virtual void endOutput() = 0;
};

}  // namespace kova::dos
