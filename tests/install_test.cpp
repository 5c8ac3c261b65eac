// `cmake --install` as a packager runs it: the programs, the manual pages and the bash
// completion land where they belong, the installed programs work, and the pages format cleanly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/host_process.h"

namespace kova {
namespace {

// The program's full path from PATH, or "" when it is not there.
std::string onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

TEST(Install, ProgramsAndManualPage) {
  testkit::TempDir prefix;
  // --strip as packagers use it: the stub must come through unchanged all the same.
  auto r = testkit::runProcess(
      {KOVA_CMAKE_COMMAND, "--install", KOVA_BINARY_DIR, "--prefix", prefix.path(), "--strip"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::string kova = prefix / "bin/kova";
  std::string stub = prefix / "bin/kova-sfx";
  std::string page = prefix / "share/man/man1/kova.1";
  EXPECT_EQ(access(kova.c_str(), X_OK), 0);
  EXPECT_EQ(access(stub.c_str(), X_OK), 0);
  EXPECT_EQ(testkit::readHostFile(stub),
            testkit::readHostFile(std::string(KOVA_BINARY_DIR) + "/kova-sfx"));
  EXPECT_EQ(testkit::readHostFile(page),
            testkit::readHostFile(std::string(KOVA_SOURCE_DIR) + "/docs/kova.1"));
  std::string patcher = prefix / "bin/kova-sfxpatch";
  EXPECT_EQ(access(patcher.c_str(), X_OK), 0);
  EXPECT_EQ(testkit::readHostFile(prefix / "share/man/man1/kova-sfxpatch.1"),
            testkit::readHostFile(std::string(KOVA_SOURCE_DIR) + "/docs/kova-sfxpatch.1"));
  EXPECT_EQ(testkit::readHostFile(prefix / "share/bash-completion/completions/kova"),
            testkit::readHostFile(std::string(KOVA_SOURCE_DIR) + "/completions/kova"));

  testkit::TempDir work;
  testkit::writeHostFile(work / "demo.zut", testkit::readHostFile(std::string(KOVA_SOURCE_DIR) +
                                                                  "/examples/demo.zut"));
  auto run = testkit::runProcess({kova, "demo.zut", "-q"}, work.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(testkit::readHostFile(work / "README.TXT").empty());

  std::string groff = onPath("groff");
  ASSERT_NE(groff, "") << "groff is missing: tools/install-deps test installs groff-base";
  for (const std::string& p : {page, prefix / "share/man/man1/kova-sfxpatch.1"}) {
    auto check = testkit::runProcess({groff, "-man", "-ww", "-z", p});
    EXPECT_EQ(check.exitCode, 0) << p;
    EXPECT_EQ(check.output, "") << p;
  }
}

}  // namespace
}  // namespace kova
