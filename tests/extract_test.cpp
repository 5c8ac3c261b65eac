// Extraction end to end on the in-memory DOS: the scan, the output tree, the stored method,
// the CRC test, the overwrite question, descriptions, garbling, and every failure message.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "driver/program.h"
#include "support/archive_writer.h"
#include "support/buffers.h"
#include "support/examples.h"
#include "support/host_process.h"
#include "support/messages.h"
#include "support/run.h"

namespace kova {
namespace {

using testkit::ArchiveWriter;
using testkit::Bytes;
using testkit::configBlock;
using testkit::extracting;
using testkit::kAdvice;
using testkit::kBannerText;
using testkit::kCrcFailed;
using testkit::kProblem;
using testkit::runKova;

// Gives "M1", "M2", … to name stored members by their position in the archive.
std::string memberName(size_t i) {
  std::string name = "M";
  name += std::to_string(i);  // built in two steps: gcc -O3 warns falsely on "M" + string
  return name;
}

// Every test starts with an in-memory DOS holding an empty OUT directory. run adds the archive as
// A.ZUT and extracts it into OUT with the given switches.
class Extract : public ::testing::Test {
 protected:
  void SetUp() override { dos.addDirectory("OUT"); }
  testkit::RunResult run(const ArchiveWriter& w, const std::string& switches = "") {
    dos.addFile("A.ZUT", w.bytes());
    return runKova(dos, "A.ZUT OUT " + switches);
  }
  dos::MemoryDos dos;
};

// An archive with only the end marker prints just the banner and creates nothing.
TEST_F(Extract, EndMarkerAloneExtractsNothing) {
  auto r = run(ArchiveWriter().end());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console, kBannerText);
  EXPECT_EQ(dos.listPaths(), std::vector<std::string>({"A.ZUT", "OUT"}));
}

// The date pair given to stored() comes back as the file's time. An empty member still gets a
// file, and the 45000-byte member spans several reads. openHandles checks that every file was
// closed.
TEST_F(Extract, StoredMembersWithDatesAndLines) {
  Bytes big = testkit::sampleText(45000, 4);
  auto r = run(ArchiveWriter()
                   .stored("A.TXT", {'a', 'b'}, 0x1234, 0x5678)
                   .stored("EMPTY", {})
                   .stored("BIG.TXT", big)
                   .end());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console, kBannerText + extracting("OUT\\A.TXT") + extracting("OUT\\EMPTY") +
                           extracting("OUT\\BIG.TXT"));
  EXPECT_EQ(dos.contents("OUT\\A.TXT"), Bytes({'a', 'b'}));
  EXPECT_TRUE(dos.exists("OUT\\EMPTY"));
  EXPECT_TRUE(dos.contents("OUT\\EMPTY").empty());
  EXPECT_EQ(dos.contents("OUT\\BIG.TXT"), big);
  EXPECT_EQ(dos.fileTime("OUT\\A.TXT"), std::make_pair(uint16_t(0x1234), uint16_t(0x5678)));
  EXPECT_EQ(dos.openHandles(), 0u);
}

// Headers and members cut at every kind of boundary between reads must extract the same.
TEST_F(Extract, RefillBoundariesDoNotMatter) {
  ArchiveWriter w;
  std::vector<Bytes> members;
  for (size_t size : {0, 1, 26, 27, 28, 29, 100, 19971, 20000, 20001, 39999, 5500, 3}) {
    members.push_back(testkit::sampleBinary(size, uint32_t(size)));
    w.stored(memberName(members.size()), members.back());
  }
  w.end();
  // Each list goes to setReadSizes, so the same archive arrives in reads of different lengths; the
  // empty list leaves the DOS's own reads.
  for (std::vector<uint16_t> sizes : std::vector<std::vector<uint16_t>>{
           {}, {1}, {2, 3, 5}, {28}, {29}, {30}, {4999, 7}, {19999}, {20000}}) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    for (uint16_t top : {testkit::kFullBuffersTop, testkit::kSmallBuffersTop}) {
      dos::MemoryDos d;
      d.addDirectory("OUT");
      d.addFile("A.ZUT", w.bytes());
      if (!sizes.empty()) d.setReadSizes(sizes);
      d.setMemoryTop(top);
      auto r = runKova(d, "A.ZUT OUT /q");
      ASSERT_EQ(r.exitCode, 0) << r.console << " top " << top;
      for (size_t i = 0; i < members.size(); ++i)
        ASSERT_EQ(d.contents("OUT\\" + memberName(i + 1)), members[i]) << i;
    }
  }
}

