// Salvage (switch r) on the in-memory DOS: archives damaged once, in each of the ways old
// floppies and downloads damage them, give back every member the damage did not touch, byte
// for byte with its name and date; the damage is reported and the exit code is 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "driver/program.h"
#include "support/archive_writer.h"
#include "support/examples.h"
#include "support/fuzz_checks.h"
#include "support/host_process.h"
#include "support/messages.h"
#include "support/methods.h"
#include "support/rle_codec.h"
#include "support/run.h"
#include "support/volume_splitter.h"

namespace kova {
namespace {

using testkit::ArchiveWriter;
using testkit::Bytes;
using testkit::runKova;

struct Member {
  std::string name;
  Bytes data;
  uint16_t date, time;
  size_t begin = 0, end = 0;  // the header's first byte and one past the data, in the archive
};

struct Sample {
  std::vector<Member> members;
  Bytes archive;
  size_t endMarker = 0;
};

// 5 to 10 members of every method, a description, garbled or not.
Sample makeSample(std::mt19937& rng, const std::string& password) {
  Sample s;
  ArchiveWriter w;
  w.description(20, "A damaged archive");
  if (!password.empty()) w.password(password);
  size_t count = 5 + rng() % 6;
  bool inFolder = false;
  for (size_t i = 0; i < count; ++i) {
    // Folders and descriptions between the members, for damage to fall on them too.
    if (rng() % 4 == 0) {
      if (inFolder)
        w.dirEnd();
      else
        w.dirBegin("DIR" + std::to_string(i));
      inFolder = !inFolder;
    }
    if (rng() % 5 == 0) w.description(21, "About member " + std::to_string(i));
    Member m;
    m.name = "M" + std::to_string(i) + (i % 2 ? ".TXT" : ".BIN");
    size_t size = rng() % 3 == 0 ? rng() % 200 : 500 + rng() % 30000;
    m.data = i % 2 ? testkit::sampleText(size, rng()) : testkit::sampleBinary(size, rng());
    m.date = uint16_t((10 + i) << 9 | (1 + i % 12) << 5 | (1 + i));
    m.time = uint16_t((i % 24) << 11 | (i * 7 % 60) << 5 | i);
    m.begin = w.bytes().size();
    testkit::packed(w, m.name, testkit::kMethods[rng() % 5], m.data, m.date, m.time);
    m.end = w.bytes().size();
    s.members.push_back(m);
  }
  if (inFolder) w.dirEnd();
  s.endMarker = w.bytes().size();
  s.archive = w.end().bytes();
  return s;
}

enum class Damage { kFlips, kHeader, kJunk, kRemoved, kSector, kCut };
const char* const kDamageNames[] = {"flips", "header", "junk", "removed", "sector", "cut"};

// Damages the archive once; [from, to) is what the damage touched in the original.
Bytes damage(const Sample& s, Damage kind, std::mt19937& rng, size_t& from, size_t& to) {
  Bytes a = s.archive;
  const Member& victim = s.members[rng() % s.members.size()];
  switch (kind) {
    case Damage::kFlips: {
      if (victim.end - victim.begin <= 29) return damage(s, kind, rng, from, to);
      from = victim.begin + 29 + rng() % (victim.end - victim.begin - 29);
      to = from + 1;
      a[from] ^= uint8_t(1 + rng() % 255);
      break;
    }
    case Damage::kHeader:
      from = victim.begin;
      to = from + 29;
      for (size_t i = from; i < to; ++i) a[i] = uint8_t(rng());
      break;
    case Damage::kJunk: {
      from = to = 1 + rng() % (s.endMarker - 1);
      Bytes junk(1 + rng() % 700);
      for (auto& b : junk) b = uint8_t(rng());
      a.insert(a.begin() + long(from), junk.begin(), junk.end());
      break;
    }
    case Damage::kRemoved:
      from = 1 + rng() % (s.endMarker - 2);
      to = std::min(s.endMarker, from + 1 + rng() % 600);
      a.erase(a.begin() + long(from), a.begin() + long(to));
      break;
    case Damage::kSector:
      from = (rng() % ((a.size() - 1) / 512 + 1)) * 512;
      to = std::min(a.size(), from + 512);
      std::fill(a.begin() + long(from), a.begin() + long(to), 0);
      break;
    case Damage::kCut:
      from = 1 + rng() % (a.size() - 1);
      to = a.size();
      a.resize(from);
      break;
  }
  return a;
}

// Where each file landed, by its name: in its folder, or beside it when the folder was
// damaged.
std::map<std::string, std::string> landed(const dos::MemoryDos& dos) {
  std::map<std::string, std::string> found;
  for (const std::string& path : dos.listPaths()) found[path.substr(path.rfind('\\') + 1)] = path;
  return found;
}

// [from, to) lies outside the member; from == to is an insertion between two bytes, which
// leaves a member it borders alone.
bool untouched(const Member& m, size_t from, size_t to) {
  return to <= m.begin || from >= m.end;
}

TEST(Salvage, EveryUntouchedMemberComesBack) {
  std::mt19937 rng(2026);
  int recovered = 0, expected = 0;
  for (int round = 0; round < 40; ++round) {
    for (int k = 0; k < 6; ++k) {
      Damage kind = Damage(k);
      std::string password = round % 4 == 3 ? "SECRET" : "";
      Sample s = makeSample(rng, password);
      size_t from = 0, to = 0;
      Bytes damaged = damage(s, kind, rng, from, to);
      std::string where = std::string(kDamageNames[k]) + " round " + std::to_string(round) +
                          " at " + std::to_string(from) + ".." + std::to_string(to);

      dos::MemoryDos dos;
      dos.addDirectory("OUT");
      dos.addFile("A.ZUT", damaged);
      std::string tail = "A.ZUT OUT -rq";
      if (!password.empty()) tail += " -g" + password;
      auto r = runKova(dos, tail);
      // Only a flip may go unseen: where every member came out with its CRC (an unused bit of
      // a code, or a valid stream that decodes to bytes of the same CRC).
      bool unseen = kind == Damage::kFlips;
      for (const std::string& path : dos.listPaths())
        ASSERT_TRUE(path == "A.ZUT" || path.rfind("OUT", 0) == 0) << where << path;
      auto found = landed(dos);
      for (const Member& m : s.members)
        unseen = unseen && testkit::crc16(dos.contents(found[m.name])) == testkit::crc16(m.data);
      if (!unseen) {
        EXPECT_EQ(r.exitCode, 1) << where << r.console;
      }
      for (const Member& m : s.members) {
        if (!untouched(m, from, to)) continue;
        ++expected;
        const std::string& path = found[m.name];
        EXPECT_EQ(dos.contents(path), m.data) << where << " " << m.name << r.console;
        EXPECT_EQ(dos.fileTime(path), std::make_pair(m.date, m.time)) << where << " " << m.name;
        recovered += dos.contents(path) == m.data;
      }
    }
  }
  EXPECT_EQ(recovered, expected);
}

// A clean archive salvages as it extracts: every member whole, exit code 0, a summary.
TEST(Salvage, CleanArchiveIsWholeAndSaysSo) {
  std::mt19937 rng(7);
  Sample s = makeSample(rng, "");
  dos::MemoryDos dos;
  dos.addDirectory("OUT");
  dos.addFile("A.ZUT", s.archive);
  auto r = runKova(dos, "A.ZUT OUT -r");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.console.find("\r\nSalvage: " + std::to_string(s.members.size()) +
                           " members extracted whole, 0 damaged and kept, 0 bytes of the archive "
                           "passed over\r\n"),
            std::string::npos)
      << r.console;
  auto found = landed(dos);
  for (const Member& m : s.members) EXPECT_EQ(dos.contents(found[m.name]), m.data);
}

// The CRC of these bytes as the JSON report writes it.
std::string hex4(const Bytes& data) {
  char out[8];
  std::snprintf(out, sizeof out, "%04X", testkit::crc16(data));
  return out;
}

// One sector's worth of damage placed by hand: zeros over the tail of a member and the
// directory end behind it. The member is kept as read and reported, the two bytes of the
// lost directory end are passed over, the folder is closed where its size says, so the
// next member lands beside the folder, not in it; the summary counts all of it. The test
// report as JSON says the same.
TEST(Salvage, LostDirectoryEndAfterADamagedMember) {
  Bytes a = testkit::sampleText(1000, 1), b = testkit::sampleText(2000, 2),
        c = testkit::sampleText(1500, 3);
  Bytes archive = ArchiveWriter()
                      .stored("A.TXT", a)
                      .dirBegin("DOCS")
                      .stored("B.TXT", b)
                      .dirEnd()
                      .stored("C.TXT", c)
                      .end()
                      .bytes();
  size_t b1 = testkit::memberData(archive, "B.TXT").second;  // the directory end's offset
  std::fill(archive.begin() + long(b1 - 8), archive.begin() + long(b1 + 2), 0);
  Bytes kept = b;
  std::fill(kept.end() - 8, kept.end(), 0);

  dos::MemoryDos dos;
  dos.addDirectory("OUT");
  dos.addFile("A.ZUT", archive);
  auto r = runKova(dos, "A.ZUT OUT -r");
  EXPECT_EQ(r.exitCode, 1);
  const std::string at = std::to_string(b1);
  EXPECT_EQ(r.console, testkit::kBannerText + testkit::extracting("OUT\\A.TXT") +
                           testkit::extracting("OUT\\DOCS\\B.TXT") + testkit::kCrcFailed +
                           "\r\n     Damaged: passed over 2 bytes at offset " + at + "\r\n" +
                           testkit::extracting("OUT\\C.TXT") +
                           "\r\nSalvage: 2 members extracted whole, 1 damaged and kept, 2 bytes "
                           "of the archive passed over\r\n")
      << r.console;
  EXPECT_EQ(dos.listPaths(), std::vector<std::string>({"A.ZUT", "OUT", "OUT\\A.TXT", "OUT\\C.TXT",
                                                       "OUT\\DOCS", "OUT\\DOCS\\B.TXT"}));
  EXPECT_EQ(dos.contents("OUT\\A.TXT"), a);
  EXPECT_EQ(dos.contents("OUT\\DOCS\\B.TXT"), kept);
  EXPECT_EQ(dos.contents("OUT\\C.TXT"), c);

  auto j = runKova(dos, "A.ZUT -tjr");
  EXPECT_EQ(j.exitCode, 1);
  EXPECT_EQ(j.data,
            "{\"version\": 1, \"archive\": \"A.ZUT\", \"entries\": [\n"
            "{\"type\": \"file\", \"path\": \"A.TXT\", \"method\": 2, \"method_name\": \"stored\", "
            "\"size\": 1000, \"packed\": 1000, \"crc\": \"" +
                hex4(a) +
                "\", \"modified\": \"1994-06-12T14:30:10\", \"dos_date\": 7372, \"dos_time\": "
                "29637, \"description\": null, \"volume\": 1, "
                "\"status\": \"ok\"},\n"
                "{\"type\": \"directory\", \"path\": \"DOCS\", \"description\": null},\n"
                "{\"type\": \"file\", \"path\": \"DOCS/B.TXT\", \"method\": 2, \"method_name\": "
                "\"stored\", \"size\": 2000, \"packed\": 2000, \"crc\": \"" +
                hex4(b) +
                "\", \"modified\": \"1994-06-12T14:30:10\", \"dos_date\": 7372, \"dos_time\": "
                "29637, \"description\": null, \"volume\": 1, "
                "\"status\": \"crc\"},\n"
                "{\"type\": \"damage\", \"offset\": " +
                at +
                ", \"size\": 2, \"volume\": 1},\n"
                "{\"type\": \"file\", \"path\": \"C.TXT\", \"method\": 2, \"method_name\": "
                "\"stored\", \"size\": 1500, \"packed\": 1500, \"crc\": \"" +
                hex4(c) +
                "\", \"modified\": \"1994-06-12T14:30:10\", \"dos_date\": 7372, \"dos_time\": "
                "29637, \"description\": null, \"volume\": 1, "
                "\"status\": \"ok\"}\n"
                "], \"description\": null, \"volumes\": 1, \"complete\": true, \"error\": null}\n")
      << j.data;
}

// Items whose name makes no path may carry anything in their name field: no damage there.
TEST(Salvage, NameFieldsOfOtherItemsAreNoDamage) {
  Bytes data = testkit::sampleText(900, 9);
  ArchiveWriter w;
  w.item({.type = 20, .name = std::string("\x01\x1B\xFF\\/:ABCDEFGH", 12), .storedSize = 9},
         {9, 0, 0, 'a', 'r', 'c', 'h', 'i', 0});
  w.item({.type = 25, .name = std::string("\x7F\x02??\\", 5), .storedSize = 3}, {1, 2, 3});
  Bytes archive = w.stored("A.TXT", data).end().bytes();
  // No NUL in the description's name field at all.
  archive[2 + 12] = 'Z';
  dos::MemoryDos dos;
  dos.addDirectory("OUT");
  dos.addFile("A.ZUT", archive);
  auto r = runKova(dos, "A.ZUT OUT -r");
  EXPECT_EQ(r.exitCode, 0) << r.console;
  EXPECT_EQ(dos.contents("OUT\\A.TXT"), data);
}

// A folder's size is only a fallback for a lost directory end: an intact archive whose
// archiver left its folders' sizes wrong extracts whole, every member in its folder.
TEST(Salvage, WrongFolderSizesInAnIntactArchive) {
  Bytes a = testkit::sampleText(3000, 1), b = testkit::sampleText(2000, 2);
  for (uint32_t size : {0u, 40u, 0x00FFFFFFu}) {
    Bytes archive = ArchiveWriter()
                        .dirBegin("DOCS")
                        .stored("A.TXT", a)
                        .dirBegin("OLD")
                        .stored("B.TXT", b)
                        .dirEnd()
                        .dirEnd()
                        .stored("C.TXT", a)
                        .end()
                        .bytes();
    for (size_t at : {size_t(0), size_t(29 + 29 + a.size())}) {
      archive[at + 15] = uint8_t(size);
      archive[at + 16] = uint8_t(size >> 8);
      archive[at + 17] = uint8_t(size >> 16);
      archive[at + 18] = uint8_t(size >> 24);
    }
    dos::MemoryDos dos;
    dos.addDirectory("OUT");
    dos.addFile("A.ZUT", archive);
    auto r = runKova(dos, "A.ZUT OUT -r");
    EXPECT_EQ(r.exitCode, 0) << size << r.console;
    EXPECT_EQ(dos.contents("OUT\\DOCS\\A.TXT"), a) << size;
    EXPECT_EQ(dos.contents("OUT\\DOCS\\OLD\\B.TXT"), b) << size;
    EXPECT_EQ(dos.contents("OUT\\C.TXT"), a) << size;
  }
}

// A set: damage inside a volume is passed over as in a single file; a missing volume still
// ends the run, keeping what was extracted before it.
TEST(Salvage, VolumeSets) {
  Bytes a = testkit::sampleText(3000, 1), b = testkit::sampleText(4000, 2),
        c = testkit::sampleBinary(2500, 3), d = testkit::sampleText(3500, 4);
  Bytes archive = ArchiveWriter()
                      .stored("A.TXT", a)
                      .stored("B.TXT", b)
                      .stored("C.BIN", c)
                      .stored("D.TXT", d)
                      .end()
                      .bytes();
  auto [b0, b1] = testkit::memberData(archive, "B.TXT");
  size_t c1 = testkit::memberData(archive, "C.BIN").second;
  auto volumes = testkit::splitVolumes(archive, {.cuts = {b0 + 1000, c1 + 100}});
  // C.BIN's header lies in the second volume, behind its header of 29 bytes and the rest of
  // B.TXT: overwrite it.
  size_t header = 29 + (b1 - b0 - 1000);
  for (size_t i = header; i < header + 29; ++i) volumes[1][i] = 0xEE;

  dos::MemoryDos dos;
  dos.addDirectory("OUT");
  testkit::addVolumes(dos, testkit::volumeNames("SET", ".ZUT", volumes.size()), volumes);
  auto r = runKova(dos, "SET.ZUT OUT -rk");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.console.find("Damaged: passed over"), std::string::npos) << r.console;
  EXPECT_EQ(dos.contents("OUT\\A.TXT"), a);
  EXPECT_EQ(dos.contents("OUT\\B.TXT"), b);
  EXPECT_FALSE(dos.exists("OUT\\C.BIN"));
  EXPECT_EQ(dos.contents("OUT\\D.TXT"), d);

