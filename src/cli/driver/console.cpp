#include "driver/console.h"

#include <cstring>

#include "driver/features.h"
#include "driver/program.h"

namespace kova::driver {

void printMessage(Program& p, const char* text) {
  if (p.settings.quiet && p.status.exitCode == 0) return;
  p.dos.write(p.status.consoleHandle, reinterpret_cast<const uint8_t*>(text),
              uint16_t(std::strlen(text)));
}

void printText(Program& p, const char* text) {
  if (p.settings.quiet && p.status.exitCode == 0) return;
  p.dos.showText(p.status.consoleHandle, reinterpret_cast<const uint8_t*>(text),
                 uint16_t(std::strlen(text)));
}

void printFailure(Program& p, const char* text) {
  noteEnd(p, text);
  printMessage(p, text);
}

void noteEnd(Program& p, const char* text) {
  p.report.endReason = text;
}

bool askYesNo(Program& p) {
  if (p.settings.quiet) return false;
  uint8_t answer[100];
  for (;;) {
    dos::Result r = p.dos.read(p.status.consoleHandle, answer, sizeof answer);
    // End of input answers like a failed read: nothing more can come, so asking again
    // would never end.
    if (!r.ok || r.value == 0) {
      p.status.exitCode = 1;
      return false;
    }
    uint8_t c = answer[0];
    if (c <= 'a') c = uint8_t(c + 0x20);
    if (c == 'y') return true;
    if (c == 'n') return false;
    printMessage(p, "              Please respond Y or N  ? ");
  }
}

void exitProgram(Program& p) {
  if (kLookInside) finishReport(p);
  if (p.status.adviseFullProgram)
    printMessage(p, "\r\nYou should use the full ZUT program to read this file\r\n");
  p.dos.terminate(uint8_t(p.status.exitCode & 0xFF));
}

}  // namespace kova::driver
