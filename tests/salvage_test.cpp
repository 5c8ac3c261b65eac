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

}  // namespace
}  // namespace kova

namespace kova {
namespace {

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

}  // namespace
}  // namespace kova
