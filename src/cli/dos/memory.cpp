/*
 * Holds one drive, C:, as a tree of nodes in memory, and serves the DOS calls from it. resolve
 * splits a DOS path into components, key folds them into a map key, and lookupParts finds the node
 * in nodes_; the root is held apart from that map. File handles are slots in a fixed table that
 * point at nodes and carry a position; reads and writes move that position and count totals
 * against the configured fault limits. Handles 1 and 2 are text channels appended to strings, and
 * their reads hand out queued answers. Set-up methods throw invalid_argument on a bad path, while
 * the DOS services return Result failures with DOS error codes.
 */
#include "dos/memory.h"

#include "text/codepage.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kova::dos {

namespace {

// openFile returns this error for an access mode above kAccessReadWrite.
constexpr uint16_t kInvalidAccess = 12;

// Only ASCII letters are folded, so bytes above 0x7F must match exactly.
char fold(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 0x20) : c;
}

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

// The root is never entered in nodes_ and has an empty path, so insert gives top-level entries no
// leading separator. The two set-up calls make commandTail() and environment() point at valid
// buffers even when a test sets neither.
MemoryDos::MemoryDos() : root_(std::make_unique<Node>()) {
  root_->directory = true;
  setCommandTail("");
  setProgramPath("");
}

MemoryDos::~MemoryDos() = default;

void MemoryDos::setCommandTail(std::string_view tail) {
  tail_.assign(tail.begin(), tail.end());
  tail_.push_back(0x0D);
  tail_.push_back(0);  // a guard for readers that overrun the CR
}

// sizeof counts the literal's own terminating NUL, so the block already ends in an empty string.
// With a path, the bytes 1, 0 follow, then the path and its NUL.
void MemoryDos::setProgramPath(std::string_view dosPath) {
  static constexpr char kStrings[] = "COMSPEC=C:\\COMMAND.COM\0PATH=C:\\DOS\0";
  environment_.assign(kStrings, kStrings + sizeof kStrings);  // the last NUL: the empty string
  if (!dosPath.empty()) {
    environment_.push_back(1);
    environment_.push_back(0);
    environment_.insert(environment_.end(), dosPath.begin(), dosPath.end());
    environment_.push_back(0);
  }
  environment_.push_back(0);
}

void MemoryDos::setMemoryTop(uint16_t paragraph) {
  memoryTop_ = paragraph;
}

// An empty parts list, the root itself, is refused. ensureFolders makes every folder except the
// last component. An existing file gets new bytes and a new read-only flag but keeps its time.
void MemoryDos::addFile(std::string_view dosPath, std::vector<uint8_t> bytes, bool readOnly) {
  Resolved r = resolve(dosPath);
  if (r.error != 0 || r.parts.empty()) throw std::invalid_argument("addFile: bad path");
  ensureFolders(r, r.parts.size() - 1);
  Node* node = lookup(r);
  if (node == nullptr) node = &insert(r, false);
  if (node->directory) throw std::invalid_argument("addFile: a folder has that name");
  node->bytes = std::move(bytes);
  node->readOnly = readOnly;
}

// "\\" resolves to no parts, so nothing is made. A file standing on a component throws.
void MemoryDos::addDirectory(std::string_view dosPath) {
  Resolved r = resolve(dosPath);
  if (r.error != 0) throw std::invalid_argument("addDirectory: bad path");
  ensureFolders(r, r.parts.size());
}

void MemoryDos::queueAnswer(std::string_view line) {
  answers_.emplace_back(line);
}

void MemoryDos::setConsoleEnd(ConsoleEnd e) {
  consoleEnd_ = e;
}

// The fault is keyed by the folded full path, so "c:\\x\\..\\A.TXT" and "a.txt" name the same
// fault. It applies whether or not the file exists, because openFile checks it before the lookup.
void MemoryDos::failOpen(std::string_view dosPath, uint16_t error) {
  Resolved r = resolve(dosPath);
  if (r.error != 0) throw std::invalid_argument("failOpen: bad path");
  openFaults_[key(r.parts, SIZE_MAX)] = error;
}

void MemoryDos::failCreate(std::string_view dosPath, uint16_t error) {
  Resolved r = resolve(dosPath);
  if (r.error != 0) throw std::invalid_argument("failCreate: bad path");
  createFaults_[key(r.parts, SIZE_MAX)] = error;
}

void MemoryDos::failReadAfter(uint64_t bytes) {
  readLimit_ = bytes;
}

void MemoryDos::setDiskSpace(uint64_t bytes) {
  diskSpace_ = bytes;
}

void MemoryDos::setReadSizes(std::vector<uint16_t> sizes) {
  for (uint16_t s : sizes)
    if (s == 0) throw std::invalid_argument("setReadSizes: a cap of 0 would stall every read");
  readSizes_ = std::move(sizes);
}

