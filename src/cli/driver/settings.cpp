/*
 * Fills Settings from the built-in SfxConfig block and the command tail. readConfig copies the
 * block and points every slot at emptyString; readCommandLine then walks the tail with
 * nextArgument, which takes blank-separated tokens into the ArgumentArea and reads any switch
 * token on the way. Strings and reserved work areas are cut from the area by bumping argumentFree,
 * so readConfig must run first to set argumentFree, argumentEnd and tailPos. readOwnName reuses
 * the same tokenizer on the environment block. Bad switches, an overfull area and the help or
 * version requests end the run from here.
 */
#include "driver/settings.h"

#include <cstring>

#include "text/codepage.h"
#include "driver/features.h"
#include "driver/program.h"
#include "reader/sfx_config.h"

namespace kova::driver {

namespace {

constexpr uint8_t kCR = 0x0D;

constexpr char kHelp[] =
    "\r\n"
    "Usage:  KOVA <archive name> [switches] [<path>] [<template>]\r\n"
    "Where:\r\n"
    "      <archive name> is the name of the compressed archive file\r\n"
    "      <path> is the location to put the extracted files\r\n"
    "      <template> selects members by name, with * and ? as in DOS\r\n"
    "Switches, with / or -, several letters in one (g last):\r\n"
    "      /o = Overwrite existing files when extracting\r\n"
    "      /q = Quiet, do not display messages\r\n"
    "      /g<password> = use password on Garbled archive\r\n"
    "      /k = go on to the next disk of a set without asking\r\n"
    "      /l = List the archive's members; create nothing\r\n"
    "      /t = Test every member's data and CRC; create nothing\r\n"
    "      /p = Pipe the members' bytes to standard output; create nothing\r\n"
    "      /j = the listing (or, with /t, the test report) as JSON on standard output\r\n"
    "      /r = Recover what a damaged archive still holds\r\n"
    "      --help = this screen; --version = the version\r\n"
    "With /l, /t, /p or /j a lone argument after the archive name that names no folder\r\n"
    "is the template.\r\n";

[[noreturn]] void commandLineTooLong(Program& p) {
  p.status.exitCode = 1;
  printMessage(p, "\r\nCommand line too long or directories nested too deeply\r\n");
  exitProgram(p);
}

bool isSwitch(const char* token) {
  return token[0] == '-' || token[0] == '/';
}

// Skips leading blanks, then copies bytes until a blank, NUL or CR. The CR is not consumed, so the
// next nextArgument sees it and stops. For the tail " a.zut /o\r", the first call yields "a.zut"
// and leaves tailPos on '/'.
void takeToken(Program& p, char*& slot) {
  Settings& s = p.settings;
  slot = s.argumentFree;
  const uint8_t*& at = s.tailPos;
  while (*at == ' ') ++at;
  char* out = s.argumentFree;
  for (;;) {
    uint8_t c = *at;
    if (c == kCR) break;
    ++at;
    if (c == ' ' || c == 0) break;
    // Only reachable with a tail longer than the layer hands over; refuse, never overrun.
    if (out + 1 >= s.argumentEnd) commandLineTooLong(p);
    *out++ = char(c);
  }
  *out = 0;
  // The next string starts just behind this one's NUL.
  s.argumentFree = out + 1;
}

// Compares whole strings with ASCII letters folded to lower case; a mere prefix does not match.
bool sameFolded(const char* a, const char* b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c; };
  for (; *a && *b; ++a, ++b)
    if (fold(*a) != fold(*b)) return false;
  return *a == *b;
}

// A self-extracting program has no archive argument and only extracts.
constexpr char kStubHelp[] =
    "\r\n"
    "Usage:  <this program> [switches] [<path>] [<template>]\r\n"
    "Where:\r\n"
    "      <path> is the location to put the extracted files\r\n"
    "      <template> selects members by name, with * and ? as in DOS\r\n"
    "Switches, with / or -, several letters in one (g last):\r\n"
    "      /g<password> = use password on Garbled archive\r\n"
    "      /k = go on to the next disk of a set without asking\r\n"
    "      --help = this screen; --version = the version\r\n";

// The long options, which the DOS program never had: whole tokens.
void readLongOption(Program& p, const char* token) {
  // Quiet is cleared so the text shows even after /q, and the run ends at once through terminate
  // with code 0, not through exitProgram.
  if (sameFolded(token, "--help")) {
    p.settings.quiet = 0;
    printMessage(p, p.settings.selfExtract ? kStubHelp : kHelp);
    p.dos.terminate(0);
  }
  if (sameFolded(token, "--version")) {
    p.settings.quiet = 0;
    printMessage(p, "\r\nKOVA 1.0\r\n");
    p.dos.terminate(0);
  }
}

[[noreturn]] void notInThisProgram(Program& p) {
  p.status.exitCode = 1;
  printMessage(p,
               "\r\nThis self-extracting program only extracts; list, test, pipe or salvage its "
               "archive with kova\r\n");
  exitProgram(p);
}

// Sets the flag of a look-inside or salvage letter; false for any other letter.
bool readModeLetter(Program& p, uint8_t letter) {
  Modes& m = p.settings.modes;
  switch (letter) {
    case 'l':
      m.list = 1;
      break;
    case 't':
      m.test = 1;
      break;
    case 'p':
      m.pipe = 1;
      break;
    case 'j':
      m.json = 1;
      break;
    case 'r':
      m.salvage = 1;
      break;
    default:
      return false;
  }
  // Reached only after a mode flag was set: a program built without the look-inside modes ends the
  // run on any of these letters.
  if (!kLookInside) notInThisProgram(p);
  // p and j put data on standard output, so from here on messages move to the error handle.
  if (m.dataOnOutput()) p.status.consoleHandle = dos::kErrorHandle;
  return true;
}

void readSwitches(Program& p, char* token) {
  // A long option that is neither --help nor --version returns here and falls into the letter
  // loop, where its second '-' matches no switch and brings up the usage screen.
  if (token[0] == '-' && token[1] == '-') readLongOption(p, token);
  // Blanking the first byte makes the token read as empty, so a slot left pointing at it after a
  // trailing switch names an empty string.
  token[0] = 0;
  for (char* c = token + 1; *c; ++c) {
    uint8_t letter = uint8_t(*c);
    // Bytes below 'a' are shifted up by 0x20, which maps upper-case letters onto lower-case ones.
    if (letter < 'a') letter = uint8_t(letter + 0x20);
    switch (letter) {
      case 'q':
        p.settings.quiet = 1;
        break;
      case 'o':
        p.settings.overwrite = 1;
        break;
      case 'k':
        p.settings.noDiskPrompt = 1;
        break;
      // g takes the rest of the token as the password, upper-cased and cut at kPasswordSize - 1
      // characters, and ends the token, which is why it must come last.
      case 'g': {
        char* out = p.settings.password;
        char* end = p.settings.password + kPasswordSize - 1;
        // The key is the password as typed: a blank inside the argument travels as 0xFF.
        for (const char* in = c + 1; *in && out < end; ++in)
          *out++ = (*in >= 'a' && *in <= 'z')                  ? char(*in - 0x20)
                   : uint8_t(*in) == cp437::kNoBreakSpace ? ' '
                                                               : *in;
        *out = 0;
        return;
      }
      default:
        if (!readModeLetter(p, letter)) showUsage(p);
    }
  }
}

// Fetches the next positional argument into the slot, reading switches on the way.
// False at the end of the line; the slot then keeps what it held.
bool nextArgument(Program& p, char*& slot) {
  for (;;) {
    uint8_t c = *p.settings.tailPos;
    // NUL or CR ends the tail; takeToken leaves the CR unread, so this check also stops every
    // later call.
    if (c == 0 || c == kCR) return false;
    takeToken(p, slot);
    if (!isSwitch(slot)) return true;
    readSwitches(p, slot);
  }
}

}  // namespace

