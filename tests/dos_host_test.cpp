// The host DOS on real files, in a fresh folder per test: arguments become the command
// tail, DOS paths reach host files (drive Z:, case, blanks, code page 437), errors and the
// read-only rule, file dates, and the console on a terminal and on a pipe.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dos/host.h"
#include "support/host_process.h"

namespace kova::dos {
namespace {

class Folder {
 public:
  Folder() {
    char name[] = "/tmp/kova-dos-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~Folder() {
    nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  // The same folder as KOVA names it, with a DOS tail: "Z:\tmp\kova-dos-x\" + tail.
  std::string dos(const std::string& tail) const {
    std::string d = "Z:" + path_;
    for (char& c : d)
      if (c == '/') c = '\\';
    return d + "\\" + tail;
  }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
  ::close(fd);
}

std::string readFd(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
  return out;
}

std::string readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<missing>";
  std::string s = readFd(fd);
  ::close(fd);
  return s;
}

size_t entries(const std::string& folder) {
  size_t n = 0;
  if (DIR* d = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
    closedir(d);
  }
  return n;
}

// Builds the layer from these arguments; what it printed on fd 1 goes to `printed`.
std::unique_ptr<HostDos> make(const std::vector<std::string>& args, std::string* printed = nullptr,
                              const HostLimits& limits = {}) {
  std::vector<std::string> owned = {"kova"};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  int saved = dup(1);
  dup2(out[1], 1);
  auto dos = HostDos::create(int(owned.size()), argv.data(), limits);
  dup2(saved, 1);
  ::close(saved);
  ::close(out[1]);
  std::string text = readFd(out[0]);
  ::close(out[0]);
  if (printed) *printed = text;
  return dos;
}

std::string tailOf(const Dos& d) {
  const char* t = reinterpret_cast<const char*>(d.commandTail());
  return std::string(t, std::strchr(t, '\r'));
}

Result put(Dos& d, uint16_t handle, std::string_view text) {
  return d.write(handle, reinterpret_cast<const uint8_t*>(text.data()), uint16_t(text.size()));
}

std::string take(Dos& d, uint16_t handle, uint16_t count) {
  std::string s(count, '\0');
  Result r = d.read(handle, reinterpret_cast<uint8_t*>(s.data()), count);
  return r.ok ? s.substr(0, r.value) : "<error " + std::to_string(r.error) + ">";
}

// Runs `body` in a child process whose fd 1 is `fd1`; returns the text the body returned.
std::string inChild(int fd1, const std::function<std::string()>& body) {
  int result[2];
  EXPECT_EQ(pipe(result), 0);
  pid_t pid = fork();
  if (pid == 0) {
    ::close(result[0]);
    dup2(fd1, 1);
    std::string s = body();
    (void)!::write(result[1], s.data(), s.size());
    _exit(0);
  }
  ::close(result[1]);
  std::string s = readFd(result[0]);
  ::close(result[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  return s;
}

TEST(HostDosArguments, BecomeTheCommandTail) {
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  } cases[] = {
      {{}, ""},
      {{"a.zut", "/o/q", "-Q"}, "a.zut /o/q -Q"},  // switches travel unchanged
      {{"old/a.zut", "out/dir/", "*.TXT"}, "old\\a.zut out\\dir\\ *.TXT"},
      {{"My Files/a.zut"},
       "My\xFF"
       "Files\\a.zut"},
      {{"/tmp/x y/a.zut", "/o"}, "Z:\\tmp\\x\xFFy\\a.zut /o"},  // /tmp exists: a host path
      {{"/gpa ss/w"}, "/gpa\xFFss/w"},  // a switch keeps its '/'; its blank travels all the same
      {{"\xC3\xA9t\xC3\xA9.zut", "\xE2\x95\x94"}, "\x82t\x82.zut \xC9"},  // é and ╔
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    std::string printed;
    auto d = make(c.args, &printed);
    ASSERT_TRUE(d);
    EXPECT_EQ(tailOf(*d), c.tail);
    EXPECT_EQ(printed, "");
  }
}

TEST(HostDosArguments, RefusedWithAMessage) {
  const std::string kTooLong = "\r\nCommand line too long\r\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;  // empty: accepted
  } cases[] = {
      {{std::string(4095, 'a')}, ""},  // with the CR: exactly the most the tail holds
      {{std::string(4096, 'a')}, kTooLong},
      {{std::string(2047, 'a'), std::string(2047, 'b')}, ""},
      {{std::string(2048, 'a'), std::string(2047, 'b')}, kTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string printed;
    auto d = make(c.args, &printed);
    EXPECT_EQ(d == nullptr, !c.message.empty());
    EXPECT_EQ(printed, c.message);
  }
}

// An argument that code page 437 cannot write is carried with '?' for what it lacks, and
// reported for the program to refuse; the layer itself prints nothing.
TEST(HostDosArguments, UnwritableArgumentsAreCarriedMarked) {
  struct Case {
    std::vector<std::string> args;
    const char* shown;  // null: every argument carried whole
  } cases[] = {
      {{"a.zut", "\xE6\x97\xA5\xE6\x9C\xAC.zut"}, "??.zut"},  // UTF-8 outside the code page
      {{"bad\xFF", "\xE9t\xE9"}, "bad?"},                     // Latin-1 bytes: the first
      {{"\x1B[1m\xE2\x98\x83 x/y"}, "\x1B[1m?\xFFx\\y"},      // a blank travels as 0xFF
      {{"d\xC3\xA9j\xC3\xA0", "-ljq"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string printed;
    auto d = make(c.args, &printed);
    ASSERT_TRUE(d);
    EXPECT_EQ(printed, "");
    if (c.shown == nullptr) {
      EXPECT_EQ(d->unwritableArgument(), nullptr);
    } else {
      ASSERT_NE(d->unwritableArgument(), nullptr);
      EXPECT_EQ(std::string(d->unwritableArgument()), c.shown);
    }
  }
}

TEST(HostDosArguments, OwnPathFollowsTheEnvironmentStrings) {
  auto d = make({});
  ASSERT_TRUE(d);
  const uint8_t* env = d->environment();
  while (*env) env += std::strlen(reinterpret_cast<const char*>(env)) + 1;
  ++env;
  ASSERT_EQ(env[0], 1);
  EXPECT_EQ(env[1], 0);
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string expected = "Z:" + std::string(exe);
  for (char& c : expected)
    if (c == '/') c = '\\';
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(env + 2)), expected);
}

TEST(HostDosFiles, ExistingNamesMatchWhateverTheirCase) {
  Folder f;
  ASSERT_EQ(mkdir((f / "Sub").c_str(), 0755), 0);
  writeFile(f / "Sub/backup2.zut", "old");
  auto d = make({});
  Result r = d->openFile(f.dos("SUB\\BACKUP2.ZUT").c_str(), kAccessRead);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value, 5);
  EXPECT_EQ(take(*d, r.value, 10), "old");
  d->closeFile(r.value);

  // Creating over it under another case replaces it, not a second file beside it.
  r = d->createFile(f.dos("sub\\Backup2.Zut").c_str());
  ASSERT_TRUE(r.ok);
  put(*d, r.value, "new");
  d->closeFile(r.value);
  EXPECT_EQ(readFile(f / "Sub/backup2.zut"), "new");
  // New names as KOVA gives them, in the folder that exists.
  r = d->createFile(f.dos("SUB\\NEW.TXT").c_str());
  ASSERT_TRUE(r.ok);
  d->closeFile(r.value);
  EXPECT_TRUE(d->makeDirectory(f.dos("sub\\Deeper").c_str()).ok);
  struct stat st;
  EXPECT_EQ(stat((f / "Sub/NEW.TXT").c_str(), &st), 0);
  EXPECT_EQ(stat((f / "Sub/Deeper").c_str(), &st), 0);
  EXPECT_EQ(entries(f / "Sub"), 3u);
  EXPECT_EQ(d->makeDirectory(f.dos("SUB").c_str()).error, kAccessDenied);
}

TEST(HostDosFiles, BlanksAndCodePage437ReachTheHostNames) {
  Folder f;
  ASSERT_EQ(mkdir((f / "My Files").c_str(), 0755), 0);
  auto d = make({});
  Result r = d->createFile(f.dos("MY\xFF"
                                 "FILES\\\x82t\x82.txt")
                               .c_str());
  ASSERT_TRUE(r.ok);
  d->closeFile(r.value);
  EXPECT_EQ(readFile(f / "My Files/\xC3\xA9t\xC3\xA9.txt"), "");
  EXPECT_TRUE(d->openFile(f.dos("my\xFF"
                                "files\\\x82T\x82.TXT")
                              .c_str(),
                          kAccessRead)
                  .ok);
}

TEST(HostDosFiles, PathsWithoutDriveAreRelativeToTheCurrentFolder) {
  Folder f;
  char saved[4096];
  ASSERT_TRUE(getcwd(saved, sizeof saved));
  ASSERT_EQ(chdir(f.path().c_str()), 0);
  auto d = make({});
  Result a = d->createFile("A.TXT");
  Result b = d->createFile("z:B.TXT");
  Result c = d->makeDirectory("SUB");
  Result e = d->createFile("sub\\..\\.\\C.TXT");
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(b.ok);
  EXPECT_TRUE(c.ok);
  EXPECT_TRUE(e.ok);
  struct stat st;
  for (const char* name : {"A.TXT", "B.TXT", "SUB", "C.TXT"})
    EXPECT_EQ(stat((f / name).c_str(), &st), 0) << name;
}

TEST(HostDosFiles, ErrorsAsDosGivesThem) {
  Folder f;
  ASSERT_EQ(mkdir((f / "dir").c_str(), 0755), 0);
  writeFile(f / "file.txt", "x");
  auto d = make({});
  struct Case {
    char op;  // o: open for reading, w: open for writing, c: create, m: make directory
    std::string path;
    uint16_t error;
  } cases[] = {
      {'o', f.dos("NONE.TXT"), kFileNotFound},
      {'o', f.dos("Dir\\NONE.TXT"), kFileNotFound},
      {'w', f.dos("dir\\..\\DIR\\NONE.TXT"), kFileNotFound},
      {'o', f.dos("NODIR\\A.TXT"), kPathNotFound},
      {'c', f.dos("DIR\\NODIR\\A.TXT"), kPathNotFound},
      {'o', f.dos("FILE.TXT\\A.TXT"), kPathNotFound},
      {'o', f.dos("DIR"), kAccessDenied},
      {'w', f.dos("DIR"), kAccessDenied},
      {'o', "D:\\TMP", kPathNotFound},
      {'c', f.dos("NODIR\\A.TXT"), kPathNotFound},
      {'c', f.dos("DIR"), kAccessDenied},
      {'c', "C:\\A.TXT", kPathNotFound},
      {'m', f.dos("NODIR\\SUB"), kPathNotFound},
      {'m', f.dos("FILE.TXT"), kAccessDenied},
      {'m', "a:\\X", kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.op) + " " + c.path);
    Result r = c.op == 'o'   ? d->openFile(c.path.c_str(), kAccessRead)
               : c.op == 'w' ? d->openFile(c.path.c_str(), kAccessReadWrite)
               : c.op == 'c' ? d->createFile(c.path.c_str())
                             : d->makeDirectory(c.path.c_str());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
  EXPECT_EQ(entries(f.path()), 2u);
}

TEST(HostDosFiles, ReadOnlyFileRefusesWritingEvenForRoot) {
  Folder f;
  writeFile(f / "ro.txt", "keep");
  ASSERT_EQ(chmod((f / "ro.txt").c_str(), 0444), 0);
  auto d = make({});
  EXPECT_EQ(d->createFile(f.dos("RO.TXT").c_str()).error, kAccessDenied);
  EXPECT_EQ(d->openFile(f.dos("RO.TXT").c_str(), kAccessReadWrite).error, kAccessDenied);
  Result r = d->openFile(f.dos("RO.TXT").c_str(), kAccessRead);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(readFile(f / "ro.txt"), "keep");
}

TEST(HostDosFiles, ReadWriteSeekAndHandles) {
  Folder f;
  auto d = make({});
  Result w = d->createFile(f.dos("A.BIN").c_str());
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(put(*d, w.value, "abcdef").value, 6);
  d->closeFile(w.value);
  Result r = d->openFile(f.dos("A.BIN").c_str(), kAccessRead);
  EXPECT_EQ(take(*d, r.value, 2), "ab");
  d->seekForward(r.value, 1);
  EXPECT_EQ(take(*d, r.value, 8), "def");
  EXPECT_EQ(put(*d, r.value, "x").error, kAccessDenied);
  d->seekForward(r.value, 0xFFFFFFFFu);  // past the end: reads give nothing
  EXPECT_EQ(take(*d, r.value, 8), "");

  // Handles 5 to 19, lowest free first, then error 4; terminate closes them all.
  std::vector<uint16_t> handles = {r.value};
  for (;;) {
    Result more = d->openFile(f.dos("A.BIN").c_str(), kAccessRead);
    if (!more.ok) {
      EXPECT_EQ(more.error, kTooManyHandles);
      break;
    }
    handles.push_back(more.value);
  }
  ASSERT_EQ(handles.size(), 15u);
  EXPECT_EQ(handles.back(), 19);
  d->closeFile(9);
  EXPECT_EQ(d->openFile(f.dos("A.BIN").c_str(), kAccessRead).value, 9);
  EXPECT_THROW(d->terminate(0), Terminated);
  EXPECT_EQ(d->openFile(f.dos("A.BIN").c_str(), kAccessRead).value, 5);
  EXPECT_EQ(take(*d, 6, 1), "<error 6>");
}

// A full disk (here the file size limit) shows where the held-back bytes reach the host: in
// the commit, or in the write that fills the buffer; every later write is short and the
// commit fails; the file keeps what fitted and is not dated.
TEST(HostDosFiles, FileSizeLimitGivesAShortWriteOrAFailedCommit) {
  struct Case {
    size_t writeBehind;
    std::string results;  // ok and count (or error) of each write, then of the commit
  } cases[] = {
      {0, "1 10, 1 0, 1 0, 1 0"},    // nothing held: the first write is short
      {64, "1 16, 1 1, 1 1, 0 29"},  // all held: the commit finds out
      {8, "1 0, 1 0, 1 0, 0 29"},    // the first write fills the buffer twice
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writeBehind);
    Folder f;
    int sink[2];
    ASSERT_EQ(pipe(sink), 0);
    std::string got = inChild(sink[1], [&] {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {10, 10};
      setrlimit(RLIMIT_FSIZE, &limit);
      auto d = make({}, nullptr, {.writeBehind = c.writeBehind});
      Result w = d->createFile(f.dos("BIG").c_str());
      std::string s;
      for (std::string text : {std::string(16, 'x'), std::string("y"), std::string("z")}) {
        Result r = put(*d, w.value, text);
        s += std::to_string(r.ok) + " " + std::to_string(r.ok ? r.value : r.error) + ", ";
      }
      Result commit = d->commitFile(w.value);
      s += std::to_string(commit.ok) + " " + std::to_string(commit.error);
      d->setFileTime(w.value, uint16_t((21 << 9) | (2 << 5) | 3), 0);
      d->closeFile(w.value);
      return s;
    });
    ::close(sink[0]);
    ::close(sink[1]);
    EXPECT_EQ(got, c.results);
    EXPECT_EQ(readFile(f / "BIG"), std::string(10, 'x'));
    struct stat st;
    ASSERT_EQ(stat((f / "BIG").c_str(), &st), 0);
    // Unheld, the short writes told and the layer dates the file as asked.
    EXPECT_EQ(st.st_mtime < time(nullptr) - 600, c.writeBehind == 0);
  }
}

// Held-back bytes are in the file after a commit, a close, a read or a seek on the handle,
// and after terminate; a second file written at the same time goes straight through.
TEST(HostDosFiles, HeldBackBytesReachTheFile) {
  Folder f;
  auto d = make({}, nullptr, {.writeBehind = 8});
  Result a = d->createFile(f.dos("A").c_str());
  Result b = d->createFile(f.dos("B").c_str());
  EXPECT_EQ(put(*d, a.value, "0123456789abc").value, 13);  // over the buffer's edge
  EXPECT_EQ(put(*d, b.value, "other").value, 5);
  EXPECT_EQ(readFile(f / "B"), "other");
  EXPECT_TRUE(d->commitFile(a.value).ok);
  EXPECT_EQ(readFile(f / "A"), "0123456789abc");
  put(*d, a.value, "de");
  d->seekForward(a.value, 2);
  put(*d, a.value, "gh");
  EXPECT_EQ(take(*d, a.value, 4), "");  // at the end, after what was held
  EXPECT_EQ(readFile(f / "A"), std::string("0123456789abcde\0\0gh", 19));
  d->closeFile(a.value);
  d->closeFile(b.value);

  Result c = d->createFile(f.dos("C").c_str());
  put(*d, c.value, "partial");
  EXPECT_THROW(d->terminate(1), Terminated);
  EXPECT_EQ(readFile(f / "C"), "partial");
  EXPECT_EQ(d->commitFile(c.value).error, kInvalidHandle);
}

TEST(HostDosFiles, FileTimeIsLocalTime) {
  testkit::ScopedTimeZone east("KOV-3");  // three hours east of UTC, no daylight saving
  Folder f;
  auto d = make({});
  Result w = d->createFile(f.dos("T.TXT").c_str());
  ASSERT_TRUE(w.ok);
  // 2001-02-03 04:05:06
  d->setFileTime(w.value, uint16_t((21 << 9) | (2 << 5) | 3), uint16_t((4 << 11) | (5 << 5) | 3));
  d->closeFile(w.value);
  struct stat st;
  ASSERT_EQ(stat((f / "T.TXT").c_str(), &st), 0);
  std::tm tm{};
  tm.tm_year = 101;
  tm.tm_mon = 1;
  tm.tm_mday = 3;
  tm.tm_hour = 4;
  tm.tm_min = 5;
  tm.tm_sec = 6;
  EXPECT_EQ(st.st_mtime, timegm(&tm) - 3 * 3600);
  EXPECT_EQ(st.st_atime, st.st_mtime);

  // Fields out of range leave the time alone.
  for (uint16_t date : {uint16_t((21 << 9) | (13 << 5) | 3), uint16_t((21 << 9) | (2 << 5) | 29),
                        uint16_t((21 << 9) | (2 << 5) | 0)}) {
    Result o = d->openFile(f.dos("T.TXT").c_str(), kAccessReadWrite);
    d->setFileTime(o.value, date, 0);
    d->closeFile(o.value);
    struct stat again;
    ASSERT_EQ(stat((f / "T.TXT").c_str(), &again), 0);
    EXPECT_EQ(again.st_mtime, st.st_mtime) << date;
  }
}

// What a DOS open for reading finds at this path: the file's text, or the error.
std::string contentAt(Dos& d, const std::string& dosPath) {
  Result r = d.openFile(dosPath.c_str(), kAccessRead);
  if (!r.ok) return "<error " + std::to_string(r.error) + ">";
  std::string s = take(d, r.value, 1000);
  d.closeFile(r.value);
  return s;
}

// Makes the file through the layer with this text; its error, or 0.
uint16_t makeThrough(Dos& d, const std::string& dosPath, const std::string& text) {
  Result r = d.createFile(dosPath.c_str());
  if (!r.ok) return r.error;
  put(d, r.value, text);
  d.commitFile(r.value);
  d.closeFile(r.value);
  return 0;
}

// Every folder index test runs with room to spare, with room so small that it fills at once
// and the layer reads the folders as it would without an index, and with one folder's room.
const HostLimits kIndexSizes[] = {{}, {.indexNames = 3, .indexFolders = 1}, {.indexNames = 0}};

std::string sizeName(const HostLimits& l) {
  return "index of " + std::to_string(l.indexNames) + " names, " + std::to_string(l.indexFolders) +
         " folders";
}

// Each also below an output folder, where entries are made through descriptors.
TEST(HostDosFolderIndex, NamesMadeInTheRunAreFoundInAnyCase) {
  for (const HostLimits& limits : kIndexSizes)
    for (bool below : {false, true}) {
      SCOPED_TRACE(sizeName(limits) + (below ? ", below the output folder" : ""));
      Folder f;
      auto d = make({}, nullptr, limits);
      if (below) d->setOutputFolder(f.dos("").c_str());
      EXPECT_EQ(contentAt(*d, f.dos("NEW.TXT")), "<error 2>");  // the folder is read here
      EXPECT_EQ(makeThrough(*d, f.dos("NEW.TXT"), "first"), 0);
      EXPECT_TRUE(d->makeDirectory(f.dos("Sub").c_str()).ok);
      EXPECT_EQ(makeThrough(*d, f.dos("SUB\\INNER.TXT"), "inner"), 0);
      EXPECT_EQ(contentAt(*d, f.dos("new.txt")), "first");
      EXPECT_EQ(contentAt(*d, f.dos("sub\\inner.TXT")), "inner");
      EXPECT_EQ(d->makeDirectory(f.dos("SUB").c_str()).error, kAccessDenied);
      // Made over in another case: the same file, no second one beside it.
      EXPECT_EQ(makeThrough(*d, f.dos("New.Txt"), "second"), 0);
      EXPECT_EQ(makeThrough(*d, f.dos("sUB\\iNNER.tXT"), "again"), 0);
      EXPECT_EQ(readFile(f / "NEW.TXT"), "second");
      EXPECT_EQ(readFile(f / "Sub/INNER.TXT"), "again");
      EXPECT_EQ(entries(f.path()), 2u);
      EXPECT_EQ(entries(f / "Sub"), 1u);
    }
}

TEST(HostDosFolderIndex, NamesMadeByOthersAfterTheFolderWasRead) {
  for (const HostLimits& limits : kIndexSizes)
    for (bool below : {false, true}) {
      SCOPED_TRACE(sizeName(limits) + (below ? ", below the output folder" : ""));
      Folder f, elsewhere;
      auto d = make({}, nullptr, limits);
      if (below) d->setOutputFolder(f.dos("").c_str());
      for (const char* name : {"README.TXT", "MOVED.TXT", "LINKED.TXT", "DOCS\\A.TXT"})
        EXPECT_NE(contentAt(*d, f.dos(name)), "theirs") << name;
      // Made behind the layer's back, in every way a name can come into a folder.
      writeFile(f / "readme.txt", "theirs");
      writeFile(elsewhere / "m", "moved in");
      ASSERT_EQ(rename((elsewhere / "m").c_str(), (f / "Moved.Txt").c_str()), 0);
      writeFile(elsewhere / "l", "linked");
      ASSERT_EQ(link((elsewhere / "l").c_str(), (f / "linked.txt").c_str()), 0);
      ASSERT_EQ(mkdir((f / "Docs").c_str(), 0755), 0);
      EXPECT_EQ(contentAt(*d, f.dos("README.TXT")), "theirs");
      EXPECT_EQ(contentAt(*d, f.dos("MOVED.TXT")), "moved in");
      EXPECT_EQ(contentAt(*d, f.dos("LINKED.TXT")), "linked");
      EXPECT_EQ(makeThrough(*d, f.dos("README.TXT"), "ours"), 0);
      EXPECT_EQ(makeThrough(*d, f.dos("DOCS\\A.TXT"), "a"), 0);
      EXPECT_EQ(readFile(f / "readme.txt"), "ours");
      EXPECT_EQ(readFile(f / "Docs/A.TXT"), "a");
      EXPECT_EQ(entries(f.path()), 4u);

      // Taken away, and a new folder where the old one was: the names are the new folder's.
      ASSERT_EQ(unlink((f / "readme.txt").c_str()), 0);
      EXPECT_EQ(contentAt(*d, f.dos("README.TXT")), "<error 2>");
      ASSERT_EQ(rename((f / "Docs").c_str(), (f / "Old").c_str()), 0);
      ASSERT_EQ(mkdir((f / "docs").c_str(), 0755), 0);
      writeFile(f / "docs/b.txt", "b");
      EXPECT_EQ(contentAt(*d, f.dos("DOCS\\A.TXT")), "<error 2>");
      EXPECT_EQ(contentAt(*d, f.dos("DOCS\\B.TXT")), "b");
      EXPECT_EQ(contentAt(*d, f.dos("OLD\\A.TXT")), "a");
    }
}

TEST(HostDosFolderIndex, NamesDifferingOnlyInCaseBothOnTheHost) {
  for (const HostLimits& limits : kIndexSizes) {
    SCOPED_TRACE(sizeName(limits));
    Folder f;
    auto d = make({}, nullptr, limits);
    EXPECT_EQ(contentAt(*d, f.dos("README.TXT")), "<error 2>");
    writeFile(f / "readme.txt", "lower");
    writeFile(f / "README.TXT", "upper");
    // The exact spelling first; for any other, one of the two.
    EXPECT_EQ(contentAt(*d, f.dos("README.TXT")), "upper");
    EXPECT_EQ(contentAt(*d, f.dos("readme.txt")), "lower");
    std::string either = contentAt(*d, f.dos("ReadMe.Txt"));
    EXPECT_TRUE(either == "lower" || either == "upper") << either;
    EXPECT_EQ(makeThrough(*d, f.dos("readme.txt"), "new"), 0);
    EXPECT_EQ(readFile(f / "readme.txt"), "new");
    EXPECT_EQ(readFile(f / "README.TXT"), "upper");
    EXPECT_EQ(entries(f.path()), 2u);
    // One of them taken away: the other is found whichever was known.
    ASSERT_EQ(unlink((f / "readme.txt").c_str()), 0);
    EXPECT_EQ(contentAt(*d, f.dos("ReadMe.Txt")), "upper");
    ASSERT_EQ(rename((f / "README.TXT").c_str(), (f / "readme.txt").c_str()), 0);
    EXPECT_EQ(contentAt(*d, f.dos("ReadMe.Txt")), "upper");
  }
}

// Thousands of names in one folder, most made through the layer and some behind its back,
// each found in another case while more are made and at the end, and names never made not
// found; with an index that runs full half-way, and with names so long that the room for
// their spellings runs out first.
TEST(HostDosFolderIndex, ManyNames) {
  struct Case {
    int names;
    HostLimits limits;
    std::string stem;
  } cases[] = {{3000, {}, "ours"},
               {400, {.indexNames = 200}, "ours"},
               {150, {.indexNames = 200}, "ours-with-a-name-longer-than-its-room-"}};
  for (const auto& [kNames, limits, stem] : cases) {
    SCOPED_TRACE(sizeName(limits) + ", " + stem);
    Folder f;
    auto d = make({}, nullptr, limits);
    // Made in lower case behind the layer's back, in upper case through it.
    auto name = [&](int i, bool upper) {
      std::string s = (i % 50 == 7 ? "theirs" : stem) + std::to_string(i) + ".txt";
      if (upper)
        for (char& c : s) c = char(std::toupper(uint8_t(c)));
      return s;
    };
    for (int i = 0; i < kNames; ++i) {
      std::string n = std::to_string(i);
      if (i % 50 == 7) {
        writeFile(f / name(i, false), n);
      } else {
        ASSERT_EQ(makeThrough(*d, f.dos(name(i, true)), n), 0);
      }
      if (i % 10 == 0) {
        EXPECT_EQ(contentAt(*d, f.dos("NEVER" + n + ".TXT")), "<error 2>");
        EXPECT_EQ(contentAt(*d, f.dos("never" + n + ".txt")), "<error 2>");
        EXPECT_EQ(contentAt(*d, f.dos(name(i / 2, i / 2 % 50 == 7))), std::to_string(i / 2));
      }
    }
    for (int i = 0; i < kNames; ++i)
      ASSERT_EQ(contentAt(*d, f.dos(name(i, i % 50 == 7))), std::to_string(i));
    EXPECT_EQ(entries(f.path()), size_t(kNames));
  }
}

// More names made behind the layer's back than the kernel queues reports of: the lost
// reports make the folder be read again.
TEST(HostDosFolderIndex, LostReportsMakeTheFolderReadAgain) {
  long queued = 0;
  if (FILE* q = fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (fscanf(q, "%ld", &queued) != 1) queued = 0;
    fclose(q);
  }
  if (queued <= 0 || queued > 100000) GTEST_SKIP() << "report queue of " << queued;
  Folder f;
  auto d = make({});
  EXPECT_EQ(contentAt(*d, f.dos("Q0.TXT")), "<error 2>");
  for (long i = 0; i <= queued; ++i) {
    int fd = ::open((f / ("q" + std::to_string(i) + ".txt")).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  EXPECT_EQ(contentAt(*d, f.dos("Q" + std::to_string(queued) + ".TXT")), "");
  EXPECT_EQ(contentAt(*d, f.dos("Q0.TXT")), "");
  EXPECT_EQ(makeThrough(*d, f.dos("Q1.TXT"), "ours"), 0);
  EXPECT_EQ(readFile(f / "q1.txt"), "ours");
}

// Below the output folder entries are made through descriptors, from the folder opened as it
// was named: a folder put in place of another, or of the output folder itself, during the run
// cannot lead a write elsewhere.
TEST(HostDosOutputFolder, FoldersSwappedDuringTheRunLeadNowhere) {
  Folder f;
  ASSERT_EQ(mkdir((f / "out").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((f / "elsewhere").c_str(), 0755), 0);
  writeFile(f / "arc", "archive");
  auto d = make({});
  d->setOutputFolder(f.dos("out\\").c_str());
  ASSERT_TRUE(d->makeDirectory(f.dos("out\\D").c_str()).ok);
  EXPECT_EQ(makeThrough(*d, f.dos("out\\D\\A.TXT"), "a"), 0);
  // The folder swapped for a link to another: what goes into it is refused.
  ASSERT_EQ(rename((f / "out/D").c_str(), (f / "moved").c_str()), 0);
  ASSERT_EQ(symlink("../elsewhere", (f / "out/D").c_str()), 0);
  EXPECT_EQ(makeThrough(*d, f.dos("out\\D\\B.TXT"), "b"), kPathNotFound);
  EXPECT_EQ(makeThrough(*d, f.dos("out\\d\\B.TXT"), "b"), kPathNotFound);
  EXPECT_FALSE(d->makeDirectory(f.dos("out\\D\\E").c_str()).ok);
  EXPECT_EQ(d->openFile(f.dos("out\\D\\A.TXT").c_str(), kAccessReadWrite).error, kPathNotFound);
  EXPECT_EQ(entries(f / "elsewhere"), 0u);
  // The output folder itself swapped: entries still go into the folder first named.
  ASSERT_EQ(rename((f / "out").c_str(), (f / "out2").c_str()), 0);
  ASSERT_EQ(symlink("elsewhere", (f / "out").c_str()), 0);
  EXPECT_EQ(makeThrough(*d, f.dos("out\\C.TXT"), "c"), 0);
  EXPECT_EQ(readFile(f / "out2/C.TXT"), "c");
  EXPECT_EQ(entries(f / "elsewhere"), 0u);
  // Reading follows links as before: the archive may be one.
  ASSERT_EQ(symlink("../arc", (f / "out2/ARC.ZUT").c_str()), 0);
  EXPECT_EQ(contentAt(*d, f.dos("out2\\arc.zut")), "archive");
}

// A link at an entry's place is an entry of its own: it exists (the overwrite question's
// test opens it as the link), and making the file replaces it; so does a file with other
// names. Nothing reaches what they lead to.
TEST(HostDosOutputFolder, LinksAndHardLinksAreReplaced) {
  Folder f;
  ASSERT_EQ(mkdir((f / "out").c_str(), 0755), 0);
  writeFile(f / "victim", "victim");
  writeFile(f / "out/HARD.TXT", "shared");
  ASSERT_EQ(link((f / "out/HARD.TXT").c_str(), (f / "other").c_str()), 0);
  ASSERT_EQ(symlink("../victim", (f / "out/SOFT.TXT").c_str()), 0);
  ASSERT_EQ(symlink("../nowhere/x", (f / "out/dangling.txt").c_str()), 0);
  ASSERT_EQ(mkdir((f / "folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink("../folder", (f / "out/TOFOLDER").c_str()), 0);
  ASSERT_EQ(mkfifo((f / "out/FIFO.TXT").c_str(), 0644), 0);
  auto d = make({});
  d->setOutputFolder(f.dos("out\\").c_str());
  for (const char* name : {"SOFT.TXT", "DANGLING.TXT", "HARD.TXT", "TOFOLDER"}) {
    SCOPED_TRACE(name);
    Result r = d->openFile(f.dos(std::string("out\\") + name).c_str(), kAccessReadWrite);
    ASSERT_TRUE(r.ok);
    d->closeFile(r.value);
    EXPECT_EQ(makeThrough(*d, f.dos(std::string("out\\") + name), "new"), 0);
  }
  EXPECT_EQ(readFile(f / "victim"), "victim");
  EXPECT_EQ(readFile(f / "other"), "shared");
  EXPECT_EQ(access((f / "nowhere").c_str(), F_OK), -1);
  EXPECT_EQ(entries(f / "folder"), 0u);
  for (const char* name : {"SOFT.TXT", "dangling.txt", "HARD.TXT", "TOFOLDER"}) {
    struct stat st {};
    ASSERT_EQ(lstat((f / (std::string("out/") + name)).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_nlink, 1u) << name;
    EXPECT_EQ(readFile(f / (std::string("out/") + name)), "new");
  }
  // Neither a folder nor a pipe is written: both are refused, without waiting.
  ASSERT_EQ(mkdir((f / "out/DIR.TXT").c_str(), 0755), 0);
  EXPECT_EQ(makeThrough(*d, f.dos("out\\FIFO.TXT"), "x"), kAccessDenied);
  EXPECT_EQ(makeThrough(*d, f.dos("out\\DIR.TXT"), "x"), kAccessDenied);
  EXPECT_EQ(entries(f / "out"), 6u);
}

TEST(HostDosConsole, AnswerIsReadFromATerminalOnFdOne) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const char kAnswer[] = "y\n";
  ASSERT_EQ(::write(master, kAnswer, 2), 2);
  std::string got = inChild(slave, [] {
    auto d = make({});
    put(*d, kConsoleHandle, "Overwrite (Y or N) ? ");
    return take(*d, kConsoleHandle, 100);
  });
  EXPECT_EQ(got, "y\n");
  fcntl(master, F_SETFL, O_NONBLOCK);
  std::string shown = readFd(master);
  EXPECT_NE(shown.find("Overwrite (Y or N) ? "), std::string::npos) << shown;
  ::close(slave);
  ::close(master);
}

TEST(HostDosConsole, ReadFailsWhereFdOneIsAPipe) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  std::string got = inChild(out[1], [] {
    auto d = make({});
    put(*d, kConsoleHandle, "shown");
    uint8_t b[4];
    return std::to_string(d->read(kConsoleHandle, b, 4).ok);
  });
  ::close(out[1]);
  EXPECT_EQ(got, "0");
  EXPECT_EQ(readFd(out[0]), "shown");
  ::close(out[0]);
}

}  // namespace
}  // namespace kova::dos