void MemoryDos::setDataSpace(uint64_t bytes) {
  dataSpace_ = bytes;
}

bool MemoryDos::exists(std::string_view dosPath) const {
  Resolved r = resolve(dosPath);
  return r.error == 0 && lookup(r) != nullptr;
}

bool MemoryDos::isDirectory(std::string_view dosPath) const {
  Resolved r = resolve(dosPath);
  const Node* node = r.error == 0 ? lookup(r) : nullptr;
  return node != nullptr && node->directory;
}

std::vector<uint8_t> MemoryDos::contents(std::string_view dosPath) const {
  Resolved r = resolve(dosPath);
  const Node* node = r.error == 0 ? lookup(r) : nullptr;
  if (node == nullptr || node->directory) return {};
  return node->bytes;
}

std::optional<std::pair<uint16_t, uint16_t>> MemoryDos::fileTime(std::string_view dosPath) const {
  Resolved r = resolve(dosPath);
  const Node* node = r.error == 0 ? lookup(r) : nullptr;
  if (node == nullptr || node->directory) return std::nullopt;
  return node->time;
}

// The root is not listed. The sort is by the created-case paths, not by the folded keys.
std::vector<std::string> MemoryDos::listPaths() const {
  std::vector<std::string> paths;
  for (const auto& [k, node] : nodes_) paths.push_back(node->path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

size_t MemoryDos::openHandles() const {
  size_t n = 0;
  for (const Handle& h : handles_) n += h.node != nullptr;
  return n;
}

// The root or an existing name is refused as access denied before any missing parent is reported.
Result MemoryDos::makeDirectory(const char* path) {
  Resolved r = resolve(path);
  if (r.error != 0) return Result::failure(r.error);
  if (r.parts.empty() || lookup(r) != nullptr) return Result::failure(kAccessDenied);
  if (uint16_t e = parentError(r)) return Result::failure(e);
  insert(r, true);
  return Result::success(0);
}

// The handle table is checked before an existing file is truncated, so a refused create leaves its
// contents intact. Whether new or truncated, the file opens read-write.
Result MemoryDos::createFile(const char* path) {
  Resolved r = resolve(path);
  if (r.error != 0) return Result::failure(r.error);
  if (uint16_t e = faultFor(createFaults_, r)) return Result::failure(e);
  if (freeHandle() == 0) return Result::failure(kTooManyHandles);
  Node* node = lookup(r);
  if (node != nullptr) {
    if (node->directory || node->readOnly) return Result::failure(kAccessDenied);
    node->bytes.clear();
    node->time.reset();  // DOS stamps a created file with the present moment
  } else {
    if (uint16_t e = parentError(r)) return Result::failure(e);
    node = &insert(r, false);
  }
  return newHandle(node, kAccessReadWrite);
}

// An injected fault wins over a bad access mode. For a missing file, a missing folder on the way
// gives path not found; otherwise the result is file not found.
Result MemoryDos::openFile(const char* path, uint8_t access) {
  Resolved r = resolve(path);
  if (r.error != 0) return Result::failure(r.error);
  if (uint16_t e = faultFor(openFaults_, r)) return Result::failure(e);
  if (access > kAccessReadWrite) return Result::failure(kInvalidAccess);
  Node* node = lookup(r);
  if (node == nullptr) {
    uint16_t e = parentError(r);
    return Result::failure(e != 0 ? e : uint16_t(kFileNotFound));
  }
  if (node->directory) return Result::failure(kAccessDenied);
  if (access != kAccessRead && node->readOnly) return Result::failure(kAccessDenied);
  if (freeHandle() == 0) return Result::failure(kTooManyHandles);
  return newHandle(node, access);
}

// Unknown handles, and handles 0 to 4, are ignored.
void MemoryDos::closeFile(uint16_t handle) {
  if (Handle* h = fileHandle(handle)) *h = Handle{};
}

// Each console read uses up one whole answer. With count 2, the answer "YES\r" gives "YE", the
// rest is dropped, and the next read gets the next answer.
Result MemoryDos::read(uint16_t handle, uint8_t* buffer, uint16_t count) {
  if (handle == kConsoleHandle || handle == kErrorHandle) {
    if (nextAnswer_ == answers_.size()) {
      if (consoleEnd_ == ConsoleEnd::kReadFails) return Result::failure(kReadFault);
      return Result::success(0);
    }
    const std::string& answer = answers_[nextAnswer_++];
    size_t n = std::min<size_t>(count, answer.size());
    std::memcpy(buffer, answer.data(), n);
    return Result::success(uint16_t(n));
  }
  Handle* h = fileHandle(handle);
  if (h == nullptr) return Result::failure(kInvalidHandle);
  // Access 1 is write-only.
  if (h->access == 1) return Result::failure(kAccessDenied);  // opened for writing only
  // The count rises even for reads that then fail or give 0 bytes, and it drives the readSizes_
  // cycle. With sizes {3,1}, the caps run 3, 1, 3, and so on.
  ++reads_;
  if (readLimit_ && bytesRead_ >= *readLimit_) return Result::failure(kReadFault);

  const std::vector<uint8_t>& bytes = h->node->bytes;
  uint64_t n = h->position < bytes.size() ? bytes.size() - h->position : 0;
  n = std::min<uint64_t>(n, count);
  if (!readSizes_.empty()) n = std::min<uint64_t>(n, readSizes_[(reads_ - 1) % readSizes_.size()]);
  // With a limit of 10 and 8 bytes already read, a request for 5 gets 2 bytes; the next read
  // fails.
  if (readLimit_) n = std::min(n, *readLimit_ - bytesRead_);
  if (n != 0) std::memcpy(buffer, bytes.data() + h->position, n);
  h->position += n;
  bytesRead_ += n;
  return Result::success(uint16_t(n));
}

// Writes to the text channels have no limit. Disk space is one total shared by all files: with 100
// bytes of space and 90 written, a write of 20 writes 10 and returns 10.
Result MemoryDos::write(uint16_t handle, const uint8_t* buffer, uint16_t count) {
  if (std::string* text = textChannel(handle)) {
    text->append(reinterpret_cast<const char*>(buffer), count);
    return Result::success(count);
  }
  Handle* h = fileHandle(handle);
  if (h == nullptr) return Result::failure(kInvalidHandle);
  if (h->access == kAccessRead) return Result::failure(kAccessDenied);
  uint64_t n = count;
  if (diskSpace_) n = std::min(n, *diskSpace_ > bytesWritten_ ? *diskSpace_ - bytesWritten_ : 0);
  // A full disk is reported as a successful write of 0 bytes, not as an error.
  if (n == 0) return Result::success(0);
  std::vector<uint8_t>& bytes = h->node->bytes;
  if (bytes.size() < h->position + n) bytes.resize(h->position + n);  // a gap reads as zeros
  std::memcpy(bytes.data() + h->position, buffer, n);
  h->position += n;
  bytesWritten_ += n;
  return Result::success(uint16_t(n));
}

// Only bytes below 0x20 and 0x7F become glyphs. appendGlyphUtf8 returns the length it wrote into
// the 3-byte buffer. Bytes from 0x80 up are recorded raw.
Result MemoryDos::showText(uint16_t handle, const uint8_t* text, uint16_t count) {
  std::string* out = textChannel(handle);
  if (out == nullptr) return Result::failure(kInvalidHandle);
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t c = text[i];
    if (c < 0x20 || c == 0x7F) {
      char glyph[3];
      out->append(glyph, cp437::appendGlyphUtf8(c, glyph));
    } else {
      out->push_back(char(c));
    }
  }
  return Result::success(count);
}

// Past the limit, the data stream is filled exactly to it and the write then fails. With space 10,
// 8 held and 5 sent, 2 bytes are kept. When the stream is full, a count of 0 still succeeds.
Result MemoryDos::writeData(const uint8_t* data, uint16_t count) {
  if (dataSpace_ && data_.size() + count > *dataSpace_) {
    data_.append(reinterpret_cast<const char*>(data), size_t(*dataSpace_ - data_.size()));
    return Result::failure(kWriteFault);
  }
  data_.append(reinterpret_cast<const char*>(data), count);
  return Result::success(count);
}

// The size is clamped to 32 bits. The call returns false only for a handle that is not an open
// file.
bool MemoryDos::fileSize(uint16_t handle, uint32_t& size) {
  Handle* h = fileHandle(handle);
  if (h == nullptr) return false;
  size_t n = h->node->bytes.size();
  size = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
  return true;
}

std::string* MemoryDos::textChannel(uint16_t handle) {
  if (handle == kConsoleHandle) return &console_;
  if (handle == kErrorHandle) return &errors_;
  return nullptr;
}

// There is no bound: a position past the end makes reads give 0 bytes, and a write there fills the
// gap with zeros.
void MemoryDos::seekForward(uint16_t handle, uint32_t distance) {
  if (Handle* h = fileHandle(handle)) h->position += distance;
}

// The stamp is kept on the node, so it outlives the handle.
void MemoryDos::setFileTime(uint16_t handle, uint16_t date, uint16_t time) {
  if (Handle* h = fileHandle(handle)) h->node->time = std::make_pair(date, time);
}

void MemoryDos::closeAll() {
  for (Handle& h : handles_) h = Handle{};
}

// A lone "C:" is an empty path and fails. A path without a leading separator resolves the same as
// one with it, because the current folder is the root. For example, "C:\\A\\..\\..\\B" gives the
// parts ["B"].
MemoryDos::Resolved MemoryDos::resolve(std::string_view dosPath) {
  Resolved r;
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    if (fold(dosPath[0]) != 'C') {
      r.error = kPathNotFound;
      return r;
    }
    dosPath.remove_prefix(2);
  }
  if (dosPath.empty()) {
    r.error = kPathNotFound;
    return r;
  }
  if (isSeparator(dosPath[0])) {
    dosPath.remove_prefix(1);
    if (dosPath.empty()) return r;  // the root itself
  }
  for (;;) {
    size_t end = 0;
    while (end < dosPath.size() && !isSeparator(dosPath[end])) ++end;
    std::string_view part = dosPath.substr(0, end);
    if (part.empty()) {
      r.error = kPathNotFound;  // "A\\\\B" or a path ending in '\'
      return r;
    }
    if (part == "..") {
      if (!r.parts.empty()) r.parts.pop_back();
    } else if (part != ".") {
      r.parts.emplace_back(part);
    }
    if (end == dosPath.size()) return r;
    dosPath.remove_prefix(end + 1);
  }
}

