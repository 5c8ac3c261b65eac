// The three services every part of the program calls: console output under the quiet
// rule, the Y/N answer, and the single way the run ends.
#pragma once

#include <cstdint>

namespace kova {
struct Program;
}

namespace kova::driver {

struct Status {
  uint16_t exitCode = 0;           // 0 or 1; only ever goes from 0 to 1
  uint16_t adviseFullProgram = 0;  // makes exitProgram print the advice line
};

// Writes a NUL-terminated text with one DOS write, unless quiet is set and no error has
// been recorded yet.
void printMessage(Program& p, const char* text);
// Asks nothing itself: the caller has printed the question. Quiet answers no at once.
bool askYesNo(Program& p);
// Prints the advice line when flagged and ends the run with the recorded exit code.
[[noreturn]] void exitProgram(Program& p);

}  // namespace kova::driver
