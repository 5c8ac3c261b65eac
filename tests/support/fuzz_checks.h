// The checks behind the fuzz targets, shared with the plain replay driver of the test suite
// so that every saved finding and corpus file is judged by the same code outside the fuzzer.
//
//   checkProgram   the whole program on an in-memory drive, the input choosing the mode.
//   checkDecoders  one decoder alone through the stage harness, refill sizes from the input.
//   endReachable   an independent walk of an archive: does some item path reach 1A 00?
//
// Input layout of checkProgram: byte 0 the mode, bytes 1 and 2 its parameter, the rest the
// archive (see fuzz_checks.cpp). Of checkDecoders: byte 0 the method, bytes 1 and 2 the
// refill sizes, the rest the member's stored bytes.
//
// Each returns "" when every check held, else what failed. Besides the sanitizers they
// check that the run ends within a bounded number of DOS calls, creates nothing outside
// the output folder, allocates nothing after start-up (DOS calls excepted: they stand for
// the operating system) and ends with exit code 0 only for an archive that has its end
// marker where a walk of its items can reach it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kova::testkit {

// What a checked run left behind, for tests that expect more than the checks ask.
struct ProgramResult {
  int exitCode = -1;  // -1 when the run did not end
  std::string console;
  std::string errors;  // standard error
  // Every file in the output folder by its path as created ("OUT\\A.TXT"): its bytes and
  // the date and time set on it, if any.
  std::map<std::string, std::vector<uint8_t>> files;
  std::map<std::string, std::pair<uint16_t, uint16_t>> times;
};

std::string checkProgram(const uint8_t* data, size_t size, ProgramResult* result = nullptr);
std::string checkDecoders(const uint8_t* data, size_t size);

// Whether some path through the items of archive[0 .. size) from offset `start` meets an
// end marker. Permissive where the program may choose (a directory is entered or passed
// over whole), so that a clean exit without such a path is always a fault.
bool endReachable(const uint8_t* archive, size_t size, size_t start = 0);

// Mode bytes for checkProgram inputs, for seeds and tests. A mode plus kModeCount, 2 *
// kModeCount or 3 * kModeCount adds look-inside or salvage switches chosen by bits 12 and
// 13 of the parameter (fuzz_checks.cpp lists them).
enum ProgramMode : uint8_t {
  kModePlain = 0,
  kModePassword = 1,
  kModeTemplate = 2,
  kModeSmallBuffers = 3,
  kModeVolumes = 4,
  kModeCount = 5,
};
// Added to a mode byte: run quiet, read the archive in small pieces, give switch o, and
// (volume sets) let the second volume's continuation table be the bytes behind the cut.
constexpr uint8_t kModeQuiet = 0x10;
constexpr uint8_t kModeShortReads = 0x20;
constexpr uint8_t kModeOverwrite = 0x40;
constexpr uint8_t kModeTable = 0x80;

}  // namespace kova::testkit
