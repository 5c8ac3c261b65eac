// Multi-volume sets end to end on the in-memory DOS: volumes cut at every offset, members
// continued with their real size and through the size sentinel, the disk-change dialogue,
// switch k, quiet mode, wrong disks, volume names, and sets whose limits and files disagree.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/memory.h"
#include "driver/program.h"
#include "support/archive_writer.h"
#include "support/buffers.h"
#include "support/examples.h"
#include "support/host_process.h"
#include "support/messages.h"
#include "support/methods.h"
#include "support/run.h"
#include "support/volume_splitter.h"

namespace kova {
namespace {

using testkit::addVolumes;
using testkit::ArchiveWriter;
using testkit::Bytes;
using testkit::configBlock;
using testkit::extracting;
using testkit::kAdvice;
using testkit::kBannerText;
using testkit::kMissingVolume;
using testkit::kNotFirst;
using testkit::kProblem;
using testkit::kWrongDisk;
using testkit::memberData;
using testkit::prompt;
using testkit::runKova;
using testkit::splitVolumes;
using testkit::volumeNames;
using testkit::VolumeSplit;

const std::string kDescription = "Backup of drive C";

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Three members: A cut at the end of volume 1, B (larger than the input buffer) at the end
// of volume 2, C whole in volume 3.
struct ThreeMembers {
  explicit ThreeMembers(std::string_view password = "")
      : archive(ArchiveWriter()
                    .password(password)
                    .description(20, kDescription)
                    .stored("A.TXT", a)
                    .stored("B.BIN", b, 0x2222, 0x3333)
                    .stored("C.TXT", c)
                    .end()
                    .bytes()) {}
  Bytes a = testkit::sampleText(3000, 11);
  Bytes b = testkit::sampleBinary(30000, 12);
  Bytes c = {'c'};
  Bytes archive;
  std::vector<size_t> cuts() const {
    auto [a0, a1] = memberData(archive, "A.TXT");
    auto [b0, b1] = memberData(archive, "B.BIN");
    return {(a0 + a1) / 2, (b0 + b1) / 2};
  }
  std::vector<Bytes> volumes(VolumeSplit split = {}) const {
    split.cuts = cuts();
    return splitVolumes(archive, split);
  }
};

// A drive holding a set named BACKUP.ZUT, BACKUP2.ZUT, ..., and an OUT folder.
struct Drive {
  Drive() { dos.addDirectory("OUT"); }
  void put(const std::vector<Bytes>& volumes) {
    addVolumes(dos, volumeNames("BACKUP", ".ZUT", volumes.size()), volumes);
  }
  void answer(int n, const char* text = "Y") {
    while (n-- > 0) dos.queueAnswer(text);
  }
  testkit::RunResult run(const std::string& switches = "") {
    return runKova(dos, "BACKUP.ZUT OUT " + switches);
  }
  void expectThreeMembers(const ThreeMembers& m) {
    EXPECT_EQ(dos.contents("OUT\\A.TXT"), m.a);
    EXPECT_EQ(dos.contents("OUT\\B.BIN"), m.b);
    EXPECT_EQ(dos.contents("OUT\\C.TXT"), m.c);
    EXPECT_EQ(dos.fileTime("OUT\\B.BIN"), std::make_pair(uint16_t(0x2222), uint16_t(0x3333)));
    EXPECT_EQ(dos.openHandles(), 0u);
  }
  dos::MemoryDos dos;
};

// Both forms of continuation, plain and with filler entries around the true header, with
// the large and the small buffers, and garbled (the carried bytes are ungarbled once).
TEST(VolumeSet, ThreeVolumesAnsweredYes) {
  struct Case {
    bool sentinel;
    uint16_t before, after;
    uint16_t memoryTop;
    const char* password;
  };
  const uint16_t small = testkit::kSmallBuffersTop;
  for (Case c : {Case{false, 0, 0, testkit::kFullBuffersTop, ""},
                 Case{true, 0, 0, testkit::kFullBuffersTop, ""},
                 Case{false, 1, 2, testkit::kFullBuffersTop, ""},
                 Case{true, 2, 1, testkit::kFullBuffersTop, ""}, Case{true, 3, 0, small, ""},
                 Case{false, 0, 0, small, ""}, Case{true, 0, 0, small, "SECRET"},
                 Case{false, 0, 1, small, "SECRET"}}) {
    SCOPED_TRACE(testing::Message()
                 << c.sentinel << c.before << c.after << " " << c.memoryTop << " " << c.password);
    Drive d;
    d.dos.setMemoryTop(c.memoryTop);
    ThreeMembers m(c.password);
    d.put(m.volumes({.sentinel = c.sentinel, .entriesBefore = c.before, .entriesAfter = c.after}));
    d.answer(2);
    auto r = d.run(std::string("/g") + c.password);
    EXPECT_EQ(r.exitCode, 0);
    // A's line gives way to the archive's description, which the prompts then name.
    EXPECT_EQ(r.console, kBannerText + "\r\nExtracting " + kDescription +
                             prompt("2", kDescription) + extracting("OUT\\B.BIN") +
                             prompt("3", kDescription) + extracting("OUT\\C.TXT"));
    d.expectThreeMembers(m);
  }
}

// Every method's decoder across volume ends, both forms of continuation, both buffer
// sizes. Volume 1 ends 0 to 3 bytes past two buffers' worth, so that for some decoder tail
// the read that ends the volume fills the buffer exactly and the change finds no room
// behind it.
TEST(VolumeSet, EveryMethodAcrossVolumes) {
  Bytes data = testkit::sampleBinary(120000, 21);
  for (uint8_t method : testkit::kMethods) {
    ArchiveWriter w;
    testkit::packed(w, "SMALL.TXT", method, testkit::sampleText(500, 22));
    testkit::packed(w, "BIG.BIN", method, data, 0x3456, 0x789A);
    Bytes archive = w.end().bytes();
    auto [first, end] = memberData(archive, "BIG.BIN");
    for (uint16_t bufferSize : {uint16_t(20000), driver::kSmallBufferSize}) {
      for (size_t past = 0; past < 4; ++past) {
        for (bool sentinel : {false, true}) {
          SCOPED_TRACE(testing::Message() << "method " << int(method) << " buffer " << bufferSize
                                          << " past " << past << " sentinel " << sentinel);
          size_t cut = 2 * size_t(bufferSize) + past - 29;  // the first item takes 29 bytes
          ASSERT_LT(cut + 1000, end);
          Drive d;
          if (bufferSize == driver::kSmallBufferSize) d.dos.setMemoryTop(testkit::kSmallBuffersTop);
          d.put(splitVolumes(archive, {.cuts = {cut, end - 1000}, .sentinel = sentinel}));
          auto r = d.run("/qk");
          EXPECT_EQ(r.exitCode, 0) << r.console;
          EXPECT_EQ(d.dos.contents("OUT\\BIG.BIN"), data);
          EXPECT_EQ(d.dos.fileTime("OUT\\BIG.BIN"),
                    std::make_pair(uint16_t(0x3456), uint16_t(0x789A)));
        }
      }
    }
  }
}

// Two volumes cut at every offset of a small archive: inside headers, markers, the
// directory brackets, an info item, a member whose bytes look like the end marker, and
// right behind the end marker (where no second volume is asked for).
TEST(VolumeSet, EveryCutOfTwoVolumes) {
  Bytes a = testkit::sampleText(40, 3);
  Bytes b = {0x1A, 0x00, 0x1A, 0x00, 'x'};
  Bytes c = testkit::sampleBinary(60, 4);
  Bytes archive = ArchiveWriter()
                      .stored("A", a)
                      .dirBegin("D")
                      .stored("B", b)
                      .dirEnd()
                      .stored("EMPTY", {})
                      .description(21, "note")
                      .stored("C", c, 0x0101, 0x0202)
                      .end()
                      .bytes();
  for (bool sentinel : {false, true}) {
    for (size_t cut = 1; cut <= archive.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "sentinel " << sentinel << " cut " << cut);
      Drive d;
      auto volumes = splitVolumes(archive, {.cuts = {cut}, .sentinel = sentinel});
      if (cut < archive.size())
        d.put(volumes);
      else
        d.dos.addFile("BACKUP.ZUT", volumes[0]);
      d.answer(2);
      auto r = d.run();
      EXPECT_EQ(r.exitCode, 0) << r.console;
      EXPECT_EQ(count(r.console, prompt("2")), cut < archive.size() ? 1u : 0u);
      EXPECT_EQ(d.dos.contents("OUT\\A"), a);
      EXPECT_EQ(d.dos.contents("OUT\\D\\B"), b);
      EXPECT_TRUE(d.dos.exists("OUT\\EMPTY"));
      EXPECT_EQ(d.dos.contents("OUT\\C"), c);
      EXPECT_EQ(d.dos.fileTime("OUT\\C"), std::make_pair(uint16_t(0x0101), uint16_t(0x0202)));
    }
  }
}

// One member over three volumes: twice through the sentinel (its true header in volume 2
// carries the sentinel again), or with its real size throughout; also with a volume 2
// that holds none of its bytes, only the table.
TEST(VolumeSet, MemberOverThreeVolumes) {
  Bytes data = testkit::sampleBinary(300, 7);
  Bytes archive = ArchiveWriter()
                      .stored("HEAD", {'h'})
                      .stored("LONG.BIN", data, 0x4321, 0x8765)
                      .stored("TAIL", {'t'})
                      .end()
                      .bytes();
  auto [first, end] = memberData(archive, "LONG.BIN");
  for (size_t second : {first + 200, first + 100}) {
    for (bool sentinel : {false, true}) {
      SCOPED_TRACE(testing::Message() << sentinel << " " << second - first);
      Drive d;
      d.put(splitVolumes(archive, {.cuts = {first + 100, second},
                                   .sentinel = sentinel,
                                   .entriesBefore = 2,
                                   .entriesAfter = 1}));
      d.answer(2);
      auto r = d.run();
      EXPECT_EQ(r.exitCode, 0) << r.console;
      EXPECT_EQ(r.console, kBannerText + extracting("OUT\\HEAD") + extracting("OUT\\LONG.BIN") +
                               prompt("2") + prompt("3") + extracting("OUT\\TAIL"));
      EXPECT_EQ(d.dos.contents("OUT\\LONG.BIN"), data);
      EXPECT_EQ(d.dos.fileTime("OUT\\LONG.BIN"),
                std::make_pair(uint16_t(0x4321), uint16_t(0x8765)));
      EXPECT_EQ(d.dos.contents("OUT\\TAIL"), Bytes{'t'});
    }
  }
}

// The scan reaches the end of volume 1 right after a directory begin, whose size is still
// in the member count, while the member that runs into volume 2 through the sentinel is not
// yet read: its true header must still be found in volume 2's table.
TEST(VolumeSet, DirectoryBeforeASentinelMember) {
  Drive d;
  d.dos.setMemoryTop(testkit::kSmallBuffersTop);
  Bytes pad = testkit::sampleBinary(5500 - 3 * 29 - 1, 1);
  Bytes x = testkit::sampleText(3000, 2);
  Bytes archive = ArchiveWriter()
                      .stored("PAD", pad)
                      .dirBegin("D")
                      .stored("X.TXT", x, 0x1111, 0x2222)
                      .dirEnd()
                      .end()
                      .bytes();
  auto [first, end] = memberData(archive, "X.TXT");
  d.put(splitVolumes(archive, {.cuts = {first + 1000}, .sentinel = true}));
  d.answer(2);
  auto r = d.run();
  EXPECT_EQ(r.exitCode, 0) << r.console;
  EXPECT_EQ(r.console,
            kBannerText + extracting("OUT\\PAD") + extracting("OUT\\D\\X.TXT") + prompt("2"));
  EXPECT_EQ(d.dos.contents("OUT\\D\\X.TXT"), x);
  EXPECT_EQ(d.dos.fileTime("OUT\\D\\X.TXT"), std::make_pair(uint16_t(0x1111), uint16_t(0x2222)));
}

TEST(VolumeSet, SwitchKAsksNothing) {
  Drive d;
  ThreeMembers m;
  d.put(m.volumes({.sentinel = true}));
  auto r = d.run("/k");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console, kBannerText + "\r\nExtracting " + kDescription + extracting("OUT\\B.BIN") +
                           extracting("OUT\\C.TXT"));
  d.expectThreeMembers(m);
}

