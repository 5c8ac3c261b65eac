// `cmake --install` as a packager runs it: the programs, the manual pages and the bash
// completion land where they belong, the installed programs work, and the pages format cleanly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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

// The library as a C programmer finds it: the example built from the installed header and
// library through pkg-config and through CMake's package, and only kova_* exported.
TEST(Install, LibraryForCPrograms) {
#ifdef KOVA_SANITIZED
  // A library built with the sanitizers needs their run-time in every program that loads
  // it; the normal build checks what a C programmer gets.
  GTEST_SKIP() << "the library carries the sanitizers' run-time in this build";
#endif
  testkit::TempDir prefix;
  auto r = testkit::runProcess(
      {KOVA_CMAKE_COMMAND, "--install", KOVA_BINARY_DIR, "--prefix", prefix.path()});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // lib/<multiarch> in a Debian package build.
  std::string lib = prefix / KOVA_INSTALL_LIBDIR;
  EXPECT_EQ(access((lib + "/libkova.so.1").c_str(), R_OK), 0);
  EXPECT_EQ(access((lib + "/libkova.a").c_str(), R_OK), 0);
  EXPECT_EQ(access((prefix / "include/kova.h").c_str(), R_OK), 0);

  std::string pkgConfig = onPath("pkg-config"), cc = onPath("cc"), sh = onPath("sh");
  ASSERT_NE(pkgConfig, "") << "pkg-config is missing: tools/install-deps test installs it";
  testkit::TempDir work;
  std::string example = std::string(KOVA_SOURCE_DIR) + "/examples/list_extract.c";
  auto built = testkit::runProcess(
      {sh, "-c",
       "PKG_CONFIG_PATH=" + lib + "/pkgconfig; export PKG_CONFIG_PATH; " + cc + " " + example +
           " -o list $(" + pkgConfig + " --cflags --libs kova) -Wl,-rpath," + lib},
      work.path());
  ASSERT_EQ(built.exitCode, 0) << built.output;
  testkit::writeHostFile(work / "demo.zut", testkit::readHostFile(std::string(KOVA_SOURCE_DIR) +
                                                                  "/examples/demo.zut"));
  testkit::runProcess({"/bin/mkdir", "out"}, work.path());
  auto listed = testkit::runProcess({work / "list", "demo.zut", "out"}, work.path());
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_NE(listed.output.find("DOCS/OLD/NOTES.TXT"), std::string::npos) << listed.output;
  EXPECT_FALSE(testkit::readHostFile(work / "out/DOCS/OLD/NOTES.TXT").empty());

  // find_package(kova) gives kova::kova.
  std::string project =
      "cmake_minimum_required(VERSION 3.20)\nproject(user C)\n"
      "find_package(kova 1 REQUIRED)\nadd_executable(list " +
      example + ")\ntarget_link_libraries(list PRIVATE kova::kova)\n";
  testkit::writeHostFile(work / "CMakeLists.txt",
                         std::vector<uint8_t>(project.begin(), project.end()));
  auto configured = testkit::runProcess(
      {KOVA_CMAKE_COMMAND, "-S", ".", "-B", "b", "-DCMAKE_PREFIX_PATH=" + prefix.path()},
      work.path());
  ASSERT_EQ(configured.exitCode, 0) << configured.output;
  auto made = testkit::runProcess({KOVA_CMAKE_COMMAND, "--build", "b"}, work.path());
  EXPECT_EQ(made.exitCode, 0) << made.output;

  auto symbols = testkit::runProcess(
      {sh, "-c",
       "nm -D --defined-only " + lib +
           "/libkova.so.1 | awk '{print $3}' | grep -v '^kova_' | grep -v '^KOVA_'"});
  EXPECT_EQ(symbols.output, "");
}

}  // namespace
}  // namespace kova