char* reserveArgument(Program& p, uint16_t n) {
  Settings& s = p.settings;
  // Compares against the bytes left before argumentEnd: with 20 bytes left, a request of 30 ends
  // the run, while 20 succeeds and leaves none.
  if (n > s.argumentEnd - s.argumentFree) commandLineTooLong(p);
  char* at = s.argumentFree;
  s.argumentFree += n;
  return at;
}

void readConfig(Program& p) {
  // Read through a volatile view: the stub's archiveOffset is rewritten after linking.
  const volatile uint8_t* b = p.configBlock;
  Settings& s = p.settings;
  for (int i = 0; i < reader::kExtensionSize; ++i) p.archive.archiveExtension[i] = char(b[i]);
  s.quiet = b[sfx::kSfxQuiet];
  s.overwrite = b[sfx::kSfxOverwrite];
  s.selfExtract = b[sfx::kSfxSelfExtract];
  // archiveOffset is stored low byte first.
  s.archiveOffset = uint16_t(b[sfx::kSfxArchiveOffset] | b[sfx::kSfxArchiveOffset + 1] << 8);
  for (int i = 0; i < kDefaultArchiveNameSize; ++i)
    s.defaultArchiveName[i] = char(b[sfx::kSfxDefaultName + i]);
  // The last byte is forced to NUL, so the name ends inside its array whatever the block holds.
  s.defaultArchiveName[kDefaultArchiveNameSize - 1] = 0;

  s.argumentFree = s.argumentArea;
  s.argumentEnd = s.argumentArea + kArgumentAreaSize;
  // Every slot names emptyString until an argument fills it, so an argument left out reads as an
  // empty string.
  s.archiveName = s.outputPath = s.nameTemplate = s.extraArgument = s.ownName = s.emptyString;
  s.tailPos = p.dos.commandTail();
}

