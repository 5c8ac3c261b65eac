#include "support/fuzz_checks.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "dos/memory.h"
#include "driver/memory.h"
#include "driver/program.h"
#include "support/allocation_count.h"
#include "support/archive_writer.h"
#include "support/buffers.h"
#include "support/config_block.h"
#include "support/lzw_codec.h"
#include "support/m10_codec.h"
#include "support/rle_codec.h"
#include "support/stage_harness.h"

namespace kova::testkit {

namespace {

using allocations::counted;
using allocations::counting;
using allocations::dosDepth;

// Ends a run that does far more work than its input can call for.
struct TooMuchWork {};

class Counting {
 public:
  Counting() {
    counted = 0;
    counting = true;
  }
  ~Counting() { counting = false; }
};

// The in-memory drive with every call counted and marked, so that what the drive itself
// allocates is not laid at the program's door.
class CheckedDos : public dos::MemoryDos {
 public:
  explicit CheckedDos(size_t maxCalls) : maxCalls_(maxCalls) {}

  dos::Result makeDirectory(const char* path) override {
    Call c(*this);
    return MemoryDos::makeDirectory(path);
  }
  dos::Result createFile(const char* path) override {
    Call c(*this);
    return MemoryDos::createFile(path);
  }
  dos::Result openFile(const char* path, uint8_t access) override {
    Call c(*this);
    return MemoryDos::openFile(path, access);
  }
  void closeFile(uint16_t handle) override {
    Call c(*this);
    MemoryDos::closeFile(handle);
  }
  dos::Result read(uint16_t handle, uint8_t* buffer, uint16_t count) override {
    Call c(*this);
    return MemoryDos::read(handle, buffer, count);
  }
  dos::Result write(uint16_t handle, const uint8_t* buffer, uint16_t count) override {
    Call c(*this);
    return MemoryDos::write(handle, buffer, count);
  }
  void seekForward(uint16_t handle, uint32_t distance) override {
    Call c(*this);
    MemoryDos::seekForward(handle, distance);
  }
  void setFileTime(uint16_t handle, uint16_t date, uint16_t time) override {
    Call c(*this);
    MemoryDos::setFileTime(handle, date, time);
  }
  bool fileSize(uint16_t handle, uint32_t& size) override {
    Call c(*this);
    return MemoryDos::fileSize(handle, size);
  }
  dos::Result showText(uint16_t handle, const uint8_t* text, uint16_t count) override {
    Call c(*this);
    return MemoryDos::showText(handle, text, count);
  }
  dos::Result writeData(const uint8_t* data, uint16_t count) override {
    Call c(*this);
    return MemoryDos::writeData(data, count);
  }

 protected:
  void closeAll() override {
    Call c(*this);
    MemoryDos::closeAll();
    // What follows is the process ending (the exception that carries the exit code).
    counting = false;
  }

