// Replays every saved fuzz finding and every corpus file through the fuzz targets' own
// checks, so that the normal suite holds what the fuzzer once found; and holds the checks'
// independent archive walk and the seeds to what they promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/allocation_count.h"
#include "support/api_checks.h"
#include "support/archive_writer.h"
#include "support/examples.h"
#include "support/fuzz_checks.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using testkit::ArchiveWriter;
using testkit::Bytes;

std::vector<fs::path> filesUnder(const std::string& dir) {
  std::vector<fs::path> files;
  fs::path root = fs::path(KOVA_SOURCE_DIR) / dir;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::directory_iterator(root))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

Bytes readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void replay(const std::string& target, std::string (*check)(const uint8_t*, size_t)) {
  size_t count = 0;
  for (const char* kind : {"regressions", "corpus"}) {
    for (const fs::path& file : filesUnder(std::string("fuzz/") + kind + "/" + target)) {
      Bytes input = readAll(file);
      EXPECT_EQ(check(input.data(), input.size()), "") << file;
      ++count;
    }
  }
  EXPECT_GT(count, 0u) << "no saved inputs for " << target;
}

TEST(FuzzReplay, ProgramInputs) {
  replay("fuzz_program", [](const uint8_t* d, size_t n) { return testkit::checkProgram(d, n); });
}

// The program's inputs read through the C API too: the first byte then chooses its options.
TEST(FuzzReplay, ApiInputs) {
  replay("fuzz_capi", &testkit::checkApi);
  replay("fuzz_program", &testkit::checkApi);
}

TEST(FuzzReplay, DecoderInputs) {
  replay("fuzz_decoders", &testkit::checkDecoders);
}

// The allocation check sees what the process allocates, but only while it counts.
TEST(FuzzReplay, AllocationsAreCounted) {
  using namespace testkit::allocations;
  counted = 0;
  std::vector<int> before(50, 1);
  counting = true;
  std::vector<int> during(100, 2);
  counting = false;
  std::vector<int> after(50, 3);
  EXPECT_EQ(counted, 1);
  EXPECT_EQ(before[0] + during[99] + after[49], 6);
}

// The walk must find the end where the program can, and nowhere else.
TEST(FuzzReplay, EndWalk) {
  ArchiveWriter dir;
  dir.dirBegin("D").stored("A", {'x'}).dirEnd().end();
  Bytes cutDir = dir.bytes();
  cutDir.resize(cutDir.size() - 4);  // the directory end and the end marker gone
  Bytes wrongSize = ArchiveWriter().stored("A", {'x', 'y'}).end().bytes();
  wrongSize[15] = 5;  // storedSize now runs past the end marker
  Bytes skipOnly = ArchiveWriter().dirBegin("D").stored("A", {1}).dirEnd().end().bytes();
  skipOnly[29 + 29 + 1] = 0x1B;  // the inner item's marker spoiled: only passing over works
  struct Case {
    const char* what;
    Bytes archive;
    bool reachable;
  } cases[] = {
      {"end marker alone", {0x1A, 0x00}, true},
      {"empty", {}, false},
      {"lone marker", {0x1A}, false},
      {"members and directories", dir.bytes(), true},
      {"directory cut short", cutDir, false},
      {"size past the end", wrongSize, false},
      {"directory passed over whole", skipOnly, true},
      {"end marker inside data only", ArchiveWriter().stored("A", {0x1A, 0x00}).bytes(), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(testkit::endReachable(c.archive.data(), c.archive.size()), c.reachable) << c.what;
}

// A fuzz finding of the check itself: with a name met twice, extraction without o stops at
// the overwrite question (no terminal: answered no, exit code 1), while a clean -tr, which
// creates nothing, rightly ends with 0. The check compares against extraction with o.
TEST(FuzzReplay, CleanSalvageOfARepeatedNameAgreesWithExtraction) {
  Bytes archive = ArchiveWriter()
                      .dirBegin("SEEDS")
                      .dirEnd()
                      .stored("R.TXT", {'r'})
                      .stored("L9.TXT", {'1'})
                      .stored("L9.TXT", {'2'})
                      .end()
                      .bytes();
  // Plain mode with the look-inside and salvage letters "tr".
  Bytes input{testkit::kModePlain + testkit::kModeCount, 0x00, 0x20};
  input.insert(input.end(), archive.begin(), archive.end());
  testkit::ProgramResult r;
  EXPECT_EQ(testkit::checkProgram(input.data(), input.size(), &r), "");
  EXPECT_EQ(r.exitCode, 0) << r.console;
}

// The seeds are sound archives: every mode extracts them cleanly (the checks pass), and the
// runs end with exit code 0 (quiet, so the checks also ask for an empty console), but for a
// look inside whose template selects nothing.
TEST(FuzzReplay, SeedsPassEveryMode) {
  for (const auto& [name, arc] : testkit::seedArchives()) {
    EXPECT_TRUE(testkit::endReachable(arc.data(), arc.size())) << name;
    for (uint8_t mode = 0; mode < testkit::kModeCount; ++mode) {
      // The password mode's "ZUT" is the garbled seed's, and only its.
      if ((mode == testkit::kModePassword) != (name == "garbled.zut")) continue;
      // With every set of look-inside and salvage switches, too: a clean archive is clean.
      for (int added = 0; mode + added * testkit::kModeCount < 16; ++added) {
        for (int letters = 0; letters < 4; ++letters) {
          Bytes input{uint8_t((mode + added * testkit::kModeCount) | testkit::kModeQuiet), 1,
                      uint8_t(letters << 4)};
          input.insert(input.end(), arc.begin(), arc.end());
          testkit::ProgramResult r;
          std::string where = name + " mode " + std::to_string(mode) + " switches " +
                              std::to_string(added) + "/" + std::to_string(letters);
          EXPECT_EQ(testkit::checkProgram(input.data(), input.size(), &r), "") << where;
          // Looking inside, a template that selects no member fails the run, and says so.
          bool noneSelected =
              mode == testkit::kModeTemplate &&
              r.errors.find("\r\nNo member matches the template: ") != std::string::npos;
          EXPECT_EQ(r.exitCode, noneSelected ? 1 : 0) << where << r.console;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kova