  // Without its third volume the run ends there, with what it had.
  dos::MemoryDos short_;
  short_.addDirectory("OUT");
  testkit::addVolumes(short_, testkit::volumeNames("SET", ".ZUT", 2), {volumes[0], volumes[1]});
  auto cut = runKova(short_, "SET.ZUT OUT -rk");
  EXPECT_EQ(cut.exitCode, 1);
  EXPECT_EQ(short_.contents("OUT\\A.TXT"), a);
  EXPECT_EQ(short_.contents("OUT\\B.TXT"), b);
  EXPECT_NE(cut.console.find("\r\nSalvage: 2 members extracted whole"), std::string::npos)
      << cut.console;
}

// What the run-length stage and the LZW decoder carry from member to member is forgotten
// behind a damaged member: the next one comes out the same whatever the damage was.
TEST(Salvage, DamageDoesNotReachTheNextMember) {
  // The second member begins with a repeat of "the byte before", which a fresh stage takes
  // to be 0: four zero bytes, then "ok".
  Bytes next = {0x90, 0x05, 'o', 'k'};
  Bytes expected = {0, 0, 0, 0, 'o', 'k'};
  for (uint8_t last : {'x', 'y'}) {
    Bytes damagedRuns = testkit::packRunLength(Bytes(100, last));
    Bytes archive = ArchiveWriter()
                        .member("BAD.BIN", 3, damagedRuns, 0x1234, 100)
                        .member("NEXT.BIN", 3, next, testkit::crc16(expected), 6)
                        .end()
                        .bytes();
    dos::MemoryDos dos;
    dos.addDirectory("OUT");
    dos.addFile("A.ZUT", archive);
    auto r = runKova(dos, "A.ZUT OUT -rq");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(dos.contents("OUT\\NEXT.BIN"), expected) << last;
  }
}