 private:
  struct Call {
    explicit Call(CheckedDos& d) {
      ++dosDepth;
      if (++d.calls_ > d.maxCalls_) {
        --dosDepth;
        throw TooMuchWork{};
      }
    }
    ~Call() { --dosDepth; }
  };
  size_t calls_ = 0;
  size_t maxCalls_;
};

uint32_t load32(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

bool contains(const uint8_t* data, size_t size, uint8_t first, uint8_t second) {
  for (size_t i = 0; i + 1 < size; ++i)
    if (data[i] == first && data[i + 1] == second) return true;
  return false;
}

bool containsSentinel(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 4 <= size; ++i)
    if (load32(data + i) == 0x7FFFFFFF) return true;
  return false;
}

const char* const kPasswords[] = {"A", "ZUT", "Secret99", "pw"};
const char* const kTemplates[] = {"*.*", "*", "A*.T?T", "D", "?.*", "B"};

constexpr size_t kDiskSpace = 4 << 20;

}  // namespace

bool endReachable(const uint8_t* archive, size_t size, size_t start) {
  std::vector<bool> seen(size + 1, false);
  std::vector<size_t> todo{start};
  auto push = [&](uint64_t pos) {
    if (pos <= size && !seen[pos]) {
      seen[pos] = true;
      todo.push_back(size_t(pos));
    }
  };
  while (!todo.empty()) {
    size_t p = todo.back();
    todo.pop_back();
    if (p + 2 > size || archive[p] != 0x1A) continue;
    uint8_t type = archive[p + 1];
    if (type == 0) return true;
    if (type == 31) {
      push(p + 2);
      continue;
    }
    if (p + 29 > size) continue;
    uint64_t next = uint64_t(p) + 29;
    if (type == 30) push(next);  // entered: its items follow its header
    push(next + load32(archive + p + 15));
  }
  return false;
}

namespace {

// The look-inside and salvage letters a mode byte adds: none for the modes below
// kModeCount, so that the inputs made before them still run as they did.
const char* modeLetters(uint8_t modeByte, uint16_t param) {
  static const char* const kLetters[4][4] = {
      {"", "", "", ""}, {"r", "r", "tr", "lr"}, {"t", "l", "j", "p"}, {"jr", "tjr", "pr", "tj"}};
  return kLetters[(modeByte & 0x0F) / kModeCount][(param >> 12) & 3];
}

std::string checkRun(const uint8_t* data, size_t size, const char* letters, ProgramResult* result);

}  // namespace

std::string checkProgram(const uint8_t* data, size_t size, ProgramResult* result) {
  uint8_t modeByte = size > 0 ? data[0] : 0;
  uint16_t param = size > 2 ? uint16_t(data[1] | data[2] << 8) : 0;
  const char* letters = modeLetters(modeByte, param);
  ProgramResult own;
  if (result == nullptr) result = &own;
  std::string failed = checkRun(data, size, letters, result);
  if (!failed.empty() || result->exitCode != 0) return failed;
  // A salvage that finds nothing wrong finds what extraction finds: no damage. (A test
  // judges the data alone: a name that extraction refuses does not fail it.) Extraction
  // overwrites: a name met twice would stop it at the overwrite question, answered no for
  // want of a terminal, where a run that creates nothing has nothing to ask. Not for sets:
  // extraction cannot read a first volume that ends right after its volume header (it wants
  // a byte behind every header), which salvage reads.
  bool volumes = (modeByte & 0x0F) % kModeCount == kModeVolumes;
  if (!volumes && std::strchr(letters, 'r') != nullptr) {
    ProgramResult plain;
    failed = checkRun(data, size, "o", &plain);
    if (!failed.empty()) return failed;
    if (plain.exitCode != 0)
      return std::string("-") + letters +
             " ended with exit code 0, extraction did not: " + plain.console;
  }
  return "";
}

namespace {

std::string checkRun(const uint8_t* data, size_t size, const char* letters, ProgramResult* result) {
  uint8_t modeByte = size > 0 ? data[0] : 0;
  uint16_t param = size > 2 ? uint16_t(data[1] | data[2] << 8) : 0;
  const uint8_t* arc = size > 3 ? data + 3 : data;
  size_t n = size > 3 ? size - 3 : 0;
  int mode = (modeByte & 0x0F) % kModeCount;
  bool quiet = modeByte & kModeQuiet;
  bool createsNothing = std::strpbrk(letters, "ltpj") != nullptr;

  // Every DOS call but the last either moves at least one byte or ends an item, a member or
  // a question: a few per input byte and per byte of output space is far more than enough.
  CheckedDos dos(100000 + 16 * n);
  dos.addDirectory("OUT");
  dos.setDiskSpace(kDiskSpace);
  std::string tail = "A.ZUT";
  // Quiet runs answer no to every question, so a quiet set is read without disk prompts.
  if (quiet) tail += mode == kModeVolumes ? " /q /k" : " /q";
  if (modeByte & kModeOverwrite) tail += " /o";
  if (mode == kModePassword) tail += std::string(" /g") + kPasswords[param % 4];
  tail += " OUT";
  if (mode == kModeTemplate) tail += std::string(" ") + kTemplates[param % 6];
  if (*letters != 0) tail += std::string(" -") + letters;
  if (mode == kModeSmallBuffers) dos.setMemoryTop(kSmallBuffersTop);
  if (modeByte & kModeShortReads) dos.setReadSizes({uint16_t(param % 61 + 1), 7, 29});

  size_t cut = 0, table = 0;
  if (mode == kModeVolumes) {
    // Volume 1: its type-32 item, limit the whole file, then the archive up to the cut;
    // volume 2: its header, then the rest, whose first `table` bytes (with kModeTable)
    // are its continuation table.
    cut = n == 0 ? 0 : param % (n + 1);
    if (modeByte & kModeTable) table = std::min<size_t>(29 * ((param >> 13) + 1), n - cut);
    HeaderFields first{.type = 32, .name = "1", .originalSize = uint32_t(29 + cut)};
    HeaderFields second{.type = 32, .name = "2", .storedSize = uint32_t(table)};
    Bytes one = encodeHeader(first);
    one.insert(one.end(), arc, arc + cut);
    Bytes two = encodeHeader(second);
    two.insert(two.end(), arc + cut, arc + n);
    dos.addFile("A.ZUT", std::move(one));
    dos.addFile("A2.ZUT", std::move(two));
    for (int i = 0; i < 3; ++i) dos.queueAnswer("Y\r\n");
  } else {
    dos.addFile("A.ZUT", Bytes(arc, arc + n));
  }
  dos.setCommandTail(tail);

  const std::vector<uint8_t> config = configBlock();
  auto program = std::make_unique<Program>(dos, config.data());
  int code;
  long allocations;
  try {
    Counting c;
    code = runProgram(*program);
    allocations = counted;
  } catch (const TooMuchWork&) {
    return "the run did not end within its bound of DOS calls";
  }
  if (result) {
    result->exitCode = code;
    result->console = dos.console();
    result->errors = dos.errors();
    for (const std::string& path : dos.listPaths()) {
      if (path.rfind("OUT\\", 0) != 0 || dos.isDirectory(path)) continue;
      result->files[path] = dos.contents(path);
      if (auto t = dos.fileTime(path)) result->times[path] = *t;
    }
  }

  if (code != 0 && code != 1) return "exit code " + std::to_string(code);
  // Whatever the archive holds, only the program's own line breaks act on the terminal.
  for (const std::string* text : {&dos.console(), &dos.errors()})
    for (char c : *text)
      if ((uint8_t(c) < 0x20 && c != '\r' && c != '\n') || c == 0x7F)
        return "a control code reached the console: " + std::to_string(int(uint8_t(c)));
  if (allocations != 0) return std::to_string(allocations) + " allocations during the run";
  for (const std::string& path : dos.listPaths()) {
    bool archive = path == "A.ZUT" || (mode == kModeVolumes && path == "A2.ZUT");
    if (!archive && path != "OUT" && path.rfind("OUT\\", 0) != 0)
      return "created outside the output folder: " + path;
    if (!archive && path != "OUT" && createsNothing)
      return std::string("-") + letters + " created " + path;
  }
  if (code == 0) {
    // A listing is what the user asked for, quiet or not.
    if (quiet && std::strchr(letters, 'l') == nullptr && !dos.console().empty())
      return "a quiet clean run printed: " + dos.console();
    bool reachable;
    if (mode != kModeVolumes) {
      reachable = endReachable(arc, n);
    } else {
      // The stream as the set gives it: volume 1's part, then volume 2's behind its table.
      Bytes stream(arc, arc + cut);
      stream.insert(stream.end(), arc + cut + table, arc + n);
      if (contains(arc, n, 0x1A, 32) || containsSentinel(arc, n)) {
        // A volume header inside the stream moves the volume limit, and a member carrying
        // the size sentinel runs on behind a true header: volume 1 may then end anywhere,
        // so only ask that an end marker exists, also one formed where any part of
        // volume 1 meets the start of volume 2's stream.
        bool joined = cut + table < n && arc[cut + table] == 0 &&
                      std::find(arc, arc + cut, 0x1A) != arc + cut;
        reachable = contains(arc, n, 0x1A, 0) || joined;
      } else {
        reachable = endReachable(stream.data(), stream.size());
      }
    }
    if (!reachable) return "exit code 0 but no end marker can be reached";
  }
  return "";
}

}  // namespace

namespace {

// The decoder run's own view: the real phase routines of the record, wrapped so that
// allocations are counted while a decoder runs but not while the harness captures.
struct DecoderRun {
  pipeline::Stage begin, data, end;
  pipeline::Stage harnessCheck = nullptr, harnessEndCheck = nullptr;
  size_t calls = 0, maxCalls = 0;
};
thread_local DecoderRun* run = nullptr;

void pausedCheck(Engine& p) {
  counting = false;
  run->harnessCheck(p);
  counting = true;
}
void pausedEndCheck(Engine& p) {
  counting = false;
  run->harnessEndCheck(p);
  counting = true;
}
void takeOverCheck(Engine& p) {
  pipeline::StageSlots& s = p.chain.slots;
  if (s.dataCheck != &pausedCheck) {
    run->harnessCheck = s.dataCheck;
    s.dataCheck = &pausedCheck;
  }
  if (s.endCheck != &pausedEndCheck) {
    run->harnessEndCheck = s.endCheck;
    s.endCheck = &pausedEndCheck;
  }
}
void phase(Engine& p, pipeline::Stage stage) {
  takeOverCheck(p);
  counting = true;
  stage(p);
  counting = false;
}
void countedBegin(Engine& p) {
  phase(p, run->begin);
}
void countedData(Engine& p) {
  // Every data phase but the last gets at least one new byte: a decoder that keeps
  // asking for more without taking any is stalled.
  if (++run->calls > run->maxCalls) throw TooMuchWork{};
  phase(p, run->data);
}
void countedEnd(Engine& p) {
  phase(p, run->end);
}

}  // namespace

std::string checkDecoders(const uint8_t* data, size_t size) {
  static const uint8_t kMethods[] = {3, 8, 9, 10};
  uint8_t selector = size > 0 ? data[0] : 0;
  uint8_t method = kMethods[selector % 4];
  bool small = selector & 4;
  std::vector<size_t> refills{size > 1 ? data[1] : size_t(0), size > 2 ? data[2] * 79u : 0u};
  Bytes stored(data + (size > 3 ? 3 : size), data + size);

  const pipeline::MethodRecord* real = pipeline::methodTable[method];
  if (real == nullptr) return "";
  DecoderRun state{real->beginUngarble, real->dataUngarble, real->endUngarble};
  state.maxCalls = stored.size() + 4;
  pipeline::MethodRecord record = *real;
  record.beginUngarble = &countedBegin;
  record.dataUngarble = &countedData;
  record.endUngarble = &countedEnd;

  StageHarness harness(small ? kSmallBuffersTop : kFullBuffersTop);
  // The harness's console stands for DOS; room made now keeps its few messages from
  // counting as the decoder's allocations.
  const_cast<std::string&>(harness.console()).reserve(1 << 16);
  Bytes out;
  counted = 0;
  run = &state;
  try {
    out = harness.runMember(record, stored, refills, method == 9 ? 13 : 0);
  } catch (const TooMuchWork&) {
    counting = false;
    run = nullptr;
    return "method " + std::to_string(method) + ": stalled, asking for input without taking any";
  }
  run = nullptr;
  if (counted != 0)
    return "method " + std::to_string(method) + ": " + std::to_string(counted) + " allocations";

  // The plain reference decoders read damaged data the same way, so the pipeline must
  // agree with them on any input (both start from a fresh run's state).
  Bytes expected;
  switch (method) {
    case 3:
      expected = expandRunLength(stored);
      break;
    case 8: {
      LzwDecoded d = lzwDecodeReference(stored, 0);
      if (!d.widthError) expected = expandRunLength(d.bytes);
      break;
    }
    case 9:
      expected = lzwDecodeReference(stored, 13).bytes;
      break;
    case 10:
      // The window decoder keeps no record of the end symbol: bytes after it come back
      // when a carried tail holds them, so a damaged member decodes as the reference
      // does only when it arrives in one piece.
      if (refills[0] != 0 || refills[1] != 0 ||
          stored.size() + 2 > harness.program().memory.inputSize)
        return "";
      expected = expandRunLength(m10DecodeReference(stored));
      break;
  }
  if (out != expected) return "method " + std::to_string(method) + " differs from its reference";
  return "";
}

}  // namespace kova::testkit
