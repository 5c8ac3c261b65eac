// The C API over the engine: handles, the walk as entries, members as bytes, failures as
// codes. Every entry point catches whatever the engine throws; nothing crosses into C.
#include "kova.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "capi/handle.h"
#include "pipeline/chain.h"
#include "reader/features.h"
#include "reader/format.h"
#include "reader/input.h"
#include "reader/salvage.h"
#include "reader/selfextract.h"
#include "reader/volumes.h"
#include "text/codepage.h"

using kova_archive_t = kova_archive;

namespace kova::capi {

namespace {

constexpr int kNoPending = -2;

size_t minimumEntrySize() {
  return offsetof(kova_entry, damage_size) + sizeof(long long);
}

bool isMemberType(uint8_t type) {
  return type != reader::kDirectoryBegin && type < pipeline::kMethodTableSize &&
         pipeline::methodTable[type] != nullptr && type != reader::kSkipMember;
}

// ---------------------------------------------------------------------------------------
// Opening

void copyUpper(char* out, size_t room, const char* text) {
  size_t n = 0;
  for (; text != nullptr && text[n] != 0 && n + 1 < room; ++n) {
    char c = text[n];
    out[n] = c >= 'a' && c <= 'z' ? char(c - 0x20) : c;
  }
  out[n] = 0;
}

// The name's parts as the command line finds them: the folder ends at the last separator,
// the extension at the last dot behind it; a name without one keeps ".zut" for its later
// volumes and is opened as it is.
void analyseName(kova_archive* a) {
  reader::ArchiveFile& s = a->archive;
  s.archiveName = a->name;
  s.archiveBaseStart = a->name;
  char* dot = nullptr;
  char* c = a->name;
  for (; *c; ++c) {
    if (*c == '/' || *c == '\\' || *c == ':') {
      s.archiveBaseStart = c + 1;
      dot = nullptr;
    } else if (*c == '.') {
      dot = c;
    }
  }
  if (dot == nullptr) {
    s.archiveDot = c;
    std::memcpy(s.archiveExtension, ".zut", reader::kExtensionSize);
  } else {
    s.archiveDot = dot;
    size_t n = strnlen(dot, reader::kExtensionSize - 1);
    std::memcpy(s.archiveExtension, dot, n);
    s.archiveExtension[n] = 0;
  }
}

template <typename F>
auto guarded(kova_archive* a, F f) -> decltype(f());

int finishOpen(kova_archive** out, kova_archive* a, const kova_options* opt, const char* name) {
  *out = nullptr;
  size_t known = opt != nullptr ? opt->struct_size : 0;
  if (opt != nullptr && known < offsetof(kova_options, name)) {
    delete a;
    return KOVA_E_USAGE;
  }
  if (opt != nullptr) {
    copyUpper(a->password, sizeof a->password, opt->password);
    copyUpper(a->pattern, sizeof a->pattern, opt->pattern);
    a->options.salvage = opt->salvage != 0 && kSalvage;
  }
  a->options.password = a->password;
  a->options.nameTemplate = a->pattern;
  if (std::strlen(name) + 16 > sizeof a->name) {
    delete a;
    return KOVA_E_USAGE;
  }
  std::strcpy(a->name, name);
  analyseName(a);

  a->bufferBlock = new (std::nothrow) uint8_t[engine::kInputSizeFull + engine::kWorkSize];
  if (a->bufferBlock == nullptr) {
    delete a;
    return KOVA_E_NOMEM;
  }
  a->memory.inputSize = engine::kInputSizeFull;
  a->memory.workSize = engine::kWorkSize;
  a->memory.inputBuffer = a->bufferBlock;
  a->memory.workBuffer = a->bufferBlock + engine::kInputSizeFull;

  // Salvage judges a header it finds by decoding the member behind it: the decoders come
  // with the handle then.
  if (a->options.salvage && !ensureDecoders(a)) {
    delete a;
    return KOVA_E_NOMEM;
  }
  int code = KOVA_OK;
  try {
    if (!reader::openFirstVolume(*a)) {
      code = a->lastFailure != 0 ? a->lastFailure : KOVA_E_IO;
    } else {
      a->volumes.volumesRead = 1;
      // What is not an archive is told at once; salvage looks for one inside it.
      if (!a->options.salvage) {
        bool data = reader::refillInput(*a);
        if (!data || a->memory.inputBuffer[0] != reader::kMarker) code = KOVA_E_NOT_ARCHIVE;
      }
    }
  } catch (const engine::Stopped&) {
    code = a->lastFailure != 0 ? a->lastFailure : KOVA_E_IO;
  } catch (const Cancelled&) {
    code = KOVA_E_CANCELLED;
  } catch (const std::bad_alloc&) {
    code = KOVA_E_NOMEM;
  } catch (...) {
    code = KOVA_E_IO;
  }
  if (code != KOVA_OK) {
    delete a;
    return code;
  }
  *out = a;
  // The first item is read now and handed out by the first kova_next, so that a description
  // that leads the archive is known from the start. A failure here is the handle's, as it
  // would have been at that kova_next.
  guarded(a, [&] {
    a->lastFailure = 0;
    a->pending = reader::nextHeader(*a);
    return 0;
  });
  return KOVA_OK;
}

// The first volume's name for the opens without a path: the caller's, if its options have
// the field, else a name that gives later volumes names too.
const char* nameFrom(const kova_options* opt) {
  bool known =
      opt != nullptr && opt->struct_size >= offsetof(kova_options, name) + sizeof opt->name;
  return known && opt->name != nullptr ? opt->name : "ARCHIVE.ZUT";
}

kova_archive* newHandle() {
  kova_archive* a = new (std::nothrow) kova_archive;
  if (a == nullptr) return nullptr;
  a->source = a;
  a->events = a;
  return a;
}

// ---------------------------------------------------------------------------------------
// Entries

// The name as stored: up to its NUL, all 13 bytes where it has none.
size_t storedNameLength(const char* name) {
  return strnlen(name, reader::kNameSize);
}

// A name made fit for a path: the command line refuses to create the unsafe ones, so the
// path shows where they would have gone with '_' for what cannot be in a name.
size_t appendName(char* out, size_t room, const char* name) {
  char cut[reader::kNameSize];
  size_t n = strnlen(name, reader::kNameSize - 1);
  std::memcpy(cut, name, n);
  cut[n] = 0;
  bool safe = reader::safeName(cut);
  size_t w = 0;
  if (n == 0 || (!safe && (std::strcmp(cut, ".") == 0 || std::strcmp(cut, "..") == 0))) {
    if (room > 1) out[w++] = '_';
    out[w] = 0;
    return w;
  }
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = uint8_t(cut[i]);
    char utf8[4];
    size_t k;
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) {
      utf8[0] = '_';
      k = 1;
    } else {
      k = cp437::appendUtf8(c, utf8);
    }
    if (w + k + 1 > room) break;
    std::memcpy(out + w, utf8, k);
    w += k;
  }
  out[w] = 0;
  return w;
}