// Six members of every method over three volumes: the second and the fifth cut by the
// volumes' ends, the others whole in one volume each or two.
struct SetSample {
  explicit SetSample(bool sentinel, uint32_t seed = 1) {
    ArchiveWriter w;
    w.description(20, "A set");
    for (int i = 0; i < 6; ++i) {
      if (i == 3) w.dirBegin("DIR");
      std::string name = "M" + std::to_string(i) + ".BIN";
      Bytes data = i % 2 ? testkit::sampleText(4000 + 1000 * size_t(i), seed + uint32_t(i))
                         : testkit::sampleBinary(3000 + 500 * size_t(i), seed + uint32_t(i));
      testkit::packed(w, name, testkit::kMethods[size_t(i) % 5], data);
      members.push_back({name, data, testkit::kDefaultDate, testkit::kDefaultTime});
      if (i == 4) w.dirEnd();
    }
    archive = w.end().bytes();
    auto [a0, a1] = testkit::memberData(archive, "M1.BIN");
    auto [b0, b1] = testkit::memberData(archive, "M4.BIN");
    cuts = {(a0 + a1) / 2, (b0 + b1) / 2};
    volumes = testkit::splitVolumes(archive, {.cuts = cuts, .sentinel = sentinel});
  }
  // Where each member's file is after a run: in DIR or at the top.
  std::string path(const std::string& name) const {
    return name == "M3.BIN" || name == "M4.BIN" ? "OUT\\DIR\\" + name : "OUT\\" + name;
  }
  std::vector<Member> members;
  Bytes archive;
  std::vector<size_t> cuts;
  std::vector<Bytes> volumes;
};