void readCommandLine(Program& p) {
  Settings& s = p.settings;
  // The DOS program's 30 bytes for a volume's first header: the reader keeps its own now,
  // but every later area stays where it was, and so does the room left for folders.
  reserveArgument(p, 30);
  // A self-extracting program skips the archive name, so its first positional argument is the
  // output path.
  if (!s.selfExtract) {
    if (!nextArgument(p, s.archiveName)) return;
    // 14 spare bytes stay behind the archive name as its room for volume numbers.
    reserveArgument(p, 14);
  }
  if (!nextArgument(p, s.outputPath)) return;
  // pathEnd marks the typed path's NUL; the kPathRoom bytes behind it take the folders and names
  // added while extracting, up to outputPathEnd.
  s.pathEnd = s.argumentFree - 1;
  reserveArgument(p, kPathRoom);
  s.outputPathEnd = s.argumentFree;
  if (!nextArgument(p, s.nameTemplate)) return;
  reserveArgument(p, 14);
  // A fourth positional argument only brings a warning, and the run goes on without it.
  if (!nextArgument(p, s.extraArgument)) return;
  printMessage(p, "\r\nFormat error - extra characters on command line - ignored\r\n");
}

void readOwnName(Program& p) {
  Settings& s = p.settings;
  const uint8_t* env = p.dos.environment();
  while (*env) env += std::strlen(reinterpret_cast<const char*>(env)) + 1;
  ++env;  // the empty string that ends them
  // Without a path from the environment, the built-in default name stands.
  s.ownName = s.defaultArchiveName;
  if (env[0] == 1) {
    s.tailPos = env + 2;
    // The path is taken as a token, so it ends at its first blank; 14 spare bytes stay behind it.
    if (nextArgument(p, s.ownName)) reserveArgument(p, 14);
  }
}

void showUsage(Program& p) {
  printMessage(p,
               "\r\n"
               "Usage:  KOVA <archive name> [/o] [/q] [/g<password>] [<path>] [<template>]\r\n"
               "Where:\r\n"
               "      <archive name> is the name of the compressed archive file\r\n"
               "      <path> is the location to put the extracted files\r\n"
               "      /o = Overwrite existing files when extracting\r\n"
               "      /q = Quiet, do not display messages\r\n"
               "      /g<password> = use password on Garbled archive\r\n"
               "\r\n"
               "KOVA is free software: copy it and give it away as you like.\r\n");
  p.status.exitCode = 1;
  // Quiet is cleared only after the usage text, so under /q the usage follows the quiet rule while
  // the closing line always shows; the run ends with exit code 1.
  p.settings.quiet = 0;
  printMessage(p,
               "\r\nKOVA reads standard ZUT archives; to make them, use the full ZUT program.\r\n");
  exitProgram(p);
}

}  // namespace kova::driver