long long itemOffset(const kova_archive* a) {
  return (long long)a->archive.volumeRead - a->input.inputLength + a->input.inputPos -
         reader::kHeaderSize;
}

void clearEntry(kova_entry* e) {
  size_t keep = e->struct_size;
  size_t n = keep < sizeof(kova_entry) ? keep : sizeof(kova_entry);
  std::memset(reinterpret_cast<char*>(e) + sizeof e->struct_size, 0, n - sizeof e->struct_size);
}

bool hasField(const kova_entry* e, size_t end) {
  return e->struct_size >= end;
}

void fillDamage(kova_archive* a, kova_entry* e) {
  const DamageRange& d = a->damageQueue[a->damageNext++];
  if (a->damageNext == a->damageCount) a->damageCount = a->damageNext = 0;
  clearEntry(e);
  e->type = KOVA_DAMAGE;
  e->path = "";
  e->volume = d.volume;
  e->offset = d.offset;
  e->damage_size = d.length;
  if (hasField(e, offsetof(kova_entry, message) + sizeof e->message)) e->message = d.message;
}

void fillItem(kova_archive* a, kova_entry* e, uint8_t type) {
  const reader::EntryHeader& h = a->input.currentHeader;
  clearEntry(e);
  e->type = type == reader::kDirectoryBegin ? KOVA_DIRECTORY : KOVA_FILE;
  e->path = a->path;
  a->rawNameLength = storedNameLength(h.name);
  std::memcpy(a->rawName, h.name, a->rawNameLength);
  e->raw_name = a->rawName;
  e->raw_name_len = a->rawNameLength;
  if (a->descriptionPending) {
    std::memcpy(a->entryDescription, a->fileDescription, sizeof a->entryDescription);
    a->descriptionPending = 0;
    e->description = a->entryDescription;
  }
  if (type != reader::kDirectoryBegin) {
    e->method = type;
    e->size = h.originalSize;
    e->packed = a->input.storedSize;
    e->crc = h.fileCrc;
    if (hasField(e, offsetof(kova_entry, method_name) + sizeof e->method_name))
      e->method_name = pipeline::methodName(type);
  }
  e->dos_date = h.fileDate;
  e->dos_time = h.fileTime;
  // A member that runs on into the next volume has its true header in that volume's table.
  reader::EntryHeader t;
  if (type != reader::kDirectoryBegin && reader::peekContinuation(*a, t)) {
    e->size = t.originalSize;
    e->packed = t.storedSize;
    e->crc = t.fileCrc;
    e->dos_date = t.fileDate;
    e->dos_time = t.fileTime;
  }
  e->volume = a->input.firstVolume == 0 ? 1 : a->input.firstVolume;
  e->offset = itemOffset(a);
}

