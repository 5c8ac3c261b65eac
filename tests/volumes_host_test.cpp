// Multi-volume sets with the real programs on real files: the disk-change dialogue on a
// terminal, volume names found whatever their case, and a self-extracting first volume.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/archive_writer.h"
#include "support/examples.h"
#include "support/host_process.h"
#include "support/messages.h"
#include "support/volume_splitter.h"

namespace kova {
namespace {

using testkit::ArchiveWriter;
using testkit::Bytes;
using testkit::kAsk;
using testkit::kKova;
using testkit::kStub;
using testkit::memberData;
using testkit::splitVolumes;

// A terminal turns each line feed into CR LF; undo that to compare the program's bytes.
std::string fromTerminal(std::string s) {
  for (size_t at; (at = s.find("\r\r\n")) != std::string::npos;) s.erase(at, 1);
  return s;
}

struct Set {
  Bytes a = testkit::sampleText(5000, 31);
  Bytes b = testkit::sampleBinary(7000, 32);
  Bytes archive = ArchiveWriter().stored("A.TXT", a).stored("B.BIN", b).end().bytes();
  std::vector<Bytes> volumes(const Bytes& prefix = {}) const {
    size_t a0 = memberData(archive, "A.TXT").first;
    size_t b0 = memberData(archive, "B.BIN").first;
    return splitVolumes(archive,
                        {.cuts = {a0 + 2000, b0 + 3000}, .sentinel = true, .prefix = prefix});
  }
  void write(const testkit::TempDir& dir, const std::vector<std::string>& names,
             const std::vector<Bytes>& volumes) const {
    for (size_t k = 0; k < names.size(); ++k) testkit::writeHostFile(dir / names[k], volumes[k]);
  }
  void expectExtracted(const testkit::TempDir& dir) const {
    EXPECT_EQ(testkit::readHostFile(dir / "A.TXT"), a);
    EXPECT_EQ(testkit::readHostFile(dir / "B.BIN"), b);
  }
};

// The files are in lower case; the program asks for BACKUP2.ZUT and BACKUP3.ZUT.
TEST(VolumeHost, DialogueOnATerminal) {
  testkit::TempDir dir;
  Set set;
  set.write(dir, {"backup.zut", "backup2.zut", "backup3.zut"}, set.volumes());
  auto r =
      testkit::runOnTerminal({kKova, "BACKUP.ZUT"}, dir.path(),
                             {{kAsk, "x\r"}, {"Please respond Y or N  ? ", "y\r"}, {kAsk, "Y\r"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::string out = fromTerminal(r.output);
  EXPECT_NE(out.find("\r\nPlease change to archive disk 2\r\n" + kAsk), std::string::npos) << out;
  EXPECT_NE(out.find("\r\nPlease change to archive disk 3\r\n" + kAsk), std::string::npos) << out;
  set.expectExtracted(dir);
}

TEST(VolumeHost, MissingVolumeWithSwitchK) {
  testkit::TempDir dir;
  Set set;
  set.write(dir, {"backup.zut", "backup2.zut"}, set.volumes());
  auto r = testkit::runProcess({kKova, "backup", "/k"}, dir.path());
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(r.output.find("Please change"), std::string::npos) << r.output;
  EXPECT_EQ(testkit::readHostFile(dir / "A.TXT"), set.a);
}

// The stub is quiet, so switch k lets it go on; its later volumes take ".zut" behind the
// program's own name, whether that has an extension or not.
TEST(VolumeHost, SelfExtractingFirstVolume) {
  Bytes stub = testkit::readHostFile(kStub);
  ASSERT_FALSE(stub.empty());
  for (std::string name : {"setup", "SETUP.EXE"}) {
    SCOPED_TRACE(name);
    testkit::TempDir dir;
    Set set;
    std::string stem = name.substr(0, name.find('.'));
    set.write(dir, {name, stem + "2.zut", stem + "3.zut"}, set.volumes(stub));
    ASSERT_EQ(chmod((dir / name).c_str(), 0755), 0);
    auto r = testkit::runProcess({dir / name, "/k"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "");
    set.expectExtracted(dir);
  }
}

}  // namespace
}  // namespace kova