// Switch k with a volume that is not there, or not the right one: the run ends silently.
TEST(VolumeSet, SwitchKEndsAtAWrongVolume) {
  ThreeMembers m;
  auto volumes = m.volumes({.sentinel = true});
  std::vector<std::optional<Bytes>> thirds = {std::nullopt, volumes[1], Bytes(20, 0x1A)};
  for (const auto& third : thirds) {
    Drive d;
    d.dos.addFile("BACKUP.ZUT", volumes[0]);
    d.dos.addFile("BACKUP2.ZUT", volumes[1]);
    if (third) d.dos.addFile("BACKUP3.ZUT", *third);
    auto r = d.run("/k");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.console, kBannerText + "\r\nExtracting " + kDescription + extracting("OUT\\B.BIN") +
                             kMissingVolume + "BACKUP3.ZUT\r\n");
    // Quiet says it too: the run fails.
    Drive q;
    q.dos.addFile("BACKUP.ZUT", volumes[0]);
    q.dos.addFile("BACKUP2.ZUT", volumes[1]);
    if (third) q.dos.addFile("BACKUP3.ZUT", *third);
    EXPECT_EQ(q.run("/qk").console, kMissingVolume + "BACKUP3.ZUT\r\n");
    EXPECT_EQ(d.dos.contents("OUT\\A.TXT"), m.a);
    EXPECT_EQ(d.dos.openHandles(), 0u);
  }
}