// The current folder's path, with the item's name behind it.
bool placeItem(kova_archive* a, uint8_t type) {
  size_t at = a->depth > 0 ? a->folderEnds[a->depth] : 0;
  size_t n = appendName(a->path + at, sizeof a->path - at - 1, a->input.currentHeader.name);
  if (type != reader::kDirectoryBegin) return true;
  if (a->depth >= reader::kMaxOpenDirectories) return false;
  a->path[at + n] = '/';
  a->path[at + n + 1] = 0;
  a->folderEnds[++a->depth] = at + n + 1;
  return true;
}

// ---------------------------------------------------------------------------------------
// Members

}  // namespace

bool ensureDecoders(kova_archive* a) {
  if (a->decoderBlock != nullptr) return true;
  a->decoderBlock = new (std::nothrow) engine::Decoders;
  uint8_t* buffers = new (std::nothrow) uint8_t[engine::kTableAreaSize + engine::kOutputSizeFull];
  if (a->decoderBlock == nullptr || buffers == nullptr) {
    delete a->decoderBlock;
    a->decoderBlock = nullptr;
    delete[] buffers;
    return false;
  }
  a->memory.tableArea = buffers;
  a->memory.outputBuffer = a->ownOutput = buffers + engine::kTableAreaSize;
  a->memory.outputSize = engine::kOutputSizeFull;
  a->decoders = a->decoderBlock;
  // Tables made now carry nothing from a member passed over unread.
  pipeline::resetCarriedState(*a);
  return true;
}

