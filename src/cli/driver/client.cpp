// The program as the engine's client: the archive's files through DOS, and what the engine
// reports as the DOS program's messages, questions and ends of the run.
#include <cstdio>
#include <cstring>

#include "driver/features.h"
#include "driver/program.h"

namespace kova {

namespace {

constexpr char kProblem[] = "\r\nThere is a problem with the compressed file\r\n";
constexpr char kReadFailed[] = "\r\nUnable to read compressed file\r\n";
constexpr char kVolumeNotGiven[] = "The next volume was not given";
constexpr char kVolumeMissing[] = "The next volume is missing or is not the right one";

// The volume the set goes on in, named as it was looked for.
void volumeFailure(Program& p, const char* text) {
  driver::printMessage(p, text);
  driver::printText(p, p.archive.archiveName);
  driver::printMessage(p, "\r\n");
}

void askForDisk(Program& p) {
  driver::printMessage(p, "\r\nPlease change to ");
  driver::printText(p, p.input.archiveDescription);
  driver::printMessage(p, " disk ");
  driver::printMessage(p, p.volumes.volumeNumberText);
  driver::printMessage(p, "\r\n  Are you ready to continue (Y or N) ? ");
  if (!driver::askYesNo(p)) {
    p.status.exitCode = 1;
    // Quiet mode asked nothing, and answered no: it says why the run stops.
    if (p.settings.quiet) volumeFailure(p, "\r\nThe next volume was not given: ");
    driver::noteEnd(p, kVolumeNotGiven);
    driver::exitProgram(p);
  }
}

}  // namespace

bool Program::open(uint16_t, const char* name, uint16_t& handle) {
  dos::Result r = dos.openFile(name, dos::kAccessRead);
  if (!r.ok) return false;
  handle = r.value;
  return true;
}

bool Program::read(uint16_t handle, uint8_t* to, uint16_t n, uint16_t& got) {
  dos::Result r = dos.read(handle, to, n);
  got = r.ok ? r.value : 0;
  return r.ok;
}

void Program::seekForward(uint16_t handle, uint32_t distance) {
  dos.seekForward(handle, distance);
}

bool Program::size(uint16_t handle, uint32_t& bytes) {
  return dos.fileSize(handle, bytes);
}

void Program::close(uint16_t handle) {
  dos.closeFile(handle);
}

// Each failure as the DOS program met it: the same message, the same order of message and
// exit code (a message printed before the code is set is hidden in quiet mode), and the
// failures the walk cannot go on from end the run here.
void Program::failure(engine::Failure what) {
  using engine::Failure;
  switch (what) {
    case Failure::kProblem:
      status.adviseFullProgram = 1;
      driver::printFailure(*this, kProblem);
      return;
    case Failure::kNotFirstVolume:
      status.adviseFullProgram = 1;
      driver::printFailure(*this, "\r\nThis is not the first file in the set.\r\n");
      return;
    case Failure::kNoEndMarker:
      driver::noteEnd(*this, "The archive ends without its end marker");
      return;
    case Failure::kReadFailed:
      status.adviseFullProgram = 1;
      status.exitCode = 1;
      driver::printFailure(*this, kReadFailed);
      break;
    case Failure::kReopenFailed:
      status.exitCode = 1;
      driver::printFailure(*this, kReadFailed);
      break;
    case Failure::kVolumeProblem:
      status.adviseFullProgram = 1;
      driver::printFailure(*this, kProblem);
      status.exitCode = 1;
      break;
    case Failure::kVolumeNotGiven:
      status.exitCode = 1;
      driver::noteEnd(*this, kVolumeNotGiven);
      break;
    case Failure::kVolumeMissing:
      status.exitCode = 1;
      volumeFailure(*this, "\r\nThe next volume is missing or is not the right one: ");
      driver::noteEnd(*this, kVolumeMissing);
      break;
  }
  driver::exitProgram(*this);
}

// Salvage alone meets damage and reads past it; the stub has no salvage and no reports.
void Program::damage(engine::Damage what, uint32_t at) {
  if (!driver::kLookInside) return;
  char text[96];
  std::snprintf(text, sizeof text, "\r\n     %s\r\n", engine::damageWords(what));
  driver::reportMended(*this, at, text);
}

void Program::passedOver(uint32_t offset, uint32_t length) {
  if (!driver::kLookInside) return;
  driver::reportPassedOver(*this, offset, length);
}

void Program::description(uint8_t type) {
  driver::showDescription(*this, type);
}

void Program::lzwErrors(bool badCode, bool widthError) {
  if (badCode)
    driver::printMessage(*this, "\r\nDecompression errors: invalid, damaged or encrypted file.");
  if (widthError) {
    status.exitCode = 1;
    status.adviseFullProgram = 1;
    driver::printMessage(*this, "\r\nFile is compressed using more bits than I can handle.");
    if (!badCode) driver::printMessage(*this, "\r\n   Invalid, damaged or encrypted file.");
  }
}

bool Program::volumeWanted(bool retry) {
  if (retry) {
    if (settings.noDiskPrompt) failure(engine::Failure::kVolumeMissing);
    driver::printMessage(*this, "\r\nThis does not seem to be the right disk. ");
  }
  if (!settings.noDiskPrompt) askForDisk(*this);
  return true;
}

}  // namespace kova
