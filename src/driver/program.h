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
#include "method10/bitio.h"
#include "method10/huf1.h"
#include "method10/huf2.h"
#include "method10/sl.h"
#include "output/output.h"
#include "pipeline/chain.h"
#include "pipeline/crc.h"
#include "pipeline/expand.h"
#include "pipeline/lzw.h"
#include "reader/archive.h"
#include "reader/input.h"
#include "reader/salvage.h"
#include "reader/volumes.h"

namespace kova {

struct Program {
  // config: the SfxConfig block to run with (the program's own, or a test's).
  Program(dos::Dos& d, const uint8_t* config) : dos(d), configBlock(config) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  dos::Dos& dos;
  const uint8_t* configBlock;

  driver::Status status;
  driver::Memory memory;
  driver::Settings settings;
  driver::Report report;
  driver::Json json;

  reader::ArchiveFile archive;
  reader::Input input;
  reader::Volumes volumes;
  reader::Salvage salvage;

  output::Output output;

  pipeline::Chain chain;
  pipeline::Check check;
  pipeline::Expand expand;
  pipeline::Lzw lzw;

  bitio::BitInput bits;
  huf1::PositionCodes positions;
  huf2::Tree tree;
  sl::Window window;
};

// The banner shown at start-up (under the quiet rule).
extern const char kBanner[];

// Runs KOVA on the given DOS view with the given SfxConfig block (see
// driver/config/sfx_config.h): start-up, command line, the extraction loop, the exit.
// Returns the exit code.
int runProgram(dos::Dos& dos, const uint8_t* configBlock);

// The same on a Program the caller made (tests that look at the state afterwards).
int runProgram(Program& p);

// The per-member loop; leaves only through exitProgram.
[[noreturn]] void extractAll(Program& p);

}  // namespace kova
