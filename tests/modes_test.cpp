// The look-inside modes on the in-memory DOS: the listing (l), the test (t), the pipe (p)
// and the JSON report (j). Nothing is ever created, and data, listings and messages keep
// to their channels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/program.h"
#include "support/archive_writer.h"
#include "support/examples.h"
#include "support/messages.h"
#include "support/methods.h"
#include "support/run.h"
#include "support/volume_splitter.h"

namespace kova {
namespace {

using testkit::ArchiveWriter;
using testkit::Bytes;
using testkit::kBannerText;
using testkit::kCrcFailed;
using testkit::runKova;

const std::string kListingHead =
    "\r\n\r\n  Original     Stored Saved Method  Date       Time     CRC  Name"
    "\r\n---------- ---------- ----- ------- ---------- -------- ---- ----------------";
const std::string kListingFoot = "\r\n---------- ---------- -----";

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

std::string hex4(uint16_t v) {
  char out[8];
  std::snprintf(out, sizeof out, "%04X", v);
  return out;
}

class Modes : public ::testing::Test {
 protected:
  void SetUp() override { dos.addDirectory("OUT"); }
  testkit::RunResult run(const Bytes& archive, const std::string& tail) {
    dos.addFile("A.ZUT", archive);
    return runKova(dos, tail);
  }
  // Nothing but the archive and the output folder, which stays empty.
  void expectNothingCreated() {
    EXPECT_EQ(dos.listPaths(), std::vector<std::string>({"A.ZUT", "OUT"}));
  }
  dos::MemoryDos dos;
};

// Descriptions, a folder, stored members: every field of the listing checked.
Bytes smallArchive() {
  return ArchiveWriter()
      .description(20, "The archive")
      .stored("A.TXT", text("hello"))
      .dirBegin("DOCS")
      .description(21, "Read me first")
      .stored("README", text("abc"), (20 << 9) | (3 << 5) | 2, (7 << 11) | (8 << 5) | 4)
      .dirEnd()
      .end()
      .bytes();
}

TEST_F(Modes, ListingShowsEveryMemberAndCreatesNothing) {
  auto r = run(smallArchive(), "A.ZUT OUT -l");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console,
            kBannerText + kListingHead + "\r\n   Archive: The archive" +
                "\r\n         5          5    0% stored  1994-06-12 14:30:10 " +
                hex4(testkit::crc16(text("hello"))) + " A.TXT" +
                "\r\n                                                               DOCS\\" +
                "\r\n   About the next entry: Read me first" +
                "\r\n         3          3    0% stored  2000-03-02 07:08:08 " +
                hex4(testkit::crc16(text("abc"))) + " DOCS\\README" + kListingFoot +
                "\r\n         8          8    0% 2 files\r\n");
  EXPECT_TRUE(r.errors.empty());
  expectNothingCreated();
}

// The listing reads headers only: a member's data is passed over by a seek, a garbled
// archive needs no password, and data no decoder could read is no matter.
TEST_F(Modes, ListingReadsHeadersOnly) {
  Bytes big = testkit::sampleBinary(3 << 20, 3);
  ArchiveWriter w;
  w.stored("BIG.BIN", big).password("SECRET");
  testkit::packed(w, "SMALL.TXT", 9, testkit::sampleText(3000, 4));
  w.member("JUNK", 10, Bytes(500, 0xFF), 0x1234, 70000).end();
  auto r = run(w.bytes(), "A.ZUT -lq");
  EXPECT_EQ(r.exitCode, 0) << r.console;
  EXPECT_NE(r.console.find("  70000        500 "), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("3 files"), std::string::npos);
  EXPECT_EQ(r.console.find("KOVA"), std::string::npos);  // quiet: the listing without banner
  EXPECT_LT(dos.reads(), 8u);
  expectNothingCreated();
}

// Every method's name, and the share saved: rounded toward zero, negative for a member
// stored larger than it is, and never below -999. The data is never decoded, so any bytes
// stand for it.
TEST_F(Modes, ListingOfCompressedMembers) {
  Bytes archive = ArchiveWriter()
                      .member("RLE.TXT", 3, Bytes(250, 1), 0x0001, 1000)
                      .member("LZW.TXT", 8, Bytes(199, 2), 0xABCD, 200)
                      .member("LZW13.TXT", 9, Bytes(300, 3), 0xFFFF, 3)
                      .member("WINDOW.BIN", 10, Bytes(1, 4), 0x1234, 1000)
                      .member("GREW.BIN", 2, Bytes(150, 5), 0x0A0B, 100)
                      .end()
                      .bytes();
  auto r = run(archive, "A.ZUT -lq");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console,
            kListingHead +
                "\r\n      1000        250   75% rle     1994-06-12 14:30:10 0001 RLE.TXT"
                "\r\n       200        199    0% lzw+rle 1994-06-12 14:30:10 ABCD LZW.TXT"
                "\r\n         3        300 -999% lzw13   1994-06-12 14:30:10 FFFF LZW13.TXT"
                "\r\n      1000          1   99% window  1994-06-12 14:30:10 1234 WINDOW.BIN"
                "\r\n       100        150  -50% stored  1994-06-12 14:30:10 0A0B GREW.BIN" +
                kListingFoot + "\r\n      2303        900   60% 5 files\r\n")
      << r.console;
}

