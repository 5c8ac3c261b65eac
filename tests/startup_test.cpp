// Start-up, memory, the command line and archive selection, run in-process.
#include <gtest/gtest.h>

#include <string>

#include "driver/program.h"
#include "support/archive_writer.h"
#include "support/buffers.h"
#include "support/messages.h"
#include "support/run.h"

namespace kova {
namespace {

using testkit::ArchiveWriter;
using testkit::configBlock;
using testkit::kFormatError;
using testkit::kUsage;
using testkit::runKova;

// Holds only the two-byte end marker, so a run that finds it succeeds with nothing to extract.
testkit::Bytes emptyArchive() {
  return ArchiveWriter().end().bytes();
}

// Runs on a Program the test keeps, so the settings can be looked at afterwards.
struct Kept {
  dos::MemoryDos dos;
  // Defaults to `configBlock()`; a test may replace it before `run`, as a self-extracting run does
  // with an archive offset.
  std::vector<uint8_t> config = configBlock();
  // Rebuilt on every `run` and kept afterwards, so `settings()` and the archive and memory fields
  // are readable only after `run` has been called.
  std::unique_ptr<Program> program;
  int exitCode = -1;
  // The tail is set on the DOS before the Program is built on it, and the exit code is kept for
  // later checks.
  int run(std::string_view tail) {
    dos.setCommandTail(tail);
    program = std::make_unique<Program>(dos, config.data());
    exitCode = runProgram(*program);
    return exitCode;
  }
  const driver::Settings& settings() const { return program->settings; }
};

TEST(Usage, NoArgumentsShowsBannerUsageAndNotice) {
  dos::MemoryDos dos;
  auto r = runKova(dos, "");
  EXPECT_EQ(r.exitCode, 1);
  // With an empty tail there is no archive name: the run exits with 1, showing the banner, the
  // usage text and both notices.
  EXPECT_EQ(r.console, kBanner + kUsage + testkit::kUsageNotice + testkit::kClosingNotice);
}

TEST(Usage, QuietConfigurationShowsOnlyTheClosingNotice) {
  dos::MemoryDos dos;
  auto r = runKova(dos, "", configBlock(/*quiet=*/1));
  EXPECT_EQ(r.exitCode, 1);
  // A quiet configuration removes the banner and usage text, but the closing notice still shows.
  EXPECT_EQ(r.console, testkit::kClosingNotice);
}

TEST(Usage, BadSwitchShowsUsageWithoutBanner) {
  // Each tail holds a switch form that the parser rejects, so the console must begin with the
  // usage text rather than the banner; "-" is the exception.
  for (const char* tail : {"/x", "/o/q", "A.ZUT -oz", "-"}) {
    SCOPED_TRACE(tail);
    dos::MemoryDos dos;
    dos.addFile("A.ZUT", emptyArchive());
    auto r = runKova(dos, tail);
    if (std::string(tail) == "-") {
      // A switch character alone sets nothing: no archive name, so the usage screen.
      EXPECT_EQ(r.console.rfind(kBanner, 0), 0u);
    } else {
      EXPECT_EQ(r.console.rfind(kUsage, 0), 0u) << r.console;
    }
    EXPECT_EQ(r.exitCode, 1);
  }
}

TEST(CommandLine, SwitchesStackAndTheyAreCaseFree) {
  struct Case {
    const char* tail;
    bool quiet, overwrite, noDiskPrompt;
    const char* password;
  };
  // Switch letters stack after one switch character in either case. "g" takes the rest of its
  // argument, upper-cased, as the password, dash included: "/ogsecret" sets overwrite and then the
  // password SECRET, and "/g" alone leaves the password empty.
  const Case cases[] = {
      {"A.ZUT /oq", true, true, false, ""},
      {"A.ZUT /QO", true, true, false, ""},
      {"-q A.ZUT -o", true, true, false, ""},
      {"A.ZUT /qk", true, false, true, ""},
      {"/ogsecret A.ZUT", false, true, false, "SECRET"},
      {"A.ZUT /gPa5s-wOrd", false, false, false, "PA5S-WORD"},
      {"A.ZUT /g", false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    Kept k;
    k.dos.addFile("A.ZUT", emptyArchive());
    // The empty archive makes every run exit with 0, so only the settings differ from case to
    // case.
    EXPECT_EQ(k.run(c.tail), 0);
    EXPECT_EQ(k.settings().quiet != 0, c.quiet);
    EXPECT_EQ(k.settings().overwrite != 0, c.overwrite);
    EXPECT_EQ(k.settings().noDiskPrompt != 0, c.noDiskPrompt);
    EXPECT_STREQ(k.settings().password, c.password);
  }
}

TEST(CommandLine, SurplusArgumentGivesFormatErrorBeforeBanner) {
  struct Case {
    const char* tail;
    bool formatError;
  };
  const Case cases[] = {
      {"A.ZUT OUT *.* EXTRA", true},
      {"A.ZUT OUT *.*  ", true},  // the second trailing blank yields an empty argument
      {"A.ZUT OUT *.* ", false},
      {"A.ZUT OUT *.*", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    dos::MemoryDos dos;
    dos.addDirectory("OUT");
    dos.addFile("A.ZUT", emptyArchive());
    auto r = runKova(dos, c.tail);
    EXPECT_EQ(r.exitCode, 0);
    // The format-error line comes before the banner, and the exit code is still 0.
    EXPECT_EQ(r.console, c.formatError ? kFormatError + kBanner : std::string(kBanner));
  }
}

TEST(CommandLine, SwitchAfterSurplusArgumentHasNoEffect) {
  Kept k;
  k.dos.addFile("A.ZUT", emptyArchive());
  k.dos.addDirectory("OUT");
  // Parsing stops at the surplus argument, so the trailing /q never sets quiet.
  EXPECT_EQ(k.run("A.ZUT OUT *.* EXTRA /q"), 0);
  EXPECT_EQ(k.settings().quiet, 0);
  // Quiet hides the format-error line when the switch comes first.
  dos::MemoryDos dos;
  dos.addFile("A.ZUT", emptyArchive());
  dos.addDirectory("OUT");
  // Nothing at all is printed: neither the banner nor the format-error line.
  EXPECT_EQ(runKova(dos, "/q A.ZUT OUT *.* EXTRA").console, "");
}

TEST(CommandLine, ArchiveNameAnalysis) {
  struct Case {
    const char* argument;
    const char* opened;     // the name the archive is found under
    const char* extension;  // kept for the names of later volumes
    const char* base;       // the file name part
  };
  // A name without a dot gets ".zut" appended, and the base starts after the last backslash or
  // drive colon. The dot in "SUB.D" belongs to a folder, so "SUB.D\FOO" still gets ".zut".
  const Case cases[] = {
      {"FOO", "FOO.zut", ".zut", "FOO.zut"},
      {"..\\FOO", "..\\FOO.zut", ".zut", "FOO.zut"},
      {"C:FOO", "C:FOO.zut", ".zut", "FOO.zut"},
      {"FOO.ABC", "FOO.ABC", ".ABC", "FOO.ABC"},
      {"SUB.D\\FOO", "SUB.D\\FOO.zut", ".zut", "FOO.zut"},
      // A longer extension is kept to its first three characters for later volumes.
      {"FOO.ABCDE", "FOO.ABCDE", ".ABC", "FOO.ABCDE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    Kept k;
    k.dos.addDirectory("SUB.D");
    // The file exists only under the expected name, so the run succeeds only if that name was
    // chosen.
    k.dos.addFile(c.opened, emptyArchive());
    EXPECT_EQ(k.run(c.argument), 0) << k.dos.console();
    EXPECT_STREQ(k.settings().archiveName, c.opened);
    EXPECT_STREQ(k.program->archive.archiveExtension, c.extension);
    EXPECT_STREQ(k.program->archive.archiveBaseStart, c.base);
  }
}

TEST(CommandLine, OutputPathPrefix) {
  struct Case {
    const char* path;
    const char* prefix;
  };
  // A missing trailing backslash is added, and an existing one is not doubled. A bare drive gets
  // none, so "C:" gives "C:X.TXT"; an empty path extracts into the current folder.
  const Case cases[] = {
      {"C:\\OUT", "C:\\OUT\\"}, {"C:\\OUT\\", "C:\\OUT\\"}, {"C:", "C:"}, {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Kept k;
    k.dos.addDirectory("OUT");
    k.dos.addFile("A.ZUT", ArchiveWriter().stored("X.TXT", {'x'}).end().bytes());
    EXPECT_EQ(k.run(std::string("A.ZUT ") + c.path), 0) << k.dos.console();
    EXPECT_EQ(k.dos.contents(std::string(c.prefix) + "X.TXT"), testkit::Bytes{'x'});
  }
}

TEST(CommandLine, MissingArchive) {
  dos::MemoryDos dos;
  auto r = runKova(dos, "MISSING");
  EXPECT_EQ(r.exitCode, 1);
  // "MISSING" is looked for as "MISSING.zut", and the failure exits with 1 after the banner.
  EXPECT_EQ(r.console, std::string(kBanner) + "\r\nUnable to open compressed file\r\n");
  // Shown even in quiet mode.
  dos::MemoryDos quiet;
  EXPECT_EQ(runKova(quiet, "/q MISSING").console, "\r\nUnable to open compressed file\r\n");
}

TEST(SelfExtract, ArgumentsShiftAndTheArchiveFollowsTheProgram) {
  // The 700 bytes stand in front of the archive, matching the offset 700 given to `configBlock`
  // after quiet, overwrite and self-extract.
  testkit::Bytes program(700, 0x4D);
  testkit::Bytes archive =
      ArchiveWriter().stored("A.TXT", {'a'}).stored("B.DAT", {'b'}).end().bytes();
  testkit::Bytes file = program;
  file.insert(file.end(), archive.begin(), archive.end());

  dos::MemoryDos dos;
  dos.addDirectory("OUT");
  dos.addFile("C:\\SETUP.EXE", file);
  dos.setProgramPath("C:\\SETUP.EXE");
  // The archive is the program itself, so "OUT" is the output folder and "*.TXT" the template. The
  // run is quiet and prints nothing, and B.DAT does not match.
  auto r = runKova(dos, "OUT *.TXT", configBlock(1, 1, 1, 700));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.console, "");
  EXPECT_TRUE(dos.exists("OUT\\A.TXT"));
  EXPECT_FALSE(dos.exists("OUT\\B.DAT"));

  // Without the program's path DOS leaves the built-in name.
  dos::MemoryDos bare;
  bare.addFile("ZUT712.EXE", file);
  // With no program path and an empty tail, the file under the built-in name is read and extracted
  // into the current folder.
  EXPECT_EQ(runKova(bare, "", configBlock(1, 1, 1, 700)).exitCode, 0);
  EXPECT_TRUE(bare.exists("A.TXT"));
}

TEST(SelfExtract, ProgramWithoutExtensionIsOpenedAsItIs) {
  testkit::Bytes file(64, 0);
  testkit::Bytes archive = ArchiveWriter().stored("A.TXT", {'a'}).end().bytes();
  file.insert(file.end(), archive.begin(), archive.end());
  Kept k;
  k.config = configBlock(1, 1, 1, 64);
  // No ".zut" is added to a program path without an extension, so the file is found under exactly
  // this name.
  k.dos.addFile("C:\\TMP\\SETUP", file);
  k.dos.setProgramPath("C:\\TMP\\SETUP");
  k.dos.addDirectory("OUT");
  EXPECT_EQ(k.run("OUT"), 0);
  EXPECT_TRUE(k.dos.exists("OUT\\A.TXT"));
  // The name ends where volume numbers will go; later volumes take ".zut".
  EXPECT_STREQ(k.program->archive.archiveDot, "");
  EXPECT_STREQ(k.program->archive.archiveExtension, ".zut");
}

TEST(Memory, BufferConfigurations) {
  using namespace driver;
  using namespace testkit;
  struct Case {
    uint16_t top;
    uint16_t output, input;
  };
  // The tops are built from `kHeapBase` and the table, output and input paragraph counts, so each
  // case sits exactly on a boundary or one paragraph under it.
  const Case cases[] = {
      {kFullBuffersTop, 40000, 20000},
      // A top exactly at the end fits.
      {uint16_t(kHeapBase + kTableParagraphs + kOutputParagraphs + kInputParagraphs), 40000, 20000},
      // The input block short by a paragraph: both buffers fall back.
      {uint16_t(kHeapBase + kTableParagraphs + kOutputParagraphs + kInputParagraphs - 1), 5500,
       5500},
      // The OutputBuffer short already.
      {uint16_t(kHeapBase + kTableParagraphs + kOutputParagraphs - 1), 5500, 5500},
      {kSmallBuffersTop, 5500, 5500},  // the least that works
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    Kept k;
    k.dos.setMemoryTop(c.top);
    k.dos.addFile("A.ZUT", emptyArchive());
    EXPECT_EQ(k.run("A.ZUT"), 0);
    EXPECT_EQ(k.program->memory.outputSize, c.output);
    EXPECT_EQ(k.program->memory.inputSize, c.input);
    // The work area is 20000 in every case; only the output and input buffers shrink.
    EXPECT_EQ(k.program->memory.workSize, 20000);
  }
}

TEST(Memory, NotEnoughMemoryShowsEvenWhenQuiet) {
  dos::MemoryDos dos;
  // One paragraph under the least top that works: the run fails with exit code 1, and the message
  // shows despite quiet and without the banner.
  dos.setMemoryTop(testkit::kSmallBuffersTop - 1);
  dos.addFile("A.ZUT", emptyArchive());
  auto r = runKova(dos, "A.ZUT", configBlock(/*quiet=*/1));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.console, "\r\nNot enough memory\r\n");
}

}  // namespace
}  // namespace kova