testkit::RunResult runSet(dos::MemoryDos& dos, const std::vector<Bytes>& volumes,
                          const std::string& switches) {
  dos.addDirectory("OUT");
  testkit::addVolumes(dos, testkit::volumeNames("SET", ".ZUT", volumes.size()), volumes);
  return runKova(dos, "SET.ZUT OUT " + switches);
}

// An intact set passes with r as without it: its last volume's data end with the end marker,
// and no further volume is asked for.
TEST(Salvage, IntactSetPasses) {
  for (bool sentinel : {false, true}) {
    SetSample s(sentinel);
    for (const char* switches : {"-rk", "-rtk", "-rlk", "-rjk", "-rtjk", "-rtqk"}) {
      dos::MemoryDos dos;
      auto r = runSet(dos, s.volumes, switches);
      std::string where = std::string(switches) + (sentinel ? " sentinel" : "");
      EXPECT_EQ(r.exitCode, 0) << where << r.console << r.data;
      if (std::string(switches).find('j') != std::string::npos) {
        EXPECT_NE(r.data.find("\"volumes\": 3, \"complete\": true, \"error\": null"),
                  std::string::npos)
            << where << r.data;
      } else if (std::string(switches).find('q') == std::string::npos) {
        EXPECT_NE(r.console.find("Salvage: 6 members"), std::string::npos) << where << r.console;
      }
      if (std::string(switches) == "-rk") {
        for (const Member& m : s.members) EXPECT_EQ(dos.contents(s.path(m.name)), m.data) << where;
      }
    }
  }
  // The bundled set, whose last volume ends with the end marker too.
  for (const char* switches : {"-rk", "-rtk", "-rtjk"}) {
    dos::MemoryDos dos;
    dos.addDirectory("OUT");
    for (const char* name : {"backup.zut", "backup2.zut", "backup3.zut"})
      dos.addFile(name, testkit::readHostFile(std::string(KOVA_SOURCE_DIR) + "/examples/" + name));
    auto r = runKova(dos, std::string("backup.zut OUT ") + switches);
    EXPECT_EQ(r.exitCode, 0) << switches << r.console << r.data;
  }
}