// A template selects as in extraction: after a path, or alone, since nothing is created.
TEST_F(Modes, TemplatesSelectMembers) {
  Bytes archive = smallArchive();
  for (const char* tail : {"A.ZUT OUT *.TXT -l", "A.ZUT *.txt -l", "A.ZUT a.txt -l"}) {
    SCOPED_TRACE(tail);
    auto r = run(archive, tail);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.console.find(" A.TXT"), std::string::npos);
    EXPECT_EQ(r.console.find("README"), std::string::npos);
    EXPECT_NE(r.console.find("1 file\r\n"), std::string::npos);
  }
}

// Every member is decoded and checked; the run goes on past a failure and sums up.
TEST_F(Modes, TestGoesOnPastFailuresAndSumsUp) {
  Bytes good = testkit::sampleText(4000, 7);
  ArchiveWriter w;
  testkit::packed(w, "ONE.TXT", 10, good);
  w.member("BADCRC.TXT", 2, text("data"), 0xBEEF, 4);
  // Method 9: a code far beyond the table is data the decoder cannot read.
  w.member("BROKEN.TXT", 9, Bytes{0x41, 0xFE, 0xFF, 0x07}, 0, 10);
  testkit::packed(w, "LAST.TXT", 3, good);
  auto r = run(w.end().bytes(), "A.ZUT -t");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.console.find("\r\n      Testing: ONE.TXT  OK"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("\r\n      Testing: BADCRC.TXT  failed CRC check"), std::string::npos);
  EXPECT_NE(r.console.find("\r\n      Testing: BROKEN.TXT  damaged: its data cannot be decoded"),
            std::string::npos);
  EXPECT_NE(r.console.find("\r\n      Testing: LAST.TXT  OK"), std::string::npos);
  const std::string summary = "\r\nTested 4 files: 2 passed, 2 failed\r\n";
  EXPECT_EQ(r.console.substr(r.console.size() - summary.size()), summary);
  expectNothingCreated();

  auto clean = run(ArchiveWriter().stored("A", good).end().bytes(), "A.ZUT -tq");
  EXPECT_EQ(clean.exitCode, 0);
  EXPECT_EQ(clean.console, "");
}

// A test judges the data alone: a name that extraction refuses does not fail it. Salvage
// passes over such a member as damage.
TEST_F(Modes, TestJudgesTheDataAlone) {
  Bytes archive =
      ArchiveWriter().stored("..\\EVIL", text("evil")).stored("B", text("b")).end().bytes();
  auto t = run(archive, "A.ZUT -t");
  EXPECT_EQ(t.exitCode, 0) << t.console;
  EXPECT_EQ(t.console, kBannerText + "\r\n      Testing: ..\\EVIL  OK\r\n      Testing: B  OK" +
                           "\r\nTested 2 files: 2 passed, 0 failed\r\n");
  auto salvage = run(archive, "A.ZUT -tr");
  EXPECT_EQ(salvage.exitCode, 1);
  EXPECT_NE(salvage.console.find("Damaged: passed over 33 bytes at offset 0"), std::string::npos)
      << salvage.console;
  EXPECT_NE(salvage.console.find("Tested 1 file: 1 passed, 0 failed"), std::string::npos);
  expectNothingCreated();
}

// A test reaches the end marker or fails: a cut archive is not a passed test.
TEST_F(Modes, TestOfACutArchiveFails) {
  Bytes archive = ArchiveWriter().stored("A.TXT", testkit::sampleText(3000, 1)).end().bytes();
  archive.resize(archive.size() - 100);
  auto r = run(archive, "A.ZUT -t");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.console.find("Testing: A.TXT  damaged: its data ends early"), std::string::npos)
      << r.console;
  EXPECT_NE(r.console.find("Tested 1 file: 0 passed, 1 failed"), std::string::npos);
}