// Quiet answers no at once: the run ends at the first change with exit code 1 and says why;
// with switch k too, nothing is asked and the set extracts.
TEST(VolumeSet, QuietMode) {
  Drive d;
  ThreeMembers m;
  d.put(m.volumes());
  auto r = d.run("/q");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.console, "\r\nThe next volume was not given: BACKUP2.ZUT\r\n");

  EXPECT_FALSE(d.dos.exists("OUT\\B.BIN"));

  r = d.run("/qko");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console, "");
  d.expectThreeMembers(m);
}

TEST(VolumeSet, AnswerNoEndsTheRun) {
  Drive d;
  ThreeMembers m;
  d.put(m.volumes());
  d.answer(1, "N");
  auto r = d.run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.console, kBannerText + "\r\nExtracting " + kDescription + prompt("2", kDescription));
  EXPECT_EQ(d.dos.openHandles(), 0u);
}

// The user answers Y with the wrong diskette in the drive, again and again, until the
// right one is there. Each answer first puts the next disk of the list in the drive.
class DiskSwapDos : public dos::MemoryDos {
 public:
  DiskSwapDos(std::string name, std::vector<std::optional<Bytes>> disks)
      : name_(std::move(name)), disks_(std::move(disks)) {}
  dos::Result read(uint16_t handle, uint8_t* buffer, uint16_t n) override {
    if (handle == dos::kConsoleHandle && next_ < disks_.size()) {
      const std::optional<Bytes>& disk = disks_[next_++];
      if (disk) addFile(name_, *disk);  // none: the drive stays empty (only at first)
    }
    return MemoryDos::read(handle, buffer, n);
  }

