// The three services every part of the program calls: console output under the quiet
// rule, the Y/N answer, and the single way the run ends.
#pragma once

#include <cstdint>

#include "dos/dos.h"

namespace kova {
struct Program;
}

namespace kova::driver {

struct Status {
  uint16_t exitCode = 0;           // 0 or 1; only ever goes from 0 to 1
  uint16_t adviseFullProgram = 0;  // makes exitProgram print the advice line
  // Where messages go and answers come from: standard output, or standard error while
  // standard output carries data (switches p and j).
  uint16_t consoleHandle = dos::kConsoleHandle;
};

// Writes a NUL-terminated text with one DOS write, unless quiet is set and no error has
// been recorded yet.
void printMessage(Program& p, const char* text);
// The same for text that comes from the archive (names, paths, descriptions): no byte of it
// reaches the terminal as a control code.
void printText(Program& p, const char* text);
// A message that tells why the run stops (or, when salvaging, why a stretch of the archive
// was passed over): printed as printMessage does, and kept as the run's end reason for the
// JSON report. noteEnd keeps a reason for an end that prints nothing.
void printFailure(Program& p, const char* text);
void noteEnd(Program& p, const char* text);
// Asks nothing itself: the caller has printed the question. Quiet answers no at once.
bool askYesNo(Program& p);
// Finishes the report of a look-inside mode, prints the advice line when flagged and ends
// the run with the recorded exit code.
[[noreturn]] void exitProgram(Program& p);

}  // namespace kova::driver