// A member cut by a missing last volume is reported as a cut single file is, in every mode
// that reports members, and the reason for exit code 1 is given.
TEST(Salvage, MemberCutByAMissingVolumeIsReported) {
  const std::string reason = "The next volume is missing or is not the right one";
  for (bool sentinel : {false, true}) {
    SetSample s(sentinel);
    std::vector<Bytes> two = {s.volumes[0], s.volumes[1]};
    struct Case {
      const char* switches;
      std::vector<std::string> expected;  // in the console or the data, in this order
    };
    const Case cases[] = {
        {"-tk",
         {"Testing: DIR\\M3.BIN  OK", "Testing: DIR\\M4.BIN  damaged: its data ends early",
          "\r\n     " + reason + "\r\n", "Tested 5 files: 4 passed, 1 failed"}},
        {"-rtk",
         {"Testing: DIR\\M4.BIN  damaged: its data ends early", reason,
          "Salvage: 4 members tested whole, 1 damaged,", "Tested 5 files: 4 passed, 1 failed"}},
        {"-lk", {"DIR\\M3.BIN", "DIR\\M4.BIN", reason, " 5 files"}},
        {"-tjk",
         {"\"path\": \"DIR/M4.BIN\"", "\"status\": \"damaged\"}\n]",
          "\"complete\": false, \"error\": \"" + reason + "\"}"}},
        {"-ljk",
         {"\"path\": \"DIR/M4.BIN\"", "\"volume\": 2}\n]",
          "\"complete\": false, \"error\": \"" + reason + "\"}"}},
        {"-rk", {reason, "Salvage: 4 members extracted whole, 1 damaged and kept"}},
    };
    for (const Case& c : cases) {
      dos::MemoryDos dos;
      auto r = runSet(dos, two, c.switches);
      std::string where = std::string(c.switches) + (sentinel ? " sentinel" : "");
      EXPECT_EQ(r.exitCode, 1) << where;
      std::string text =
          std::string(c.switches).find('j') != std::string::npos ? r.data : r.console;
      size_t at = 0;
      for (const std::string& part : c.expected) {
        at = text.find(part, at);
        ASSERT_NE(at, std::string::npos) << where << ": " << part << "\n" << text;
      }
    }
  }
}

// A header whose size salvage read up to the next item instead: the console, the summary and
// the JSON document all say so, beside an exit code of 1.
TEST(Salvage, MendedHeaderIsReportedEverywhere) {
  Bytes a = testkit::sampleText(2000, 1), b = testkit::sampleBinary(3000, 2),
        c = testkit::sampleText(1000, 3);
  Bytes archive =
      ArchiveWriter().stored("A.TXT", a).stored("B.BIN", b).stored("C.TXT", c).end().bytes();
  size_t header = testkit::memberData(archive, "B.BIN").first - 29;
  for (size_t i = 15; i < 19; ++i) archive[header + i] = 0xFF;
  const std::string message = "Damaged header: its item ends where the next one begins";
  for (const char* switches : {"-r", "-rt", "-rtj", "-rj"}) {
    dos::MemoryDos dos;
    dos.addDirectory("OUT");
    dos.addFile("A.ZUT", archive);
    auto r = runKova(dos, std::string("A.ZUT OUT ") + switches);
    EXPECT_EQ(r.exitCode, 1) << switches;
    if (std::string(switches).find('j') != std::string::npos) {
      EXPECT_NE(r.data.find("{\"type\": \"damage\", \"offset\": " + std::to_string(header) +
                            ", \"size\": 0, \"volume\": 1, \"message\": \"" + message +
                            "\"},\n{\"type\": \"file\", \"path\": \"B.BIN\""),
                std::string::npos)
          << switches << r.data;
    } else {
      EXPECT_NE(r.console.find(message), std::string::npos) << switches << r.console;
      EXPECT_NE(r.console.find(" 0 bytes of the archive passed over, 1 header mended\r\n"),
                std::string::npos)
          << switches << r.console;
    }
    if (std::string(switches) == "-r") {
      EXPECT_EQ(dos.contents("OUT\\B.BIN"), b);
      EXPECT_EQ(dos.contents("OUT\\C.TXT"), c);
    }
  }
}

