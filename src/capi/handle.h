// The C API's handle: one engine, the caller's bytes as its Source, what the walk reports
// kept as values for kova_next, kova_status and kova_error, and the member being decoded.
// Internal to libkova: applications use include/kova.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "capi/fiber.h"
#include "engine.h"
#include "kova.h"

namespace kova::capi {

// Where the archive's bytes come from.
struct Files {
  enum Kind : uint8_t { kPath, kMemory, kCallbacks } kind = kMemory;
  // kPath: the folder of the first volume (an open descriptor) and the first volume's path.
  int folder = -1;
  char* firstPath = nullptr;
  // kMemory: the caller's bytes.
  const uint8_t* data = nullptr;
  size_t size = 0;
  // kCallbacks: the caller's functions.
  kova_io io = {};
};

// An open file of the Source: a volume and the position reads go on from.
struct OpenFile {
  uint8_t used = 0;
  int fd = -1;  // kPath
  uint16_t volume = 0;
  long long size = 0;
  long long position = 0;
};

constexpr int kMaxOpenFiles = 4;      // the walk's handle, salvage's second look, a spare
constexpr int kMaxQueuedDamage = 16;  // damaged ranges met before one item
constexpr size_t kPathRoom = 1024;    // an item's path in UTF-8: 128 levels of 12 bytes, x3
constexpr size_t kTextRoom = 3 * 64;  // a description in UTF-8
constexpr size_t kErrorRoom = 256;
constexpr size_t kNameRoom = 4096 + 16;  // the archive's name and a volume number

struct DamageRange {
  uint16_t volume;
  uint32_t offset;
  uint32_t length;
  const char* message;  // damage read past (length 0); null for a range passed over
};

enum class State : uint8_t {
  kStart,    // nothing returned yet
  kItem,     // an item is current (kova_next returned it)
  kReading,  // the current member is being decoded
  kRead,     // the current member was decoded to its end
  kEnd,      // KOVA_END was returned
  kFailed,   // a failure ended the walk: every call gives `failedWith`
};

}  // namespace kova::capi

struct kova_archive final : kova::Engine, kova::engine::Source, kova::engine::Events {
  kova::capi::Files files;
  kova::capi::OpenFile openFiles[kova::capi::kMaxOpenFiles];

  kova::capi::State state = kova::capi::State::kStart;
  int failedWith = 0;
  int lastFailure = 0;  // the code of the engine's last reported failure
  std::atomic<int> cancelled{0};
  int complete = 0;
  int memberStatus = KOVA_E_USAGE;
  uint8_t currentType = 0;  // the engine's type of the current item
  int pending = -2;         // what the walk returned behind queued damage (-2: nothing)
  // The fiber's hand-over: a data phase ended; advance said the member's data ended; the
  // chain ran its end phase.
  uint8_t phaseDone = 0;
  uint8_t memberEnded = 0;
  uint8_t chainDone = 0;

  kova::capi::DamageRange damageQueue[kova::capi::kMaxQueuedDamage];
  int damageCount = 0;
  int damageNext = 0;

  // The item's path: folders, each ending in '/', then the name; depth frames.
  char path[kova::capi::kPathRoom] = {};
  size_t folderEnds[kova::reader::kMaxOpenDirectories + 1] = {};
  int depth = 0;
  int refusedFrom = 0;  // the depth of a folder whose name cannot be created (0: none)
  uint8_t rawName[kova::reader::kNameSize] = {};
  size_t rawNameLength = 0;
  char archiveDescription[kova::capi::kTextRoom] = {};
  uint8_t archiveDescribed = 0;
  char fileDescription[kova::capi::kTextRoom] = {};
  char entryDescription[kova::capi::kTextRoom] = {};
  uint8_t descriptionPending = 0;
  uint8_t entryDescribed = 0;
  char error[kova::capi::kErrorRoom] = {};
  char name[kova::capi::kNameRoom] = {};
  char pattern[64] = {};
  char password[128] = {};

  // Decoding: the engine's large state and buffers, made at the first read.
  kova::engine::Decoders* decoderBlock = nullptr;
  uint8_t* bufferBlock = nullptr;
  kova::capi::Fiber* fiber = nullptr;
  // The block the chain handed over and what of it kova_read has not given out yet.
  const uint8_t* block = nullptr;
  size_t blockLength = 0;
  uint8_t* ownOutput = nullptr;  // the output buffer, when a read lends the chain its own
  // kova_read_to's sink, or the file kova_extract writes (-1: none).
  int (*sink)(void* user, const void* data, size_t n) = nullptr;
  void* sinkUser = nullptr;
  int outputFd = -1;
  int outputFailed = 0;

  // engine::Source
  bool open(uint16_t volume, const char* name, uint16_t& handle) override;
  bool read(uint16_t handle, uint8_t* to, uint16_t n, uint16_t& got) override;
  void seekForward(uint16_t handle, uint32_t distance) override;
  bool size(uint16_t handle, uint32_t& bytes) override;
  void close(uint16_t handle) override;

  // engine::Events
  void failure(kova::engine::Failure what) override;
  void damage(kova::engine::Damage what, uint32_t at) override;
  void passedOver(uint32_t offset, uint32_t length) override;
  void description(uint8_t type) override;
  void lzwErrors(bool badCode, bool widthError) override;
  bool volumeWanted(bool retry) override;

  ~kova_archive();
};

namespace kova::capi {

// Thrown from a sink, a read or a question when the caller asked to stop, or when the file
// kova_extract writes failed; caught at the API boundary.
struct Cancelled {};

// Records a failure: its code and text, for kova_error. Returns the code.
int fail(kova_archive* a, int code, const char* text, const char* detail = nullptr);
// Text as UTF-8 from code page 437, cut to fit room (with its NUL); control codes as the
// DOS screen shows them when glyphs is set, else as they are.
void toUtf8(const char* text, size_t length, char* out, size_t room, bool glyphs);
// The decoders' state and buffers, made at the first read; false when memory is short.
bool ensureDecoders(kova_archive* a);
// Decodes the rest of the current member into kova_read_to's sink or kova_extract's file,
// then judges it (kova_status).
void pushRest(kova_archive* a);
// kova_extract's work.
int extractCurrent(kova_archive* a, const char* folder, int flags);

}  // namespace kova::capi
