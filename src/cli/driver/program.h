// One run of KOVA: all of its state, fixed in size and owned by the subsystems, and the
// entry that takes a run from the command tail to the exit code.
//
// The state is one object per run so that a test or a fuzz target can run the whole
// program many times in one process; nothing survives from one run to the next. The
// object is made once at start-up; nothing is allocated after that.
#pragma once

#include <cstdint>

#include "dos/dos.h"
#include "driver/console.h"
#include "driver/json.h"
#include "driver/memory.h"
#include "driver/report.h"
#include "driver/settings.h"
#include "engine.h"
#include "output/output.h"

namespace kova {

// The engine's state, and the command line's around it: the program is the engine's
// client, its Source on the DOS files and its Events as DOS messages and questions.
struct Program final : Engine, engine::Source, engine::Events {
  // config: the SfxConfig block to run with (the program's own, or a test's).
  Program(dos::Dos& d, const uint8_t* config);

  dos::Dos& dos;
  const uint8_t* configBlock;

  driver::Status status;
  driver::Heap heap;
  driver::Settings settings;
  driver::Report report;
  driver::Json json;

  output::Output output;

  engine::Decoders decoderState;

  // engine::Source: the DOS calls on the archive's files.
  bool open(uint16_t volume, const char* name, uint16_t& handle) override;
  bool read(uint16_t handle, uint8_t* to, uint16_t n, uint16_t& got) override;
  void seekForward(uint16_t handle, uint32_t distance) override;
  bool size(uint16_t handle, uint32_t& bytes) override;
  void close(uint16_t handle) override;

  // engine::Events: the messages, the disk-change question and the ends of the run.
  void failure(engine::Failure what) override;
  void damage(engine::Damage what) override;
  void passedOver(uint32_t offset, uint32_t length) override;
  void description(uint8_t type) override;
  void lzwErrors(bool badCode, bool widthError) override;
  bool volumeWanted(bool retry) override;
};

// The banner shown at start-up (under the quiet rule).
extern const char kBanner[];

// Runs KOVA on the given DOS view with the given SfxConfig block (see
// reader/sfx_config.h): start-up, command line, the extraction loop, the exit.
// Returns the exit code.
int runProgram(dos::Dos& dos, const uint8_t* configBlock);

// The same on a Program the caller made (tests that look at the state afterwards).
int runProgram(Program& p);

// The per-member loop; leaves only through exitProgram.
[[noreturn]] void extractAll(Program& p);

}  // namespace kova
