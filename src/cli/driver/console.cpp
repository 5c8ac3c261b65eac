#include "driver/console.h"

#include <cstring>

#include "driver/features.h"
#include "driver/program.h"

namespace kova::driver {

void showOnConsole(Program& p, const char* text, bool fromArchive) {
  Status& s = p.status;
  if (s.outputLost && s.consoleHandle == dos::kConsoleHandle) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  auto count = uint16_t(std::strlen(text));
  dos::Result r = fromArchive ? p.dos.showText(s.consoleHandle, bytes, count)
                              : p.dos.write(s.consoleHandle, bytes, count);
  // A listing or a test report is the output asked for: one that cannot be written fails the
  // run. Extraction's messages are only a commentary, and the DOS program wrote on blind.
  if (!r.ok && kLookInside && s.consoleHandle == dos::kConsoleHandle &&
      p.settings.modes.createsNothing())
    outputLost(p);
}

void outputLost(Program& p) {
  Status& s = p.status;
  if (s.outputLost) return;
  s.outputLost = 1;
  s.exitCode = 1;
  static constexpr char kLost[] = "\r\nUnable to write to standard output\r\n";
  p.dos.write(dos::kErrorHandle, reinterpret_cast<const uint8_t*>(kLost), sizeof kLost - 1);
  noteEnd(p, kLost);
  exitProgram(p);
}

void printMessage(Program& p, const char* text) {
  if (p.settings.quiet && p.status.exitCode == 0) return;
  showOnConsole(p, text, false);
}

void printText(Program& p, const char* text) {
  if (p.settings.quiet && p.status.exitCode == 0) return;
  showOnConsole(p, text, true);
}

void printFailure(Program& p, const char* text) {
  // Recorded before it is printed, so that quiet mode shows it.
  p.status.exitCode = 1;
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