 private:
  std::string name_;
  std::vector<std::optional<Bytes>> disks_;
  size_t next_ = 0;
};

TEST(VolumeDialogue, WrongDiskUntilTheRightOne) {
  ThreeMembers m;
  auto right = m.volumes({.sentinel = true, .entriesBefore = 1});
  auto noFiller = m.volumes({.sentinel = true});
  Bytes cutInEntry(right[1].begin(), right[1].begin() + 29 + 29 + 10);
  std::vector<std::optional<Bytes>> disks = {
      std::nullopt,                                      // an empty drive
      right[2],                                          // volume 3
      ArchiveWriter().stored("X", {'x'}).end().bytes(),  // not a volume at all
      Bytes(right[1].begin(), right[1].begin() + 20),    // shorter than a header
      noFiller[1],  // the member's index lies outside this volume's table
      cutInEntry,   // the table entry cannot be read whole
      right[1]};
  DiskSwapDos d("BACKUP2.ZUT", disks);
  d.addDirectory("OUT");
  d.addFile("BACKUP.ZUT", right[0]);
  d.addFile("BACKUP3.ZUT", right[2]);
  for (size_t i = 0; i < disks.size() + 1; ++i) d.queueAnswer("Y");
  auto r = runKova(d, "BACKUP.ZUT OUT");
  EXPECT_EQ(r.exitCode, 0) << r.console;
  std::string asks = prompt("2", kDescription);
  for (size_t i = 1; i < disks.size(); ++i) asks += kWrongDisk + prompt("2", kDescription);
  EXPECT_EQ(r.console, kBannerText + "\r\nExtracting " + kDescription + asks +
                           extracting("OUT\\B.BIN") + prompt("3", kDescription) +
                           extracting("OUT\\C.TXT"));
  EXPECT_EQ(d.contents("OUT\\A.TXT"), m.a);
  EXPECT_EQ(d.contents("OUT\\B.BIN"), m.b);
  EXPECT_EQ(d.fileTime("OUT\\B.BIN"), std::make_pair(uint16_t(0x2222), uint16_t(0x3333)));
  EXPECT_EQ(d.openHandles(), 0u);
}