namespace {

kova_archive& handleOf(Engine& e) {
  return static_cast<kova_archive&>(e);
}

// The write stage of kova_read: the block waits on the fiber until it is taken.
void pullSink(Engine& e) {
  kova_archive& a = handleOf(e);
  if (a.chain.outputFill == 0) return;
  a.block = a.memory.outputBuffer;
  a.blockLength = a.chain.outputFill;
  pauseFiber(a.fiber);
  a.chain.outputFill = 0;
}

// A decoded block to the file kova_extract writes, or to kova_read_to's sink.
void deliver(kova_archive& a, const uint8_t* b, size_t n) {
  if (a.outputFd >= 0) {
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(a.outputFd, b + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        a.outputFailed = 1;
        throw Cancelled{};
      }
      done += size_t(w);
    }
  } else if (a.sink != nullptr && a.sink(a.sinkUser, b, n) != 0) {
    throw Cancelled{};
  }
}

// The write stage of kova_read_to and kova_extract: the block goes out at once.
void pushSink(Engine& e) {
  kova_archive& a = handleOf(e);
  uint16_t n = a.chain.outputFill;
  a.chain.outputFill = 0;
  if (n != 0) deliver(a, a.memory.outputBuffer, n);
}

bool advanceMember(Engine& e) {
  kova_archive& a = handleOf(e);
  if (a.cancelled.load(std::memory_order_relaxed)) throw Cancelled{};
  return reader::advanceInput(e);
}

// The chain on the fiber: the data phases, each followed by a pause in which the caller's
// stack advances the input.
void chainBody(void* argument) {
  kova_archive& a = *static_cast<kova_archive*>(argument);
  a.chain.slots.beginUngarble(a);
  for (;;) {
    a.chain.slots.dataUngarble(a);
    a.phaseDone = 1;
    pauseFiber(a.fiber);
    if (a.memberEnded) break;
  }
  a.chain.slots.endUngarble(a);
}

void startMember(kova_archive* a, pipeline::Stage write) {
  pipeline::installMethod(*a, *pipeline::methodTable[a->currentType], write);
  a->block = nullptr;
  a->blockLength = 0;
  a->memberEnded = 0;
  a->chainDone = 0;
  a->state = State::kReading;
}

// After the member's last byte: its status as a test judges it, and what salvage does after
// a damaged member.
void finishMember(kova_archive* a) {
  bool cut = a->input.memberCut, undecodable = a->chain.decodeError;
  if (a->check.crc == a->input.currentHeader.fileCrc && !cut && !undecodable)
    a->memberStatus = KOVA_OK;
  else
    a->memberStatus = cut ? KOVA_CUT : undecodable ? KOVA_UNDECODABLE : KOVA_BAD_CRC;
  a->state = State::kRead;
  if (a->memberStatus != KOVA_OK) {
    pipeline::resetCarriedState(*a);
    if (a->options.salvage) reader::lookInsideDamaged(*a);
  }
}

// Runs the fiber until a block waits or the member has ended. False at the member's end.
bool pump(kova_archive* a) {
  for (;;) {
    if (a->blockLength > 0) return true;
    if (a->chainDone) return false;
    if (a->cancelled.load(std::memory_order_relaxed)) throw Cancelled{};
    a->phaseDone = 0;
    if (!resumeFiber(a->fiber)) {
      a->chainDone = 1;
      continue;
    }
    if (a->phaseDone) a->memberEnded = reader::advanceInput(*a);
  }
}

// Decodes the rest of the current member into the push sink (or nowhere).
}  // namespace

void pushRest(kova_archive* a) {
  if (a->state == State::kItem) {
    startMember(a, pushSink);
    pipeline::runChain(*a, advanceMember);
  } else {
    // Begun by kova_read: the rest comes through the fiber.
    for (;;) {
      if (a->blockLength > 0) {
        size_t n = a->blockLength;
        a->blockLength = 0;
        deliver(*a, a->block, n);
      }
      if (!pump(a)) break;
    }
  }
  finishMember(a);
}