// After each dirEnd, later members return to the enclosing folder, so D.TXT lands in OUT. Console
// lines follow archive order, while listPaths comes back sorted.
TEST_F(Extract, DirectoriesNestAndClose) {
  auto r = run(ArchiveWriter()
                   .dirBegin("DOCS")
                   .stored("A.TXT", {'1'})
                   .dirBegin("INNER")
                   .stored("B.TXT", {'2'})
                   .dirEnd()
                   .stored("C.TXT", {'3'})
                   .dirEnd()
                   .stored("D.TXT", {'4'})
                   .end());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(dos.listPaths(),
            std::vector<std::string>({"A.ZUT", "OUT", "OUT\\D.TXT", "OUT\\DOCS", "OUT\\DOCS\\A.TXT",
                                      "OUT\\DOCS\\C.TXT", "OUT\\DOCS\\INNER",
                                      "OUT\\DOCS\\INNER\\B.TXT"}));
  EXPECT_EQ(r.console, kBannerText + extracting("OUT\\DOCS\\A.TXT") +
                           extracting("OUT\\DOCS\\INNER\\B.TXT") + extracting("OUT\\DOCS\\C.TXT") +
                           extracting("OUT\\D.TXT"));
}

// A folder that already exists is entered instead of failing the run.
TEST_F(Extract, ExistingDirectoryIsFine) {
  dos.addDirectory("OUT\\DOCS");
  auto r = run(ArchiveWriter().dirBegin("DOCS").stored("A.TXT", {'1'}).dirEnd().end());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(dos.exists("OUT\\DOCS\\A.TXT"));
}

// B.DAT and D.DAT's description fail *.TXT. The description naming C.TXT is shown in place of
// C.TXT's own line, yet C.TXT is still written. SUB has no extension, so it and E.TXT are passed
// over.
TEST_F(Extract, TemplateSkipsMembersInfoItemsAndWholeDirectories) {
  auto r = run(ArchiveWriter()
                   .stored("A.TXT", {'a'})
                   .stored("B.DAT", {'b'})
                   .description(21, "about C", "C.TXT")
                   .description(21, "about D", "D.DAT")
                   .stored("C.TXT", {'c'})
                   .dirBegin("SUB")  // no extension: the template passes it over, contents too
                   .stored("E.TXT", {'e'})
                   .dirEnd()
                   .stored("F.TXT", {'f'})
                   .end(),
               "*.TXT");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(dos.listPaths(),
            std::vector<std::string>({"A.ZUT", "OUT", "OUT\\A.TXT", "OUT\\C.TXT", "OUT\\F.TXT"}));
  EXPECT_EQ(r.console, kBannerText + extracting("OUT\\A.TXT") + "\r\n   Extracting about C" +
                           extracting("OUT\\F.TXT"));
}

// matchTemplate takes the name first. From these cases: "*" matches only names without an
// extension. Literal letters compare case-sensitively while "*" takes any case, and "?" needs a
// character to match.
TEST(Template, Examples) {
  struct Case {
    const char* templ;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*", "README", true},      {"*", "FOO.TXT", false},       {"*.*", "FOO.TXT", true},
      {"*.*", "README", false},   {"*.TXT", "FOO.TXT", true},    {"*.TXT", "FOO.TX", false},
      {"*.T*", "FOO.TXT", true},  {"F?O.*", "FOO.C", true},      {"FOO?.TXT", "FOO.TXT", false},
      {"FOO.*", "FOO", false},    {"FOO", "FOO.TXT", false},     {"A*B.TXT", "AB.TXT", false},
      {"*.TXT", "foo.TXT", true}, {"FOO.TXT", "foo.TXT", false}, {"", "", true},
      {"?", "", false},           {"*.", "FOO.", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reader::matchTemplate(c.name, c.templ), c.match) << c.templ << " " << c.name;
}

// The type-20 description is shown after "Extracting " and cut to 59 characters. A type-21
// description is indented and takes the place of the next member's line, so A.TXT and C.TXT print
// nothing of their own. A record 1 alone prints nothing; record 0 carries the shown text.
TEST_F(Extract, DescriptionsAreShownAndCut) {
  std::string seventy(70, 'x');
  std::string fiftyFive(55, 'y');
  auto r = run(ArchiveWriter()
                   .info(20, {{1, {'Z', 'U', 'T', 0}}})  // creator only: nothing shown
                   .description(20, seventy)
                   .description(21, fiftyFive)
                   .stored("A.TXT", {'a'})
                   .stored("B.TXT", {'b'})
                   .info(21, {{1, {'n', 'o', 0}}, {0, {'s', 'e', 'c', 'o', 'n', 'd', 0}}})
                   .stored("C.TXT", {'c'})
                   .info(21, {{0, {'c', 'u', 't'}}})  // no NUL: loses its last character
                   .info(21, {{0, {}}})               // no text: nothing, line not suppressed
                   .stored("D.TXT", {'d'})
                   .end());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console, kBannerText + "\r\nExtracting " + std::string(59, 'x') +
                           "\r\n   Extracting " + fiftyFive + extracting("OUT\\B.TXT") +
                           "\r\n   Extracting second" + "\r\n   Extracting cu");
}

