/*
 * Each compression method is a MethodRecord of fifteen stage functions plus an LZW width and a
 * name, and methodTable picks the record by method type. installMethod copies the chosen record
 * into the engine's slots. runChain then drives the ungarble stage, and each stage hands its
 * output on by calling the next stage's slot through p.chain.slots. The forwarders and copy stages
 * fill the places where a method needs no real work, so that begin, data and end calls still
 * travel to the end of the chain.
 */
#include "pipeline/chain.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "engine.h"

namespace kova::pipeline {

// Forwarders fill a slot the method does not use: each only calls the next stage's slot, so that
// stage still gets its call.
void forwardBeginDecode(Engine& p) {
  p.chain.slots.beginExpand(p);
}
void forwardBeginExpand(Engine& p) {
  p.chain.slots.beginCheck(p);
}
void forwardDataExpand(Engine& p) {
  p.chain.slots.dataCheck(p);
}
void forwardEndUngarble(Engine& p) {
  p.chain.slots.endDecode(p);
}
void forwardEndDecode(Engine& p) {
  p.chain.slots.endExpand(p);
}
void forwardEndExpand(Engine& p) {
  p.chain.slots.endCheck(p);
}
void forwardEndCheck(Engine& p) {
  p.chain.slots.endWrite(p);
}
void doNothing(Engine&) {}

// The chunk at inputPos is copied in pieces no larger than the room left in outputBuffer, and
// dataExpand is called after each piece so it can drain the buffer before more arrives. For
// example, with 100 bytes of room and a 250-byte chunk, the first piece is 100 bytes. A
// zero-length chunk copies nothing and calls nothing.
void copyInputToOutput(Engine& p) {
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

void copyInputToWork(Engine& p) {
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

// Drains workFill bytes into outputBuffer in pieces that fit its room, calling dataCheck after
// each piece. workFill is set to 0 only once every piece has been taken.
void copyWorkToOutput(Engine& p) {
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

// Sets the running check value straight from the member header's stored file CRC.
void takeHeaderCrc(Engine& p) {
  p.check.crc = p.input.currentHeader.fileCrc;
}

// Stands as a marker only: installMethod compares slot addresses against it and puts the chosen
// sink in its place.
void writeStage(Engine&) {}

namespace {

using sl::decodeWindow;
using sl::finishWindow;
using sl::startWindow;

// One column of the records table each; slots in StageSlots order, then the LZW width and
// the name.
// clang-format off
const MethodRecord storedRecord = {{
    startUngarble,      forwardBeginDecode, forwardBeginExpand, startCrc,        doNothing,
    ungarbleChunk,      copyInputToOutput,  forwardDataExpand,  crcOutput,       writeStage,
    writeStage,        nullptr,            nullptr,            nullptr,         nullptr},
    0, "stored"};
const MethodRecord runLengthRecord = {{
    startUngarble,      forwardBeginDecode, startExpand,        startCrc,        doNothing,
    ungarbleChunk,      copyInputToWork,    expandWork,         crcOutput,       writeStage,
    forwardEndUngarble, forwardEndDecode,   finishExpand,       forwardEndCheck, writeStage},
    0, "rle"};
const MethodRecord lzwVariableRecord = {{
    startUngarble,      startLzw,           startExpand,        startCrc,        doNothing,
    ungarbleChunk,      decodeLzw,          expandWork,         crcOutput,       writeStage,
    forwardEndUngarble, finishLzw,          finishExpand,       forwardEndCheck, writeStage},
    0, "lzw+rle"};
const MethodRecord lzw13Record = {{
    startUngarble,      startLzw,           forwardBeginExpand, startCrc,        doNothing,
    ungarbleChunk,      decodeLzw,          copyWorkToOutput,   crcOutput,       writeStage,
    forwardEndUngarble, finishLzw,          forwardEndExpand,   forwardEndCheck, writeStage},
    13, "lzw13"};
const MethodRecord slidingDictionaryRecord = {{
    startUngarble,      startWindow,        startExpand,        startCrc,        doNothing,
    ungarbleChunk,      decodeWindow,       expandWork,         crcOutput,       writeStage,
    forwardEndUngarble, finishWindow,       finishExpand,       forwardEndCheck, writeStage},
    0, "window"};
// clang-format on

}  // namespace

// Every slot but the first does nothing, so a skipped member only takes its header CRC.
const MethodRecord skipRecord = {
    {takeHeaderCrc, doNothing, doNothing, doNothing, doNothing, doNothing, doNothing, doNothing,
     doNothing, doNothing, doNothing, doNothing, doNothing, doNothing, doNothing},
    0,
    "skip"};

// Indexed by the member's method type. A nullptr marks a type with no record, which methodName
// reports as "?".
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

// The do-while makes dataUngarble run at least once, even when maxCalls is 0. The loop stops when
// advance returns true or when the count reaches maxCalls. For example, with maxCalls 3 and
// advance never true, it makes 3 calls and returns 3.
size_t runChain(Engine& p, bool (*advance)(Engine&), size_t maxCalls) {
  size_t calls = 0;
  p.chain.slots.beginUngarble(p);
  do {
    p.chain.slots.dataUngarble(p);
  } while (++calls < maxCalls && !advance(p));
  p.chain.slots.endUngarble(p);
  return calls;
}

// Must run before runChain, since runChain calls through the slots set here. decodeError is
// cleared so that each member starts without an error.
void installMethod(Engine& p, const MethodRecord& record, Stage write) {
  p.chain.slots = record;
  // Every slot that writes to the file writes to the chosen sink instead.
  for (Stage* slot :
       {&p.chain.slots.dataWrite, &p.chain.slots.endWrite, &p.chain.slots.endUngarble})
    if (*slot == &writeStage) *slot = write;
  p.chain.lzwMaxBits = record.lzwMaxBits;
  p.chain.decodeError = 0;
}

// Checks the range first, so any type outside 0 to kMethodTableSize - 1 also gives "?".
const char* methodName(int type) {
  const MethodRecord* record = type >= 0 && type < kMethodTableSize ? methodTable[type] : nullptr;
  return record != nullptr ? record->name : "?";
}

// p.decoders may be null, so the LZW state is reset only when it exists.
void resetCarriedState(Engine& p) {
  p.expand.lastByte = 0;
  if (p.decoders != nullptr) p.decoders->lzw.firstByte = 0;
}

}  // namespace kova::pipeline