namespace {

// Whatever the current item left: a member not read is passed over by its size, one read
// in part is decoded to its end (so that the next one starts from the state extraction
// would leave).
void leaveCurrent(kova_archive* a) {
  if (a->state == State::kItem && isMemberType(a->currentType)) {
    reader::passOverMember(*a);
  } else if (a->state == State::kReading) {
    a->sink = nullptr;
    a->outputFd = -1;
    pushRest(a);
  }
  a->state = State::kStart;
  a->memberStatus = KOVA_E_USAGE;
}

int failHandle(kova_archive* a, int code) {
  a->state = State::kFailed;
  a->failedWith = code;
  if (a->error[0] == 0) fail(a, code, "the archive cannot be read further");
  return code;
}

// The boundary: runs f, turning whatever the engine throws into the handle's failure.
template <typename F>
auto guarded(kova_archive* a, F f) -> decltype(f()) {
  try {
    return f();
  } catch (const engine::Stopped&) {
    return failHandle(a, a->lastFailure != 0 ? a->lastFailure : KOVA_E_IO);
  } catch (const Cancelled&) {
    if (a->outputFailed)
      return failHandle(a, fail(a, KOVA_E_WRITE, ": the file could not be written", a->path));
    return failHandle(a, fail(a, KOVA_E_CANCELLED, "cancelled"));
  } catch (const std::bad_alloc&) {
    return failHandle(a, fail(a, KOVA_E_NOMEM, "out of memory"));
  } catch (...) {
    return failHandle(a, fail(a, KOVA_E_IO, "an unexpected failure"));
  }
}

// A bad argument or a call out of order, told by kova_error too (not through fail: the
// engine's last failure, which the walk still judges by, stays as it is). A failed handle
// keeps its failure's text.
int misuse(kova_archive* a) {
  if (a != nullptr && a->state != State::kFailed)
    std::snprintf(a->error, sizeof a->error, "a bad argument, or a call out of order");
  return KOVA_E_USAGE;
}

int usable(const kova_archive* a) {
  if (a == nullptr) return KOVA_E_USAGE;
  if (a->state == State::kFailed) return a->failedWith;
  return KOVA_OK;
}

int nextItem(kova_archive* a, kova_entry* e) {
  if (a->cancelled.load(std::memory_order_relaxed)) throw Cancelled{};
  leaveCurrent(a);
  for (;;) {
    if (a->damageCount > 0) {
      fillDamage(a, e);
      return KOVA_OK;
    }
    int type;
    if (a->pending != kNoPending) {
      type = a->pending;
      a->pending = kNoPending;
    } else {
      a->lastFailure = 0;
      type = reader::nextHeader(*a);
      // Damage passed over before the item comes first.
      if (a->damageCount > 0) {
        a->pending = type;
        continue;
      }
    }
    if (type < 0) {
      if (a->options.salvage && a->lastFailure == KOVA_E_FORMAT) {
        a->state = State::kEnd;
        return KOVA_END;
      }
      return failHandle(a, a->lastFailure != 0 ? a->lastFailure : KOVA_E_FORMAT);
    }
    if (type == reader::kEndOfArchive) {
      a->complete = 1;
      a->state = State::kEnd;
      return KOVA_END;
    }
    if (type == reader::kDirectoryEnd) {
      if (a->depth == 0) {
        fail(a, KOVA_E_FORMAT, "a folder ends that never began");
        return failHandle(a, KOVA_E_FORMAT);
      }
      --a->depth;
      if (a->depth < a->refusedFrom) a->refusedFrom = 0;
      a->path[a->folderEnds[a->depth]] = 0;
      if (a->depth == 0) a->path[0] = 0;
      continue;
    }
    a->currentType = uint8_t(type);
    // The command line lists and reads past a folder it would not create: so does the walk,
    // and kova_extract refuses the folder and all inside it.
    if (type == reader::kDirectoryBegin && a->refusedFrom == 0) {
      char name[reader::kNameSize];
      size_t n = strnlen(a->input.currentHeader.name, reader::kNameSize - 1);
      std::memcpy(name, a->input.currentHeader.name, n);
      name[n] = 0;
      if (!reader::safeName(name)) a->refusedFrom = a->depth + 1;
    }
    if (!placeItem(a, uint8_t(type))) {
      fail(a, KOVA_E_FORMAT, "folders nested too deeply");
      return failHandle(a, KOVA_E_FORMAT);
    }
    fillItem(a, e, uint8_t(type));
    a->state = State::kItem;
    return KOVA_OK;
  }
}

}  // namespace

