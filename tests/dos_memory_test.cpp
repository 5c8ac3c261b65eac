// The in-memory DOS that every in-process test runs on: paths and errors as DOS gives
// them, the faults the tests inject, the console script and the handles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos/memory.h"

namespace kova::dos {
namespace {

using Bytes = std::vector<uint8_t>;

// A small drive: a file with a mixed-case name in a folder, an empty folder, a read-only file.
void fill(MemoryDos& d) {
  // The folder DOCS is never added on its own, yet it shows up in listPaths later, so addFile
  // makes the folders on a file's path as well.
  d.addFile("DOCS\\Read.Me", {'h', 'i'});
  d.addDirectory("EMPTY");
  // The drive prefix is dropped when stored: the file is listed and opened as plain RO.TXT.
  d.addFile("C:\\RO.TXT", {'r'}, /*readOnly=*/true);
}

// The length is cut to uint16_t, which is fine only because every text the tests pass is short.
Result put(MemoryDos& d, uint16_t handle, std::string_view text) {
  return d.write(handle, reinterpret_cast<const uint8_t*>(text.data()), uint16_t(text.size()));
}

TEST(MemoryDosPaths, OpenResolvesLikeDos) {
  struct Case {
    const char* path;
    uint8_t access;
    uint16_t error;  // 0: opens
  } cases[] = {
      {"DOCS\\READ.ME", kAccessRead, 0},
      {"docs\\read.me", kAccessReadWrite, 0},
      {"c:\\Docs\\Read.Me", kAccessRead, 0},
      {"C:DOCS\\READ.ME", kAccessRead, 0},
      {"..\\DOCS\\.\\EMPTY\\..\\READ.ME", kAccessRead, 0},  // ".." at the root stays there
      {"DOCS/READ.ME", kAccessRead, 0},
      {"D:\\DOCS\\READ.ME", kAccessRead, kPathNotFound},
      {"DOCS\\NONE.TXT", kAccessRead, kFileNotFound},
      {"NOPE\\READ.ME", kAccessRead, kPathNotFound},
      {"DOCS\\READ.ME\\X", kAccessRead, kPathNotFound},  // a file on the way
      {"DOCS", kAccessRead, kAccessDenied},
      {"\\", kAccessRead, kAccessDenied},
      {"RO.TXT", kAccessRead, 0},
      {"RO.TXT", kAccessReadWrite, kAccessDenied},
  };
  // Each case gets a fresh drive, so a successful open always gets the first free handle, 5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MemoryDos d;
    fill(d);
    Result r = d.openFile(c.path, c.access);
    if (c.error == 0) {
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.value, 5);
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, c.error);
      // A refused open must leave no handle behind; otherwise a later case's handle count would
      // drift.
      EXPECT_EQ(d.openHandles(), 0u);
    }
  }
}

TEST(MemoryDosPaths, CreateAndMakeDirectoryErrors) {
  struct Case {
    const char* path;
    bool directory;  // makeDirectory, else createFile
    uint16_t error;
  } cases[] = {
      {"NOPE\\A.TXT", false, kPathNotFound},
      {"RO.TXT", false, kAccessDenied},
      {"empty", false, kAccessDenied},
      {"E:\\A.TXT", false, kPathNotFound},
      {"DOCS\\READ.ME\\A", false, kPathNotFound},
      {"EMPTY", true, kAccessDenied},
      {"docs", true, kAccessDenied},
      {"DOCS\\READ.ME", true, kAccessDenied},
      {"NOPE\\SUB", true, kPathNotFound},
      {"X:\\NEW", true, kPathNotFound},
  };
  // Besides the error, every case checks that nothing changed: the listing matches the one taken
  // before, and RO.TXT still holds its byte, so a refused create never truncates.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MemoryDos d;
    fill(d);
    auto before = d.listPaths();
    Result r = c.directory ? d.makeDirectory(c.path) : d.createFile(c.path);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(d.listPaths(), before);
    EXPECT_EQ(d.contents("RO.TXT"), Bytes{'r'});
  }
}

TEST(MemoryDosPaths, NamesKeepTheCaseTheyWereCreatedWith) {
  MemoryDos d;
  fill(d);
  ASSERT_TRUE(d.makeDirectory("docs\\Sub").ok);
  Result r = d.createFile("DOCS\\sub\\New.Txt");
  ASSERT_TRUE(r.ok);
  d.closeFile(r.value);
  // Creating over an existing file under another case truncates it and keeps its name.
  r = d.createFile("docs\\READ.ME");
  ASSERT_TRUE(r.ok);
  d.closeFile(r.value);
  // The listing is sorted and shows each name as first created. The folder stays DOCS although Sub
  // was made through "docs", and Read.Me keeps its case after "docs\\READ.ME" truncated it.
  EXPECT_EQ(d.listPaths(), (std::vector<std::string>{"DOCS", "DOCS\\Read.Me", "DOCS\\Sub",
                                                     "DOCS\\Sub\\New.Txt", "EMPTY", "RO.TXT"}));
  EXPECT_TRUE(d.exists("c:\\docs\\sub\\new.txt"));
  EXPECT_TRUE(d.isDirectory("Docs\\SUB"));
  EXPECT_FALSE(d.isDirectory("DOCS\\READ.ME"));
  EXPECT_TRUE(d.contents("DOCS\\READ.ME").empty());
  EXPECT_FALSE(d.exists("D:\\DOCS"));
}