// Only the members' bytes on standard output; messages on standard error.
TEST_F(Modes, PipeWritesOnlyTheDataToStandardOutput) {
  Bytes a = testkit::sampleText(70000, 1), b = testkit::sampleBinary(5000, 2);
  ArchiveWriter w;
  w.description(20, "Piped");
  testkit::packed(w, "A.TXT", 8, a);
  testkit::packed(w, "B.BIN", 10, b);
  w.stored("CDAT", text("not this one"));
  auto r = run(w.end().bytes(), "A.ZUT -p *.*");
  EXPECT_EQ(r.exitCode, 0);
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  EXPECT_EQ(r.data, std::string(both.begin(), both.end()));
  EXPECT_EQ(r.console, "");
  // The description's empty name does not match the template either.
  EXPECT_EQ(r.errors, kBannerText);
  expectNothingCreated();

  // A CRC failure ends the pipe as it ends an extraction.
  auto bad =
      run(ArchiveWriter().member("X", 2, text("xy"), 0).stored("Y", text("never")).end().bytes(),
          "A.ZUT -p");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.data, "xy");
  EXPECT_EQ(bad.errors, kBannerText + kCrcFailed);
}

TEST_F(Modes, PipeThatCannotBeWrittenEndsTheRun) {
  dos.setDataSpace(1000);
  auto r = run(ArchiveWriter().stored("A", Bytes(50000, 'a')).end().bytes(), "A.ZUT -pq");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.errors, "\r\nUnable to write to standard output\r\n");
}

TEST_F(Modes, JsonListing) {
  auto r = run(smallArchive(), "A.ZUT -j");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.data,
            "{\"version\": 1, \"archive\": \"A.ZUT\", \"entries\": [\n"
            "{\"type\": \"file\", \"path\": \"A.TXT\", \"method\": 2, \"method_name\": \"stored\", "
            "\"size\": 5, \"packed\": 5, \"crc\": \"" +
                hex4(testkit::crc16(text("hello"))) +
                "\", \"modified\": \"1994-06-12T14:30:10\", \"dos_date\": 7372, "
                "\"dos_time\": 29637, \"description\": null, \"volume\": 1},\n"
                "{\"type\": \"directory\", \"path\": \"DOCS\", \"description\": null},\n"
                "{\"type\": \"file\", \"path\": \"DOCS/README\", \"method\": 2, \"method_name\": "
                "\"stored\", \"size\": 3, \"packed\": 3, \"crc\": \"" +
                hex4(testkit::crc16(text("abc"))) +
                "\", \"modified\": \"2000-03-02T07:08:08\", \"dos_date\": 10338, "
                "\"dos_time\": 14596, \"description\": \"Read me first\", \"volume\": 1}\n"
                "], \"description\": \"The archive\", \"volumes\": 1, \"complete\": true, "
                "\"error\": null}\n");
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(r.errors, kBannerText + "\r\n   Archive: The archive" +
                          "\r\n   About the next entry: Read me first");
  expectNothingCreated();
}

// A template that selects no member fails the look, on standard error in every mode, quiet
// or not; extraction stays as it was.
TEST_F(Modes, TemplateThatSelectsNothing) {
  const std::string none = "\r\nNo member matches the template: *.XYZ\r\n";
  for (const char* switches : {" -l", " -lq", " -t", " -p", " -j", " -tjq"}) {
    SCOPED_TRACE(switches);
    auto r = run(smallArchive(), std::string("A.ZUT *.xyz") + switches);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.errors.ends_with(none)) << r.errors;
    EXPECT_EQ(r.console.find("No member"), std::string::npos);
  }
  // A folder that matches selects no member by itself.
  auto folder = run(smallArchive(), "A.ZUT DOCS -l");
  EXPECT_EQ(folder.exitCode, 1);
  EXPECT_EQ(folder.errors, "\r\nNo member matches the template: DOCS\r\n");
  EXPECT_EQ(run(smallArchive(), "A.ZUT A.TXT -l").exitCode, 0);
  EXPECT_EQ(run(smallArchive(), "A.ZUT *.txt -t").exitCode, 0);
  auto extract = run(smallArchive(), "A.ZUT OUT *.XYZ");
  EXPECT_EQ(extract.exitCode, 0);
  EXPECT_EQ(extract.errors, "");
}

