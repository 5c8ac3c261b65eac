// The stage chain: every member's bytes flow through five stages (Ungarble, Decode, Expand,
// Check, Write), each with a begin, data and end phase. The active routines sit in
// StageSlots; each storage method has a constant MethodRecord that the extraction loop
// copies there. Stages reach each other only through the slots.
//
// Hand-over rules every stage relies on:
//   - whoever calls dataExpand hands over WorkBuffer[0 .. workFill) (method 2: OutputBuffer
//     [0 .. outputFill)); when dataExpand returns, workFill is 0;
//   - whoever calls dataCheck hands over OutputBuffer[0 .. outputFill); when it returns,
//     outputFill is 0.
//
// This module also offers the routines that only copy or forward, and the method table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kova {
struct Engine;
}

namespace kova::pipeline {

using Stage = void (*)(Engine&);

// Phase first, then stage: the order of the slots is the order of the record columns.
struct StageSlots {
  Stage beginUngarble, beginDecode, beginExpand, beginCheck, beginWrite;
  Stage dataUngarble, dataDecode, dataExpand, dataCheck, dataWrite;
  Stage endUngarble, endDecode, endExpand, endCheck, endWrite;
};
// What the extraction loop installs for a storage method: its 15 routines, and the rest of
// what the method needs to know before its first byte.
struct MethodRecord : StageSlots {
  uint16_t lzwMaxBits;  // 13 for method 9; 0: the width is the member's first byte
  const char* name;     // as listings and reports name the method
};

constexpr int kMethodTableSize = 20;
// Indexed by header type 0 to 19; null where a type has no record.
extern const MethodRecord* const methodTable[kMethodTableSize];
extern const MethodRecord skipRecord;

struct Chain {
  StageSlots slots = {};
  uint16_t workFill = 0;
  uint16_t outputFill = 0;
  uint16_t lzwMaxBits = 0;  // 13 for method 9; 0: the width is the member's first byte
  // Set by a decoder that met data it cannot decode; cleared when a member is installed.
  uint8_t decodeError = 0;
};

// One member's cycle through the installed chain: the begin phase, then the data phase and
// `advance` in turn until advance reports the member's end (or maxCalls data calls were made),
// then the end phase. Returns the number of data calls. The extraction loop advances with
// reader::advanceInput; tests and benchmarks with reader::advanceChunk on a source of their
// own, so that the protocol is written once.
size_t runChain(Engine& p, bool (*advance)(Engine&), size_t maxCalls = SIZE_MAX);

// Copies the record into StageSlots, with the write stage given (writeOutput, or a sink
// for a test or a pipe), for the member about to run.
void installMethod(Engine& p, const MethodRecord& record, Stage write);
// The method's name, or "?" for a type without a record.
const char* methodName(int type);
// Forgets what the stages carry from one member to the next (the run-length stage's last
// byte, the LZW first byte), so that a damaged member cannot change the next one.
void resetCarriedState(Engine& p);

// Forwarders, named after the slot they fill: each calls the next stage's slot of the
// same phase.
void forwardBeginDecode(Engine& p);
void forwardBeginExpand(Engine& p);
void forwardDataExpand(Engine& p);
void forwardEndUngarble(Engine& p);
void forwardEndDecode(Engine& p);
void forwardEndExpand(Engine& p);
void forwardEndCheck(Engine& p);
void doNothing(Engine& p);

void copyInputToOutput(Engine& p);  // method 2's decode: chunk to OutputBuffer
void copyInputToWork(Engine& p);    // method 3's decode: chunk to WorkBuffer
void copyWorkToOutput(Engine& p);   // method 9's expand: WorkBuffer to OutputBuffer
void takeHeaderCrc(Engine& p);      // skip record: crc := the header's CRC
// The write stage of the records: installMethod puts the client's sink in its place.
void writeStage(Engine& p);

}  // namespace kova::pipeline