// Damage inside the middle volume of a set costs no member of the next one: the walk reads
// on into the next volume, a member cut by the damage is kept and counted damaged, and the
// summary counts every member.
TEST(Salvage, DamageInsideAVolumeOfASet) {
  enum Kind { kCutEnd, kRemoved, kJunk, kLostIndex, kLostEntry, kEntrySize };
  const char* const names[] = {"cut end",    "removed",    "junk",
                               "lost index", "lost entry", "entry size"};
  for (bool sentinel : {false, true}) {
    SetSample s(sentinel);
    size_t dataStart = 29 + (sentinel ? 29 : 0);  // behind volume 2's header and table
    for (Kind kind : {kCutEnd, kRemoved, kJunk, kLostIndex, kLostEntry, kEntrySize}) {
      if (kind >= kLostIndex && !sentinel) continue;
      std::vector<Bytes> v = s.volumes;
      Bytes& two = v[1];
      size_t from = 0, to = 0;  // in the single-file archive
      auto inArchive = [&](size_t at) { return s.cuts[0] + at - dataStart; };
      if (kind == kCutEnd) {
        two.resize(two.size() - 100);
        from = s.cuts[1] - 100, to = s.cuts[1];
      } else if (kind == kRemoved) {
        two.erase(two.begin() + 2000, two.begin() + 2100);
        from = inArchive(2000), to = inArchive(2100);
      } else if (kind == kJunk) {
        two.insert(two.begin() + 2000, 100, 0x55);
        from = to = inArchive(2000);
      } else if (kind == kLostIndex) {
        // The index of the cut member's true header points past the table.
        size_t header = s.cuts[1] - testkit::memberData(s.archive, "M4.BIN").first;
        header = two.size() - header - 29;
        two[header + 23] = 7;
        from = s.cuts[1] - 1, to = s.cuts[1];
      } else {
        // The cut member's true header in volume 3's table: overwritten, or a size that
        // runs past the volume. Either must not cost the members behind it.
        Bytes& entry = v[2];
        if (kind == kLostEntry)
          std::fill(entry.begin() + 29, entry.begin() + 58, uint8_t(0xEE));
        else
          entry[29 + 17] = 0x10;
        from = s.cuts[1] - 1, to = s.cuts[1];
      }
      for (const char* switches : {"-rk", "-rtk"}) {
        std::string where = std::string(names[kind]) + (sentinel ? " sentinel " : " ") + switches;
        dos::MemoryDos dos;
        auto r = runSet(dos, v, switches);
        EXPECT_EQ(r.exitCode, 1) << where;
        size_t whole = 0, damaged = 0;
        for (const Member& m : s.members) {
          auto [begin, end] = testkit::memberData(s.archive, m.name);
          bool hit = from == to ? from > begin - 29 && from < end : from < end && to > begin - 29;
          // Junk pushes the volume's last bytes behind its limit, where they are no data.
          if (kind == kJunk) hit = hit || (s.cuts[1] - 100 < end && s.cuts[1] > begin - 29);
          bool ok =
              r.console.find("Testing: " + s.path(m.name).substr(4) + "  OK") != std::string::npos;
          if (std::string(switches) == "-rk") ok = dos.contents(s.path(m.name)) == m.data;
          if (!hit) {
            EXPECT_TRUE(ok) << where << " " << m.name << r.console;
          }
          (ok ? whole : damaged) += 1;
        }
        std::string summary = "Salvage: " + std::to_string(whole) + " members ";
        EXPECT_NE(r.console.find(summary), std::string::npos) << where << r.console;
        EXPECT_NE(r.console.find(", " + std::to_string(damaged) + " damaged"), std::string::npos)
            << where << r.console;
      }
    }
  }
}

// A fake member header every 4 KiB, each with a size that reaches the same real member at
// the end: every fake one is damaged and holds the next one inside its data. Salvage stays
// linear: each byte of the archive goes into one file at most.
TEST(Salvage, CraftedNestedSizesStayLinear) {
  const size_t step = 4096, count = 40;
  std::mt19937 rng(4);
  Bytes archive(step * count);
  for (auto& b : archive) b = uint8_t(rng());
  for (size_t k = 0; k < count; ++k) {
    uint32_t size = uint32_t(step * count - k * step - 29);
    Bytes h = testkit::encodeHeader({.type = 2,
                                     .name = "F" + std::to_string(k) + ".BIN",
                                     .storedSize = size,
                                     .crc = uint16_t(rng()),
                                     .originalSize = size});
    std::copy(h.begin(), h.end(), archive.begin() + long(k * step));
  }
  Bytes real = testkit::sampleText(500, 3);
  archive = testkit::join(archive, ArchiveWriter().stored("REAL.TXT", real).end().bytes());
  for (const char* switches : {"-r", "-rt", "-rp"}) {
    dos::MemoryDos dos;
    dos.addDirectory("OUT");
    dos.addFile("A.ZUT", archive);
    auto r = runKova(dos, std::string("A.ZUT OUT ") + switches);
    EXPECT_EQ(r.exitCode, 1) << switches;
    size_t written = r.data.size();
    for (const std::string& path : dos.listPaths())
      if (path.rfind("OUT\\", 0) == 0 && !dos.isDirectory(path))
        written += dos.contents(path).size();
    if (std::string(switches) == "-rp") {
      // What was piped cannot be taken back: a byte goes out twice at most.
      EXPECT_LE(written, 2 * archive.size()) << switches;
    } else {
      EXPECT_LE(written, archive.size()) << switches;
    }
    if (std::string(switches) == "-r") {
      EXPECT_EQ(dos.contents("OUT\\REAL.TXT"), real);
      EXPECT_EQ(dos.contents("OUT\\F0.BIN").size(), step - 29);
    }
    if (std::string(switches) == "-rt") {
      EXPECT_NE(
          r.console.find("Salvage: 1 member tested whole, " + std::to_string(count) + " damaged"),
          std::string::npos)
          << r.console;
    }
  }
}

// A member whose size was damaged to reach a plausible item far behind it: the members
// inside its data come back whole, and its own file keeps only its data before them.
TEST(Salvage, MemberWhoseSizeCoversOthersIsCutBack) {
  Bytes a = testkit::sampleText(3000, 1), b = testkit::sampleBinary(2000, 2),
        c = testkit::sampleText(1500, 3);
  Bytes archive = ArchiveWriter()
                      .stored("A.TXT", a)
                      .stored("B.BIN", b)
                      .stored("C.TXT", c)
                      .stored("D.TXT", a)
                      .end()
                      .bytes();
  auto [d0, d1] = testkit::memberData(archive, "D.TXT");
  // A's size now reaches D's header.
  uint32_t size = uint32_t(d0 - 29 - 29);
  for (int i = 0; i < 4; ++i) archive[15 + size_t(i)] = uint8_t(size >> (8 * i));
  dos::MemoryDos dos;
  dos.addDirectory("OUT");
  dos.addFile("A.ZUT", archive);
  auto r = runKova(dos, "A.ZUT OUT -r");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(dos.contents("OUT\\A.TXT"), a) << r.console;
  EXPECT_EQ(dos.contents("OUT\\B.BIN"), b);
  EXPECT_EQ(dos.contents("OUT\\C.TXT"), c);
  EXPECT_EQ(dos.contents("OUT\\D.TXT"), a);
}

