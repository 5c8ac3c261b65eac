// Faults from below: read errors at every stage of the archive, a disk that fills anywhere,
// output files that cannot be opened or made, a full disk on the host (a file-size limit),
// a next volume that cannot be read. Every fault ends the run with exit code 1, its own
// message and, on disk, nothing but correct data (files cut short at most).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "driver/memory.h"
#include "support/archive_writer.h"
#include "support/buffers.h"
#include "support/examples.h"
#include "support/host_process.h"
#include "support/lzw_codec.h"
#include "support/m10_codec.h"
#include "support/messages.h"
#include "support/rle_codec.h"
#include "support/run.h"
#include "support/volume_splitter.h"

namespace kova {
namespace {

using testkit::ArchiveWriter;
using testkit::Bytes;
using testkit::kAdvice;
using testkit::kReadFailed;
using testkit::kWriteFailed;
using testkit::kWrongDisk;
using testkit::runKova;

// Members of every method, each several buffers long, so that refills fall inside each
// decoder, and a directory and a description for the scanner.
struct Fixture {
  Bytes archive;
  std::map<std::string, Bytes> files;  // output path -> contents
  size_t total = 0;

  Fixture() {
    testkit::LzwOptions widthByte;
    widthByte.widthByte = true;
    ArchiveWriter w;
    w.description(20, "faults");
    auto add = [&](const std::string& path, const std::string& name, uint8_t method,
                   const Bytes& data) {
      Bytes stored = method == 2   ? data
                     : method == 3 ? testkit::packRunLength(data)
                     : method == 8 ? testkit::lzwEncode(testkit::packRunLength(data), 13, widthByte)
                     : method == 9 ? testkit::lzwEncode(data, 13)
                                   : testkit::m10Encode(data);
      w.member(name, method, stored, testkit::crc16(data));
      files["OUT\\" + path + name] = data;
      total += data.size();
    };
    add("", "M2", 2, testkit::sampleBinary(45000, 21));
    w.dirBegin("D");
    add("D\\", "M3", 3, testkit::sampleBinary(50000, 22));
    w.dirEnd();
    add("", "M8", 8, testkit::sampleText(60000, 23));
    add("", "M9", 9, testkit::sampleText(60000, 24));
    add("", "M10", 10, testkit::sampleText(60000, 25));
    w.end();
    archive = w.bytes();
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// Every output file is a prefix of what it should hold; returns the bytes written in all.
size_t checkPrefixes(const dos::MemoryDos& d, const std::string& where) {
  size_t written = 0;
  for (const std::string& path : d.listPaths()) {
    if (d.isDirectory(path) || path == "A.ZUT" || path.rfind("OUT\\", 0) != 0) continue;
    auto it = fixture().files.find(path);
    EXPECT_NE(it, fixture().files.end()) << where << " unexpected " << path;
    if (it == fixture().files.end()) continue;
    Bytes got = d.contents(path);
    written += got.size();
    EXPECT_LE(got.size(), it->second.size()) << where << " " << path;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), it->second.begin())) << where << " " << path;
  }
  return written;
}

void drive(dos::MemoryDos& d, uint16_t memoryTop) {
  d.addDirectory("OUT");
  d.addFile("A.ZUT", fixture().archive);
  d.setMemoryTop(memoryTop);
}

constexpr uint16_t kTops[] = {testkit::kFullBuffersTop, testkit::kSmallBuffersTop};

TEST(Fault, TheFixtureExtracts) {
  for (uint16_t top : kTops) {
    dos::MemoryDos d;
    drive(d, top);
    auto r = runKova(d, "A.ZUT /q OUT");
    ASSERT_EQ(r.exitCode, 0) << r.console;
    EXPECT_EQ(checkPrefixes(d, "whole"), fixture().total);
  }
}

// A read that fails anywhere in the archive, between items, in a header, or in the middle
// of any member, ends the run at once with the read message and the advice, shown even
// when quiet; what was written up to there is correct.
TEST(Fault, ReadErrorAnywhere) {
  const size_t size = fixture().archive.size();
  for (uint16_t top : kTops) {
    for (size_t at = 0; at < size; at += at < 64 ? 7 : 1931) {
      std::string where = "read fails after " + std::to_string(at) + " top " + std::to_string(top);
      dos::MemoryDos d;
      drive(d, top);
      d.failReadAfter(at);
      auto r = runKova(d, "A.ZUT /q OUT");
      EXPECT_EQ(r.exitCode, 1) << where;
      EXPECT_EQ(r.console, kReadFailed + kAdvice) << where;
      checkPrefixes(d, where);
      EXPECT_EQ(d.openHandles(), 0u) << where;
    }
  }
}

// A disk that fills at any point: the write message, exit code 1, the partial file kept
// without a date, and exactly what fitted on the disk written.
TEST(Fault, DiskFullAnywhere) {
  for (uint16_t top : kTops) {
    for (size_t space = 0; space < fixture().total; space += space < 64 ? 13 : 7919) {
      std::string where = "disk of " + std::to_string(space) + " top " + std::to_string(top);
      dos::MemoryDos d;
      drive(d, top);
      d.setDiskSpace(space);
      auto r = runKova(d, "A.ZUT /q OUT");
      EXPECT_EQ(r.exitCode, 1) << where;
      EXPECT_EQ(r.console, kWriteFailed) << where;
      EXPECT_EQ(checkPrefixes(d, where), space) << where;
      // The file being written when the disk filled has no date.
      size_t undated = 0;
      for (const std::string& path : d.listPaths())
        if (!d.isDirectory(path) && path != "A.ZUT" && !d.fileTime(path)) ++undated;
      EXPECT_EQ(undated, 1u) << where;
    }
  }
}

// An output file that cannot be opened or made stops the run at that member; those before
// it are whole, none after it is made.
TEST(Fault, OutputCannotBeOpenedOrCreated) {
  struct Case {
    const char* what;
    const char* switches;
    bool failOpen;    // opening the existing-file test fails (not "file not found")
    bool failCreate;  // creating fails
    bool directory;   // a folder stands where the file should go
    bool fails;
  } cases[] = {
      {"open refused", "", true, false, false, true},
      {"open refused, o creates directly", "/o", true, false, false, false},
      {"create refused", "", false, true, false, true},
      {"create refused with o", "/o", false, true, false, true},
      {"a folder of that name", "", false, false, true, true},
      {"a folder of that name with o", "/o", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::MemoryDos d;
    drive(d, testkit::kFullBuffersTop);
    if (c.failOpen) d.failOpen("OUT\\M9", dos::kAccessDenied);
    if (c.failCreate) d.failCreate("OUT\\M9", dos::kAccessDenied);
    if (c.directory) d.addDirectory("OUT\\M9");
    auto r = runKova(d, std::string("A.ZUT ") + c.switches + " OUT");
    checkPrefixes(d, c.what);
    if (!c.fails) {
      EXPECT_EQ(r.exitCode, 0) << r.console;
      EXPECT_EQ(d.contents("OUT\\M10"), fixture().files.at("OUT\\M10"));
      continue;
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.console.ends_with("\r\nUnable to create file: OUT\\M9")) << r.console;
    EXPECT_EQ(d.contents("OUT\\M8"), fixture().files.at("OUT\\M8"));
    EXPECT_FALSE(d.exists("OUT\\M10"));
  }
}

// The volume that follows is missing or cut short (a wrong disk, asked again), or a read
// in the middle of its data fails (the read message).
TEST(Fault, NextVolumeUnreadable) {
  Bytes data = testkit::sampleText(30000, 26);
  Bytes arc = ArchiveWriter().stored("A.TXT", data).end().bytes();
  auto [first, last] = testkit::memberData(arc, "A.TXT");
  auto volumes = testkit::splitVolumes(arc, {.cuts = {(first + last) / 2}});
  auto names = testkit::volumeNames("SET", ".ZUT", volumes.size());
  const std::string prompt = testkit::prompt("2");

  // Volume 2 missing, or too short to hold its header: a wrong disk, asked again until
  // the user gives up; the member's first part stays.
  for (bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "cut short");
    dos::MemoryDos d;
    d.addDirectory("OUT");
    d.addFile(names[0], volumes[0]);
    if (!missing) d.addFile(names[1], Bytes(volumes[1].begin(), volumes[1].begin() + 20));
    d.queueAnswer("Y");
    d.queueAnswer("N");
    auto r = runKova(d, "SET.ZUT OUT");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.console.ends_with(prompt + kWrongDisk + prompt)) << r.console;
    Bytes got = d.contents("OUT\\A.TXT");
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
  }
  // Volume 2 opens and checks out, then a read of its data fails.
  {
    dos::MemoryDos d;
    d.addDirectory("OUT");
    testkit::addVolumes(d, names, volumes);
    d.failReadAfter(volumes[0].size() + 29 + 1000);
    d.queueAnswer("Y");
    auto r = runKova(d, "SET.ZUT OUT");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.console.ends_with(prompt + kReadFailed + kAdvice)) << r.console;
  }
}