// Passing SIZE_MAX takes every component. For example, ["Out","a.txt"] gives "OUT\\A.TXT".
std::string MemoryDos::key(const std::vector<std::string>& parts, size_t count) {
  std::string k;
  count = std::min(count, parts.size());
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) k += '\\';
    for (char c : parts[i]) k += fold(c);
  }
  return k;
}

MemoryDos::Node* MemoryDos::lookupParts(const std::vector<std::string>& parts, size_t count) const {
  if (count == 0) return root_.get();
  auto it = nodes_.find(key(parts, count));
  return it == nodes_.end() ? nullptr : it->second.get();
}

MemoryDos::Node* MemoryDos::lookup(const Resolved& r) const {
  return lookupParts(r.parts, r.parts.size());
}

// Every proper prefix must be a folder; a file on the way also gives path not found.
uint16_t MemoryDos::parentError(const Resolved& r) const {
  for (size_t n = 1; n < r.parts.size(); ++n) {
    const Node* folder = lookupParts(r.parts, n);
    if (folder == nullptr || !folder->directory) return kPathNotFound;
  }
  return 0;
}

// The parent is dereferenced, so it must exist. The stored path joins the parent's created-case
// path with the new name as given: "out\\x" under a folder made as "OUT" records "OUT\\x". Any
// entry under the same key is replaced, so each caller inserts only after its lookup found
// nothing.
MemoryDos::Node& MemoryDos::insert(const Resolved& r, bool directory) {
  const Node* parent = lookupParts(r.parts, r.parts.size() - 1);
  auto node = std::make_unique<Node>();
  node->path = parent->path.empty() ? r.parts.back() : parent->path + '\\' + r.parts.back();
  node->directory = directory;
  Node& made = *node;
  nodes_[key(r.parts, SIZE_MAX)] = std::move(node);
  return made;
}