int fail(kova_archive* a, int code, const char* text, const char* detail) {
  if (detail != nullptr)
    std::snprintf(a->error, sizeof a->error, "%s%s", detail, text);
  else
    std::snprintf(a->error, sizeof a->error, "%s", text);
  a->lastFailure = code;
  return code;
}

void toUtf8(const char* text, size_t length, char* out, size_t room, bool glyphs) {
  size_t w = 0;
  for (size_t i = 0; i < length && text[i] != 0; ++i) {
    char utf8[4];
    uint8_t c = uint8_t(text[i]);
    size_t k = glyphs ? cp437::appendGlyphUtf8(c, utf8) : cp437::appendUtf8(c, utf8);
    if (w + k + 1 > room) break;
    std::memcpy(out + w, utf8, k);
    w += k;
  }
  out[w] = 0;
}

}  // namespace kova::capi

using namespace kova;
using namespace kova::capi;

// ---------------------------------------------------------------------------------------
// The handle as the engine's client

kova_archive::~kova_archive() {
  for (OpenFile& f : openFiles)
    if (f.used && f.fd >= 0) ::close(f.fd);
  if (files.folder >= 0) ::close(files.folder);
  delete[] files.firstPath;
  destroyFiber(fiber);
  delete decoderBlock;
  delete[] memory.tableArea;
  delete[] bufferBlock;
}

void kova_archive::failure(engine::Failure what) {
  using engine::Failure;
  switch (what) {
    case Failure::kProblem:
      fail(this, KOVA_E_FORMAT, "the archive is damaged: a header cannot be read");
      break;
    case Failure::kNotFirstVolume:
      fail(this, KOVA_E_VOLUME, "this is a later volume of a set: open its first volume");
      break;
    case Failure::kNoEndMarker:
      fail(this, KOVA_E_FORMAT, "the archive ends without its end marker");
      break;
    case Failure::kReadFailed:
    case Failure::kReopenFailed:
      fail(this, KOVA_E_IO, "the archive could not be read");
      break;
    case Failure::kVolumeProblem:
      fail(this, KOVA_E_VOLUME, "a volume of the set is cut short or does not belong to it");
      break;
    case Failure::kVolumeNotGiven:
    case Failure::kVolumeMissing:
      fail(this, KOVA_E_VOLUME, " is needed", archive.archiveBaseStart);
      break;
  }
}

void kova_archive::damage(engine::Damage what, uint32_t at) {
  // With the queue full, the range that closes it stands for all that follows.
  if (damageCount < kMaxQueuedDamage - 1)
    damageQueue[damageCount++] = {reader::sourceVolume(*this), at, 0, engine::damageWords(what)};
}

void kova_archive::passedOver(uint32_t offset, uint32_t length) {
  if (damageCount == kMaxQueuedDamage) {
    // Never more ranges than room: the last one grows to cover what follows.
    DamageRange& last = damageQueue[damageCount - 1];
    last.length = offset + length - last.offset;
    return;
  }
  damageQueue[damageCount++] = {reader::sourceVolume(*this), offset, length, nullptr};
}

void kova_archive::description(uint8_t type) {
  if (type == reader::kArchiveInfo) {
    toUtf8(input.infoText, sizeof input.infoText, archiveDescription, sizeof archiveDescription,
           true);
    archiveDescribed = 1;
  } else {
    toUtf8(input.infoText, sizeof input.infoText, fileDescription, sizeof fileDescription, true);
    descriptionPending = 1;
  }
}

