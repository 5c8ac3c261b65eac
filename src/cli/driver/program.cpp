#include "driver/program.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "driver/features.h"
#include "reader/format.h"
#include "reader/selfextract.h"

namespace kova {

const char kBanner[] =
    "\r\nKOVA  Decompresses a standard ZUT format archive  Version 1.0  2026-12-12\r\n"
    "Copyright (c) 2026 the KOVA developers\r\n";

namespace {

// Finds the archive's name parts, appends the default extension where the name has none,
// and keeps the extension for the names of later volumes.
void analyseArchiveName(Program& p) {
  reader::ArchiveFile& s = p.archive;
  char* name = s.archiveName;
  int dots = 0;
  s.archiveBaseStart = name;
  char* c = name;
  for (; *c; ++c) {
    if (*c == '.') {
      s.archiveDot = c;
      ++dots;
    } else if (*c == '\\') {
      s.archiveBaseStart = c + 1;
      dots = 0;
    } else if (*c == ':') {
      // A dot before the drive is not the file name's (only a host name can hold one).
      s.archiveBaseStart = c + 1;
      dots = 0;
    }
  }
  if (dots == 0) {
    s.archiveDot = c;
    // A self-extracting program's own name is opened as it is: on the host it often has no
    // extension, and appending one would name a file that does not exist.
    if (!s.selfExtract) {
      std::memcpy(c, s.archiveExtension, driver::kExtensionSize);
      s.extensionAdded = 1;
    }
  }
  if (!s.selfExtract) {
    // At most the dot and three characters: a longer extension is cut for later volumes.
    size_t n = strnlen(s.archiveDot, driver::kExtensionSize - 1);
    std::memcpy(s.archiveExtension, s.archiveDot, n);
    s.archiveExtension[n] = 0;
  }
}

// DOS opens no folder as a file: it refuses with access denied.
bool namesFolder(Program& p, const char* path) {
  dos::Result r = p.dos.openFile(path, dos::kAccessRead);
  if (r.ok) p.dos.closeFile(r.value);
  return !r.ok && r.error == dos::kAccessDenied;
}

// Switches that cannot go together, and what the look-inside modes read differently.
void checkModes(Program& p) {
  driver::Settings& s = p.settings;
  const driver::Modes& m = s.modes;
  if (m.pipe && (m.list || m.json)) {
    p.status.exitCode = 1;
    driver::printMessage(p, "\r\nSwitch p cannot be combined with l or j\r\n");
    driver::exitProgram(p);
  }
  // Nothing is extracted, so no path is needed: a lone argument behind the archive's name
  // is the template (kova -p ARC.ZUT README.TXT), unless it names a folder (a path given
  // out of habit, kova -t ARC.ZUT OUT).
  if (m.createsNothing() && s.nameTemplate[0] == 0 && s.outputPath[0] != 0 &&
      (std::strpbrk(s.outputPath, "*?") != nullptr || !namesFolder(p, s.outputPath))) {
    s.nameTemplate = s.outputPath;
    s.outputPath = s.emptyString;
  }
}

// An argument the host could not carry whole names nothing that exists: the run ends before
// it begins. The argument is shown as carried, '?' for what code page 437 lacks.
[[noreturn]] void unwritableArgument(Program& p, const char* shown) {
  static constexpr char kUnwritable[] = "\r\nThe argument cannot be written in code page 437: ";
  p.status.exitCode = 1;
  if (driver::kLookInside) {
    // The JSON document still comes, with the reason.
    driver::Report& r = p.report;
    std::snprintf(r.reasonText, sizeof r.reasonText, "%s%s", kUnwritable, shown);
    driver::noteEnd(p, r.reasonText);
    driver::beginReport(p);
  }
  driver::printMessage(p, kUnwritable);
  driver::printText(p, shown);
  driver::printMessage(p, "\r\n");
  driver::exitProgram(p);
}

void startUp(Program& p) {
  driver::Settings& s = p.settings;
  driver::readConfig(p);
  driver::reserveBuffers(p);
  driver::readCommandLine(p);
  driver::readOwnName(p);
  if (driver::kLookInside) checkModes(p);
  if (const char* shown = p.dos.unwritableArgument()) unwritableArgument(p, shown);

  driver::printMessage(p, kBanner);
  if (s.outputPath[0] == 0) {
    char* area = driver::reserveArgument(p, driver::kPathRoom);
    area[0] = 0;  // guard: an empty prefix needs no '\'
    area[1] = 0;
    s.outputPath = area + 1;
    s.pathEnd = area + 1;
    s.outputPathEnd = area + driver::kPathRoom;
  }
  if (s.archiveName[0] == 0) {
    if (!s.selfExtract) driver::showUsage(p);
    s.archiveName = s.ownName;
  }
  // The JSON document names the archive as given, before an extension is added.
  if (driver::kLookInside) driver::beginReport(p);
  for (char* c = s.nameTemplate; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = char(*c - 0x20);
  p.options.nameTemplate = s.nameTemplate;
  p.options.salvage = driver::kLookInside && s.modes.salvage;
  p.archive.archiveName = s.archiveName;
  p.archive.selfExtract = s.selfExtract;
  p.archive.archiveOffset = s.archiveOffset;
  analyseArchiveName(p);

  char last = s.pathEnd[-1];
  if (last != '\\' && last != ':' && last != 0) {
    *s.pathEnd++ = '\\';
    *s.pathEnd = 0;
  }
  output::buildRootFrame(p, s.pathEnd);
  // Entries are made below the folder as named; nothing below it leads elsewhere.
  if (!(driver::kLookInside && s.modes.createsNothing())) p.dos.setOutputFolder(s.outputPath);

  if (!reader::openFirstVolume(p)) {
    p.status.exitCode = 1;
    driver::printFailure(p, "\r\nUnable to open compressed file\r\n");
    driver::exitProgram(p);
  }
  p.volumes.volumesRead = 1;
  if (driver::kLookInside) driver::beginListing(p);
}

}  // namespace

Program::Program(dos::Dos& d, const uint8_t* config) : dos(d), configBlock(config) {
  source = this;
  events = this;
  decoders = &decoderState;
  options.password = settings.password;
  if (config != nullptr) std::memcpy(archive.sfxExtension, config, reader::kExtensionSize);
}

int runProgram(Program& p) {
  try {
    startUp(p);
    extractAll(p);
  } catch (const dos::Terminated& t) {
    return t.exitCode;
  }
}

int runProgram(dos::Dos& dos, const uint8_t* configBlock) {
  // The run's whole state, made once before anything else happens.
  auto p = std::make_unique<Program>(dos, configBlock);
  return runProgram(*p);
}

}  // namespace kova
