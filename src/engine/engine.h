// The engine: one archive being read, and the two interfaces through which it meets
// whoever runs it. The engine knows no console, no process and no switches: it reads
// through a Source, tells what it meets through Events, and leaves every decision about
// messages, questions and exit codes to its client.
//
//   Engine   the state of one archive's walk and decoders: the options, the buffers, the
//            open file, the walk (input, volumes, salvage), the stage chain and the
//            decoders. Fixed in size; nothing in it is allocated after it is set up.
//   Source   the client's files: the archive's volumes by number and DOS name, read
//            forward, passed over forward, sized.
//   Events   what the walk and the decoders report, in the order they meet it: failures
//            that end the walk, damage passed over, descriptions, decoder errors, and the
//            question whether to go on to the next volume.
//   stop     reports a failure the walk cannot go on from and unwinds to the client.
//
// A client that cannot go on after a failure leaves by an exception of its own from its
// Events; one that returns from failure() or volumeWanted() for a fatal case sees
// engine::Stopped thrown instead, and catches it where it called into the engine.
#pragma once

#include <cstdint>

#include "method10/bitio.h"
#include "method10/huf1.h"
#include "method10/huf2.h"
#include "method10/sl.h"
#include "pipeline/chain.h"
#include "pipeline/crc.h"
#include "pipeline/expand.h"
#include "pipeline/lzw.h"
#include "reader/archive.h"
#include "reader/features.h"
#include "reader/input.h"
#include "reader/salvage.h"
#include "reader/volumes.h"

namespace kova::engine {

// Why a walk failed, or what it met.
enum class Failure : uint8_t {
  kProblem,         // a header that cannot be read, an archive cut inside a header
  kNotFirstVolume,  // the archive is a later volume of a set
  kNoEndMarker,     // the data ends without the end marker
  kReadFailed,      // a read of the archive failed (fatal)
  kReopenFailed,    // the archive could not be opened again to read back (fatal)
  kVolumeProblem,   // a volume's limit and its file disagree (fatal)
  kVolumeNotGiven,  // the client declined the next volume (fatal)
  kVolumeMissing,   // the next volume is missing or is not the right one (fatal)
};

// Damage that salvage met and read past without passing over bytes.
enum class Damage : uint8_t {
  kHeaderSize,        // an item's size was wrong: it ends where the next one begins
  kLoneDirectoryEnd,  // a directory end without its directory, passed over
  kItemInsideData,    // an item begins inside a damaged member's data
  kVolumeEndsEarly,   // a volume's file ends before its data limit
};

// What each kind of damage is, in the words every client shows for it.
inline const char* damageWords(Damage what) {
  switch (what) {
    case Damage::kHeaderSize:
      return "Damaged header: its item ends where the next one begins";
    case Damage::kLoneDirectoryEnd:
      return "Passed over a directory end without its directory";
    case Damage::kItemInsideData:
      return "An item begins inside this file's data: going on from there";
    case Damage::kVolumeEndsEarly:
      return "Damaged: the volume ends before its data limit";
  }
  return "Damaged";
}

// The buffers' sizes: TableArea (the LZW table, method 10's window), OutputBuffer,
// InputBuffer and WorkBuffer at full size, and every buffer but TableArea in the small
// profile, which also bounds what an info item may hold.
constexpr uint16_t kTableAreaSize = 40977;
constexpr uint16_t kOutputSizeFull = 40000;
constexpr uint16_t kInputSizeFull = 20000;
constexpr uint16_t kWorkSize = 20000;
constexpr uint16_t kSmallBufferSize = 5500;

// The buffers the walk and the decoders work in; the client provides them.
struct Buffers {
  uint16_t inputSize = 0;
  uint16_t workSize = 0;
  uint16_t outputSize = 0;
  uint8_t* tableArea = nullptr;
  uint8_t* inputBuffer = nullptr;
  uint8_t* workBuffer = nullptr;
  uint8_t* outputBuffer = nullptr;
};

// The decoders' large state: only a walk that decodes needs it.
struct Decoders {
  pipeline::Lzw lzw;
  bitio::BitInput bits;
  huf1::PositionCodes positions;
  huf2::Tree tree;
  sl::Window window;
};

struct Options {
  const char* nameTemplate = "";  // DOS template, upper case; empty: every member
  const char* password = "";      // garbling key as typed; empty: none
  uint8_t salvage = 0;            // pass over damage and go on
};

// The client's files. Volume numbers count from 1, the first file included; handles are
// the client's own. Reads and seeks go forward only, as on DOS.
struct Source {
  virtual bool open(uint16_t volume, const char* name, uint16_t& handle) = 0;
  // False on a read error; got 0 at the end of the file.
  virtual bool read(uint16_t handle, uint8_t* to, uint16_t n, uint16_t& got) = 0;
  virtual void seekForward(uint16_t handle, uint32_t distance) = 0;
  virtual bool size(uint16_t handle, uint32_t& bytes) = 0;
  virtual void close(uint16_t handle) = 0;

 protected:
  ~Source() = default;
};

struct Events {
  virtual void failure(Failure what) = 0;
  // Damage at the offset `at` of the current volume file.
  virtual void damage(Damage what, uint32_t at) = 0;
  virtual void passedOver(uint32_t offset, uint32_t length) = 0;
  // An info item's description, in Input::infoText (type 20: the archive's, 21: a file's).
  virtual void description(uint8_t type) = 0;
  // At a member's end: the LZW decoder met a bad code, or a width it cannot handle.
  virtual void lzwErrors(bool badCode, bool widthError) = 0;
  // Before each try to open the next volume (retry: the last try failed). False, or an
  // exception of the client's, ends the walk.
  virtual bool volumeWanted(bool retry) = 0;

 protected:
  ~Events() = default;
};

// Thrown by stop when the client's Events returned from a failure the walk cannot go on
// from.
struct Stopped {
  Failure what;
};

}  // namespace kova::engine

namespace kova {

struct Engine {
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  engine::Source* source = nullptr;
  engine::Events* events = nullptr;
  engine::Options options;
  engine::Buffers memory;
  engine::Decoders* decoders = nullptr;

  reader::ArchiveFile archive;
  reader::Input input;
  reader::Volumes volumes;
  reader::Salvage salvage;

  pipeline::Chain chain;
  pipeline::Check check;
  pipeline::Expand expand;
};

namespace engine {

[[noreturn]] void stop(Engine& p, Failure what);

}  // namespace engine

namespace reader {

// Salvage is on: inline, so that a build without salvage (the stub) drops all of it.
inline bool salvaging(const Engine& p) {
  return kSalvage && p.options.salvage;
}

}  // namespace reader

}  // namespace kova
