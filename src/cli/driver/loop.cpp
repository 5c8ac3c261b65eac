#include "driver/features.h"
#include "driver/program.h"
#include "reader/format.h"

namespace kova {

namespace {

using driver::Outcome;

// The record of a member's method; a type without one ends the run.
const pipeline::MethodRecord& methodFor(Program& p, int type) {
  const pipeline::MethodRecord* record = pipeline::methodTable[type];
  if (record == nullptr) {
    driver::printFailure(p, "\r\nThe compressed file contains unsupported data types.\r\n");
    p.status.adviseFullProgram = 1;
    p.status.exitCode = 1;
    driver::exitProgram(p);
  }
  return *record;
}

// A write stage could not write, or a file's last bytes did not reach it: the run ends, the
// file keeps what was written (shown even when quiet).
[[noreturn]] void writeFailed(Program& p) {
  p.status.exitCode = 1;
  driver::printMessage(p, p.settings.modes.pipe ? "\r\nUnable to write to standard output\r\n"
                                                : "\r\nUnable to write to data file.\r\n");
  driver::exitProgram(p);
}

// Runs the installed chain over the member's stored bytes: the begin phase, the data phase
// and advanceInput in turn until the member's bytes are used up, the end phase. A write
// stage that cannot write stops the member at once, and the run with it.
void runMember(Program& p) {
  try {
    pipeline::runChain(p, reader::advanceInput);
  } catch (const output::WriteFailed&) {
    writeFailed(p);
  }
}

// Extraction and the pipe judge a member by its CRC alone, as the DOS program did; a test
// and salvage also by what the decoders met, since a damaged stream can still end on the
// right CRC (an empty output has the CRC of a lone zero byte).
Outcome outcomeOf(const Program& p) {
  const driver::Modes& m = p.settings.modes;
  bool damaged = p.chain.decodeError || p.input.memberCut;
  bool strict = driver::kLookInside && (m.test || m.salvage);
  if (p.check.crc == p.input.currentHeader.fileCrc && !(strict && damaged)) return Outcome::kOk;
  return damaged ? Outcome::kDamaged : Outcome::kCrc;
}

bool salvaging(const Program& p) {
  return driver::kLookInside && p.settings.modes.salvage;
}

// A member that did not come back whole: the end of the run, or with salvage, a report and
// the next item. Its file, if any, is kept as written.
void memberFailed(Program& p, Outcome outcome) {
  p.status.exitCode = 1;
  if (outcome == Outcome::kCrc || !salvaging(p)) {
    driver::printMessage(p, "\r\n     Error - This file failed CRC check.\r\n");
  } else {
    driver::printMessage(p, p.input.memberCut
                                ? "\r\n     Error - The archive ends inside this file.\r\n"
                                : "\r\n     Error - This file's data cannot be decoded.\r\n");
  }
  if (!salvaging(p)) driver::exitProgram(p);
  ++p.report.damaged;
  pipeline::resetCarriedState(p);
  reader::lookInsideDamaged(p);
}

void memberWhole(Program& p) {
  if (salvaging(p)) ++p.report.whole;
}

// Into files, as the DOS program did.
void extractEntry(Program& p, int type) {
  type = output::prepareOutput(p, type);
  if (type < 0) {
    p.status.exitCode = 1;
    if (!salvaging(p)) driver::exitProgram(p);
    // Reported; the member is passed over.
    reader::passOverMember(p);
    pipeline::resetCarriedState(p);
    return;
  }
  if (type >= 20) return;
  pipeline::installMethod(p, methodFor(p, type), output::writeOutput);
  if (p.input.suppressExtractLine == 0 && type != reader::kSkipMember) {
    driver::printMessage(p, "\r\n      Extracting file: ");
    driver::printText(p, p.settings.outputPath);
  }
  p.input.suppressExtractLine = 0;
  runMember(p);
  if (type != reader::kSkipMember) {
    try {
      output::setOutputTime(p);
    } catch (const output::WriteFailed&) {
      writeFailed(p);
    }
    p.dos.closeFile(p.output.outputHandle);
  }
  Outcome outcome = outcomeOf(p);
  if (outcome != Outcome::kOk)
    memberFailed(p, outcome);
  else if (type != reader::kSkipMember)
    memberWhole(p);
}

// Switches l and j without t: headers only, member data passed over unread.
void listEntry(Program& p, int type) {
  type = output::placeEntry(p, type);
  if (type < 0) driver::exitProgram(p);
  if (type == reader::kDirectoryBegin) driver::reportDirectory(p);
  if (type >= 20) return;
  ++p.report.selected;
  reader::passOverMember(p);
  driver::reportMember(p, type, Outcome::kListed);
  p.input.suppressExtractLine = 0;
  if (p.input.memberCut && salvaging(p)) {
    driver::reportDamage(p, "\r\n     The archive ends inside this file.\r\n");
    ++p.report.damaged;
  } else {
    memberWhole(p);
  }
}

// Switches t and p: decoded into a sink, nothing created.
void decodeEntry(Program& p, int type) {
  const driver::Modes& m = p.settings.modes;
  type = output::placeEntry(p, type);
  if (type < 0) driver::exitProgram(p);
  if (type == reader::kDirectoryBegin && m.test) driver::reportDirectory(p);
  if (type >= 20) return;
  ++p.report.selected;
  pipeline::installMethod(p, methodFor(p, type),
                          m.pipe ? output::pipeOutput : output::discardOutput);
  p.input.suppressExtractLine = 0;
  runMember(p);
  Outcome outcome = outcomeOf(p);
  if (m.test) driver::reportMember(p, type, outcome);
  if (outcome == Outcome::kOk) {
    memberWhole(p);
  } else if (m.pipe) {
    memberFailed(p, outcome);
  } else {
    p.status.exitCode = 1;
    pipeline::resetCarriedState(p);
    if (salvaging(p)) {
      ++p.report.damaged;
      reader::lookInsideDamaged(p);
    }
  }
}

}  // namespace

void extractAll(Program& p) {
  const driver::Modes& m = p.settings.modes;
  for (;;) {
    int type = reader::nextHeader(p);
    if (type < 0) {
      // A salvage run has reported the damage it ended on; the full program would not help.
      if (!salvaging(p)) p.status.adviseFullProgram = 1;
      p.status.exitCode = 1;
      driver::exitProgram(p);
    }
    if (type == reader::kEndOfArchive) {
      p.report.complete = 1;
      if (driver::kLookInside) driver::reportNoneSelected(p);
      driver::exitProgram(p);
    }
    if (driver::kLookInside && (m.test || m.pipe))
      decodeEntry(p, type);
    else if (driver::kLookInside && (m.list || m.json))
      listEntry(p, type);
    else
      extractEntry(p, type);
  }
}

}  // namespace kova
