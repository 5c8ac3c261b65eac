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
  // Standard output refused a write that the user asked for: nothing more goes there.
  uint16_t outputLost = 0;
};

// Writes a NUL-terminated text with one DOS write, unless quiet is set and no error has
// been recorded yet.
//
// Listing lines, test lines and the JSON document are what a look-inside run was asked for:
// when standard output does not take them, outputLost ends the run.
void printMessage(Program& p, const char* text);
// The same for text that comes from the archive (names, paths, descriptions): no byte of it
// reaches the terminal as a control code.
void printText(Program& p, const char* text);
// A message that tells why the run stops (or, when salvaging, why a stretch of the archive
// was passed over): sets exit code 1 first, so that it shows in quiet mode too, and is kept
// as the run's end reason for the JSON report. Every failure's first message goes through
// it or sets the exit code before printing. noteEnd keeps a reason for an end that prints nothing.
void printFailure(Program& p, const char* text);
void noteEnd(Program& p, const char* text);
// The console text, under no quiet rule (the listing shows in quiet mode too); a text from
// the archive shown as printText shows it.
void showOnConsole(Program& p, const char* text, bool fromArchive);
// Standard output cannot be written: "Unable to write to standard output" on standard
// error, exit code 1, the run ends (a second call, from the end of the run, does nothing).
void outputLost(Program& p);
// Asks nothing itself: the caller has printed the question. Quiet answers no at once.
bool askYesNo(Program& p);
// Finishes the report of a look-inside mode, prints the advice line when flagged and ends
// the run with the recorded exit code.
[[noreturn]] void exitProgram(Program& p);

}  // namespace kova::driver
