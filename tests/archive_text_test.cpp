// Text from an archive never acts on the terminal: control codes in names and descriptions
// are shown as their code page 437 glyphs, names that hold them are never created, and on
// a terminal the run's output ends with a line break.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/program.h"
#include "support/archive_writer.h"
#include "support/host_process.h"
#include "support/messages.h"
#include "support/run.h"
#include "support/volume_splitter.h"

namespace kova {
namespace {

using testkit::ArchiveWriter;
using testkit::Bytes;
using testkit::kBannerText;
using testkit::runKova;

const std::string kEsc = "\xE2\x86\x90";       // the glyph of 0x1B
const std::string kBell = "\xE2\x80\xA2";      // of 0x07
const std::string kLineFeed = "\xE2\x97\x99";  // of 0x0A
const std::string kDelete = "\xE2\x8C\x82";    // of 0x7F
const std::string kTitle = "\x1B]0;owned\x07";
const std::string kRed = "\x1B[31m";

std::string glyphs(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == 0x1B)
      out += kEsc;
    else if (c == 0x07)
      out += kBell;
    else if (c == 0x0A)
      out += kLineFeed;
    else if (c == 0x7F)
      out += kDelete;
    else
      out += c;
  }
  return out;
}

class ArchiveText : public ::testing::Test {
 protected:
  void SetUp() override { dos.addDirectory("OUT"); }
  testkit::RunResult run(const Bytes& archive, const std::string& tail) {
    dos.addFile("A.ZUT", archive);
    return runKova(dos, tail);
  }
  dos::MemoryDos dos;
};

TEST_F(ArchiveText, DescriptionsShowControlCodesAsGlyphs) {
  Bytes archive = ArchiveWriter()
                      .description(20, kTitle + kRed + "red")
                      .description(21, "line\nbreak\x7F")
                      .stored("A.TXT", {'a'})
                      .end()
                      .bytes();
  auto r = run(archive, "A.ZUT OUT");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console, kBannerText + "\r\nExtracting " + glyphs(kTitle + kRed + "red") +
                           "\r\n   Extracting " + glyphs("line\nbreak\x7F"));
  for (const char* tail : {"A.ZUT -l", "A.ZUT -t"}) {
    auto look = run(archive, tail);
    EXPECT_EQ(look.console.find('\x1B'), std::string::npos) << tail;
    EXPECT_NE(look.console.find(glyphs(kTitle)), std::string::npos) << tail;
  }
}

// Such names are refused like other unsafe names; the message shows the name safely.
TEST_F(ArchiveText, NamesWithControlCodesAreNeverCreated) {
  auto member = run(ArchiveWriter().stored("\x1B[1mB\nC.T", {'x'}).end().bytes(), "A.ZUT OUT");
  EXPECT_EQ(member.exitCode, 1);
  EXPECT_EQ(member.console,
            kBannerText + "\r\nUnable to create file: OUT\\" + glyphs("\x1B[1mB\nC.T"));
  EXPECT_EQ(dos.listPaths(), std::vector<std::string>({"A.ZUT", "OUT"}));

  auto folder =
      run(ArchiveWriter().dirBegin("D\x7F").stored("A", {'a'}).dirEnd().end().bytes(), "A.ZUT OUT");
  EXPECT_EQ(folder.exitCode, 1);
  EXPECT_NE(folder.console.find("There is a problem with the compressed file"), std::string::npos);
  EXPECT_EQ(dos.listPaths(), std::vector<std::string>({"A.ZUT", "OUT"}));

  // Listed, the name is shown as glyphs.
  auto list = run(ArchiveWriter().stored("B\x07.T", {'x'}).end().bytes(), "A.ZUT -l");
  EXPECT_NE(list.console.find(" B" + kBell + ".T"), std::string::npos) << list.console;
}

