// The LZW decoder through the chains of methods 8 (width byte, then run-length expansion)
// and 9 (13 bits, plain copy), held against hand-made code sequences, the reference
// decoder, its own encoder and the classic Unix compress.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "driver/memory.h"
#include "support/buffers.h"
#include "support/examples.h"
#include "support/lzw_codec.h"
#include "support/rle_codec.h"
#include "support/stage_harness.h"

namespace kova {
namespace {

using Bytes = std::vector<uint8_t>;
using testkit::LzwOptions;
using testkit::packCodes;
using testkit::StageHarness;

const pipeline::MethodRecord& method8() {
  return *pipeline::methodTable[8];
}
const pipeline::MethodRecord& method9() {
  return *pipeline::methodTable[9];
}

const char kBadCodeText[] = "\r\nDecompression errors: invalid, damaged or encrypted file.";
const char kTooWideText[] = "\r\nFile is compressed using more bits than I can handle.";
const char kInvalidText[] = "\r\n   Invalid, damaged or encrypted file.";

Bytes padTo(Bytes a, size_t n, uint8_t fill) {
  a.resize(n, fill);
  return a;
}

Bytes randomData(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

std::vector<size_t> randomSizes(uint32_t seed, size_t most) {
  std::mt19937 rng(seed);
  std::vector<size_t> sizes;
  for (int i = 0; i < 97; ++i) sizes.push_back(1 + rng() % most);
  return sizes;
}

// The decoder copies strings in whole 16-byte blocks; none may reach past WorkBuffer, into
// the rest of the buffer arena (the sanitizers see one array there).
constexpr uint8_t kCanary = 0xA5;
void markPastWorkBuffer(Program& p) {
  uint8_t* past = p.memory.workBuffer + p.memory.workSize;
  std::memset(past, kCanary, size_t(p.heap.arena + driver::kArenaBytes - past));
}
bool pastWorkBufferUntouched(const Program& p) {
  const uint8_t* past = p.memory.workBuffer + p.memory.workSize;
  return std::all_of(past, p.heap.arena + driver::kArenaBytes,
                     [](uint8_t b) { return b == kCanary; });
}

// Method 8 stores the width byte and the code stream of run-length packed data.
Bytes method8Member(const Bytes& data, int maxBits, LzwOptions options = {}) {
  options.widthByte = true;
  return testkit::lzwEncode(testkit::packRunLength(data), maxBits, options);
}

struct HandMade {
  const char* what;
  uint16_t lzwMaxBits;
  Bytes stored;
  Bytes expected;
  bool badCode;
};

TEST(Lzw, HandMadeCodeSequences) {
  const Bytes clearThird = padTo(packCodes({65, 66, 256}, 9), 9, 0xFF);  // junk after it
  const HandMade cases[] = {
      {"KwKwK from the start", 13, packCodes({97, 257, 258}, 9), Bytes(6, 'a'), false},
      {"KwKwK after a pair", 13, packCodes({65, 66, 257, 259}, 9),
       Bytes{'A', 'B', 'A', 'B', 'A', 'B', 'A'}, false},
      {"clear as third code skips the group", 13, testkit::join(clearThird, packCodes({67, 68}, 9)),
       Bytes{'A', 'B', 'C', 'D'}, false},
      {"clear as eighth code skips nothing", 13,
       packCodes({65, 66, 67, 68, 69, 70, 71, 256, 72}, 9),
       Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}, false},
      {"first code equal to nextCode", 13, packCodes({257, 65, 257}, 9), Bytes{'A', 0, 'A'}, true},
      {"first code above nextCode", 13, packCodes({300, 65}, 9), Bytes{'A'}, true},
      {"code above nextCode later", 13, packCodes({65, 66, 400, 67, 258}, 9),
       Bytes{'A', 'B', 'C', 'B', 'B'}, true},
      {"after a clear, a code equal to nextCode", 13,
       testkit::join(clearThird, packCodes({257, 67}, 9)), Bytes{'A', 'B', 'C'}, true},
      {"after a clear, a code above nextCode", 13,
       testkit::join(clearThird, packCodes({258, 67, 257}, 9)), Bytes{'A', 'B', 'C', 0, 'C'}, true},
      {"incomplete last code dropped", 13, padTo(packCodes({65, 66, 67}, 9), 3, 0), Bytes{'A', 'B'},
       false},
      {"empty method 9 member", 13, {}, {}, false},
      {"empty method 8 member", 0, {}, {}, false},
      {"method 8 width byte only", 0, {12}, {}, false},
      {"method 8 at 9 bits", 0, testkit::join({9}, packCodes({65, 66, 257}, 9)),
       Bytes{'A', 'B', 'A', 'B'}, false},
      {"method 8 run-length packed", 0, testkit::join({13}, packCodes({65, 0x90, 5, 66}, 9)),
       Bytes{'A', 'A', 'A', 'A', 'A', 'B'}, false},
  };
  for (const HandMade& c : cases) {
    for (size_t refill : {size_t(0), size_t(1)}) {
      SCOPED_TRACE(testing::Message() << c.what << ", refill " << refill);
      StageHarness h;
      const auto& record = c.lzwMaxBits ? method9() : method8();
      EXPECT_EQ(h.runMember(record, c.stored, {refill}, c.lzwMaxBits), c.expected);
      EXPECT_EQ(h.program().decoderState.lzw.badCode, c.badCode);
      EXPECT_EQ(h.console(), c.badCode ? kBadCodeText : "");
      EXPECT_EQ(h.program().status.exitCode, 0);

      auto ref = testkit::lzwDecodeReference(c.stored, c.lzwMaxBits);
      EXPECT_EQ(c.lzwMaxBits ? ref.bytes : testkit::expandRunLength(ref.bytes), c.expected);
      EXPECT_EQ(ref.badCode, c.badCode);
    }
  }
}

TEST(Lzw, WidthByteOutOfRangeStopsTheMember) {
  for (uint8_t width : {uint8_t(8), uint8_t(14), uint8_t(0), uint8_t(255)}) {
    for (bool quiet : {false, true}) {
      for (size_t refill : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(testing::Message() << "width " << int(width) << (quiet ? ", quiet" : "")
                                        << ", refill " << refill);
        StageHarness h;
        h.program().settings.quiet = quiet;
        Bytes stored = testkit::join({width}, packCodes({65, 66, 67, 68}, 9));
        EXPECT_EQ(h.runMember(method8(), stored, {refill}), Bytes{});
        // The error is recorded before its line prints: quiet mode shows it too.
        EXPECT_EQ(h.console(), std::string(kTooWideText) + kInvalidText);
        EXPECT_EQ(h.program().status.exitCode, 1);
        EXPECT_EQ(h.program().status.adviseFullProgram, 1);
        EXPECT_TRUE(h.program().decoderState.lzw.widthError);
        EXPECT_FALSE(h.program().decoderState.lzw.badCode);
      }
    }
  }
}

// Only byte codes, so every code is valid whatever the width; the output is right only if
// the width grows after exactly 256, 512, 1024 and 2048 codes (nextCode reaching 512,
// 1024, 2048 and 4096), and stays at maxBits with the table full.
TEST(Lzw, WidthGrowsWhenNextCodePassesEachPowerOfTwo) {
  const Bytes bytes = randomData(9000, 3);
  for (int maxBits = 9; maxBits <= 13; ++maxBits) {
    SCOPED_TRACE(testing::Message() << "maxBits " << maxBits);
    Bytes stored = {uint8_t(maxBits)};
    size_t done = 0;
    const size_t runs[] = {256, 512, 1024, 2048};
    for (int width = 9; done < bytes.size(); ++width) {
      size_t n = width < maxBits ? runs[width - 9] : bytes.size() - done;
      std::vector<unsigned> codes(bytes.begin() + done, bytes.begin() + done + n);
      stored = testkit::join(stored, packCodes(codes, width));
      done += n;
    }
    Bytes expected = testkit::expandRunLength(bytes);
    for (size_t refill : {size_t(0), size_t(5)}) {
      StageHarness h;
      EXPECT_EQ(h.runMember(method8(), stored, {refill}), expected);
      EXPECT_EQ(h.program().decoderState.lzw.codeWidth, maxBits);
      EXPECT_EQ(h.program().decoderState.lzw.nextCode, 1u << maxBits);
      EXPECT_EQ(h.console(), "");
    }
  }
}

TEST(Lzw, OwnEncoderRoundTripsAtEveryWidth) {
  const Bytes text = testkit::sampleText(120000, 1);
  const Bytes binary = testkit::sampleBinary(60000, 2);
  for (int maxBits = 9; maxBits <= 13; ++maxBits) {
    for (bool clearWhenFull : {true, false}) {
      for (const Bytes* data : {&text, &binary}) {
        SCOPED_TRACE(testing::Message() << "maxBits " << maxBits << ", clear when full "
                                        << clearWhenFull << ", size " << data->size());
        LzwOptions options;
        options.clearWhenFull = clearWhenFull;
        StageHarness h;
        EXPECT_EQ(h.runMember(method8(), method8Member(*data, maxBits, options)), *data);
        if (!clearWhenFull) {
          EXPECT_EQ(h.program().decoderState.lzw.nextCode, 1u << maxBits);
        }
        if (maxBits == 13) {
          EXPECT_EQ(h.runMember(method9(), testkit::lzwEncode(*data, 13, options), {}, 13), *data);
        }
        EXPECT_EQ(h.console(), "");
      }
    }
  }
}

// A clear code at each place in a group, at each width, the 12-bit pairs included.
TEST(Lzw, ClearCodeAnywhereInAGroup) {
  const Bytes data = testkit::sampleText(40000, 4);
  // Codes 0-255 are 9 bits wide, 256-767 10, 768-1791 11, 1792-3839 12, then 13.
  const size_t starts[] = {0, 256, 768, 1792, 3840};
  for (int maxBits : {12, 13}) {
    for (size_t start : starts) {
      for (size_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(testing::Message() << "maxBits " << maxBits << ", clear at " << start + k);
        LzwOptions options;
        options.clearAt = {start + 16 + k, start + 16 + k + 300};
        Bytes stored = method8Member(data, maxBits, options);
        for (size_t refill : {size_t(0), size_t(3)}) {
          StageHarness h;
          EXPECT_EQ(h.runMember(method8(), stored, {refill}), data);
          if (maxBits == 13) {
            EXPECT_EQ(h.runMember(method9(), testkit::lzwEncode(data, 13, options), {refill}, 13),
                      data);
          }
        }
      }
    }
  }
}

// Chunks may end before a code, inside one, inside a skipped group and right after the
// width byte: the output must not change.
TEST(Lzw, EverySplitGivesTheSameOutput) {
  const Bytes data = testkit::sampleText(900, 5);
  LzwOptions options;
  options.clearAt = {3, 60, 61, 150};
  const Bytes stored8 = method8Member(data, 9, options);  // fills at 512: clears when full
  const Bytes stored9 = testkit::lzwEncode(data, 13, options);
  std::vector<std::vector<size_t>> splits = {{1}, {2}, {3}, randomSizes(6, 40)};
  for (size_t k = 1; k < stored8.size(); ++k) splits.push_back({k, 1 << 20});
  for (const auto& sizes : splits) {
    SCOPED_TRACE(testing::Message() << "first refill " << sizes[0] << " of " << sizes.size());
    StageHarness h;
    EXPECT_EQ(h.runMember(method8(), stored8, sizes), data);
    EXPECT_EQ(h.runMember(method9(), stored9, sizes, 13), data);
  }
}

TEST(Lzw, OutputBeyondWorkBufferAndOutputBuffer) {
  const Bytes data =
      testkit::join(testkit::sampleText(250000, 7), testkit::sampleBinary(100000, 8));
  const Bytes stored8 = method8Member(data, 13);
  const Bytes stored9 = testkit::lzwEncode(data, 13);
  for (uint16_t top : {testkit::kFullBuffersTop, testkit::kSmallBuffersTop}) {
    for (const auto& sizes : {std::vector<size_t>{}, randomSizes(9, 3000)}) {
      SCOPED_TRACE(testing::Message() << "top " << top << ", sizes " << sizes.size());
      StageHarness h(top);
      markPastWorkBuffer(h.program());
      const uint16_t outputSize = h.program().memory.outputSize;
      EXPECT_EQ(h.runMember(method8(), stored8, sizes), data);
      for (size_t piece : h.checkPieces()) EXPECT_LE(piece, outputSize - 4u);

      EXPECT_EQ(h.runMember(method9(), stored9, sizes, 13), data);
      // Method 9 hands WorkBuffer on whole where OutputBuffer takes it: its pieces are the
      // WorkBuffer hand-overs, never more than workSize - 2 bytes.
      size_t most = outputSize == 40000 ? h.program().memory.workSize - 2u : outputSize;
      for (size_t piece : h.checkPieces()) EXPECT_LE(piece, most);
      EXPECT_GT(h.checkPieces().size(), data.size() / most);
      EXPECT_TRUE(pastWorkBufferUntouched(h.program()));
    }
  }
}

// Strings longer than a 16-byte block go out block by block. A run of one byte defines its
// strings of every length from 1 to 300, each code being the KwKwK case; after it, that
// byte's runs of every length from 1 to 300, each behind another byte, are each one code
// already defined.
TEST(Lzw, LongStringsGoOutBlockByBlock) {
  Bytes data(300 * 301 / 2, 'a');
  for (size_t k = 1; k <= 300; ++k) {
    data.push_back('b');
    data.insert(data.end(), k, 'a');
  }
  const Bytes stored = testkit::lzwEncode(data, 13);
  for (const auto& sizes : {std::vector<size_t>{}, std::vector<size_t>{1}, randomSizes(32, 64)}) {
    SCOPED_TRACE(testing::Message() << "sizes " << sizes.size());
    StageHarness h;
    markPastWorkBuffer(h.program());
    EXPECT_EQ(h.runMember(method9(), stored, sizes, 13), data);
    EXPECT_EQ(h.console(), "");
    EXPECT_TRUE(pastWorkBufferUntouched(h.program()));
  }
}

// What another member (method 10's window) leaves in TableArea does not matter.
TEST(Lzw, TableAreaLeftoversAreNeverRead) {
  const Bytes data = testkit::sampleText(30000, 10);
  StageHarness h;
  std::memset(h.program().memory.tableArea, 0xA5, driver::kTableAreaSize);
  EXPECT_EQ(h.runMember(method9(), testkit::lzwEncode(data, 13), {}, 13), data);
  std::memset(h.program().memory.tableArea, 0x5A, driver::kTableAreaSize);
  EXPECT_EQ(h.runMember(method8(), method8Member(data, 12), {}), data);
}

// Damaged streams: never outside the buffers (the sanitizer build watches), always the
// reference decoder's bytes and verdict.
TEST(Lzw, DamagedStreamsDecodeLikeTheReference) {
  std::mt19937 rng(12);
  const Bytes good = testkit::lzwEncode(testkit::sampleText(5000, 13), 13);
  for (int i = 0; i < 300; ++i) {
    Bytes stored;
    if (i % 2 == 0) {
      stored = randomData(rng() % 3000, rng());
    } else {
      stored = good;  // a valid stream with a few bytes changed
      for (int k = 0; k < 3; ++k) stored[rng() % stored.size()] = uint8_t(rng());
    }
    uint16_t lzwMaxBits = 13;
    if (i % 3 == 0 && !stored.empty()) {
      stored[0] = uint8_t(9 + rng() % 5);
      lzwMaxBits = 0;
    }
    SCOPED_TRACE(testing::Message() << "case " << i);
    StageHarness h;
    Bytes out = h.runMember(lzwMaxBits ? method9() : method8(), stored, randomSizes(rng(), 200),
                            lzwMaxBits);
    auto ref = testkit::lzwDecodeReference(stored, lzwMaxBits);
    EXPECT_EQ(out, lzwMaxBits ? ref.bytes : testkit::expandRunLength(ref.bytes));
    EXPECT_EQ(h.program().decoderState.lzw.badCode, ref.badCode);
  }
}

// The classic Unix compress writes the same code stream behind its 3-byte header (block
// mode; -b gives the largest width). It is the outside check on the width rule and the
// group padding.
class LzwCompress : public testing::Test {
 protected:
  static Bytes compress(const Bytes& data, int bits) {
    // One file per process: CTest runs tests side by side.
    std::string path = testing::TempDir() + "kova_lzw_compress_input_" + std::to_string(getpid());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    std::string command = "compress -c -b" + std::to_string(bits) + " '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) ADD_FAILURE() << "cannot run compress";
    Bytes out;
    if (pipe) {
      uint8_t buf[65536];
      for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
        out.insert(out.end(), buf, buf + n);
      int status = pclose(pipe);
      if (status != 0) {
        ADD_FAILURE() << "compress failed (is it installed? Debian package ncompress): "
                      << std::string(out.begin(), out.end());
        return {};
      }
    }
    std::remove(path.c_str());
    if (out.size() < 3 || out[0] != 0x1F || out[1] != 0x9D || out[2] != (0x80 | bits)) {
      ADD_FAILURE() << "compress wrote no block-mode header";
      return {};
    }
    return Bytes(out.begin() + 3, out.end());
  }