// Damage on both sides of an intact item: the item is found by a scan with damage behind
// it, so its own data decide (a member's CRC, a folder's end or first item). And a header
// that begins inside a header cut short.
TEST(Salvage, DamageOnBothSidesOfAnIntactItem) {
  std::mt19937 rng(3);
  Bytes junk(100);
  for (auto& b : junk) b = uint8_t(rng());
  junk[0] = 0x55;
  for (uint8_t method : testkit::kMethods) {
    Bytes a = testkit::sampleText(2500, 1), b = testkit::sampleText(1800, 2),
          c = testkit::sampleBinary(1200, 3);
    auto member = [&](const char* name, const Bytes& data) {
      ArchiveWriter w;
      testkit::packed(w, name, method, data);
      return w.bytes();
    };
    Bytes ma = member("A.TXT", a), mb = member("B.TXT", b), mc = member("C.BIN", c);
    Bytes end = {0x1A, 0x00};
    struct Case {
      const char* what;
      Bytes archive;
      std::vector<std::pair<std::string, Bytes>> expected;
    };
    Bytes dir = ArchiveWriter().dirBegin("DIR").raw(mb).raw(mc).dirEnd().bytes();
    Bytes dirHeader(dir.begin(), dir.begin() + 29), dirRest(dir.begin() + 29, dir.end());
    Bytes cutHeader(ma.begin(), ma.begin() + 20);
    std::vector<Case> cases = {
        {"junk, B, junk",
         testkit::join(
             testkit::join(testkit::join(testkit::join(testkit::join(ma, junk), mb), junk), mc),
             end),
         {{"OUT\\A.TXT", a}, {"OUT\\B.TXT", b}, {"OUT\\C.BIN", c}}},
        {"junk, folder header, junk",
         testkit::join(
             testkit::join(testkit::join(testkit::join(testkit::join(ma, junk), dirHeader), junk),
                           dirRest),
             end),
         {{"OUT\\A.TXT", a}, {"OUT\\DIR\\B.TXT", b}, {"OUT\\DIR\\C.BIN", c}}},
        {"A's header cut after 20 bytes",
         testkit::join(testkit::join(testkit::join(cutHeader, mb), mc), end),
         {{"OUT\\B.TXT", b}, {"OUT\\C.BIN", c}}},
    };
    for (const Case& k : cases) {
      std::string where = std::string(k.what) + " method " + std::to_string(method);
      dos::MemoryDos dos;
      dos.addDirectory("OUT");
      dos.addFile("A.ZUT", k.archive);
      auto r = runKova(dos, "A.ZUT OUT -r");
      EXPECT_EQ(r.exitCode, 1) << where;
      for (const auto& [path, data] : k.expected)
        EXPECT_EQ(dos.contents(path), data) << where << " " << path << r.console;
    }
  }
}

// A fault in archive coordinates: [from, to) touched (from == to: bytes inserted there).
struct Fault {
  size_t from, to;
};

bool touchedBy(const Member& m, const std::vector<Fault>& faults) {
  for (const Fault& f : faults) {
    if (f.from == f.to ? f.from > m.begin && f.from < m.end : f.from < m.end && f.to > m.begin)
      return true;
  }
  return false;
}

// Damages bytes [lo, hi) of `file` (one fault of a random kind, inside that stretch), which
// hold archive bytes from `base` on; returns what the fault touched in archive coordinates.
// `inSet`: bytes pushed behind a volume's limit by inserted junk are lost too.
Fault damageOnce(Bytes& file, size_t lo, size_t hi, size_t base, const Sample& s, std::mt19937& rng,
                 bool inSet, size_t limit) {
  auto arc = [&](size_t at) { return base + (at - lo); };
  size_t at = lo + rng() % (hi - lo);
  switch (rng() % 6) {
    case 0: {  // flipped bytes
      size_t n = 1 + rng() % 4;
      for (size_t i = 0; i < n && at + i < hi; ++i) file[at + i] ^= uint8_t(1 + rng() % 255);
      return {arc(at), arc(std::min(hi, at + n))};
    }
    case 1: {  // a member's header overwritten
      const Member& m = s.members[rng() % s.members.size()];
      if (m.begin < base || m.begin >= base + (hi - lo)) break;
      size_t h = lo + (m.begin - base);
      size_t n = std::min<size_t>(29, hi - h);
      for (size_t i = 0; i < n; ++i) file[h + i] = uint8_t(rng());
      return {m.begin, m.begin + n};
    }
    case 2: {  // junk inserted
      Bytes junk(1 + rng() % 400);
      for (auto& b : junk) b = uint8_t(rng());
      file.insert(file.begin() + long(at), junk.begin(), junk.end());
      if (inSet) return {std::min(arc(at), base + (limit - lo) - junk.size()), base + (limit - lo)};
      return {arc(at), arc(at)};
    }
    case 3: {  // bytes lost
      size_t n = std::min(hi - at, size_t(1 + rng() % 400));
      file.erase(file.begin() + long(at), file.begin() + long(at + n));
      return {arc(at), arc(at + n)};
    }
    case 4: {  // a sector of zeros
      size_t from = lo + (at - lo) / 512 * 512, to = std::min(hi, from + 512);
      std::fill(file.begin() + long(from), file.begin() + long(to), 0);
      return {arc(from), arc(to)};
    }
    default:
      break;
  }
  // Flipped bytes again, where the kind chosen did not fit.
  file[at] ^= 0xFF;
  return {arc(at), arc(at) + 1};
}