// Looking inside, a folder whose name holds a control code is shown as a member is: listed,
// tested and described with its glyphs, never refused.
TEST_F(ArchiveText, FoldersWithControlCodesAreListedLikeMembers) {
  Bytes archive = ArchiveWriter()
                      .dirBegin("D\x1B[1m")
                      .stored("A.TXT", {'a'})
                      .dirEnd()
                      .stored("B\x07.T", {'b'})
                      .end()
                      .bytes();
  const std::string folder = "D" + kEsc + "[1m\\";
  auto list = run(archive, "A.ZUT -l");
  EXPECT_EQ(list.exitCode, 0) << list.console;
  EXPECT_NE(list.console.find(" " + folder + "\r\n"), std::string::npos) << list.console;
  EXPECT_NE(list.console.find(" " + folder + "A.TXT"), std::string::npos) << list.console;
  EXPECT_NE(list.console.find(" B" + kBell + ".T"), std::string::npos) << list.console;
  EXPECT_NE(list.console.find(" 2 files\r\n"), std::string::npos) << list.console;
  EXPECT_EQ(list.console.find('\x1B'), std::string::npos);

  auto test = run(archive, "A.ZUT -t");
  EXPECT_EQ(test.exitCode, 0) << test.console;
  EXPECT_NE(test.console.find("Testing: " + folder + "A.TXT  OK"), std::string::npos);
  EXPECT_NE(test.console.find("Tested 2 files: 2 passed, 0 failed"), std::string::npos);

  auto json = run(archive, "A.ZUT -lj");
  EXPECT_EQ(json.exitCode, 0) << json.errors;
  EXPECT_NE(json.data.find("{\"type\": \"directory\", \"path\": \"D\\u001b[1m\""),
            std::string::npos)
      << json.data;
  EXPECT_NE(json.data.find("\"path\": \"D\\u001b[1m/A.TXT\""), std::string::npos);
  EXPECT_NE(json.data.find("\"complete\": true"), std::string::npos);
  EXPECT_EQ(dos.listPaths(), std::vector<std::string>({"A.ZUT", "OUT"}));
}

// The archive's description reaches the disk prompt of a set, shown safely there too.
TEST_F(ArchiveText, DiskPromptShowsTheDescriptionSafely) {
  Bytes archive =
      ArchiveWriter().description(20, kRed + "SET").stored("A.TXT", Bytes(3000, 'a')).end().bytes();
  size_t a0 = testkit::memberData(archive, "A.TXT").first;
  auto volumes = testkit::splitVolumes(archive, {.cuts = {a0 + 1000}});
  testkit::addVolumes(dos, testkit::volumeNames("B", ".ZUT", 2), volumes);
  dos.queueAnswer("y");
  auto r = runKova(dos, "B.ZUT OUT");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.console.find("\r\nPlease change to " + glyphs(kRed) + "SET disk 2"),
            std::string::npos)
      << r.console;
}

// The real program: glyphs in UTF-8 on the console; on a terminal the last line is ended,
// on a pipe the bytes stay exactly as the program wrote them.
TEST(ArchiveTextOnTheHost, GlyphsAndTheLastLineBreak) {
  const std::string kova = std::string(KOVA_BINARY_DIR) + "/kova";
  testkit::TempDir dir;
  testkit::writeHostFile(dir / "a.zut", ArchiveWriter()
                                            .description(21, kTitle + "x")
                                            .stored("A.TXT", {'a'})
                                            .stored("B.TXT", {'b'})
                                            .end()
                                            .bytes());
  auto piped = testkit::runProcess({kova, "a.zut", "-o"}, dir.path());
  EXPECT_EQ(piped.exitCode, 0);
  EXPECT_NE(piped.output.find("\r\n   Extracting " + glyphs(kTitle) + "x"), std::string::npos);
  EXPECT_EQ(piped.output.find('\x1B'), std::string::npos);
  const std::string last = "Extracting file: B.TXT";
  EXPECT_EQ(piped.output.substr(piped.output.size() - last.size()), last);

  auto terminal = testkit::runOnTerminal({kova, "a.zut", "-o"}, dir.path(), {});
  EXPECT_EQ(terminal.exitCode, 0);
  ASSERT_GT(terminal.output.size(), last.size());
  EXPECT_EQ(terminal.output.back(), '\n') << terminal.output;
  EXPECT_NE(terminal.output.find(last), std::string::npos);
}

}  // namespace
}  // namespace kova