// Program is built directly so that input.archiveDescription can be read after the run: 55
// characters are kept as 50. Under /q nothing reaches the console.
TEST_F(Extract, ArchiveDescriptionIsKeptCutToFifty) {
  auto archive = ArchiveWriter().description(20, std::string(55, 'd')).end().bytes();
  dos.addFile("A.ZUT", archive);
  auto config = configBlock();
  Program p(dos, config.data());
  dos.setCommandTail("A.ZUT OUT /q");
  EXPECT_EQ(runProgram(p), 0);
  EXPECT_EQ(std::string(p.input.archiveDescription), std::string(50, 'd'));
  EXPECT_EQ(dos.console(), "");
}

// Records that claim more than the item or the buffer holds stay inside both.
TEST_F(Extract, InfoRecordsLyingAboutTheirLength) {
  testkit::HeaderFields h{21, "", 8};
  Bytes data = {0xFF, 0xFF, 0, 'a', 'b', 'c', 'd', 'e'};  // says 65535 bytes
  auto r = run(ArchiveWriter().item(h, data).stored("A.TXT", {'a'}).end());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console, kBannerText + "\r\n   Extracting abcd");
}

// TWO is given the wrong CRC 0xBEEF. The run stops there with exit 1, keeps TWO's written bytes,
// and never reaches THREE.
TEST_F(Extract, SecondOfThreeFailsItsCrc) {
  ArchiveWriter w;
  w.stored("ONE", {'1'}).member("TWO", 2, {'2', '2'}, 0xBEEF).stored("THREE", {'3'}).end();
  auto r = run(w);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.console, kBannerText + extracting("OUT\\ONE") + extracting("OUT\\TWO") + kCrcFailed);
  EXPECT_EQ(dos.contents("OUT\\TWO"), Bytes({'2', '2'}));  // written and kept
  EXPECT_FALSE(dos.exists("OUT\\THREE"));
  // The CRC message shows in quiet mode too.
  dos::MemoryDos quiet;
  quiet.addDirectory("OUT");
  quiet.addFile("A.ZUT", w.bytes());
  EXPECT_EQ(runKova(quiet, "A.ZUT OUT /q").console, kCrcFailed);
}

