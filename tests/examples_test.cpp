// The bundled examples do what the README says of them, read from the files in examples/.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The bundled files are what the writer makes today: regenerate them with
// `build/tools/zutmake examples examples` when this fails.
TEST(Examples, FilesAreUpToDate) {
  for (const auto& [name, bytes] : testkit::exampleArchives()) {
    EXPECT_EQ(testkit::readHostFile(std::string(KOVA_SOURCE_DIR) + "/examples/" + name), bytes)
        << name;
  }
}

// demo.zut holds what the README says: a description, a member in every method, nested
// folders; every member passes its test.
TEST(Examples, DemoHoldsWhatTheReadmeSays) {
  dos::MemoryDos d;
  d.addDirectory("OUT");
  d.addFile("DEMO.ZUT", testkit::readHostFile(std::string(KOVA_SOURCE_DIR) + "/examples/demo.zut"));
  auto r = testkit::runKova(d, "DEMO.ZUT OUT");
  EXPECT_EQ(r.exitCode, 0) << r.console;
  EXPECT_NE(r.console.find("\r\nExtracting KOVA demonstration archive"), std::string::npos);
  EXPECT_EQ(d.listPaths(),
            std::vector<std::string>({"DEMO.ZUT", "OUT", "OUT\\DOCS", "OUT\\DOCS\\MANUAL.TXT",
                                      "OUT\\DOCS\\OLD", "OUT\\DOCS\\OLD\\NOTES.TXT",
                                      "OUT\\LZW8.TXT", "OUT\\LZW9.TXT", "OUT\\README.TXT",
                                      "OUT\\RUNS.BIN", "OUT\\STORED.TXT", "OUT\\WINDOW.TXT"}));
  auto report = testkit::runKova(d, "DEMO.ZUT -tj");
  EXPECT_EQ(report.exitCode, 0);
  for (int method : {2, 3, 8, 9, 10}) {
    EXPECT_NE(report.data.find("\"method\": " + std::to_string(method) + ","), std::string::npos)
        << method;
  }
}

}  // namespace
}  // namespace kova
