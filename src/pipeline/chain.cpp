/*
 * Builds each compression method's stage chain. A MethodRecord fills fifteen slots: begin, data
 * and end for each of ungarble, decode, expand, check and write. Stages pass control on by calling
 * the next stage's slot of the same phase, so one call to a first slot runs a whole phase.
 * installMethod copies a record into p.chain.slots and points file writes at a chosen sink.
 * runChain then drives the begin phase once, the data phase repeatedly and the end phase once.
 * Bytes move between stages through WorkBuffer and OutputBuffer, tracked by workFill and
 * outputFill.
 */
#include "pipeline/chain.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "driver/program.h"
#include "output/output.h"

namespace kova::pipeline {

// Forwarders fill a slot where a method has no work. Each is named after the slot it sits in and
// calls the next stage's slot of the same phase; forwardEndUngarble, for example, sits in
// endUngarble and calls endDecode.
void forwardBeginDecode(Program& p) {
  p.chain.slots.beginExpand(p);
}
void forwardBeginExpand(Program& p) {
  p.chain.slots.beginCheck(p);
}
void forwardDataExpand(Program& p) {
  p.chain.slots.dataCheck(p);
}
void forwardEndUngarble(Program& p) {
  p.chain.slots.endDecode(p);
}
void forwardEndDecode(Program& p) {
  p.chain.slots.endExpand(p);
}
void forwardEndExpand(Program& p) {
  p.chain.slots.endCheck(p);
}
void forwardEndCheck(Program& p) {
  p.chain.slots.endWrite(p);
}
// Ends a phase where nothing follows, as in the beginWrite slot of every record here.
void doNothing(Program&) {}

// Stored data: copies the chunk into OutputBuffer in pieces no larger than the room left at
// outputFill. dataExpand is called after each piece, so the later stages see every stretch as it
// is filled.
void copyInputToOutput(Program& p) {
  const uint8_t* chunk = p.memory.inputBuffer + p.input.inputPos;
  uint16_t n = reader::chunkLength(p.input);
  for (uint16_t copied = 0; copied < n;) {
    uint16_t piece = std::min<uint16_t>(uint16_t(n - copied),
                                        uint16_t(p.memory.outputSize - p.chain.outputFill));
    std::memcpy(p.memory.outputBuffer + p.chain.outputFill, chunk + copied, piece);
    p.chain.outputFill = uint16_t(p.chain.outputFill + piece);
    copied = uint16_t(copied + piece);
    p.chain.slots.dataExpand(p);
  }
}

// Each piece of at most workSize bytes is copied to WorkBuffer's start and handed on through
// dataExpand. For example, a 5000-byte chunk with workSize 2048 goes as 2048, 2048 and 904.
void copyInputToWork(Program& p) {
  const uint8_t* chunk = p.memory.inputBuffer + p.input.inputPos;
  uint16_t n = reader::chunkLength(p.input);
  for (uint16_t copied = 0; copied < n;) {
    uint16_t piece = std::min<uint16_t>(uint16_t(n - copied), p.memory.workSize);
    std::memcpy(p.memory.workBuffer, chunk + copied, piece);
    p.chain.workFill = uint16_t(p.chain.workFill + piece);
    copied = uint16_t(copied + piece);
    p.chain.slots.dataExpand(p);
  }
}

// The Expand slot of the lzw13 method, which has no run-length stage. It moves WorkBuffer[0 ..
// workFill) into the room left in OutputBuffer, calling dataCheck after each piece, and clears
// workFill once all of it is taken.
void copyWorkToOutput(Program& p) {
  uint16_t taken = 0;
  while (taken < p.chain.workFill) {
    uint16_t piece = std::min<uint16_t>(uint16_t(p.chain.workFill - taken),
                                        uint16_t(p.memory.outputSize - p.chain.outputFill));
    std::memcpy(p.memory.outputBuffer + p.chain.outputFill, p.memory.workBuffer + taken, piece);
    p.chain.outputFill = uint16_t(p.chain.outputFill + piece);
    taken = uint16_t(taken + piece);
    p.chain.slots.dataCheck(p);
  }
  p.chain.workFill = 0;
}

// The skip method's only working stage: check.crc is given the header's stored CRC.
void takeHeaderCrc(Program& p) {
  p.check.crc = p.input.currentHeader.fileCrc;
}

// When silent, nothing is printed, but decodeError still marks the member as failed.
void reportNotice(Program& p, const char* text) {
  if (p.chain.silent) {
    p.chain.decodeError = 1;
    return;
  }
  driver::printMessage(p, text);
}

// Like reportNotice, but when flag is set it also sets exitCode 1 and adviseFullProgram; neither
// is set when silent.
void reportError(Program& p, const char* text, bool flag) {
  if (p.chain.silent) {
    p.chain.decodeError = 1;
    return;
  }
  driver::printMessage(p, text);
  if (flag) {
    p.status.exitCode = 1;
    p.status.adviseFullProgram = 1;
  }
}

namespace {

using output::writeOutput;
using sl::decodeWindow;
using sl::finishWindow;
using sl::startWindow;

// One column of the records table each; slots in StageSlots order, then the LZW width and
// the name.
// clang-format off
const MethodRecord storedRecord = {{
    startUngarble,      forwardBeginDecode, forwardBeginExpand, startCrc,        doNothing,
    ungarbleChunk,      copyInputToOutput,  forwardDataExpand,  crcOutput,       writeOutput,
    writeOutput,        nullptr,            nullptr,            nullptr,         nullptr},
    0, "stored"};
// Run-length only: the chunk goes through WorkBuffer to expandWork, and the end phase runs through
// every stage in turn by way of the forwarders.
const MethodRecord runLengthRecord = {{
    startUngarble,      forwardBeginDecode, startExpand,        startCrc,        doNothing,
    ungarbleChunk,      copyInputToWork,    expandWork,         crcOutput,       writeOutput,
    forwardEndUngarble, forwardEndDecode,   finishExpand,       forwardEndCheck, writeOutput},
    0, "rle"};
// lzwMaxBits 0 makes decodeLzw take the maximum code width from the member's first stored byte.
const MethodRecord lzwVariableRecord = {{
    startUngarble,      startLzw,           startExpand,        startCrc,        doNothing,
    ungarbleChunk,      decodeLzw,          expandWork,         crcOutput,       writeOutput,
    forwardEndUngarble, finishLzw,          finishExpand,       forwardEndCheck, writeOutput},
    0, "lzw+rle"};
// Width fixed at 13 bits; copyWorkToOutput takes the place of run-length expansion.
const MethodRecord lzw13Record = {{
    startUngarble,      startLzw,           forwardBeginExpand, startCrc,        doNothing,
    ungarbleChunk,      decodeLzw,          copyWorkToOutput,   crcOutput,       writeOutput,
    forwardEndUngarble, finishLzw,          forwardEndExpand,   forwardEndCheck, writeOutput},
    13, "lzw13"};
// Same layout as lzwVariableRecord, with the window decoder in the three Decode slots.
const MethodRecord slidingDictionaryRecord = {{
    startUngarble,      startWindow,        startExpand,        startCrc,        doNothing,
    ungarbleChunk,      decodeWindow,       expandWork,         crcOutput,       writeOutput,
    forwardEndUngarble, finishWindow,       finishExpand,       forwardEndCheck, writeOutput},
    0, "window"};
// clang-format on

}  // namespace

// Running this chain only sets the CRC; every slot after beginUngarble does nothing.
const MethodRecord skipRecord = {
    {takeHeaderCrc, doNothing, doNothing, doNothing, doNothing, doNothing, doNothing, doNothing,
     doNothing, doNothing, doNothing, doNothing, doNothing, doNothing, doNothing},
    0,
    "skip"};

// Indexed by method type; a null entry is a type with no record.
const MethodRecord* const methodTable[kMethodTableSize] = {nullptr,
                                                           &skipRecord,
                                                           &storedRecord,
                                                           &runLengthRecord,
                                                           nullptr,
                                                           nullptr,
                                                           nullptr,
                                                           nullptr,
                                                           &lzwVariableRecord,
                                                           &lzw13Record,
                                                           &slidingDictionaryRecord,
                                                           nullptr,
                                                           nullptr,
                                                           nullptr,
                                                           nullptr,
                                                           nullptr,
                                                           nullptr,
                                                           nullptr,
                                                           nullptr,
                                                           nullptr};

}  // namespace kova::pipeline