// Each damage kind is paired with the console text that must follow the banner. Faults found
// before any data is written show the problem line, while a member cut short fails its CRC.
TEST_F(Extract, DamagedArchives) {
  Bytes good = ArchiveWriter().stored("A.TXT", {'a'}).end().bytes();
  Bytes badMarker = good;
  badMarker[0] = 0x1B;
  Bytes problemType = ArchiveWriter().member("X", 4, {}, 0).end().bytes();
  Bytes unknownType = ArchiveWriter().member("X", 200, {}, 0).end().bytes();
  Bytes dirEndAtRoot = ArchiveWriter().dirEnd().end().bytes();
  // Dropping the final two bytes leaves A.TXT whole, so it is extracted before the missing end is
  // noticed.
  Bytes noEnd(good.begin(), good.end() - 2);
  Bytes cutAfterType(good.begin(), good.begin() + 2);
  Bytes cutInHeader(good.begin(), good.begin() + 20);
  Bytes cutInData = ArchiveWriter().stored("A.TXT", {'a', 'b', 'c'}).bytes();
  cutInData.pop_back();
  struct Case {
    const char* what;
    Bytes archive;
    std::string console;
  };
  const Case cases[] = {
      {"bad marker", badMarker, kProblem + kAdvice},
      {"problem type", problemType, kProblem + kAdvice},
      {"type beyond the table", unknownType, kProblem + kAdvice},
      {"directory end at the root", dirEndAtRoot, kProblem + kAdvice},
      {"no end marker", noEnd, extracting("OUT\\A.TXT") + kAdvice},
      {"cut right after a type byte", cutAfterType, kProblem + kAdvice},
      {"cut inside a header", cutInHeader, kProblem + kAdvice},
      {"cut inside a member", cutInData, extracting("OUT\\A.TXT") + kCrcFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::MemoryDos d;
    d.addDirectory("OUT");
    d.addFile("A.ZUT", c.archive);
    auto r = runKova(d, "A.ZUT OUT");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.console, kBannerText + c.console);
    // Quiet shows the failure from its first line on: the problem, the CRC line, the advice.
    dos::MemoryDos q;
    q.addDirectory("OUT");
    q.addFile("A.ZUT", c.archive);
    auto rq = runKova(q, "A.ZUT OUT /q");
    EXPECT_EQ(rq.exitCode, 1);
    // find returns npos for messages absent from a case, so the minimum is the first message that
    // does appear.
    size_t from =
        std::min({c.console.find(kProblem), c.console.find(kCrcFailed), c.console.find(kAdvice)});
    EXPECT_EQ(rq.console, c.console.substr(from));
  }
}

// Items of types 25 and 29 are passed over with their data, including a 50000-byte one larger than
// a single read, and A.TXT still extracts.
TEST_F(Extract, SkippedTypesAndLargeSkips) {
  Bytes big = testkit::sampleBinary(50000);
  auto r = run(ArchiveWriter()
                   .member("JUNK", 25, big, 0)
                   .member("MORE", 29, {1, 2, 3}, 0)
                   .stored("A.TXT", {'a'})
                   .end());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console, kBannerText + extracting("OUT\\A.TXT"));
}

// Nothing is created for any of these names. A file name fails at creation with its name shown,
// while a directory name is reported as a damaged archive.
TEST_F(Extract, NamesThatWouldLeaveTheOutputFolderAreRefused) {
  struct Case {
    const char* name;
    bool directory;
  };
  const Case cases[] = {{"..", false},     {".", false},   {"", false},  {"..\\EVIL", false},
                        {"C:EVIL", false}, {"A/B", false}, {"..", true}, {"\\ROOT", true},
                        {"", true},        {"X:", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.directory ? " dir" : " file"));
    ArchiveWriter w;
    if (c.directory)
      w.dirBegin(c.name).stored("A.TXT", {'a'}).dirEnd();
    else
      w.stored(c.name, {'a'});
    w.end();
    dos::MemoryDos d;
    d.addDirectory("OUT");
    d.addFile("A.ZUT", w.bytes());
    auto r = runKova(d, "A.ZUT OUT");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(d.listPaths(), std::vector<std::string>({"A.ZUT", "OUT"}));
    EXPECT_EQ(r.console, c.directory ? kBannerText + kProblem + kAdvice
                                     : kBannerText + "\r\nUnable to create file: OUT\\" + c.name);
  }
}

// Each test archive holds A.TXT, which collides with the old file, then B. An answer starting with
// Y or y replaces the file and N or n keeps it. Anything else, an empty line included, asks again,
// once per such answer. B is extracted in every case.
TEST_F(Extract, OverwriteQuestion) {
  struct Case {
    std::vector<std::string> answers;
    bool replaced;
    int exitCode;
    std::string afterQuestion;
  };
  const std::string again = "              Please respond Y or N  ? ";
  const Case cases[] = {
      {{"Y\r\n"}, true, 0, extracting("OUT\\A.TXT")},
      {{"yes\r\n"}, true, 0, extracting("OUT\\A.TXT")},
      {{"n\r\n"}, false, 0, ""},
      {{"maybe\r\n", "\r\n", "N\r\n"}, false, 0, again + again},
      {{}, false, 1, ""},  // end of input: no, and the run records the error
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.answers));
    dos::MemoryDos d;
    d.addDirectory("OUT");
    d.addFile("OUT\\A.TXT", {'o', 'l', 'd'});
    d.addFile("A.ZUT",
              ArchiveWriter().stored("A.TXT", {'n', 'e', 'w'}).stored("B", {}).end().bytes());
    for (const std::string& a : c.answers) d.queueAnswer(a);
    auto r = runKova(d, "A.ZUT OUT");
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(d.contents("OUT\\A.TXT"),
              c.replaced ? Bytes({'n', 'e', 'w'}) : Bytes({'o', 'l', 'd'}));
    EXPECT_TRUE(d.exists("OUT\\B"));
    EXPECT_EQ(r.console, kBannerText +
                             "\r\nFile already exists: OUT\\A.TXT\r\nDo you want to overwrite it "
                             "(Y or N) ? " +
                             c.afterQuestion + extracting("OUT\\B"));
  }
}

