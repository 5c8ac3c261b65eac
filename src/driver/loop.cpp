/*
 * Runs the archive's members one after another. Each header is read and its output prepared. Its
 * data is decoded through the method's stage chain, then the file is stamped and closed and the
 * CRC is checked. Every failure ends the run through exitProgram.
 */
#include "driver/program.h"
#include "reader/format.h"

namespace kova {

void extractAll(Program& p) {
  for (;;) {
    int type = reader::nextHeader(p);
    if (type < 0) {
      p.status.adviseFullProgram = 1;
      p.status.exitCode = 1;
      driver::exitProgram(p);
    }
    if (type == reader::kEndOfArchive) driver::exitProgram(p);

    type = output::prepareOutput(p, type);
    if (type < 0) {
      p.status.exitCode = 1;
      driver::exitProgram(p);
    }
    // Types 20 and above get no decoding here; the loop goes straight on to the next header.
    if (type >= 20) continue;

    const pipeline::MethodRecord* record = pipeline::methodTable[type];
    if (record == nullptr) {
      driver::printMessage(p, "\r\nThe compressed file contains unsupported data types.\r\n");
      p.status.adviseFullProgram = 1;
      p.status.exitCode = 1;
      driver::exitProgram(p);
    }
    p.chain.slots = *record;
    // Only the 13-bit LZW type sets a width limit; every other type leaves it 0.
    p.chain.lzwMaxBits = type == reader::kLzw13 ? 13 : 0;

    if (p.input.suppressExtractLine == 0 && type != reader::kSkipMember) {
      driver::printMessage(p, "\r\n      Extracting file: ");
      driver::printMessage(p, p.settings.outputPath);
    }
    // The suppression holds for a single member and is cleared whether or not it was used.
    p.input.suppressExtractLine = 0;

    p.chain.slots.beginUngarble(p);
    // The data stage runs once per buffer of input, until advanceInput returns true.
    do {
      p.chain.slots.dataUngarble(p);
    } while (!reader::advanceInput(p));
    p.chain.slots.endUngarble(p);

    if (type != reader::kSkipMember) {
      output::setOutputTime(p);
      p.dos.closeFile(p.output.outputHandle);
    }
    // The CRC is compared for skipped members too, and any mismatch ends the whole run.
    if (p.check.crc != p.input.currentHeader.fileCrc) {
      p.status.exitCode = 1;
      driver::printMessage(p, "\r\n     Error - This file failed CRC check.\r\n");
      driver::exitProgram(p);
    }
  }
}

}  // namespace kova
