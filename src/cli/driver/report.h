// What the look-inside modes show and count: the listing (switch l), the test lines
// (switch t), the JSON document (switch j), totals and summaries, and the descriptions
// where they stand.
//
//   beginReport      once the archive is named: the JSON start.
//   beginListing     once the archive is open: the listing's head.
//   showDescription  an info item's text (already in Input::infoText), as the mode shows
//                    it; the scanner calls it for every shown info item.
//   reportDirectory  a directory begin of a listing or test.
//   reportMember     a member of a listing (after its data was passed over) or of a test
//                    (after it was decoded), with the outcome.
//   reportPassedOver bytes of a damaged archive that salvage passed over.
//   reportDamage     other damage salvage met: the message, and the run's exit code 1.
//   finishReport     at the end of the run, however it ends: totals, the test summary, the
//                    salvage summary, the JSON end; called by exitProgram.
//   reportNoneSelected  at the archive's end: a template that selected no member says so on
//                    standard error, with exit code 1, as other extractors do.
//
// Listing lines, totals and JSON are the output the user asked for: they show in quiet mode
// too. Test lines follow the quiet rule like every message.
#pragma once

#include <cstdint>

#include "reader/input.h"

namespace kova {
struct Program;
}

namespace kova::driver {

enum class Outcome : uint8_t {
  kListed,   // a listing: not decoded
  kOk,       // decoded; the CRC agrees
  kCrc,      // decoded without a decoder error; the CRC differs
  kDamaged,  // a decoder met data it cannot decode, or the data ended early
};

struct Report {
  uint8_t started = 0;   // beginReport ran: finishReport has something to finish
  uint8_t complete = 0;  // the end marker was reached
  uint32_t members = 0;
  uint32_t selected = 0;  // members the template let through, in every mode
  uint32_t passed = 0;
  uint32_t failed = 0;
  uint64_t totalSize = 0;
  uint64_t totalStored = 0;
  // A file description waits for the entry it describes (JSON); the archive's, for the end.
  uint8_t descriptionPending = 0;
  uint8_t archiveDescribed = 0;
  char fileDescription[reader::kInfoTextSize] = {};
  char archiveDescription[reader::kInfoTextSize] = {};
  // Why the run ended early, for the JSON document; null while nothing went wrong.
  const char* endReason = nullptr;
  char reasonText[160] = {};  // room for an end reason made up at run time
  // Salvage: members whose every byte came back, members kept damaged, bytes passed over.
  uint32_t whole = 0;
  uint32_t damaged = 0;
  uint64_t passedOver = 0;
};

void beginReport(Program& p);
void beginListing(Program& p);
void showDescription(Program& p, uint8_t type);
void reportDirectory(Program& p);
void reportMember(Program& p, int type, Outcome outcome);
void reportPassedOver(Program& p, uint32_t at, uint32_t length);
void reportDamage(Program& p, const char* text);
void finishReport(Program& p);
void reportNoneSelected(Program& p);

}  // namespace kova::driver