void MemoryDos::ensureFolders(const Resolved& r, size_t count) {
  for (size_t n = 1; n <= count; ++n) {
    const Node* folder = lookupParts(r.parts, n);
    if (folder != nullptr && !folder->directory)
      throw std::invalid_argument("a file is in the way of a folder");
    if (folder == nullptr) {
      Resolved prefix;
      prefix.parts.assign(r.parts.begin(), r.parts.begin() + ptrdiff_t(n));
      insert(prefix, true);
    }
  }
}

uint16_t MemoryDos::faultFor(const std::map<std::string, uint16_t>& faults,
                             const Resolved& r) const {
  auto it = faults.find(key(r.parts, SIZE_MAX));
  return it == faults.end() ? 0 : it->second;
}

// 0 can mean "full" because handle 0 is never a file handle.
uint16_t MemoryDos::freeHandle() const {
  for (uint16_t h = kFirstFileHandle; h < kHandleCount; ++h)
    if (handles_[h].node == nullptr) return h;
  return 0;
}

// The table is checked again here, though the callers checked before they changed anything.
Result MemoryDos::newHandle(Node* node, uint8_t access) {
  uint16_t h = freeHandle();
  if (h == 0) return Result::failure(kTooManyHandles);
  handles_[h] = Handle{node, access, 0};
  return Result::success(h);
}

// Handles below kFirstFileHandle, out of range or free give null.
MemoryDos::Handle* MemoryDos::fileHandle(uint16_t handle) {
  if (handle < kFirstFileHandle || handle >= kHandleCount) return nullptr;
  return handles_[handle].node != nullptr ? &handles_[handle] : nullptr;
}

}  // namespace kova::dos