TEST(VolumeSet, StartingFromTheSecondVolume) {
  Drive d;
  ThreeMembers m;
  d.put(m.volumes());
  auto r = runKova(d.dos, "BACKUP2.ZUT OUT");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.console, kBannerText + kNotFirst + kAdvice);
}

// A last volume whose header gives no limit is read to the end of its file.
TEST(VolumeSet, LimitZeroIsNoLimit) {
  Drive d;
  ThreeMembers m;
  d.put(m.volumes({.limits = {{2, 0}}}));
  d.answer(2);
  EXPECT_EQ(d.run().exitCode, 0);
  d.expectThreeMembers(m);
}

// Where a volume's limit and its file disagree, the set extracts correctly or the run ends
// with a clear message; it never goes round or reports success with data lost.
TEST(VolumeSet, LimitsAndFilesThatDisagree) {
  ThreeMembers m;
  Bytes garbage = testkit::sampleBinary(100, 99);
  struct Case {
    const char* what;
    VolumeSplit split;
    size_t volume;
    long resize;  // bytes added to (or, negative, cut from) the volume's file
    bool extracts;
  };
  const Case cases[] = {
      {"volume 2 shorter than its limit", {}, 1, -100, false},
      {"last volume shorter than its limit, inside the end marker", {}, 2, -1, false},
      {"volume 2 limit inside its header", {.limits = {{1, 10}}}, 1, 0, false},
      {"volume 2 limit inside its table",
       {.entriesAfter = 2, .limits = {{1, 29 + 29}}},
       1,
       0,
       false},
      {"volume 1 limit inside its first item", {.limits = {{0, 20}}}, 0, 0, false},
      {"volume 1 longer than its limit", {}, 0, 100, true},
      {"volume 2 longer than its limit", {.sentinel = true}, 1, 100, true},
      {"volume 2 longer than its limit, real size", {}, 1, 100, true},
      {"last volume longer than its limit", {}, 2, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Drive d;
    auto volumes = m.volumes(c.split);
    Bytes& v = volumes[c.volume];
    if (c.resize < 0)
      v.erase(v.end() + c.resize, v.end());
    else
      v.insert(v.end(), garbage.begin(), garbage.begin() + c.resize);
    d.put(volumes);
    d.answer(2);
    auto r = d.run();
    if (c.extracts) {
      EXPECT_EQ(r.exitCode, 0) << r.console;
      d.expectThreeMembers(m);
    } else {
      EXPECT_EQ(r.exitCode, 1);
      ASSERT_GE(r.console.size(), kProblem.size() + kAdvice.size());
      EXPECT_EQ(r.console.substr(r.console.size() - kProblem.size() - kAdvice.size()),
                kProblem + kAdvice)
          << r.console;
    }
  }
}

// A first-volume item met again would number the volumes anew.
TEST(VolumeSet, SecondFirstVolumeItem) {
  Drive d;
  Bytes archive = ArchiveWriter()
                      .stored("A", {'a'})
                      .item({.type = 32, .name = "1"}, {})
                      .stored("B", {'b'})
                      .end()
                      .bytes();
  d.put(splitVolumes(archive, {}));
  auto r = d.run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.console, kBannerText + extracting("OUT\\A") + kProblem + kAdvice);
}

// A template on a set: items it passes over are followed across volume ends, those that
// carry the size sentinel through their true headers too.
TEST(VolumeSet, Template) {
  Bytes a = testkit::sampleText(2000, 5), c = testkit::sampleText(3000, 6);
  Bytes archive =
      ArchiveWriter().stored("A.TXT", a).stored("B.DAT", {'b'}).stored("C.TXT", c).end().bytes();
  size_t a0 = memberData(archive, "A.TXT").first;
  size_t c0 = memberData(archive, "C.TXT").first;
  for (bool sentinel : {false, true}) {
    SCOPED_TRACE(sentinel);
    Drive d;
    d.put(splitVolumes(archive, {.cuts = {a0 + 1000, c0 + 1000}, .sentinel = sentinel}));
    d.answer(4);
    auto r = d.run("*.TXT");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.console, kBannerText + extracting("OUT\\A.TXT") + prompt("2") +
                             extracting("OUT\\C.TXT") + prompt("3"));
    EXPECT_EQ(d.dos.contents("OUT\\A.TXT"), a);
    EXPECT_FALSE(d.dos.exists("OUT\\B.DAT"));
    EXPECT_EQ(d.dos.contents("OUT\\C.TXT"), c);

    d.answer(2);
    r = d.run("*.DAT");
    EXPECT_EQ(r.exitCode, 0) << r.console;
    EXPECT_EQ(r.console, kBannerText + prompt("2") + extracting("OUT\\B.DAT") + prompt("3"));
    EXPECT_EQ(d.dos.contents("OUT\\B.DAT"), Bytes{'b'});
  }
}