// The real program on the host with a file-size limit and SIGXFSZ ignored: the write comes
// back short, the run ends with the write message and exit code 1, and the partial file,
// exactly as long as the limit allows, stays.
TEST(Fault, HostFileSizeLimit) {
  const std::string kova = std::string(KOVA_BINARY_DIR) + "/kova";
  const Fixture& f = fixture();
  constexpr rlim_t kLimit = 55000;
  testkit::TempDir dir;
  testkit::writeHostFile(dir / "a.zut", f.archive);

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {kLimit, kLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    execl(kova.c_str(), kova.c_str(), "a.zut", "/q", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string output;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) output.append(buf, size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(output, kWriteFailed);

  // The limit holds for each file: M2 (45000 bytes) and M3 (50000) fit, M8 (60000) does not.
  EXPECT_EQ(testkit::readHostFile(dir / "M2"), f.files.at("OUT\\M2"));
  EXPECT_EQ(testkit::readHostFile(dir / "D/M3"), f.files.at("OUT\\D\\M3"));
  Bytes cut = testkit::readHostFile(dir / "M8");
  ASSERT_EQ(cut.size(), kLimit);
  EXPECT_TRUE(std::equal(cut.begin(), cut.end(), f.files.at("OUT\\M8").begin()));
  EXPECT_FALSE(std::filesystem::exists(dir / "M9"));
}

}  // namespace
}  // namespace kova
