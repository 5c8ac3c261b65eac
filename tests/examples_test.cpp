// The bundled examples do what the README says of them, read from the files in examples/.
#include <gtest/gtest.h>

#include <string>

#include "support/examples.h"
#include "support/host_process.h"
#include "support/run.h"

namespace kova {
namespace {

TEST(Examples, EachExtractsWithItsCommandLine) {
  struct Case {
    const char* file;
    const char* switches;
    int exitCode;
    const char* member;  // one file it must make (DOS path under OUT)
  };
  const Case cases[] = {
      {"demo.zut", "", 0, "DOCS\\OLD\\NOTES.TXT"},
      {"garbled.zut", "/gkova", 0, "SECRET.TXT"},
      {"garbled.zut", "", 1, "SECRET.TXT"},  // without the password: a CRC error
      {"dosself.exe", "", 0, "INSTALL.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.switches);
    dos::MemoryDos d;
    d.addDirectory("OUT");
    d.addFile(c.file, testkit::readHostFile(std::string(KOVA_SOURCE_DIR) + "/examples/" + c.file));
    auto r = testkit::runKova(d, std::string(c.file) + " OUT " + c.switches);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.console;
    EXPECT_TRUE(d.exists(std::string("OUT\\") + c.member));
  }
}

TEST(Examples, FilesAreUpToDate) {
  for (const auto& [name, bytes] : testkit::exampleArchives()) {
    EXPECT_EQ(testkit::readHostFile(std::string(KOVA_SOURCE_DIR) + "/examples/" + name), bytes)
        << name;
  }
}

TEST(Examples, DemoArchiveExtracts) {
  for (const auto& [name, bytes] : testkit::exampleArchives()) {
    if (name != "demo.zut") continue;
    dos::MemoryDos d;
    d.addFile("DEMO.ZUT", bytes);
    auto r = testkit::runKova(d, "DEMO.ZUT");
    EXPECT_EQ(r.exitCode, 0) << r.console;
  }
}

}  // namespace
}  // namespace kova
