// The worked examples of docs/FORMAT.md, made again with the test writer and codecs: every
// byte block in the guide must be what they write, and each example must read back (the
// archives through the whole program, the streams through the reference decoders), so
// that the guide cannot drift from the code.
//
// A block in the guide is marked by a line "<!-- bytes: ID -->" before its fence; its bytes
// are the tokens of two upper-case hex digits at the start of each line, the rest of the
// line being a label.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "reader/selfextract.h"
#include "support/archive_writer.h"
#include "support/config_block.h"
#include "support/dos_program.h"
#include "support/host_process.h"
#include "support/lzw_codec.h"
#include "support/m10_codec.h"
#include "support/rle_codec.h"
#include "support/run.h"
#include "support/volume_splitter.h"

namespace kova {
namespace {

using testkit::ArchiveWriter;
using testkit::Bytes;

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

bool isHexPair(const std::string& t) {
  auto hex = [](char c) { return std::isdigit(uint8_t(c)) || (c >= 'A' && c <= 'F'); };
  return t.size() == 2 && hex(t[0]) && hex(t[1]);
}

// The blocks of the guide by their ID.
std::map<std::string, Bytes> guideBlocks() {
  Bytes file = testkit::readHostFile(std::string(KOVA_SOURCE_DIR) + "/docs/FORMAT.md");
  std::string guide(file.begin(), file.end());
  std::map<std::string, Bytes> blocks;
  std::istringstream in(guide);
  std::string line;
  const std::string mark = "<!-- bytes: ";
  while (std::getline(in, line)) {
    if (line.rfind(mark, 0) != 0) continue;
    std::string id = line.substr(mark.size(), line.find(' ', mark.size()) - mark.size());
    std::getline(in, line);  // the opening fence
    Bytes& bytes = blocks[id];
    while (std::getline(in, line) && line.rfind("```", 0) != 0) {
      std::istringstream tokens(line);
      std::string t;
      while (tokens >> t && isHexPair(t)) bytes.push_back(uint8_t(std::stoul(t, nullptr, 16)));
    }
  }
  return blocks;
}

std::string hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", b[i]);
    s += (i % 16 == 0 && i != 0) ? "\n" : (i == 0 ? "" : " ");
    s += buf;
  }
  return s;
}

// The examples, made as the guide says they are made.
struct Examples {
  Bytes member = ArchiveWriter().stored("HELLO.TXT", text("hello")).end().bytes();
  Bytes info = ArchiveWriter()
                   .info(21, {{1, text("v1")}, {0, join({text("Read me"), {0}})}}, "HELLO.TXT")
                   .bytes();
  Bytes folder =
      ArchiveWriter().dirBegin("DOCS").stored("A.TXT", text("hi")).dirEnd().end().bytes();
  Bytes single = ArchiveWriter().stored("A.TXT", text("0123456789")).end().bytes();
  std::vector<Bytes> volumes = testkit::splitVolumes(single, {.cuts = {29 + 6}, .sentinel = true});
  Bytes stubConfig = testkit::configBlock(1, 1, 1, 51720);
  Bytes dosHeader = testkit::dosProgram(1000);
  Bytes garblePlain = text("hello");
  Bytes garbleKey = text("KOVAK");
  Bytes garbled = testkit::garble(text("hello"), "KOVA");
  Bytes rleInput = join({text("AAAAAB"), {0x90, 0x90, 0x90}, text("C")});
  Bytes lzw9 = testkit::lzwEncode(text("ABABABA"), 13);
  Bytes lzw8 = testkit::lzwEncode(text("ABCABC"), 12, {.clearAt = {3}, .widthByte = true});
  Bytes m10 = testkit::m10EncodeSymbols({testkit::m10Literal('A'), testkit::m10Literal('B'),
                                         testkit::m10Match(4, 1), testkit::m10End()});

  std::map<std::string, Bytes> blocks() const {
    return {
        {"member", member},
        {"info", info},
        {"folder", folder},
        {"volume-1", volumes.at(0)},
        {"volume-2", volumes.at(1)},
        {"stub-config", Bytes(stubConfig.begin(), stubConfig.begin() + 27)},
        {"dos-header", Bytes(dosHeader.begin(), dosHeader.begin() + 6)},
        {"garble", join({garblePlain, garbleKey, garbled})},
        {"rle", join({rleInput, testkit::packRunLength(rleInput)})},
        {"lzw9", lzw9},
        {"lzw8", lzw8},
        {"m10", m10},
    };
  }
};

TEST(FormatGuide, ByteBlocksAreWhatTheWriterMakes) {
  Examples e;
  std::map<std::string, Bytes> guide = guideBlocks();
  for (const auto& [id, bytes] : e.blocks()) {
    SCOPED_TRACE(id);
    if (!guide.count(id)) {
      ADD_FAILURE() << "no block " << id << " in the guide; it should hold\n" << hex(bytes);
      continue;
    }
    EXPECT_EQ(guide[id], bytes) << "the guide's block " << id << " should hold\n" << hex(bytes);
  }
  EXPECT_EQ(guide.size(), e.blocks().size()) << "a block in the guide that nothing checks";
}

TEST(FormatGuide, ArchivesExtract) {
  Examples e;
  struct Case {
    const char* name;
    std::vector<Bytes> files;  // the archive, or the volumes of a set
    const char* output;
    std::string contents;
    std::string console;  // a part of what the run shows
    std::string absent;   // and what it must not show, if anything
  };
  const Case cases[] = {
      {"member", {e.member}, "OUT\\HELLO.TXT", "hello", "Extracting file: OUT\\HELLO.TXT", ""},
      {"info",
       {join({e.info, e.member})},
       "OUT\\HELLO.TXT",
       "hello",
       "\r\n   Extracting Read me",
       "Extracting file:"},
      {"folder", {e.folder}, "OUT\\DOCS\\A.TXT", "hi", "Extracting file: OUT\\DOCS\\A.TXT", ""},
      {"volumes", e.volumes, "OUT\\A.TXT", "0123456789", "Extracting file: OUT\\A.TXT", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dos::MemoryDos d;
    d.addDirectory("OUT");
    testkit::addVolumes(d, testkit::volumeNames("A", ".ZUT", c.files.size()), c.files);
    auto r = testkit::runKova(d, "A.ZUT OUT -k");
    EXPECT_EQ(r.exitCode, 0) << r.console;
    EXPECT_EQ(d.contents(c.output), text(c.contents));
    EXPECT_NE(r.console.find(c.console), std::string::npos) << r.console;
    if (!c.absent.empty()) {
      EXPECT_EQ(r.console.find(c.absent), std::string::npos) << r.console;
    }
  }
}

TEST(FormatGuide, StreamsDecode) {
  Examples e;
  EXPECT_EQ(testkit::expandRunLength(testkit::packRunLength(e.rleInput)), e.rleInput);
  EXPECT_EQ(testkit::lzwDecodeReference(e.lzw9, 13).bytes, text("ABABABA"));
  EXPECT_EQ(testkit::lzwDecodeReference(e.lzw8, 0).bytes, text("ABCABC"));
  EXPECT_EQ(testkit::m10DecodeReference(e.m10), text("ABABAB"));
  EXPECT_EQ(reader::dosImageLength(e.dosHeader.data()), 1000u);
}

}  // namespace
}  // namespace kova