  static std::vector<std::pair<const char*, Bytes>> samples() {
    return {{"text", testkit::sampleText(400000, 20)},
            {"binary", testkit::sampleBinary(300000, 21)},
            {"random", randomData(200000, 22)}};
  }
};

TEST_F(LzwCompress, Method9DecodesCompressAt13Bits) {
  for (const auto& [what, data] : samples()) {
    SCOPED_TRACE(what);
    Bytes stream = compress(data, 13);
    ASSERT_FALSE(stream.empty());
    StageHarness h;
    EXPECT_EQ(h.runMember(method9(), stream, randomSizes(23, 20000), 13), data);
    EXPECT_EQ(h.console(), "");
    EXPECT_EQ(h.runMember(method9(), testkit::lzwEncode(data, 13), {}, 13), data);
  }
}

TEST_F(LzwCompress, Method8DecodesCompressOfPackedDataAt10To13Bits) {
  for (const auto& [what, data] : samples()) {
    const Bytes packed = testkit::packRunLength(data);
    for (int bits = 10; bits <= 13; ++bits) {
      SCOPED_TRACE(testing::Message() << what << ", " << bits << " bits");
      Bytes stream = compress(packed, bits);
      ASSERT_FALSE(stream.empty());
      StageHarness h;
      EXPECT_EQ(h.runMember(method8(), testkit::join({uint8_t(bits)}, stream), {}), data);
      EXPECT_EQ(h.console(), "");
      EXPECT_EQ(h.runMember(method8(), method8Member(data, bits), {}), data);
    }
  }
}

// Until the table is full, compress and the encoder of the tests write the same stream.
TEST_F(LzwCompress, OwnEncoderMatchesCompressBeforeTheTableFills) {
  const Bytes data = testkit::sampleText(6000, 24);
  for (int bits = 10; bits <= 13; ++bits) {
    SCOPED_TRACE(testing::Message() << bits << " bits");
    Bytes head = padTo(data, bits == 10 ? 900 : data.size(), 0);
    EXPECT_EQ(testkit::lzwEncode(head, bits), compress(head, bits));
  }
}

}  // namespace
}  // namespace kova