// A stored date that names no real moment is null, so that date parsers take the document;
// the stored words are there for every entry.
TEST_F(Modes, JsonDatesThatDoNotExistAreNull) {
  auto date = [](int year, int month, int day) {
    return uint16_t((year - 1980) << 9 | month << 5 | day);
  };
  auto time = [](int hour, int minute, int second) {
    return uint16_t(hour << 11 | minute << 5 | second / 2);
  };
  struct Case {
    uint16_t date, time;
    const char* modified;
  };
  const Case cases[] = {
      {date(1990, 15, 31), 0xFFFF, "null"},  // 1990-15-31T31:63:62
      {date(1994, 0, 12), time(1, 2, 4), "null"},
      {date(1994, 6, 0), time(1, 2, 4), "null"},
      {date(1994, 4, 31), time(1, 2, 4), "null"},
      {date(1981, 2, 29), time(1, 2, 4), "null"},
      {date(2100, 2, 29), time(1, 2, 4), "null"},
      {date(2000, 2, 29), time(23, 59, 58), "\"2000-02-29T23:59:58\""},
      {date(1996, 2, 29), time(0, 0, 0), "\"1996-02-29T00:00:00\""},
      {date(2107, 12, 31), time(24, 0, 0), "null"},
      {date(2107, 12, 31), time(12, 60, 0), "null"},
      {date(2107, 12, 31), uint16_t(time(12, 0, 0) | 30), "null"},  // 60 seconds
      {date(2107, 12, 31), time(12, 0, 0), "\"2107-12-31T12:00:00\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.date << " " << c.time);
    dos::MemoryDos d;
    d.addFile("A.ZUT", ArchiveWriter().stored("A", text("a"), c.date, c.time).end().bytes());
    for (const char* switches : {" -j", " -tj"}) {
      auto r = runKova(d, std::string("A.ZUT") + switches);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_NE(r.data.find(std::string("\"modified\": ") + c.modified +
                            ", \"dos_date\": " + std::to_string(c.date) +
                            ", \"dos_time\": " + std::to_string(c.time) + ", "),
                std::string::npos)
          << r.data;
    }
  }
}

// Strings from the archive: quotes, backslashes and control codes escaped, code page 437
// written as UTF-8; an archive that ends early says why.
TEST_F(Modes, JsonStringsAndAnEarlyEnd) {
  Bytes archive = ArchiveWriter()
                      .stored("Q\"\x01\x81\x7F.T", text("x"))
                      .description(21, "tab\there")
                      .stored("B", text("y"))
                      .bytes();  // no end marker
  auto r = run(archive, "A.ZUT -tj");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.data.find("\"path\": \"Q\\\"\\u0001\xC3\xBC\\u007f.T\""), std::string::npos)
      << r.data;
  EXPECT_NE(r.data.find("\"description\": \"tab\\u0009here\""), std::string::npos);
  EXPECT_NE(r.data.find("\"status\": \"ok\""), std::string::npos);
  EXPECT_NE(
      r.data.find("\"complete\": false, \"error\": \"The archive ends without its end marker\"}\n"),
      std::string::npos)
      << r.data;

  auto missing = runKova(dos, "NONE.ZUT -j");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(
      missing.data,
      "{\"version\": 1, \"archive\": \"NONE.ZUT\", \"entries\": [], \"description\": null, "
      "\"volumes\": 0, \"complete\": false, \"error\": \"Unable to open compressed file\"}\n");
}

