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

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dos/host.h"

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
std::unique_ptr<HostDos> make(const std::vector<std::string>& args,
                              std::string* printed = nullptr) {
  std::vector<std::string> owned = {"kova"};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  int saved = dup(1);
  dup2(out[1], 1);
  auto dos = HostDos::create(int(owned.size()), argv.data());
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
      {{"a.zut", "\xE6\x97\xA5.txt"},
       "\r\nThe argument cannot be written in code page 437: \xE6\x97\xA5.txt\r\n"},
      {{"bad\xFF"}, "\r\nThe argument cannot be written in code page 437: bad\xFF\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string printed;
    auto d = make(c.args, &printed);
    EXPECT_EQ(d == nullptr, !c.message.empty());
    EXPECT_EQ(printed, c.message);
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
      {'o', f.dos("NODIR\\A.TXT"), kPathNotFound},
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

TEST(HostDosFiles, FileSizeLimitGivesAShortWrite) {
  Folder f;
  int sink[2];
  ASSERT_EQ(pipe(sink), 0);
  std::string got = inChild(sink[1], [&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {10, 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto d = make({});
    Result w = d->createFile(f.dos("BIG").c_str());
    Result first = put(*d, w.value, std::string(16, 'x'));
    Result second = put(*d, w.value, "y");
    return std::to_string(first.ok) + std::to_string(first.value) + " " +
           std::to_string(second.ok) + std::to_string(second.value);
  });
  EXPECT_EQ(got, "110 10");
}

TEST(HostDosFiles, FileTimeIsLocalTime) {
  const char* oldTz = getenv("TZ");
  std::string kept = oldTz ? oldTz : "";
  setenv("TZ", "KOV-3", 1);  // three hours east of UTC, no daylight saving
  tzset();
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
  if (oldTz) {
    setenv("TZ", kept.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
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