TEST(MemoryDosFiles, ReadWriteSeekAndTime) {
  MemoryDos d;
  Result w = d.createFile("A.BIN");
  ASSERT_TRUE(w.ok);
  ASSERT_EQ(put(d, w.value, "abcdef").value, 6);
  // The two stamp words are stored as given. fileTime hands them back from a lookup in another
  // case, with no check of their fields.
  d.setFileTime(w.value, 0x5A21, 0x6C03);
  d.closeFile(w.value);
  EXPECT_EQ(d.fileTime("a.bin"), std::make_pair(uint16_t(0x5A21), uint16_t(0x6C03)));

  Result r = d.openFile("A.BIN", kAccessRead);
  ASSERT_TRUE(r.ok);
  uint8_t buffer[8];
  EXPECT_EQ(d.read(r.value, buffer, 2).value, 2);  // a read gives what is asked
  d.seekForward(r.value, 1);
  // Two bytes read plus a one-byte seek leave the position at 3, so only "def" remains of the
  // eight bytes asked for.
  Result rest = d.read(r.value, buffer, 8);  // fewer only at the end
  ASSERT_TRUE(rest.ok);
  EXPECT_EQ(std::string(buffer, buffer + rest.value), "def");
  EXPECT_FALSE(put(d, r.value, "x").ok);  // opened for reading
  d.seekForward(r.value, 0xFFFFFFFFu);
  EXPECT_EQ(d.read(r.value, buffer, 8).value, 0);
  // Three file reads happened above; the failed write does not count toward this total.
  EXPECT_EQ(d.reads(), 3u);

  // A write after a seek past the end fills the gap with zeros.
  Result rw = d.openFile("A.BIN", kAccessReadWrite);
  // Seeking 8 from the start of the six-byte file and writing one byte makes offsets 6 and 7 zero
  // and the length 9.
  d.seekForward(rw.value, 8);
  put(d, rw.value, "z");
  EXPECT_EQ(d.contents("A.BIN"), (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 'z'}));
  // Creating again truncates and forgets the stamp.
  d.closeFile(d.createFile("A.BIN").value);
  EXPECT_TRUE(d.contents("A.BIN").empty());
  EXPECT_FALSE(d.fileTime("A.BIN").has_value());
}

TEST(MemoryDosFaults, OpenAndCreateFailOnTheirPathOnly) {
  MemoryDos d;
  fill(d);
  // Fault paths are matched like opens, ignoring case and a C: drive. The same file is then found
  // through "DOCS\\READ.ME" and "out.txt".
  d.failOpen("docs\\read.me", kTooManyHandles);
  d.failCreate("C:\\OUT.TXT", 29);
  Result r = d.openFile("DOCS\\READ.ME", kAccessRead);
  EXPECT_EQ(r.error, kTooManyHandles);
  EXPECT_EQ(d.createFile("out.txt").error, 29);
  EXPECT_FALSE(d.exists("OUT.TXT"));
  // failOpen arms only openFile, so createFile on the same path still succeeds.
  EXPECT_TRUE(d.createFile("DOCS\\READ.ME").ok);  // creating is not opening
  EXPECT_TRUE(d.openFile("RO.TXT", kAccessRead).ok);
}

TEST(MemoryDosFaults, ReadSizesCycleAndReadsFailAfterTheLimit) {
  MemoryDos d;
  Bytes data(20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  d.addFile("A", data);
  // Read sizes cycle 3, 1, 3, 1, and so on. A read returns the smaller of the cycled size, the
  // count asked for and what is left before the 9-byte limit.
  d.setReadSizes({3, 1});
  d.failReadAfter(9);
  uint16_t h = d.openFile("A", kAccessRead).value;
  uint8_t buffer[16];
  std::vector<uint16_t> got;
  Bytes joined;
  for (;;) {
    Result r = d.read(h, buffer, 16);
    if (!r.ok) {
      EXPECT_EQ(r.error, kReadFault);
      break;
    }
    got.push_back(r.value);
    joined.insert(joined.end(), buffer, buffer + r.value);
  }
  // 3, 1, 3, 1, then one more capped at the limit: exactly 9 bytes before the failure.
  EXPECT_EQ(got, (std::vector<uint16_t>{3, 1, 3, 1, 1}));
  EXPECT_EQ(joined, Bytes(data.begin(), data.begin() + 9));
}

TEST(MemoryDosFaults, WritesBeyondTheDiskSpaceAreShort) {
  MemoryDos d;
  // Five bytes in all, shared by every file: A takes 3, B gets 2 of "defg" and then 0, still with
  // ok set.
  d.setDiskSpace(5);
  uint16_t a = d.createFile("A").value;
  uint16_t b = d.createFile("B").value;
  EXPECT_EQ(put(d, a, "abc").value, 3);
  Result r = put(d, b, "defg");  // the space is shared by all files
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, 2);
  EXPECT_EQ(put(d, b, "h").value, 0);
  EXPECT_EQ(d.contents("B"), (Bytes{'d', 'e'}));
  // Console output does not use the disk space, so it is written in full.
  EXPECT_EQ(put(d, kConsoleHandle, "still shown").value, 11);
}

