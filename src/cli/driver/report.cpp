/*
 * Turns each scanned entry into the output the user asked for: a listing table, per-member test
 * lines, or JSON through the json helpers. It also keeps the Report counts and totals that
 * finishReport prints at the end. beginReport and beginListing set Report::started, which gates
 * that closing output. reportMember and reportDirectory take any pending file description, so a
 * description is attached to the next entry only. Every damage report sets exit code 1, whatever
 * the mode.
 */
#include "driver/report.h"

#include <cstdio>
#include <cstring>

#include "driver/features.h"
#include "driver/json.h"
#include "driver/program.h"
#include "pipeline/chain.h"

namespace kova::driver {

namespace {

// The listing's columns: original size, stored size, the share saved, method, date, time,
// CRC, then the path.
constexpr char kListingHead[] =
    "\r\n\r\n  Original     Stored Saved Method  Date       Time     CRC  Name"
    "\r\n---------- ---------- ----- ------- ---------- -------- ---- ----------------";
constexpr char kListingFoot[] = "\r\n---------- ---------- -----";

// With both l and t set, test lines replace the listing table; beginListing still starts the
// report, so finishReport prints the test summary.
bool listing(const Program& p) {
  return p.settings.modes.list && !p.settings.modes.test;
}

bool jsonReport(const Program& p) {
  return p.settings.modes.json;
}

// Listing output shows in quiet mode too: it is what the user asked for.
void show(Program& p, const char* text) {
  showOnConsole(p, text, false);
}

void showPath(Program& p, const char* text) {
  showOnConsole(p, text, true);
}

// The share of the original size that storing saved, in whole percent; a member stored
// in many times its size reads -999.
int savedPercent(uint64_t size, uint64_t stored) {
  // An empty original gives 0 instead of dividing by zero.
  if (size == 0) return 0;
  // Signed 64-bit arithmetic lets growth go negative: original 100 and stored 40 give 60, while
  // original 10 and stored 200 give -1900, which is clamped to -999 so it fits the %4d column.
  int64_t saved = (int64_t(size) - int64_t(stored)) * 100 / int64_t(size);
  return saved < -999 ? -999 : int(saved);
}

void listMember(Program& p, int type) {
  const reader::EntryHeader& h = p.input.currentHeader;
  char line[96];
  // Date and time are the DOS packed fields: years since 1980 in the top seven bits, then month
  // and day; the time keeps seconds halved, so they are doubled. For example, fileDate 0x2A21
  // prints as 2001-01-01.
  std::snprintf(line, sizeof line, "\r\n%10u %10u %4d%% %-7s %04u-%02u-%02u %02u:%02u:%02u %04X ",
                h.originalSize, p.input.storedSize,
                savedPercent(h.originalSize, p.input.storedSize), pipeline::methodName(type),
                1980u + (h.fileDate >> 9), (h.fileDate >> 5) & 15u, h.fileDate & 31u,
                h.fileTime >> 11, (h.fileTime >> 5) & 63u, (h.fileTime & 31u) * 2,
                unsigned(h.fileCrc));
  show(p, line);
  showPath(p, output::archivePath(p));
}

void testLine(Program& p, Outcome outcome) {
  printMessage(p, "\r\n      Testing: ");
  printText(p, output::archivePath(p));
  if (outcome == Outcome::kOk) {
    printMessage(p, "  OK");
  } else if (outcome == Outcome::kCrc) {
    printMessage(p, "  failed CRC check");
  } else if (p.input.memberCut) {
    printMessage(p, "  damaged: its data ends early");
  } else {
    printMessage(p, "  damaged: its data cannot be decoded");
  }
}

// The description waiting for this entry, taken.
const char* takeDescription(Program& p) {
  // The pointer is to the Report's own buffer; clearing the flag attaches a description to one
  // entry only.
  if (!p.report.descriptionPending) return nullptr;
  p.report.descriptionPending = 0;
  return p.report.fileDescription;
}

}  // namespace

void beginReport(Program& p) {
  if (!jsonReport(p)) return;
  p.report.started = 1;
  jsonBegin(p, p.settings.archiveName);
}

void beginListing(Program& p) {
  // JSON mode has its own start in beginReport. A run that neither lists nor tests prints no head
  // and leaves started clear, so finishReport prints no totals for it.
  if (jsonReport(p) || !(listing(p) || p.settings.modes.test)) return;
  p.report.started = 1;
  if (listing(p)) show(p, kListingHead);
}

void showDescription(Program& p, uint8_t type) {
  const char* text = p.input.infoText;
  Report& r = p.report;
  // A program built without the look-inside modes stores nothing and always shows the text as an
  // extraction line.
  if (!kLookInside) {
    printMessage(p, type == reader::kArchiveInfo ? "\r\nExtracting " : "\r\n   Extracting ");
    printText(p, text);
    return;
  }
  if (type == reader::kArchiveInfo) {
    std::memcpy(r.archiveDescription, text, sizeof r.archiveDescription);
    r.archiveDescribed = 1;
  } else {
    std::memcpy(r.fileDescription, text, sizeof r.fileDescription);
    r.descriptionPending = 1;
  }
  const Modes& m = p.settings.modes;
  if (m.list || m.test || m.json) {
    // Nothing is extracted: the text is shown as what it is.
    printMessage(
        p, type == reader::kArchiveInfo ? "\r\n   Archive: " : "\r\n   About the next entry: ");
  } else {
    printMessage(p, type == reader::kArchiveInfo ? "\r\nExtracting " : "\r\n   Extracting ");
  }
  printText(p, text);
}

void reportDirectory(Program& p) {
  const char* description = takeDescription(p);
  if (jsonReport(p)) {
    jsonDirectory(p, output::archivePath(p), description);
  } else if (listing(p)) {
    show(p, "\r\n                                                               ");
    showPath(p, output::archivePath(p));
  }
}

void reportMember(Program& p, int type, Outcome outcome) {
  Report& r = p.report;
  const char* description = takeDescription(p);
  // Totals count every member, listed or decoded; only decoded outcomes add to passed or failed,
  // and kListed adds to neither.
  ++r.members;
  r.totalSize += p.input.currentHeader.originalSize;
  r.totalStored += p.input.storedSize;
  if (outcome == Outcome::kOk) ++r.passed;
  if (outcome == Outcome::kCrc || outcome == Outcome::kDamaged) ++r.failed;
  if (jsonReport(p)) {
    jsonFile(p, type, output::archivePath(p), description, outcome);
  } else if (listing(p)) {
    listMember(p, type);
  }
  // Outside JSON mode, each decoded member gets a test line; in JSON mode the outcome travels in
  // jsonFile instead.
  if (outcome != Outcome::kListed && !jsonReport(p)) testLine(p, outcome);
}

void reportPassedOver(Program& p, uint32_t at, uint32_t length) {
  // Salvage keeps running, but any bytes passed over end the run with exit code 1. The message is
  // printed in JSON mode too, beside the JSON damage record.
  p.report.passedOver += length;
  p.status.exitCode = 1;
  if (jsonReport(p)) jsonDamage(p, at, length);
  char line[96];
  std::snprintf(line, sizeof line, "\r\n     Damaged: passed over %u bytes at offset %u\r\n",
                length, at);
  printMessage(p, line);
}

void reportDamage(Program& p, const char* text) {
  p.status.exitCode = 1;
  printMessage(p, text);
}

void finishReport(Program& p) {
  Report& r = p.report;
  // The salvage summary comes first and does not depend on started, so it shows even when no
  // report was begun.
  if (p.settings.modes.salvage && !jsonReport(p)) {
    const Modes& m = p.settings.modes;
    const char* whole = m.test   ? "tested whole"
                        : m.pipe ? "piped whole"
                        : m.list ? "listed"
                                 : "extracted whole";
    char line[160];
    std::snprintf(line, sizeof line,
                  "\r\nSalvage: %u member%s %s, %u damaged%s, %llu bytes of the archive passed "
                  "over\r\n",
                  r.whole, r.whole == 1 ? "" : "s", whole, r.damaged,
                  m.createsNothing() ? "" : " and kept",
                  static_cast<unsigned long long>(r.passedOver));
    printMessage(p, line);
  }
  if (!r.started) return;
  // Clearing started means a later call adds no second JSON end or totals.
  r.started = 0;
  if (jsonReport(p)) {
    jsonEnd(p);
  } else if (listing(p)) {
    char line[96];
    show(p, kListingFoot);
    std::snprintf(line, sizeof line, "\r\n%10llu %10llu %4d%% %u file%s\r\n",
                  static_cast<unsigned long long>(r.totalSize),
                  static_cast<unsigned long long>(r.totalStored),
                  savedPercent(r.totalSize, r.totalStored), r.members, r.members == 1 ? "" : "s");
    show(p, line);
  } else if (p.settings.modes.test) {
    char line[96];
    std::snprintf(line, sizeof line, "\r\nTested %u file%s: %u passed, %u failed\r\n", r.members,
                  r.members == 1 ? "" : "s", r.passed, r.failed);
    printMessage(p, line);
  }
}

void reportNoneSelected(Program& p) {
  const Settings& s = p.settings;
  // Only look-inside runs with a typed template that let no member through report this; an
  // extraction run or an empty template returns at once.
  if (!s.modes.createsNothing() || s.nameTemplate[0] == 0 || p.report.selected != 0) return;
  p.status.exitCode = 1;
  // On standard error in every mode: standard output carries what was asked for.
  static constexpr char kNone[] = "\r\nNo member matches the template: ";
  // Written straight to the DOS error handle rather than through printMessage.
  p.dos.write(dos::kErrorHandle, reinterpret_cast<const uint8_t*>(kNone), sizeof kNone - 1);
  p.dos.showText(dos::kErrorHandle, reinterpret_cast<const uint8_t*>(s.nameTemplate),
                 uint16_t(std::strlen(s.nameTemplate)));
  p.dos.write(dos::kErrorHandle, reinterpret_cast<const uint8_t*>("\r\n"), 2);
}

}  // namespace kova::driver