// The test report of a set, as one exact document: a member that passes, one that fails
// its CRC, one whose data cannot be decoded, and one that runs on from the first volume
// into the third, behind the size sentinel (its true header in volume 3 gives the size of
// its last part, its date and its CRC). Prompts go to standard error, the JSON to standard
// output.
TEST_F(Modes, JsonTestReportOfASet) {
  Bytes b = testkit::sampleBinary(5000, 6);
  ArchiveWriter w;
  w.stored("A.TXT", text("hello"));
  w.member("BADCRC.TXT", 2, text("data"), 0xBEEF, 4);
  // Method 9: a code far beyond the table is data the decoder cannot read.
  w.member("BROKEN.TXT", 9, Bytes{0x41, 0xFE, 0xFF, 0x07}, 0, 10);
  w.stored("B.BIN", b, 0x1111, 0x2222);
  Bytes archive = w.end().bytes();
  size_t b0 = testkit::memberData(archive, "B.BIN").first;
  auto volumes = testkit::splitVolumes(archive, {.cuts = {b0 + 100, b0 + 3000}, .sentinel = true});
  testkit::addVolumes(dos, testkit::volumeNames("SET", ".ZUT", 3), volumes);
  dos.queueAnswer("y");
  dos.queueAnswer("y");

  auto r = runKova(dos, "SET.ZUT -tj");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.data,
            "{\"version\": 1, \"archive\": \"SET.ZUT\", \"entries\": [\n"
            "{\"type\": \"file\", \"path\": \"A.TXT\", \"method\": 2, \"method_name\": \"stored\", "
            "\"size\": 5, \"packed\": 5, \"crc\": \"" +
                hex4(testkit::crc16(text("hello"))) +
                "\", \"modified\": \"1994-06-12T14:30:10\", \"dos_date\": 7372, \"dos_time\": "
                "29637, \"description\": null, "
                "\"volume\": 1, \"status\": \"ok\"},\n"
                "{\"type\": \"file\", \"path\": \"BADCRC.TXT\", \"method\": 2, \"method_name\": "
                "\"stored\", \"size\": 4, \"packed\": 4, \"crc\": \"BEEF\", \"modified\": "
                "\"1994-06-12T14:30:10\", \"dos_date\": 7372, \"dos_time\": 29637, "
                "\"description\": null, \"volume\": 1, \"status\": "
                "\"crc\"},\n"
                "{\"type\": \"file\", \"path\": \"BROKEN.TXT\", \"method\": 9, \"method_name\": "
                "\"lzw13\", \"size\": 10, \"packed\": 4, \"crc\": \"0000\", \"modified\": "
                "\"1994-06-12T14:30:10\", \"dos_date\": 7372, \"dos_time\": 29637, "
                "\"description\": null, \"volume\": 1, \"status\": "
                "\"damaged\"},\n"
                "{\"type\": \"file\", \"path\": \"B.BIN\", \"method\": 2, \"method_name\": "
                "\"stored\", \"size\": 5000, \"packed\": 2000, \"crc\": \"" +
                hex4(testkit::crc16(b)) +
                "\", \"modified\": \"1988-08-17T04:17:04\", \"dos_date\": 4369, \"dos_time\": "
                "8738, \"description\": null, "
                "\"volume\": 1, \"status\": \"ok\"}\n"
                "], \"description\": null, \"volumes\": 3, \"complete\": true, \"error\": "
                "null}\n")
      << r.data;
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(r.errors, kBannerText +
                          "\r\nDecompression errors: invalid, damaged or encrypted file." +
                          testkit::prompt("2") + testkit::prompt("3"))
      << r.errors;
  EXPECT_EQ(dos.listPaths(), std::vector<std::string>({"OUT", "SET.ZUT", "SET2.ZUT", "SET3.ZUT"}));

  // The listing passes over the data through the volume changes: the same document without
  // the statuses.
  std::string listed = r.data;
  for (const char* status : {"ok", "crc", "damaged"}) {
    const std::string field = std::string(", \"status\": \"") + status + "\"";
    for (size_t at; (at = listed.find(field)) != std::string::npos;) listed.erase(at, field.size());
  }
  auto l = runKova(dos, "SET.ZUT -jk");
  EXPECT_EQ(l.exitCode, 0);
  EXPECT_EQ(l.data, listed);

  auto t = runKova(dos, "SET.ZUT -tk *.BIN");
  EXPECT_EQ(t.exitCode, 0) << t.console;
  EXPECT_NE(t.console.find("Testing: B.BIN  OK"), std::string::npos);
}

TEST_F(Modes, HelpVersionAndSwitchesThatClash) {
  auto help = runKova(dos, "--help");
  EXPECT_EQ(help.exitCode, 0);
  for (const char* line : {"/k = ", "/l = ", "/t = ", "/p = ", "/j = ", "/r = ", "/g<password>"})
    EXPECT_NE(help.console.find(line), std::string::npos) << line;
  // A self-extracting program takes no archive name and only extracts.
  auto stub = runKova(dos, "--help", testkit::configBlock(1, 1, 1));
  EXPECT_EQ(stub.exitCode, 0);
  EXPECT_EQ(stub.console,
            "\r\nUsage:  <this program> [switches] [<path>] [<template>]\r\n"
            "Where:\r\n"
            "      <path> is the location to put the extracted files\r\n"
            "      <template> selects members by name, with * and ? as in DOS\r\n"
            "Switches, with / or -, several letters in one (g last):\r\n"
            "      /g<password> = use password on Garbled archive\r\n"
            "      /k = go on to the next disk of a set without asking\r\n"
            "      --help = this screen; --version = the version\r\n");
  auto version = runKova(dos, "-q --VERSION");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.console, "\r\nKOVA 1.0\r\n");

  auto clash = run(smallArchive(), "A.ZUT -pl");
  EXPECT_EQ(clash.exitCode, 1);
  EXPECT_EQ(clash.errors, "\r\nSwitch p cannot be combined with l or j\r\n");
}

}  // namespace
}  // namespace kova