TEST(MemoryDosHandles, LowestFreeFromFiveUpToTheTable) {
  MemoryDos d;
  d.addFile("A", {});
  std::vector<uint16_t> handles;
  for (;;) {
    Result r = d.openFile("A", kAccessRead);
    if (!r.ok) {
      EXPECT_EQ(r.error, kTooManyHandles);
      break;
    }
    handles.push_back(r.value);
  }
  ASSERT_EQ(handles.size(), 15u);  // 5 to 19: DOS's twenty minus the five standard handles
  EXPECT_EQ(handles.front(), 5);
  EXPECT_EQ(handles.back(), 19);
  // A full table also refuses createFile, and the file is not made.
  EXPECT_EQ(d.createFile("B").error, kTooManyHandles);
  EXPECT_FALSE(d.exists("B"));
  d.closeFile(7);
  d.closeFile(6);
  // Handles 6 and 7 are both free, and the lowest is reused.
  EXPECT_EQ(d.openFile("A", kAccessRead).value, 6);
  uint8_t b;
  d.closeFile(6);
  EXPECT_EQ(d.read(6, &b, 1).error, kInvalidHandle);
  // Fifteen were open; 7 and 6 are now closed, which leaves 13.
  EXPECT_EQ(d.openHandles(), 13u);
  try {
    // terminate never returns. It throws Terminated carrying the exit code and closes every handle
    // first, as the count of 0 below shows.
    d.terminate(3);
    FAIL() << "terminate returned";
  } catch (const Terminated& t) {
    EXPECT_EQ(t.exitCode, 3);
  }
  EXPECT_EQ(d.openHandles(), 0u);
}

TEST(MemoryDosConsole, WritesAreKeptAndAnswersComeOnePerRead) {
  // Both ways the console can end behave the same until the queued answers run out.
  for (ConsoleEnd end : {ConsoleEnd::kEndOfInput, ConsoleEnd::kReadFails}) {
    MemoryDos d;
    d.queueAnswer("maybe\r\n");
    d.queueAnswer("y\r\n");
    d.setConsoleEnd(end);
    put(d, kConsoleHandle, "\r\nAsk ");
    put(d, kConsoleHandle, "? ");
    EXPECT_EQ(d.console(), "\r\nAsk ? ");
    uint8_t buffer[100];
    // Each read takes one whole queued answer. The part past the count, here "be\r\n", is dropped
    // rather than saved for the next read.
    Result r = d.read(kConsoleHandle, buffer, 3);  // longer than asked: cut to the count
    EXPECT_EQ(std::string(buffer, buffer + r.value), "may");
    r = d.read(kConsoleHandle, buffer, 100);
    EXPECT_EQ(std::string(buffer, buffer + r.value), "y\r\n");
    r = d.read(kConsoleHandle, buffer, 100);
    if (end == ConsoleEnd::kEndOfInput) {
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.value, 0);
    } else {
      EXPECT_FALSE(r.ok);
    }
    EXPECT_EQ(d.reads(), 0u);  // console reads are not file reads
  }
}

TEST(MemoryDosProcess, CommandTailEnvironmentAndMemoryTop) {
  MemoryDos d;
  // With no tail set, the tail is just the carriage return that ends it.
  EXPECT_EQ(d.commandTail()[0], 0x0D);
  EXPECT_EQ(d.memoryTop(), 0xA000);
  d.setCommandTail(" A.ZUT /o");
  d.setMemoryTop(0x9000);
  // setCommandTail is given no terminator; the stored tail gets a carriage return appended.
  EXPECT_EQ(std::memcmp(d.commandTail(), " A.ZUT /o\r", 10), 0);
  EXPECT_EQ(d.memoryTop(), 0x9000);

  auto afterStrings = [](const uint8_t* env) {
    int strings = 0;
    while (*env) {
      env += std::strlen(reinterpret_cast<const char*>(env)) + 1;
      ++strings;
    }
    EXPECT_GE(strings, 1);
    return env + 1;
  };
  // The program-path word of 1 after the environment strings appears only once setProgramPath has
  // been called.
  EXPECT_NE(afterStrings(d.environment())[0], 1);
  d.setProgramPath("C:\\KOVA.EXE");
  const uint8_t* word = afterStrings(d.environment());
  EXPECT_EQ(word[0], 1);
  EXPECT_EQ(word[1], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(word + 2), "C:\\KOVA.EXE");
}

}  // namespace
}  // namespace kova::dos