// The bundled set in examples/, as a user would run it: one prompt per further volume.
TEST(VolumeSet, BundledSetExtracts) {
  Drive d;
  for (const char* name : {"backup.zut", "backup2.zut", "backup3.zut"})
    d.dos.addFile(name, testkit::readHostFile(std::string(KOVA_SOURCE_DIR) + "/examples/" + name));
  d.answer(2);
  auto r = runKova(d.dos, "backup.zut OUT");
  EXPECT_EQ(r.exitCode, 0) << r.console;
  // README's line gives way to the description.
  const std::string set = "KOVA example backup set";
  EXPECT_EQ(r.console, kBannerText + "\r\nExtracting " + set + extracting("OUT\\LETTER.TXT") +
                           prompt("2", set) + extracting("OUT\\TABLE.BIN") + prompt("3", set));
  EXPECT_EQ(d.dos.contents("OUT\\LETTER.TXT").size(), 6000u);
  EXPECT_EQ(d.dos.contents("OUT\\TABLE.BIN").size(), 5000u);
}

// Eleven volumes under each kind of archive name: the names that the run must find are
// the only ones on the disk.
TEST(VolumeNames, FromTheArchiveName) {
  struct Case {
    const char* argument;
    const char* first;    // the first volume's file
    const char* stem;     // volumes 2 to 9: stem, number, extension
    const char* stemTen;  // volumes 10 and 11
    const char* extension;
    bool selfExtract;
  };
  const Case cases[] = {
      {"BACKUP.ZUT", "BACKUP.ZUT", "BACKUP", "BACKUP", ".ZUT", false},
      {"C:\\SAVE\\MYFILES.ZUT", "SAVE\\MYFILES.ZUT", "SAVE\\MYFILES", "SAVE\\YFILES", ".ZUT",
       false},
      {"DATAFILE.ZUT", "DATAFILE.ZUT", "ATAFILE", "TAFILE", ".ZUT", false},
      {"BACKUP", "BACKUP.zut", "BACKUP", "BACKUP", ".zut", false},
      {"SAVE\\BACKUP.ZUTX", "SAVE\\BACKUP.ZUTX", "SAVE\\BACKUP", "SAVE\\BACKUP", ".ZUT", false},
      {"C:\\SETUP.EXE", "SETUP.EXE", "SETUP", "SETUP", ".zut", true},
  };
  Bytes data = testkit::sampleBinary(1100, 8);
  Bytes archive = ArchiveWriter().stored("DATA.BIN", data).end().bytes();
  size_t first = memberData(archive, "DATA.BIN").first;
  VolumeSplit split;
  for (size_t k = 1; k <= 10; ++k) split.cuts.push_back(first + 100 * k);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    Bytes program(300, 0xE9);
    split.prefix = c.selfExtract ? program : Bytes();
    auto volumes = splitVolumes(archive, split);
    dos::MemoryDos d;
    d.addDirectory("OUT");
    d.addFile(c.first, volumes[0]);
    for (size_t k = 2; k <= 11; ++k)
      d.addFile(std::string(k < 10 ? c.stem : c.stemTen) + std::to_string(k) + c.extension,
                volumes[k - 1]);
    testkit::RunResult r;
    if (c.selfExtract) {
      d.setProgramPath(c.argument);
      r = runKova(d, "OUT /k", configBlock(0, 0, 1, uint16_t(program.size())));
    } else {
      r = runKova(d, std::string(c.argument) + " OUT /k");
    }
    EXPECT_EQ(r.exitCode, 0) << r.console;
    EXPECT_EQ(d.contents("OUT\\DATA.BIN"), data);
  }
}

}  // namespace
}  // namespace kova
