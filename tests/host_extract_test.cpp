// The real program on real files: dates on the host, the overwrite question on a terminal,
// quiet and read-only existing files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "support/archive_writer.h"
#include "support/host_process.h"

namespace kova {
namespace {

using testkit::ArchiveWriter;
using testkit::Bytes;

const std::string kKova = std::string(KOVA_BINARY_DIR) + "/kova";
const std::string kStub = std::string(KOVA_BINARY_DIR) + "/kova-sfx";

TEST(HostExtract, MemberGetsItsStoredDateAndTime) {
  testkit::ScopedTimeZone utc("UTC");
  testkit::TempDir dir;
  // 2001-02-03 04:05:06
  uint16_t date = uint16_t((21 << 9) | (2 << 5) | 3);
  uint16_t time = uint16_t((4 << 11) | (5 << 5) | 3);
  testkit::writeHostFile(dir / "a.zut",
                         ArchiveWriter().stored("A.TXT", {'x'}, date, time).end().bytes());
  auto r = testkit::runProcess({kKova, "a.zut", "/q"}, dir.path());
  ASSERT_EQ(r.exitCode, 0) << r.output;
  struct stat st {};
  ASSERT_EQ(stat((dir / "A.TXT").c_str(), &st), 0);
  std::tm tm{};
  tm.tm_year = 101;
  tm.tm_mon = 1;
  tm.tm_mday = 3;
  tm.tm_hour = 4;
  tm.tm_min = 5;
  tm.tm_sec = 6;
  EXPECT_EQ(st.st_mtime, timegm(&tm));
}

TEST(HostExtract, OverwriteQuestionOnATerminal) {
  testkit::TempDir dir;
  testkit::writeHostFile(dir / "A.TXT", {'o', 'l', 'd'});
  testkit::writeHostFile(dir / "B.TXT", {'o', 'l', 'd'});
  testkit::writeHostFile(dir / "a.zut", ArchiveWriter()
                                            .stored("A.TXT", {'n', 'e', 'w'})
                                            .stored("B.TXT", {'n', 'e', 'w'})
                                            .end()
                                            .bytes());
  const std::string question = "Do you want to overwrite it (Y or N) ? ";
  auto r =
      testkit::runOnTerminal({kKova, "a.zut"}, dir.path(), {{question, "n\r"}, {question, "Y\r"}});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(testkit::readHostFile(dir / "A.TXT"), Bytes({'o', 'l', 'd'}));
  EXPECT_EQ(testkit::readHostFile(dir / "B.TXT"), Bytes({'n', 'e', 'w'}));
  EXPECT_NE(r.output.find("File already exists: A.TXT"), std::string::npos) << r.output;
}

TEST(HostExtract, NoConsoleToAskMeansNo) {
  testkit::TempDir dir;
  testkit::writeHostFile(dir / "A.TXT", {'o'});
  testkit::writeHostFile(dir / "a.zut", ArchiveWriter().stored("A.TXT", {'n'}).end().bytes());
  auto r = testkit::runProcess({kKova, "a.zut"}, dir.path());
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_EQ(testkit::readHostFile(dir / "A.TXT"), Bytes({'o'}));
}

TEST(HostExtract, QuietSkipsExistingFilesSilently) {
  testkit::TempDir dir;
  testkit::writeHostFile(dir / "A.TXT", {'o'});
  testkit::writeHostFile(
      dir / "a.zut", ArchiveWriter().stored("A.TXT", {'n'}).stored("B.TXT", {'b'}).end().bytes());
  auto r = testkit::runProcess({kKova, "a.zut", "/q"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(testkit::readHostFile(dir / "A.TXT"), Bytes({'o'}));
  EXPECT_EQ(testkit::readHostFile(dir / "B.TXT"), Bytes({'b'}));
}

TEST(HostExtract, ReadOnlyExistingFileIsReported) {
  testkit::TempDir dir;
  testkit::writeHostFile(dir / "A.TXT", {'o'});
  chmod((dir / "A.TXT").c_str(), 0444);
  testkit::writeHostFile(dir / "a.zut", ArchiveWriter().stored("A.TXT", {'n'}).end().bytes());
  auto r = testkit::runProcess({kKova, "a.zut", "/o"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("\r\nUnable to create file: A.TXT"), std::string::npos) << r.output;
  EXPECT_EQ(testkit::readHostFile(dir / "A.TXT"), Bytes({'o'}));
}

// A self-extracting program runs quiet: a member it cannot create is still reported.
TEST(HostExtract, StubReportsAFileItCannotCreate) {
  testkit::TempDir dir;
  testkit::writeHostFile(dir / "A.TXT", {'o'});
  chmod((dir / "A.TXT").c_str(), 0444);
  Bytes archive = ArchiveWriter().stored("A.TXT", {'n'}).stored("B.TXT", {'b'}).end().bytes();
  testkit::writeHostFile(dir / "setup", testkit::join(testkit::readHostFile(kStub), archive));
  chmod((dir / "setup").c_str(), 0755);
  auto r = testkit::runProcess({dir / "setup"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "\r\nUnable to create file: A.TXT");
  EXPECT_EQ(testkit::readHostFile(dir / "A.TXT"), Bytes({'o'}));
}

TEST(HostExtract, PasswordWithABlank) {
  testkit::TempDir dir;
  Bytes a = {'s', 'e', 'c', 'r', 'e', 't'};
  testkit::writeHostFile(dir / "a.zut",
                         ArchiveWriter().password("MY KEY").stored("A.TXT", a).end().bytes());
  auto r = testkit::runProcess({kKova, "a.zut", "-gmy Key"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(testkit::readHostFile(dir / "A.TXT"), a);
  auto wrong = testkit::runProcess({kKova, "a.zut", "-o", "-gmykey"}, dir.path());
  EXPECT_EQ(wrong.exitCode, 1);
}

TEST(HostExtract, NamesShowOnTheTerminalAsTyped) {
  testkit::TempDir dir;
  ASSERT_EQ(mkdir((dir / "d\xC3\xA9st dir").c_str(), 0755), 0);  // "dést dir"
  testkit::writeHostFile(dir / "a.zut", ArchiveWriter().stored("A.TXT", {'x'}).end().bytes());
  auto r = testkit::runProcess({kKova, "a.zut", "d\xC3\xA9st dir"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Extracting file: d\xC3\xA9st dir\\A.TXT"), std::string::npos)
      << r.output;
}

// An existing file whose name differs in case is the member's file: the question is asked
// about it, and Y replaces it in place.
TEST(HostExtract, ExistingFileInAnotherCaseIsAskedAbout) {
  testkit::TempDir dir;
  testkit::writeHostFile(dir / "readme.txt", {'o', 'l', 'd'});
  testkit::writeHostFile(dir / "a.zut",
                         ArchiveWriter().stored("README.TXT", {'n', 'e', 'w'}).end().bytes());
  const std::string question = "Do you want to overwrite it (Y or N) ? ";
  auto no = testkit::runOnTerminal({kKova, "a.zut"}, dir.path(), {{question, "n\r"}});
  EXPECT_EQ(no.exitCode, 0) << no.output;
  EXPECT_NE(no.output.find("File already exists: README.TXT"), std::string::npos) << no.output;
  EXPECT_EQ(testkit::readHostFile(dir / "readme.txt"), Bytes({'o', 'l', 'd'}));
  auto yes = testkit::runOnTerminal({kKova, "a.zut"}, dir.path(), {{question, "y\r"}});
  EXPECT_EQ(yes.exitCode, 0) << yes.output;
  EXPECT_EQ(testkit::readHostFile(dir / "readme.txt"), Bytes({'n', 'e', 'w'}));
  EXPECT_FALSE(std::filesystem::exists(dir / "README.TXT"));
}

// Members whose names meet files of other case: those the run made itself and those that
// were there, in a folder of many names.
TEST(HostExtract, MembersMeetFilesOfAnotherCase) {
  testkit::TempDir dir;
  ArchiveWriter w;
  for (int i = 0; i < 300; ++i) {
    std::string n = std::to_string(i);
    w.stored("F" + n + ".TXT", Bytes(n.begin(), n.end()));
    if (i % 3 == 0) testkit::writeHostFile(dir / ("f" + n + ".txt"), {'o'});
  }
  w.stored("f7.txt", {'x'});  // made earlier in the run under another case
  testkit::writeHostFile(dir / "a.zut", w.end().bytes());
  auto quiet = testkit::runProcess({kKova, "a.zut", "/q"}, dir.path());
  EXPECT_EQ(quiet.exitCode, 0) << quiet.output;
  EXPECT_EQ(testkit::readHostFile(dir / "F7.TXT"), Bytes({'7'}));
  EXPECT_EQ(testkit::readHostFile(dir / "f3.txt"), Bytes({'o'}));
  auto over = testkit::runProcess({kKova, "a.zut", "/o", "/q"}, dir.path());
  EXPECT_EQ(over.exitCode, 0) << over.output;
  EXPECT_EQ(testkit::readHostFile(dir / "F7.TXT"), Bytes({'x'}));
  EXPECT_EQ(testkit::readHostFile(dir / "f3.txt"), Bytes({'3'}));
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 301u);
}

// A full disk wherever the held-back bytes meet it: in a write that fills the buffer, or in
// the commit after the member's last write. The run ends at that member with the write
// message and exit code 1; the file keeps what fitted and is not dated.
TEST(HostExtract, FullDiskWhereverItIsMet) {
  testkit::ScopedTimeZone utc("UTC");
  Bytes big(600000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7 + i / 1000);
  for (size_t limit : {size_t(100000), size_t(590000)}) {
    SCOPED_TRACE(limit);
    testkit::TempDir dir;
    testkit::writeHostFile(dir / "a.zut", ArchiveWriter()
                                              .stored("SMALL.TXT", {'s'})
                                              .stored("BIG.DAT", big)
                                              .stored("AFTER.TXT", {'a'})
                                              .end()
                                              .bytes());
    auto r = testkit::runProcess({kKova, "a.zut", "/q"}, dir.path(), limit);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "\r\nUnable to write to data file.\r\n");
    Bytes kept = testkit::readHostFile(dir / "BIG.DAT");
    EXPECT_EQ(kept, Bytes(big.begin(), big.begin() + long(limit)));
    struct stat st {};
    ASSERT_EQ(stat((dir / "BIG.DAT").c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, time(nullptr) - 600);  // not the member's 1994
    ASSERT_EQ(stat((dir / "SMALL.TXT").c_str(), &st), 0);
    EXPECT_LT(st.st_mtime, time(nullptr) - 600);
    EXPECT_FALSE(std::filesystem::exists(dir / "AFTER.TXT"));
  }
}

// Links already in the output folder: KOVA never writes through one. A link at a member's
// place is replaced by the member after the same question as any existing file, or left
// alone; what it leads to, even nothing, is never touched.
TEST(HostExtractLinks, LinkAtAMembersPlaceIsReplacedNeverFollowed) {
  struct Case {
    std::vector<std::string> switches;
    const char* answer;  // on a terminal; null: no terminal
    int exitCode;
    bool replaced;
  } cases[] = {
      {{"-o"}, nullptr, 0, true}, {{"-q"}, nullptr, 0, false},
      {{}, nullptr, 1, false},  // nobody to ask: no
      {{}, "y\r", 0, true},       {{}, "n\r", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.switches) + (c.answer ? c.answer : ""));
    testkit::TempDir dir;
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    testkit::writeHostFile(dir / "victim", {'v'});
    ASSERT_EQ(symlink("../victim", (dir / "out/A.TXT").c_str()), 0);
    ASSERT_EQ(symlink("../nowhere/b", (dir / "out/b.txt").c_str()), 0);  // leads nowhere
    testkit::writeHostFile(
        dir / "a.zut", ArchiveWriter().stored("A.TXT", {'a'}).stored("B.TXT", {'b'}).end().bytes());
    std::vector<std::string> argv = {kKova, "a.zut", "out"};
    argv.insert(argv.end(), c.switches.begin(), c.switches.end());
    auto r = c.answer
                 ? testkit::runOnTerminal(argv, dir.path(),
                                          {{"(Y or N) ? ", c.answer}, {"(Y or N) ? ", c.answer}})
                 : testkit::runProcess(argv, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    if (c.switches.empty()) {
      EXPECT_NE(r.output.find("File already exists: out\\A.TXT"), std::string::npos) << r.output;
    }
    EXPECT_EQ(testkit::readHostFile(dir / "victim"), Bytes({'v'}));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    for (const char* name : {"out/A.TXT", "out/b.txt"})
      EXPECT_EQ(std::filesystem::is_symlink(dir / name), !c.replaced) << name;
    if (c.replaced) {
      EXPECT_EQ(testkit::readHostFile(dir / "out/A.TXT"), Bytes({'a'}));
      EXPECT_EQ(testkit::readHostFile(dir / "out/b.txt"), Bytes({'b'}));
    }
  }
}

// A link where a folder is needed is not followed: the member is refused as any name KOVA
// cannot create (with salvage the run goes on), and the link is left as it is, since a folder
// has no question to ask before replacing it.
TEST(HostExtractLinks, LinkWhereAFolderIsNeededIsNotFollowed) {
  for (const char* linkName : {"DOCS", "docs"}) {
    for (const char* salvage : {"", "-r"}) {
      SCOPED_TRACE(std::string(linkName) + " " + salvage);
      testkit::TempDir dir;
      ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
      ASSERT_EQ(mkdir((dir / "elsewhere").c_str(), 0755), 0);
      ASSERT_EQ(symlink("../elsewhere", (dir / (std::string("out/") + linkName)).c_str()), 0);
      testkit::writeHostFile(dir / "a.zut", ArchiveWriter()
                                                .dirBegin("DOCS")
                                                .stored("A.TXT", {'a'})
                                                .dirBegin("SUB")
                                                .stored("B.TXT", {'b'})
                                                .dirEnd()
                                                .dirEnd()
                                                .stored("C.TXT", {'c'})
                                                .end()
                                                .bytes());
      std::vector<std::string> argv = {kKova, "a.zut", "out", "-o"};
      if (*salvage) argv.push_back(salvage);
      auto r = testkit::runProcess(argv, dir.path());
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.output.find("\r\nUnable to create file: out\\DOCS\\A.TXT"), std::string::npos)
          << r.output;
      EXPECT_TRUE(std::filesystem::is_symlink(dir / (std::string("out/") + linkName)));
      EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
      EXPECT_EQ(std::filesystem::exists(dir / "out/C.TXT"), *salvage != 0);
    }
  }
}

// A file with other names keeps their content: the member's file is made anew.
TEST(HostExtractLinks, HardLinkedFileIsReplacedNotRewritten) {
  testkit::TempDir dir;
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
  testkit::writeHostFile(dir / "shared", {'s'});
  ASSERT_EQ(link((dir / "shared").c_str(), (dir / "out/A.TXT").c_str()), 0);
  testkit::writeHostFile(dir / "a.zut", ArchiveWriter().stored("A.TXT", {'a'}).end().bytes());
  auto r = testkit::runProcess({kKova, "a.zut", "out", "-o"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(testkit::readHostFile(dir / "shared"), Bytes({'s'}));
  EXPECT_EQ(testkit::readHostFile(dir / "out/A.TXT"), Bytes({'a'}));
  EXPECT_EQ(std::filesystem::hard_link_count(dir / "out/A.TXT"), 1u);
}

// The folder the user names may be a link, and so may the path to it.
TEST(HostExtractLinks, TheOutputFolderMayBeALink) {
  testkit::TempDir dir;
  ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", (dir / "link").c_str()), 0);
  testkit::writeHostFile(
      dir / "a.zut",
      ArchiveWriter().dirBegin("DOCS").stored("A.TXT", {'a'}).dirEnd().end().bytes());
  auto r = testkit::runProcess({kKova, "a.zut", "LINK", "-q"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(testkit::readHostFile(dir / "real/DOCS/A.TXT"), Bytes({'a'}));
  auto inside = testkit::runProcess({kKova, "../a.zut", "-oq"}, dir / "link");
  EXPECT_EQ(inside.exitCode, 0) << inside.output;
}

TEST(HostExtract, UsageAndMissingArchive) {
  auto usage = testkit::runProcess({kKova});
  EXPECT_EQ(usage.exitCode, 1);
  EXPECT_NE(usage.output.find("Usage:  KOVA"), std::string::npos);
  auto bad = testkit::runProcess({kKova, "/x"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.output.rfind("\r\nUsage:  KOVA", 0), 0u);
  testkit::TempDir dir;
  auto missing = testkit::runProcess({kKova, "missing"}, dir.path());
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("\r\nUnable to open compressed file\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kova