// Several faults at once, of every kind, in single files and in sets, with folders and
// descriptions: no file escapes the output folder, and the members no fault touched come
// back whole. Counts them; the floors below hold with a margin.
TEST(Salvage, RandomMultipleDamage) {
  std::mt19937 rng(2027);
  size_t expected[2] = {}, recovered[2] = {}, extra[2] = {};
  for (int round = 0; round < 60; ++round) {
    for (int set = 0; set < 2; ++set) {
      std::string password = round % 5 == 4 ? "SECRET" : "";
      Sample s = makeSample(rng, password);
      size_t faults = 2 + rng() % 3;
      std::vector<Fault> touched;
      dos::MemoryDos dos;
      dos.addDirectory("OUT");
      std::string where = (set ? "set" : "single") + std::string(" round ") +
                          std::to_string(round) + " faults " + std::to_string(faults);
      std::vector<std::string> files;
      if (!set) {
        Bytes a = s.archive;
        // Faults from the back, so that each one's place is still where it was chosen.
        size_t hi = s.endMarker;
        for (size_t k = 0; k < faults; ++k) {
          size_t lo = hi * (faults - k - 1) / faults;
          if (hi - lo < 2) continue;
          touched.push_back(
              damageOnce(a, lo == 0 ? 1 : lo, hi, lo == 0 ? 1 : lo, s, rng, false, 0));
          hi = lo;
        }
        dos.addFile("A.ZUT", a);
        files = {"A.ZUT"};
      } else {
        size_t n = 2 + rng() % 3;
        std::vector<size_t> cuts;
        for (size_t k = 1; k < n; ++k) cuts.push_back(s.endMarker * k / n + rng() % 200);
        bool sentinel = rng() % 2;
        auto volumes = testkit::splitVolumes(s.archive, {.cuts = cuts, .sentinel = sentinel});
        // One fault or more in some volumes, inside their data (a volume's own header and
        // table are what makes it the set's).
        for (size_t k = 0; k < faults; ++k) {
          size_t v = rng() % volumes.size();
          Bytes& file = volumes[v];
          size_t table = v == 0 ? 29
                                : 29 + (size_t(file[15]) | size_t(file[16]) << 8 |
                                        size_t(file[17]) << 16 | size_t(file[18]) << 24);
          size_t base = v == 0 ? 0 : cuts[v - 1];
          size_t dataEnd = v < cuts.size() ? cuts[v] : s.endMarker;
          size_t hi = table + (dataEnd - base);
          if (hi - table < 2) continue;
          // Faults in one volume are applied from the back: each lies before the last.
          size_t lo = table + (hi - table) / 2 * (rng() % 2);
          touched.push_back(damageOnce(file, lo, hi, base + (lo - table), s, rng, true,
                                       table + (dataEnd - base)));
        }
        files = testkit::volumeNames("A", ".ZUT", volumes.size());
        testkit::addVolumes(dos, files, volumes);
      }
      std::string tail = "A.ZUT OUT -rqk";
      if (!password.empty()) tail += " -g" + password;
      auto r = runKova(dos, tail);
      EXPECT_EQ(r.exitCode, 1) << where;
      for (const std::string& path : dos.listPaths()) {
        bool archive = std::find(files.begin(), files.end(), path) != files.end();
        ASSERT_TRUE(archive || path == "OUT" || path.rfind("OUT\\", 0) == 0) << where << path;
      }
      auto found = landed(dos);
      for (const auto& [name, path] : found) {
        if (dos.isDirectory(path) || path.rfind("OUT\\", 0) != 0) continue;
        bool member = false;
        for (const Member& m : s.members) member = member || m.name == name;
        extra[set] += !member;
      }
      for (const Member& m : s.members) {
        if (touchedBy(m, touched)) continue;
        ++expected[set];
        const std::string& path = found[m.name];
        bool ok = !path.empty() && dos.contents(path) == m.data &&
                  dos.fileTime(path) == std::make_pair(m.date, m.time);
        recovered[set] += ok;
        if (!set) {
          EXPECT_TRUE(ok) << where << " " << m.name << r.console;
        }
      }
    }
  }
  std::printf(
      "untouched members recovered: single files %zu of %zu, sets %zu of %zu; files "
      "that are no member: %zu, %zu\n",
      recovered[0], expected[0], recovered[1], expected[1], extra[0], extra[1]);
  EXPECT_EQ(recovered[0], expected[0]);
  EXPECT_GE(recovered[1] * 100, expected[1] * 95);
}

// A set of nothing but random bytes: each volume's data are reported passed over in that
// volume, even when the run ends at the missing volume behind them, and nothing is found.
TEST(Salvage, RandomSetIsPassedOverVolumeByVolume) {
  std::mt19937 rng(11);
  std::vector<Bytes> volumes;
  for (uint32_t k = 1; k <= 2; ++k) {
    Bytes data(100000);
    for (auto& b : data) b = uint8_t(rng());
    Bytes header = testkit::encodeHeader(
        {.type = 32, .name = std::to_string(k), .originalSize = uint32_t(29 + data.size())});
    volumes.push_back(testkit::join(header, data));
  }
  dos::MemoryDos dos;
  auto r = runSet(dos, volumes, "-rjk");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(
      r.data.find("{\"type\": \"damage\", \"offset\": 29, \"size\": 100000, \"volume\": 1},\n"
                  "{\"type\": \"damage\", \"offset\": 29, \"size\": 100000, \"volume\": 2}\n]"),
      std::string::npos)
      << r.data;
  EXPECT_EQ(dos.listPaths().size(), 3u);  // the volumes and OUT
}

}  // namespace
}  // namespace kova
