// The in-memory backend: the test double for all of DOS. See the class comment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/dos.h"

namespace kova::dos {

// What a console read gives once the queued answers are used up.
enum class ConsoleEnd { kEndOfInput, kReadFails };

// One drive, C:, held in memory, with a scripted console and faults on demand.
//
// Paths behave as DOS has them: an optional "C:" (any other drive is absent: error 3), a
// leading '\' for the root, otherwise relative to the current folder (the root); "." and
// ".." resolve, ".." staying at the root; '/' separates like '\'. Lookups fold ASCII
// letters; names keep the case they were created with. Handles: 1 is the console, files
// get the lowest free of 5..19 (then error 4). Handle 2 is the error stream, recorded apart;
// answers are read from either.
//
// Example:
//   MemoryDos d;
//   d.addFile("ARC.ZUT", bytes);
//   d.addDirectory("OUT");
//   d.setCommandTail("ARC.ZUT C:\\OUT");
//   ... run the program on d ...
//   d.contents("OUT\\A.TXT"), d.console(), d.openHandles()
class MemoryDos : public Dos {
 public:
  MemoryDos();
  ~MemoryDos() override;

  // Set-up.
  void setCommandTail(std::string_view tail);     // bytes before the CR; the CR is appended
  void setProgramPath(std::string_view dosPath);  // "" (default): environment has no path word
  void setMemoryTop(uint16_t paragraph);          // PSP word 2; default 0xA000
  // Missing parent folders are made too.
  void addFile(std::string_view dosPath, std::vector<uint8_t> bytes, bool readOnly = false);
  void addDirectory(std::string_view dosPath);  // creates missing parents too
  void queueAnswer(std::string_view line);      // one console read returns one queued answer
  void setConsoleEnd(ConsoleEnd e);  // once answers run out: 0 bytes (default) or failure
  // What unwritableArgument() gives: an argument the host could not carry whole.
  void setUnwritableArgument(std::string_view shown) { unwritable_ = shown; }

  // Faults.
  void failOpen(std::string_view dosPath, uint16_t error);    // opening this path fails
  void failCreate(std::string_view dosPath, uint16_t error);  // creating this path fails
  // File reads fail once this many file bytes were read in all; the read that reaches the
  // limit gives the bytes up to it.
  void failReadAfter(uint64_t bytes);
  void setDiskSpace(uint64_t bytes);               // file writes beyond this total are short
  void setReadSizes(std::vector<uint16_t> sizes);  // cycle of caps on each file read (each >= 1)
  void setDataSpace(uint64_t bytes);  // data-stream writes beyond this total fail (a closed pipe)

  // Results.
  // Every byte written to handle 1, and to handle 2. Text shown with showText is recorded
  // as the terminal would show it: control codes as the UTF-8 of their glyphs.
  const std::string& console() const { return console_; }
  const std::string& errors() const { return errors_; }
  const std::string& data() const { return data_; }  // the data stream
  bool exists(std::string_view dosPath) const;
  bool isDirectory(std::string_view dosPath) const;
  std::vector<uint8_t> contents(std::string_view dosPath) const;  // empty if missing
  // (date, time) last set; none for a file never stamped since it was created.
  std::optional<std::pair<uint16_t, uint16_t>> fileTime(std::string_view dosPath) const;
  // Every file and folder, full path from the root without drive, as created
  // (e.g. "OUT\\DOCS\\A.TXT"), sorted.
  std::vector<std::string> listPaths() const;
  size_t openHandles() const;              // handles other than the console still open
  size_t reads() const { return reads_; }  // number of file reads so far

  // The DOS services.
  Result makeDirectory(const char* path) override;
  Result createFile(const char* path) override;
  Result openFile(const char* path, uint8_t access) override;
  void closeFile(uint16_t handle) override;
  Result read(uint16_t handle, uint8_t* buffer, uint16_t count) override;
  Result write(uint16_t handle, const uint8_t* buffer, uint16_t count) override;
  void seekForward(uint16_t handle, uint32_t distance) override;
  void setFileTime(uint16_t handle, uint16_t date, uint16_t time) override;
  void resizeMemory(uint16_t) override {}
  bool fileSize(uint16_t handle, uint32_t& size) override;
  Result showText(uint16_t handle, const uint8_t* text, uint16_t count) override;
  Result writeData(const uint8_t* data, uint16_t count) override;
  uint16_t memoryTop() const override { return memoryTop_; }
  const uint8_t* commandTail() const override { return tail_.data(); }
  const uint8_t* environment() const override { return environment_.data(); }
  const char* unwritableArgument() const override {
    return unwritable_.empty() ? nullptr : unwritable_.c_str();
  }

  static constexpr uint16_t kFirstFileHandle = 5;
  static constexpr uint16_t kHandleCount = 20;  // the process handle table, 0..19

 protected:
  void closeAll() override;

 private:
  struct Node {
    std::string path;  // as created, from the root, without drive
    bool directory = false;
    bool readOnly = false;
    std::vector<uint8_t> bytes;
    std::optional<std::pair<uint16_t, uint16_t>> time;
  };
  struct Handle {
    Node* node = nullptr;  // null: free
    uint8_t access = 0;
    uint64_t position = 0;
  };
  // A path taken apart: its components, or the DOS error that stops it.
  struct Resolved {
    uint16_t error = 0;
    std::vector<std::string> parts;
  };

  static Resolved resolve(std::string_view dosPath);
  // The folded key of the first `count` components.
  static std::string key(const std::vector<std::string>& parts, size_t count);
  Node* lookupParts(const std::vector<std::string>& parts, size_t count) const;
  Node* lookup(const Resolved& r) const;
  // For a new entry: 0 when every folder on the way exists, else 3.
  uint16_t parentError(const Resolved& r) const;
  // Adds the entry; its parent folder exists.
  Node& insert(const Resolved& r, bool directory);
  // Makes the folders of the first `count` components that are missing (set-up only).
  void ensureFolders(const Resolved& r, size_t count);
  uint16_t faultFor(const std::map<std::string, uint16_t>& faults, const Resolved& r) const;
  uint16_t freeHandle() const;  // 0 when the table is full
  Result newHandle(Node* node, uint8_t access);
  Handle* fileHandle(uint16_t handle);

  std::vector<uint8_t> tail_;
  std::vector<uint8_t> environment_;
  std::string programPath_;
  std::string unwritable_;
  uint16_t memoryTop_ = 0xA000;

  // Keyed by the folded path; nodes never move, so handles may point at them.
  std::unique_ptr<Node> root_;
  std::map<std::string, std::unique_ptr<Node>> nodes_;
  Handle handles_[kHandleCount];

  std::string* textChannel(uint16_t handle);

  std::string console_;
  std::string errors_;
  std::string data_;
  std::optional<uint64_t> dataSpace_;
  std::vector<std::string> answers_;
  size_t nextAnswer_ = 0;
  ConsoleEnd consoleEnd_ = ConsoleEnd::kEndOfInput;

  std::map<std::string, uint16_t> openFaults_;
  std::map<std::string, uint16_t> createFaults_;
  std::optional<uint64_t> readLimit_;
  std::optional<uint64_t> diskSpace_;
  std::vector<uint16_t> readSizes_;
  uint64_t bytesRead_ = 0;
  uint64_t bytesWritten_ = 0;
  size_t reads_ = 0;
};

}  // namespace kova::dos
