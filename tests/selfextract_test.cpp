// Self-extracting files: DOS self-extractors given to the stand-alone program (in-process
// and on the host), and the stub with an archive appended, run as a program of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/program.h"
#include "reader/selfextract.h"
#include "support/archive_writer.h"
#include "support/dos_program.h"
#include "support/examples.h"
#include "support/host_process.h"
#include "support/messages.h"
#include "support/methods.h"
#include "support/run.h"
#include "support/volume_splitter.h"

namespace kova {
namespace {

using testkit::ArchiveWriter;
using testkit::Bytes;
using testkit::dosProgram;
using testkit::kAdvice;
using testkit::kBannerText;
using testkit::kKova;
using testkit::kProblem;
using testkit::kStub;
using testkit::runKova;

// A member in every method, a folder with a member, and a member outside the usual
// templates.
struct Contents {
  std::vector<std::pair<std::string, Bytes>> members;
  Bytes inner = testkit::sampleBinary(700, 22);
  Bytes other = {'o', 't', 'h', 'e', 'r'};
  Bytes archive;
  Contents() {
    ArchiveWriter w;
    for (uint8_t method : testkit::kMethods) {
      members.push_back({"M" + std::to_string(method) + ".TXT", testkit::sampleText(2500, method)});
      testkit::packed(w, members.back().first, method, members.back().second);
    }
    archive =
        w.dirBegin("SUB").stored("B.TXT", inner).dirEnd().stored("C.DAT", other).end().bytes();
  }
  // Every member under `prefix` (DOS or host separators) as it should be.
  void expectIn(dos::MemoryDos& d, const std::string& prefix) const {
    for (const auto& [name, bytes] : members) EXPECT_EQ(d.contents(prefix + name), bytes) << name;
    EXPECT_EQ(d.contents(prefix + "SUB\\B.TXT"), inner);
    EXPECT_EQ(d.contents(prefix + "C.DAT"), other);
  }
  void expectIn(const std::string& folder) const {
    for (const auto& [name, bytes] : members)
      EXPECT_EQ(testkit::readHostFile(folder + "/" + name), bytes) << name;
    EXPECT_EQ(testkit::readHostFile(folder + "/SUB/B.TXT"), inner);
    EXPECT_EQ(testkit::readHostFile(folder + "/C.DAT"), other);
  }
};

TEST(DosSelfExtract, ImageLengthFromTheHeader) {
  // Every page full but the last, and a last page that is full (its count written as 0).
  for (uint32_t n : {128u, 511u, 512u, 513u, 1024u, 70000u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(reader::dosImageLength(dosProgram(n).data()), n);
  }
  const uint8_t noPages[6] = {'M', 'Z', 100, 0, 0, 0};
  EXPECT_EQ(reader::dosImageLength(noPages), 0u);
}

TEST(DosSelfExtract, ArchiveBehindTheImageIsExtracted) {
  Contents c;
  for (uint32_t image : {128u, 512u, 1000u, 70000u}) {
    for (std::vector<uint16_t> sizes : std::vector<std::vector<uint16_t>>{{}, {1}, {5, 3}}) {
      SCOPED_TRACE(::testing::PrintToString(sizes) + " image " + std::to_string(image));
      dos::MemoryDos d;
      d.addDirectory("OUT");
      d.addFile("SETUP.EXE", testkit::join(dosProgram(image), c.archive));
      if (!sizes.empty()) d.setReadSizes(sizes);
      auto r = runKova(d, "SETUP.EXE OUT");
      ASSERT_EQ(r.exitCode, 0) << r.console;
      c.expectIn(d, "OUT\\");
      EXPECT_EQ(d.openHandles(), 0u);
    }
  }
}

TEST(DosSelfExtract, OtherFilesAreReadFromTheirFirstByte) {
  Contents c;
  Bytes shifted = testkit::join(dosProgram(1000), {0});  // the image length points at the 0
  shifted = testkit::join(shifted, c.archive);
  Bytes beyond = dosProgram(1000);
  beyond[4] = 9;  // nine pages: the image ends past the end of the file
  beyond = testkit::join(beyond, c.archive);
  Bytes noPages = testkit::join(dosProgram(1000), c.archive);
  noPages[4] = noPages[5] = 0;
  struct Case {
    const char* what;
    Bytes file;
    bool extracts;
  };
  const Case cases[] = {
      {"plain archive", c.archive, true},
      {"image length not at a marker", shifted, false},
      {"image length past the end", beyond, false},
      {"no pages", noPages, false},
      {"shorter than the header", {'M', 'Z', 1}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    dos::MemoryDos d;
    d.addDirectory("OUT");
    d.addFile("SETUP.EXE", k.file);
    auto r = runKova(d, "SETUP.EXE OUT");
    if (k.extracts) {
      EXPECT_EQ(r.exitCode, 0) << r.console;
      c.expectIn(d, "OUT\\");
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.console, kBannerText + kProblem + kAdvice);
    }
    EXPECT_EQ(d.openHandles(), 0u);
  }
}

// The first volume's limit counts the image, and later volumes take ".zut" like those of
// KOVA's own self-extracting files: a run that got either wrong would not find its data.
TEST(DosSelfExtract, SetContinuesInZutVolumes) {
  Bytes data = testkit::sampleBinary(30000, 23);
  Bytes archive = ArchiveWriter().stored("DATA.BIN", data).stored("END.TXT", {'e'}).end().bytes();
  auto [first, end] = testkit::memberData(archive, "DATA.BIN");
  testkit::VolumeSplit split;
  split.cuts = {first + 100, end - 100};
  split.sentinel = true;
  split.prefix = dosProgram(1000);
  auto volumes = testkit::splitVolumes(archive, split);
  dos::MemoryDos d;
  d.addDirectory("OUT");
  testkit::addVolumes(d, {"SETUP.EXE", "SETUP2.zut", "SETUP3.zut"}, volumes);
  // Decoys under the names that the archive's own extension would give.
  d.addFile("SETUP2.EXE", {});
  d.addFile("SETUP3.EXE", {});
  auto r = runKova(d, "SETUP.EXE OUT /k");
  ASSERT_EQ(r.exitCode, 0) << r.console;
  EXPECT_EQ(d.contents("OUT\\DATA.BIN"), data);
  EXPECT_EQ(d.contents("OUT\\END.TXT"), Bytes{'e'});
}

TEST(DosSelfExtract, FileThatCannotBeOpenedAgain) {
  // The first open succeeds; the one that starts again from byte 0 does not.
  struct SecondOpenFails : dos::MemoryDos {
    int opens = 0;
    dos::Result openFile(const char* path, uint8_t access) override {
      if (++opens == 2) return dos::Result::failure(dos::kTooManyHandles);
      return MemoryDos::openFile(path, access);
    }
  };
  SecondOpenFails d;
  d.addFile("SETUP.EXE", testkit::join(dosProgram(1000), Contents().archive));
  auto r = runKova(d, "SETUP.EXE");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.console, kBannerText + "\r\nUnable to open compressed file\r\n");
  EXPECT_EQ(d.openHandles(), 0u);
}

// On the host: the files as a user makes them, each run as a process of its own.

// The stub's configuration block, found by its markers: '{', quiet, overwrite,
// selfExtract, archiveOffset, two words, '}'.
size_t configBlockAt(const Bytes& stub) {
  size_t found = stub.size();
  for (size_t i = 5; i + 11 <= stub.size(); ++i) {
    if (stub[i] == '{' && stub[i + 1] == 1 && stub[i + 2] == 1 && stub[i + 3] == 1 &&
        stub[i + 10] == '}' &&
        std::string(stub.begin() + long(i) - 5, stub.begin() + long(i)) ==
            std::string(".zut\0", 5)) {
      EXPECT_EQ(found, stub.size()) << "two configuration blocks";
      found = i;
    }
  }
  return found;
}

TEST(HostSelfExtract, StubIsSmallAndKnowsItsOwnSize) {
  Bytes stub = testkit::readHostFile(kStub);
  EXPECT_LT(stub.size(), 65536u);
  size_t at = configBlockAt(stub);
  ASSERT_LT(at, stub.size()) << "no configuration block";
  EXPECT_EQ(size_t(stub[at + 4] | stub[at + 5] << 8), stub.size());
}

std::string makeSetup(const testkit::TempDir& dir, const std::string& name, const Bytes& archive) {
  std::string path = dir / name;
  testkit::writeHostFile(path, testkit::join(testkit::readHostFile(kStub), archive));
  chmod(path.c_str(), 0755);
  return path;
}

TEST(HostSelfExtract, AppendedArchiveExtractsQuietlyOverExistingFiles) {
  Contents c;
  testkit::TempDir dir;
  std::string setup = makeSetup(dir, "setup", c.archive);
  testkit::writeHostFile(dir / "M2.TXT", {'o', 'l', 'd'});

  // No arguments: into the current folder, replacing what is there, without a word.
  auto r = testkit::runProcess({setup}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "");
  c.expectIn(dir.path());

  // A path with a blank in it and a template in lower case.
  mkdir((dir / "my files").c_str(), 0755);
  r = testkit::runProcess({setup, "my files", "*.txt"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  for (const auto& [name, bytes] : c.members)
    EXPECT_EQ(testkit::readHostFile(dir / "my files/" + name), bytes) << name;
  struct stat st {};
  EXPECT_NE(stat((dir / "my files/C.DAT").c_str(), &st), 0);
  // The template applies to the folder too: SUB does not match *.TXT.
  EXPECT_NE(stat((dir / "my files/SUB").c_str(), &st), 0);
}

TEST(HostSelfExtract, ErrorsShowDespiteQuiet) {
  Contents c;
  testkit::TempDir dir;
  Bytes damaged = c.archive;
  damaged[29 + 100] ^= 0xFF;  // a byte of the first member
  std::string setup = makeSetup(dir, "setup", damaged);
  auto r = testkit::runProcess({setup}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("\r\n     Error - This file failed CRC check.\r\n"), std::string::npos)
      << r.output;
}

TEST(HostSelfExtract, SetWithZutVolumesBesideIt) {
  Bytes data = testkit::sampleBinary(50000, 24);
  Bytes archive = ArchiveWriter().stored("DATA.BIN", data).end().bytes();
  size_t first = testkit::memberData(archive, "DATA.BIN").first;
  testkit::VolumeSplit split;
  split.cuts = {first + 20000, first + 40000};
  split.sentinel = true;
  split.prefix = testkit::readHostFile(kStub);
  auto volumes = testkit::splitVolumes(archive, split);
  testkit::TempDir dir;
  std::string setup = dir / "setup";
  testkit::writeHostFile(setup, volumes[0]);
  chmod(setup.c_str(), 0755);
  testkit::writeHostFile(dir / "setup2.zut", volumes[1]);
  testkit::writeHostFile(dir / "setup3.zut", volumes[2]);
  mkdir((dir / "out").c_str(), 0755);

  // Quiet answers no to the disk prompt: without k the run stops at the first change, and
  // says so, naming the volume as the program's own name gives it.
  auto r = testkit::runProcess({setup, "out"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  std::string next = "Z:" + dir.path() + "/setup2.zut";
  std::replace(next.begin(), next.end(), '/', '\\');
  EXPECT_EQ(r.output, "\r\nThe next volume was not given: " + next + "\r\n");

  r = testkit::runProcess({setup, "-k", "out"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(testkit::readHostFile(dir / "out/DATA.BIN"), data);
}

TEST(HostSelfExtract, StandAloneProgramReadsDosSelfExtractingFile) {
  Contents c;
  testkit::TempDir dir;
  testkit::writeHostFile(dir / "setup.exe", testkit::join(dosProgram(1000), c.archive));
  mkdir((dir / "out").c_str(), 0755);
  auto r = testkit::runProcess({kKova, "SETUP.EXE", "out"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  c.expectIn(dir / "out");
}

}  // namespace
}  // namespace kova