// A console read that fails counts as "no" and gives exit 1, leaving the old file as it was.
TEST_F(Extract, FailedConsoleReadAnswersNo) {
  dos.addFile("OUT\\A.TXT", {'o'});
  dos.setConsoleEnd(dos::ConsoleEnd::kReadFails);
  auto r = run(ArchiveWriter().stored("A.TXT", {'n'}).end());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(dos.contents("OUT\\A.TXT"), Bytes({'o'}));
}

// /q keeps existing files without asking, /o replaces them, and /qo replaces them too; none of
// these asks or fails.
TEST_F(Extract, ExistingFilesUnderQuietAndOverwrite) {
  Bytes archive = ArchiveWriter().stored("A.TXT", {'n'}).end().bytes();
  struct Case {
    const char* switches;
    bool replaced;
  };
  for (const Case& c : {Case{"/q", false}, Case{"/o", true}, Case{"/qo", true}}) {
    SCOPED_TRACE(c.switches);
    dos::MemoryDos d;
    d.addDirectory("OUT");
    d.addFile("OUT\\A.TXT", {'o'});
    d.addFile("A.ZUT", archive);
    auto r = runKova(d, std::string("A.ZUT OUT ") + c.switches);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(d.contents("OUT\\A.TXT"), Bytes({c.replaced ? uint8_t('n') : uint8_t('o')}));
  }
}

// A read-only file cannot be replaced, even with /o, and the run ends with the create error.
TEST_F(Extract, ReadOnlyExistingFileCannotBeCreated) {
  for (const char* switches : {"", "/o"}) {
    dos::MemoryDos d;
    d.addDirectory("OUT");
    d.addFile("OUT\\A.TXT", {'o'}, /*readOnly=*/true);
    d.addFile("A.ZUT", ArchiveWriter().stored("A.TXT", {'n'}).end().bytes());
    auto r = runKova(d, std::string("A.ZUT OUT ") + switches);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.console, kBannerText + "\r\nUnable to create file: OUT\\A.TXT");
  }
}

// Only 30000 bytes fit for the 50000-byte member. The partial file stays without a time stamp, and
// the write error shows even under /q.
TEST_F(Extract, DiskFullKeepsThePartialFile) {
  dos.setDiskSpace(30000);
  auto r = run(ArchiveWriter().stored("BIG", testkit::sampleBinary(50000)).end(), "/q");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.console, "\r\nUnable to write to data file.\r\n");
  EXPECT_FALSE(dos.contents("OUT\\BIG").empty());
  EXPECT_FALSE(dos.fileTime("OUT\\BIG").has_value());
}

// The read fails partway through the 50000-byte member, after its Extracting line, and the run
// ends with the read error and the advice.
TEST_F(Extract, ReadErrorDuringRefill) {
  dos.failReadAfter(25000);
  auto r = run(ArchiveWriter().stored("BIG", testkit::sampleBinary(50000)).end());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.console, kBannerText + extracting("OUT\\BIG") +
                           "\r\nUnable to read compressed file\r\n" + kAdvice);
}