void kova_archive::lzwErrors(bool, bool) {}

bool kova_archive::volumeWanted(bool retry) {
  if (cancelled.load(std::memory_order_relaxed)) throw Cancelled{};
  return !retry;
}

// ---------------------------------------------------------------------------------------
// The calls

extern "C" {

const char* kova_version(void) {
  return "1.0.0";
}

int kova_open_memory(kova_archive** out, const void* data, size_t size, const kova_options* opt) {
  if (out == nullptr) return KOVA_E_USAGE;
  *out = nullptr;
  if (data == nullptr && size != 0) return KOVA_E_USAGE;
  kova_archive* a = newHandle();
  if (a == nullptr) return KOVA_E_NOMEM;
  a->files.kind = Files::kMemory;
  a->files.data = static_cast<const uint8_t*>(data);
  a->files.size = size;
  return finishOpen(out, a, opt, nameFrom(opt));
}

int kova_open_io(kova_archive** out, const kova_io* io, const kova_options* opt) {
  if (out == nullptr) return KOVA_E_USAGE;
  *out = nullptr;
  if (io == nullptr || io->struct_size < sizeof(kova_io) || io->size == nullptr ||
      io->read_at == nullptr)
    return KOVA_E_USAGE;
  kova_archive* a = newHandle();
  if (a == nullptr) return KOVA_E_NOMEM;
  a->files.kind = Files::kCallbacks;
  a->files.io = *io;
  return finishOpen(out, a, opt, nameFrom(opt));
}

int kova_open_path(kova_archive** out, const char* path, const kova_options* opt) {
  if (out == nullptr) return KOVA_E_USAGE;
  *out = nullptr;
  if (path == nullptr || path[0] == 0) return KOVA_E_USAGE;
  kova_archive* a = newHandle();
  if (a == nullptr) return KOVA_E_NOMEM;
  size_t n = std::strlen(path);
  a->files.kind = Files::kPath;
  a->files.firstPath = new (std::nothrow) char[n + 1];
  if (a->files.firstPath == nullptr) {
    delete a;
    return KOVA_E_NOMEM;
  }
  std::memcpy(a->files.firstPath, path, n + 1);
  const char* slash = std::strrchr(path, '/');
  const char* base = slash != nullptr ? slash + 1 : path;
  if (slash == nullptr) {
    a->files.folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    std::string folder(path, slash == path ? 1 : size_t(slash - path));
    a->files.folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  return finishOpen(out, a, opt, base);
}

int kova_next(kova_archive* a, kova_entry* e) {
  if (int code = usable(a); code != KOVA_OK && (a == nullptr || a->damageCount == 0)) return code;
  if (e == nullptr || e->struct_size < minimumEntrySize()) return misuse(a);
  // What the walk passed over before it failed still comes out, ahead of the failure.
  if (a->state == State::kFailed) {
    fillDamage(a, e);
    return KOVA_OK;
  }
  if (a->state == State::kEnd) return KOVA_END;
  int code = guarded(a, [&] { return nextItem(a, e); });
  if (code < 0 && a->damageCount > 0) {
    fillDamage(a, e);
    return KOVA_OK;
  }
  return code;
}

long long kova_read(kova_archive* a, void* buf, size_t n) {
  if (int code = usable(a); code != KOVA_OK) return code;
  if (buf == nullptr && n != 0) return misuse(a);
  if (a->state == State::kRead) return 0;
  if (a->state != State::kItem && a->state != State::kReading) return misuse(a);
  if (!isMemberType(a->currentType)) return misuse(a);
  if (n == 0) return 0;
  size_t done = 0;
  long long code = guarded(a, [&]() -> long long {
    if (a->state == State::kItem) {
      if (!ensureDecoders(a)) return fail(a, KOVA_E_NOMEM, "out of memory");
      if (a->fiber == nullptr) a->fiber = createFiber(chainBody, a);
      if (a->fiber == nullptr)
        return fail(a, KOVA_E_UNSUPPORTED, "kova_read needs a second stack: use kova_read_to");
      restartFiber(a->fiber);
      startMember(a, pullSink);
    }
    // As many bytes as asked, across the chain's blocks, up to the member's end.
    uint8_t* out = static_cast<uint8_t*>(buf);
    while (done < n) {
      // Stored data is copied once, straight into the caller's buffer, in blocks no larger
      // than the room left in it (the other decoders keep the output buffer's address and
      // size while they run). Between pumps the chain is fresh or paused at a block handed
      // over, so the next block starts at the buffer's beginning.
      size_t room = n - done;
      bool lent = a->currentType == reader::kStored && a->blockLength == 0 && room >= 4096;
      if (lent) {
        a->memory.outputBuffer = out + done;
        if (room < engine::kOutputSizeFull) a->memory.outputSize = uint16_t(room);
      }
      struct Restore {
        kova_archive* a;
        ~Restore() {
          a->memory.outputBuffer = a->ownOutput;
          a->memory.outputSize = engine::kOutputSizeFull;
        }
      } restore{a};
      if (!pump(a)) {
        if (done == 0) finishMember(a);
        break;
      }
      if (a->block == out + done) {
        done += a->blockLength;
        a->blockLength = 0;
        continue;
      }
      size_t k = n - done < a->blockLength ? n - done : a->blockLength;
      std::memcpy(out + done, a->block, k);
      a->block += k;
      a->blockLength -= k;
      done += k;
    }
    return (long long)done;
  });
  // Bytes this call decoded before a failure are the caller's: the failure comes at the next
  // call, so that what a read gives does not depend on the size of the reads.
  if (code < 0 && done > 0 && a->state == State::kFailed && code != KOVA_E_CANCELLED)
    return (long long)done;
  return code;
}

int kova_read_to(kova_archive* a, int (*sink)(void*, const void*, size_t), void* user) {
  if (int code = usable(a); code != KOVA_OK) return code;
  if (sink == nullptr) return misuse(a);
  if (a->state == State::kRead) return KOVA_OK;
  if (a->state != State::kItem && a->state != State::kReading) return misuse(a);
  if (!isMemberType(a->currentType)) return misuse(a);
  return guarded(a, [&]() -> int {
    if (!ensureDecoders(a)) return fail(a, KOVA_E_NOMEM, "out of memory");
    a->sink = sink;
    a->sinkUser = user;
    a->outputFd = -1;
    pushRest(a);
    a->sink = nullptr;
    return KOVA_OK;
  });
}

int kova_status(const kova_archive* a) {
  if (a == nullptr || a->state != State::kRead) return KOVA_E_USAGE;
  return a->memberStatus;
}

int kova_extract(kova_archive* a, const char* folder, int flags) {
  if (int code = usable(a); code != KOVA_OK) return code;
  if (folder == nullptr || (flags & ~KOVA_OVERWRITE) != 0) return misuse(a);
  if (a->state != State::kItem) return misuse(a);
  return guarded(a, [&] { return extractCurrent(a, folder, flags); });
}

const char* kova_description(const kova_archive* a) {
  if (a == nullptr || !a->archiveDescribed) return nullptr;
  return a->archiveDescription;
}

int kova_complete(const kova_archive* a) {
  return a != nullptr && a->complete;
}

const char* kova_error(const kova_archive* a) {
  return a == nullptr ? "" : a->error;
}

int kova_volumes(const kova_archive* a) {
  return a == nullptr ? 0 : a->volumes.volumesRead;
}

void kova_cancel(kova_archive* a) {
  if (a != nullptr) a->cancelled.store(1, std::memory_order_relaxed);
}

void kova_close(kova_archive* a) {
  delete a;
}

}  // extern "C"
