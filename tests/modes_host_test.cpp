// The look-inside modes of the real programs on the host: standard output carries exactly
// the data or the JSON, messages go to standard error, and kova reads files made from the
// stub without running them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/archive_writer.h"
#include "support/examples.h"
#include "support/host_process.h"
#include "support/messages.h"
#include "support/methods.h"

namespace kova {
namespace {

using testkit::ArchiveWriter;
using testkit::Bytes;
using testkit::kKova;
using testkit::kStub;
using testkit::runProcess;

TEST(ModesOnTheHost, PipeGivesTheBytesUntranslated) {
  testkit::TempDir dir;
  // Line ends, code page 437 and 0xFF bytes must come out as they are, not as console text.
  Bytes a = {'a', '\r', '\n', 0x81, 0xFF, 0x00, 0x1B, '[', '1', 'm'};
  Bytes b = testkit::sampleBinary(100000, 9);
  ArchiveWriter w;
  w.stored("A.BIN", a);
  testkit::packed(w, "B.BIN", 10, b);
  testkit::writeHostFile(dir / "a.zut", w.end().bytes());
  auto r = runProcess({kKova, "a.zut", "-p"}, dir.path(), 0, true);
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  Bytes both = testkit::join(a, b);
  EXPECT_EQ(r.output, std::string(both.begin(), both.end()));
  EXPECT_NE(r.errors.find("KOVA"), std::string::npos);
}

TEST(ModesOnTheHost, JsonOnStandardOutputInUtf8) {
  testkit::TempDir dir;
  testkit::writeHostFile(dir / "a.zut",
                         ArchiveWriter().stored("\x82T\x82.TXT", {'x'}).end().bytes());
  auto r = runProcess({kKova, "-jq", "a.zut"}, dir.path(), 0, true);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output.find("{\"version\": 1, \"archive\": \"a.zut\", \"entries\": ["), 0u)
      << r.output;
  EXPECT_NE(r.output.find("\"path\": \"\xC3\xA9T\xC3\xA9.TXT\""), std::string::npos);
  EXPECT_EQ(r.output.back(), '\n');
  EXPECT_EQ(r.errors, "");
}

// What a look-inside run was asked for goes to standard output; when that cannot be written
// (a full disk) the run fails and says so on standard error, whatever the mode.
TEST(ModesOnTheHost, StandardOutputThatCannotBeWritten) {
  testkit::TempDir dir;
  ArchiveWriter w;
  w.description(20, "An archive").stored("A.TXT", {'a'});
  testkit::packed(w, "B.TXT", 9, testkit::sampleText(20000, 5));
  testkit::writeHostFile(dir / "a.zut", w.end().bytes());
  for (const char* switches : {"-l", "-lq", "-t", "-lj", "-tjq", "-j", "-p"}) {
    SCOPED_TRACE(switches);
    auto r =
        runProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", kKova, "a.zut", switches},
                   dir.path(), 0, true);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.errors.ends_with("\r\nUnable to write to standard output\r\n")) << r.errors;
    // Said once, and nothing else comes after it.
    EXPECT_EQ(r.errors.find("Unable"), r.errors.rfind("Unable"));
  }
}

// An argument that code page 437 cannot write is refused before the run begins, shown as it
// travels ('?' for what the code page lacks, control codes as glyphs): on the console, on
// standard error with j or p, and j still writes its document.
TEST(ModesOnTheHost, ArgumentsCodePage437CannotWrite) {
  testkit::TempDir dir;
  const std::string message = "\r\nThe argument cannot be written in code page 437: ";
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC.zut";  // 日本.zut
  auto plain = runProcess({kKova, japanese}, dir.path(), 0, true);
  EXPECT_EQ(plain.exitCode, 1);
  EXPECT_EQ(plain.output, message + "??.zut\r\n");
  EXPECT_EQ(plain.errors, "");
  auto quiet = runProcess({kKova, "-q", japanese, "out"}, dir.path(), 0, true);
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_EQ(quiet.output, message + "??.zut\r\n");

  auto json = runProcess({kKova, japanese, "-j"}, dir.path(), 0, true);
  EXPECT_EQ(json.exitCode, 1);
  EXPECT_EQ(json.errors, message + "??.zut\r\n");
  EXPECT_EQ(json.output,
            "{\"version\": 1, \"archive\": \"??.zut\", \"entries\": [], \"description\": null, "
            "\"volumes\": 0, \"complete\": false, \"error\": \"The argument cannot be written in "
            "code page 437: ??.zut\"}\n");

  // A Latin-1 byte from find, with an escape sequence: nothing raw reaches the terminal.
  auto pipe = runProcess({kKova, "a.zut", "-p", "\x1B[31m\xE9.txt"}, dir.path(), 0, true);
  EXPECT_EQ(pipe.exitCode, 1);
  EXPECT_EQ(pipe.output, "");
  EXPECT_EQ(pipe.errors, message + "\xE2\x86\x90[31m?.txt\r\n");
}

// kova lists and tests a file made from the stub, named with or without an extension, and
// any archive named without one; the stub itself only extracts.
TEST(ModesOnTheHost, FilesMadeFromTheStub) {
  testkit::TempDir dir;
  Bytes text = testkit::sampleText(5000, 3);
  ArchiveWriter w;
  testkit::packed(w, "README.TXT", 9, text);
  Bytes setup = testkit::join(testkit::readHostFile(kStub), w.end().bytes());
  testkit::writeHostFile(dir / "setup", setup);
  testkit::writeHostFile(dir / "setup.bin", setup);
  chmod((dir / "setup").c_str(), 0755);

  auto list = runProcess({kKova, "-lq", "setup"}, dir.path());
  EXPECT_EQ(list.exitCode, 0) << list.output;
  EXPECT_NE(list.output.find(" README.TXT"), std::string::npos) << list.output;
  auto test = runProcess({kKova, "-t", "setup.bin"}, dir.path());
  EXPECT_EQ(test.exitCode, 0) << test.output;
  EXPECT_NE(test.output.find("Testing: README.TXT  OK"), std::string::npos);
  auto out = runProcess({kKova, "setup.bin", "-q"}, dir.path());
  EXPECT_EQ(out.exitCode, 0) << out.output;
  EXPECT_EQ(testkit::readHostFile(dir / "README.TXT"), text);

  // Any file without an extension is taken as it is named when no .zut file of its name
  // exists; the .zut file when it does.
  testkit::writeHostFile(dir / "backup", ArchiveWriter().stored("PLAIN.TXT", {'p'}).end().bytes());
  auto plain = runProcess({kKova, "-l", "backup"}, dir.path());
  EXPECT_EQ(plain.exitCode, 0) << plain.output;
  EXPECT_NE(plain.output.find(" PLAIN.TXT"), std::string::npos) << plain.output;
  testkit::writeHostFile(dir / "backup.zut",
                         ArchiveWriter().stored("ZUT.TXT", {'z'}).end().bytes());
  auto zut = runProcess({kKova, "-l", "backup"}, dir.path());
  EXPECT_EQ(zut.exitCode, 0) << zut.output;
  EXPECT_NE(zut.output.find(" ZUT.TXT"), std::string::npos) << zut.output;
  auto none = runProcess({kKova, "-l", "missing"}, dir.path());
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.output.find("Unable to open compressed file"), std::string::npos);

  auto stub = runProcess({dir / "setup", "-l"}, dir.path());
  EXPECT_EQ(stub.exitCode, 1);
  EXPECT_NE(stub.output.find("only extracts"), std::string::npos) << stub.output;
}

}  // namespace
}  // namespace kova