namespace kova::pipeline {

// Returns the number of dataUngarble calls. The do-while makes at least one, even with maxCalls 0:
// calls becomes 1 and 1 < 0 fails. With maxCalls 1, advance is never called, because && stops at
// the count.
size_t runChain(Program& p, bool (*advance)(Program&), size_t maxCalls) {
  size_t calls = 0;
  p.chain.slots.beginUngarble(p);
  do {
    p.chain.slots.dataUngarble(p);
  } while (++calls < maxCalls && !advance(p));
  p.chain.slots.endUngarble(p);
  return calls;
}

// A record names writeOutput in dataWrite and endWrite, or, for the stored method, in endUngarble.
// Those three slots are pointed at write instead. The skip record has no such slot and is left as
// it is.
void installMethod(Program& p, const MethodRecord& record, Stage write) {
  p.chain.slots = record;
  // Every slot that writes to the file writes to the chosen sink instead.
  for (Stage* slot :
       {&p.chain.slots.dataWrite, &p.chain.slots.endWrite, &p.chain.slots.endUngarble})
    if (*slot == &output::writeOutput) *slot = write;
  p.chain.lzwMaxBits = record.lzwMaxBits;
  p.chain.decodeError = 0;
}

// A negative or too-large type, or one whose entry is null, gives "?".
const char* methodName(int type) {
  const MethodRecord* record = type >= 0 && type < kMethodTableSize ? methodTable[type] : nullptr;
  return record != nullptr ? record->name : "?";
}

// Clears the two values that the expand and LZW stages keep across members.
void resetCarriedState(Program& p) {
  p.expand.lastByte = 0;
  p.lzw.firstByte = 0;
}

}  // namespace kova::pipeline
