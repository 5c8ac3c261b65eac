// The DOS services KOVA stands on, as one interface with two backends:
//   HostDos   (host.h)   POSIX files and folders, the terminal, the process;
//   MemoryDos (memory.h) files in memory, a scripted console, a chosen memory top,
//                        injected faults; for tests and fuzzing.
//
// Everything above this layer speaks DOS: NUL-terminated paths in code page 437 with
// '\' separators and drive letters, 16-bit handles, the program segment prefix and
// the environment block. Only the backends know about the host.
//
// Operations (INT 21h function in brackets) and what callers may rely on:
//   setOutputFolder      (none) the folder below which KOVA makes entries, given once.
//   makeDirectory [39h]  result ignored by KOVA, reported for tests.
//   createFile    [3Ch]  a handle; the file created or truncated to length 0.
//   openFile      [3Dh]  access 0 (read) or 2 (read/write); error 2 = file not found.
//   closeFile     [3Eh]  nothing.
//   read          [3Fh]  bytes read; from a file fewer than asked only at its end (0 there).
//   write         [40h]  bytes written; fewer than asked when the disk is full. A backend may
//                        hold a file's bytes back (the host does, for speed): their shortfall
//                        then shows in a later write or in commitFile.
//   seekForward   [42h]  origin 1; past the end of the file later reads give 0 bytes.
//   resizeMemory  [4Ah]  nothing.
//   terminate     [4Ch]  does not return; open files are closed.
//   setFileTime   [5701h] nothing.
//   fileSize      [4202h] the length of an open file (the salvage scan's bound).
//   commitFile    [68h]  every byte written to the file is in it; failure when some could
//                        not be written. KOVA commits an output file after its last write,
//                        before the date is set.
// Handles 1 (standard output) and 2 (standard error) are text channels to the console:
// writes show text, reads take the user's answer. showText shows text that comes from an
// archive: every byte as its code page 437 character, control codes as their glyphs, so
// that no byte of it can act on the terminal. writeData is the data stream: raw bytes on
// standard output, for members piped out and the JSON report. A text write that the
// channel does not take whole (a full disk or a closed pipe behind it) fails with error 29.
#pragma once

#include <cstdint>

namespace kova::dos {

// DOS error codes that callers distinguish or tests look for.
enum Error : uint16_t {
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyHandles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kWriteFault = 29,
  kReadFault = 30,
};

constexpr uint16_t kConsoleHandle = 1;  // standard output
constexpr uint16_t kErrorHandle = 2;    // standard error
constexpr uint8_t kAccessRead = 0;
constexpr uint8_t kAccessReadWrite = 2;

// What a DOS call gives back: on success `value` (a handle or a byte count),
// on failure `error`, as DOS would set AX with the carry flag.
struct Result {
  bool ok;
  uint16_t value;
  uint16_t error;
  static constexpr Result success(uint16_t v) { return {true, v, 0}; }
  static constexpr Result failure(uint16_t e) { return {false, 0, e}; }
};

// Thrown by terminate() and caught by the program's entry (driver/program.h), so that a
// whole run can end without ending the process that hosts it.
struct Terminated {
  uint8_t exitCode;
};

// Size of the longest command tail the layer hands over, CR included. DOS allowed 127
// bytes; host paths are longer.
constexpr uint16_t kCommandTailMax = 4096;

class Dos {
 public:
  virtual ~Dos() = default;

  // Where KOVA extracts to: the folder as named (on the host, its links are followed).
  // makeDirectory, createFile and openFile for writing below it then follow no link below it:
  // a link at an entry's place is an entry of its own, never its target. A backend without
  // links has nothing to do.
  virtual void setOutputFolder(const char*) {}
  virtual Result makeDirectory(const char* path) = 0;
  virtual Result createFile(const char* path) = 0;
  virtual Result openFile(const char* path, uint8_t access) = 0;
  virtual void closeFile(uint16_t handle) = 0;
  virtual Result read(uint16_t handle, uint8_t* buffer, uint16_t count) = 0;
  virtual Result write(uint16_t handle, const uint8_t* buffer, uint16_t count) = 0;
  // Moves the file pointer forward by an unsigned 32-bit distance from where it stands.
  virtual void seekForward(uint16_t handle, uint32_t distance) = 0;
  virtual void setFileTime(uint16_t handle, uint16_t date, uint16_t time) = 0;
  // A backend that holds nothing back has nothing to do.
  virtual Result commitFile(uint16_t) { return Result::success(0); }
  virtual void resizeMemory(uint16_t paragraphs) = 0;
  // Lengths of 4 GiB and more read as 0xFFFFFFFF. False when the handle is not a file.
  virtual bool fileSize(uint16_t handle, uint32_t& size) = 0;

  // On handle 1 or 2.
  virtual Result showText(uint16_t handle, const uint8_t* text, uint16_t count) = 0;
  virtual Result writeData(const uint8_t* data, uint16_t count) = 0;

  // An argument the command tail could not carry as it was given (the host's name holds a
  // character that code page 437 has not): as the tail carries it, with '?' for each such
  // character. Null when every argument was carried whole. KOVA refuses to run with it.
  virtual const char* unwritableArgument() const { return nullptr; }

  // Closes what is still open and ends the run with the exit code: throws Terminated.
  [[noreturn]] void terminate(uint8_t exitCode);

  // The program segment prefix and the environment block.
  // Word 2 of the PSP: the first paragraph beyond the memory the program may use,
  // counted in the same paragraphs as driver::kHeapBase.
  virtual uint16_t memoryTop() const = 0;
  // The command tail (PSP offset 0x81): bytes ended by a CR.
  virtual const uint8_t* commandTail() const = 0;
  // NUL-terminated strings, an empty string, then the word 1 and the program's own path
  // (NUL-terminated), as DOS 3 and later lay it out; without the word when no path is known.
  virtual const uint8_t* environment() const = 0;

 protected:
  // Called by terminate() before it throws: close every open handle.
  virtual void closeAll() = 0;
};

inline void Dos::terminate(uint8_t exitCode) {
  closeAll();
  throw Terminated{exitCode};
}

}  // namespace kova::dos
