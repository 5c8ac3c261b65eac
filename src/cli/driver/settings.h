// The settings that steer a run: the SfxConfig block built into the program, the switches
// and positional arguments of the command tail, the program's own path, and the names and
// areas cut from the ArgumentArea (the archive name with room for volume numbers, the
// output path with room for directories and names, the DirFrame stack).
//
//   readConfig       copies the built-in SfxConfig block into the run's settings.
//   readCommandLine  the positional arguments and switches; the format-error line.
//   readOwnName      the program's path from the environment block.
//   takeToken, nextArgument, readSwitches, showUsage: the pieces of the above.
#pragma once

#include <cstdint>

#include "reader/archive.h"
#include "reader/sfx_config.h"

namespace kova {
struct Program;
}

namespace kova::driver {

// The ArgumentArea: every command-line string and the work areas cut from it. DOS shared
// 3014 bytes with the stack; host command tails are longer, so the area is sized for the
// longest tail plus every reserved area and a deep directory stack.
constexpr uint16_t kArgumentAreaSize = 12288;
constexpr uint16_t kPasswordSize = 128;
constexpr uint16_t kDefaultArchiveNameSize = 73;
using reader::kExtensionSize;
constexpr uint16_t kPathRoom = 200;  // outputPath's room behind the typed path

// The switches that look inside an archive or salvage it, beside o, q, k and g.
struct Modes {
  uint8_t list = 0;     // l: list the items, create nothing
  uint8_t test = 0;     // t: decode and check every member, create nothing
  uint8_t pipe = 0;     // p: members' bytes to standard output, create nothing
  uint8_t json = 0;     // j: the listing or the test report as JSON on standard output
  uint8_t salvage = 0;  // r: go on past damage and get back what is left

  bool createsNothing() const { return list || test || pipe || json; }
  // Standard output carries data; messages go to standard error.
  bool dataOnOutput() const { return pipe || json; }
};

struct Settings {
  // From SfxConfig, switches q and o.
  uint8_t quiet = 0;
  uint8_t overwrite = 0;
  uint8_t selfExtract = 0;
  uint16_t archiveOffset = 0;
  char defaultArchiveName[kDefaultArchiveNameSize] = {};

  uint16_t noDiskPrompt = 0;  // switch k
  Modes modes;
  char password[kPasswordSize] = {};  // switch g, upper-cased

  // The ArgumentArea and the slots that point into it (or at defaultArchiveName).
  char argumentArea[kArgumentAreaSize] = {};
  char* argumentFree = nullptr;
  char* argumentEnd = nullptr;  // one past the last usable byte
  char* archiveName = nullptr;
  char* outputPath = nullptr;
  char* nameTemplate = nullptr;  // the name template
  char* extraArgument = nullptr;
  char* ownName = nullptr;
  char* pathEnd = nullptr;
  char* outputPathEnd = nullptr;  // one past outputPath's room

  const uint8_t* tailPos = nullptr;  // current position in the command tail or environment
  char emptyString[1] = {};          // what every slot names until it is filled
};

// The program's own configuration block (driver/config).
extern const uint8_t sfxConfigBlock[sfx::kSfxBlockSize];

void readConfig(Program& p);
void readCommandLine(Program& p);
void readOwnName(Program& p);
// Cuts n bytes from the ArgumentArea; ends the run with a clear message when it is full.
char* reserveArgument(Program& p, uint16_t n);
[[noreturn]] void showUsage(Program& p);

}  // namespace kova::driver