// The archive is garbled with SECRET and opened with /gsecret. Every read-size list must give both
// members back exactly, and a wrong password shows up as a CRC failure.
TEST_F(Extract, GarbledArchives) {
  // A length no multiple of the password's: a key that ran on from member to member would
  // start B.TXT in the middle of the password.
  Bytes a = testkit::sampleText(30001, 9);
  Bytes b = {'s', 'h', 'o', 'r', 't'};
  ArchiveWriter w;
  w.password("SECRET").stored("A.TXT", a).stored("B.TXT", b).end();
  for (std::vector<uint16_t> sizes : std::vector<std::vector<uint16_t>>{{}, {7}, {1000, 3}}) {
    dos::MemoryDos d;
    d.addDirectory("OUT");
    d.addFile("A.ZUT", w.bytes());
    if (!sizes.empty()) d.setReadSizes(sizes);
    auto r = runKova(d, "A.ZUT OUT /gsecret");
    ASSERT_EQ(r.exitCode, 0) << r.console;
    EXPECT_EQ(d.contents("OUT\\A.TXT"), a);
    EXPECT_EQ(d.contents("OUT\\B.TXT"), b);  // the key restarts with every member
  }
  dos::MemoryDos wrong;
  wrong.addDirectory("OUT");
  wrong.addFile("A.ZUT", w.bytes());
  auto r = runKova(wrong, "A.ZUT OUT /gWRONG");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.console.find(kCrcFailed), std::string::npos);
}

// A blank inside the password argument reaches the key as a blank (the host layer carries it
// as 0xFF inside an argument).
TEST(Passwords, BlankInsideIsPartOfTheKey) {
  Bytes a = testkit::sampleText(3000, 2);
  Bytes archive = ArchiveWriter().password("OPEN SESAME").stored("A.TXT", a).end().bytes();
  dos::MemoryDos d;
  d.addDirectory("OUT");
  d.addFile("A.ZUT", archive);
  auto r = runKova(d, "A.ZUT OUT /gopen\xFFsesame");
  EXPECT_EQ(r.exitCode, 0) << r.console;
  EXPECT_EQ(d.contents("OUT\\A.TXT"), a);
}

// A description and a good member print nothing under /q.
TEST_F(Extract, QuietCleanRunPrintsNothing) {
  auto r = run(ArchiveWriter().description(20, "hello").stored("A", {'a'}).end(), "/q");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console, "");
}

// Quiet mode hides messages only while nothing has gone wrong: every failure shows, the
// first message of it too.
TEST(QuietFailures, ShowTheirWholeMessage) {
  Bytes good = ArchiveWriter().stored("A.TXT", {'n'}).end().bytes();
  struct Case {
    const char* what;
    Bytes archive;
    bool failCreate;
    std::string console;
  };
  for (const Case& c : {
           Case{"create", good, true, "\r\nUnable to create file: OUT\\A.TXT"},
           Case{"not an archive", Bytes({'h', 'e', 'l', 'l', 'o'}), false, kProblem + kAdvice},
           Case{"unknown item", ArchiveWriter().item({1, "X"}, {}).end().bytes(), false,
                kProblem + kAdvice},
       }) {
    SCOPED_TRACE(c.what);
    for (const std::vector<uint8_t>& config : {configBlock(1), configBlock()}) {
      dos::MemoryDos d;
      d.addDirectory("OUT");
      d.addFile("A.ZUT", c.archive);
      if (c.failCreate) d.failCreate("OUT\\A.TXT", dos::kAccessDenied);
      auto r = runKova(d, "A.ZUT OUT /q", config);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.console, c.console);
    }
  }
}

// 200 nested 10-character names outgrow the output path, so the run stops with "Output path too
// long" and exit 1.
TEST_F(Extract, DeepNestingEndsCleanly) {
  ArchiveWriter w;
  for (int i = 0; i < 200; ++i) w.dirBegin("DIRECTORY" + std::to_string(i % 10));
  w.stored("A", {'a'});
  for (int i = 0; i < 200; ++i) w.dirEnd();
  w.end();
  auto r = run(w);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.console.find("\r\nOutput path too long"), std::string::npos) << r.console;
}

// A directory end names nothing, so closing directories never runs into the path's room.
TEST(Directories, EmptyOnesNearThePathLimitClose) {
  ArchiveWriter w;
  for (int i = 0; i < 15; ++i) w.dirBegin("ABCDEFGH.IJK");
  for (int i = 0; i < 15; ++i) w.dirEnd();
  w.stored("A", {'a'}).end();
  dos::MemoryDos d;
  d.addFile("A.ZUT", w.bytes());
  auto r = runKova(d, "A.ZUT /q");
  EXPECT_EQ(r.exitCode, 0) << r.console;
  EXPECT_TRUE(d.exists("A"));
}

}  // namespace
}  // namespace kova
