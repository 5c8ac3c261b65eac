// Run-length expansion through method 3's chain (copyInputToWork hands each chunk over as
// one WorkBuffer, so a refill size of 1 puts every marker and its count in different
// WorkBuffers).
#include <gtest/gtest.h>

#include <random>

#include "driver/memory.h"
#include "support/archive_writer.h"
#include "support/buffers.h"
#include "support/rle_codec.h"
#include "support/stage_harness.h"

namespace kova {
namespace {

using Bytes = std::vector<uint8_t>;
using testkit::StageHarness;

// Returns the record at index 3 of pipeline::methodTable, the run-length chain that every test in
// this file hands to StageHarness::runMember.
const pipeline::MethodRecord& method3() {
  return *pipeline::methodTable[3];
}

// Builds n copies of b, for expected outputs such as the five 0x41 bytes that 0x41 0x90 0x05
// expands to.
Bytes repeat(uint8_t b, size_t n) {
  return Bytes(n, b);
}
// A count counts the byte already written, so 0x41 0x90 0x05 adds four copies and a count of 1
// adds none. 0x90 0x00 yields a literal 0x90, which then becomes the byte a later run repeats. A
// count byte of 0x90 is a count (144), not an escape.
TEST(RunLength, ExpandsTheFormatsCases) {
  struct Case {
    const char* what;
    Bytes packed;
    Bytes expanded;
  };
  const Case cases[] = {
      {"repeat to five", {0x41, 0x90, 0x05}, repeat(0x41, 5)},
      {"count 1 adds nothing", {0x41, 0x90, 0x01}, {0x41}},
      {"count 2 adds one", {0x41, 0x90, 0x02}, {0x41, 0x41}},
      {"escaped marker, then repeated", {0x90, 0x00, 0x90, 0x03}, repeat(0x90, 3)},
      {"escaped marker among bytes", {0x41, 0x90, 0x00, 0x42}, {0x41, 0x90, 0x42}},
      {"count byte 0x90", {0x42, 0x90, 0x90}, repeat(0x42, 0x90)},
      {"lone trailing marker", {0x41, 0x42, 0x90}, {0x41, 0x42}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    // A refill of 1 puts each marker and its count in separate WorkBuffers, so the expander must
    // carry a pending marker across chunks.
    for (size_t refill : {size_t(0), size_t(1)}) {
      SCOPED_TRACE(testing::Message() << c.what << ", refill " << refill);
      StageHarness h;
      EXPECT_EQ(h.runMember(method3(), c.packed, {refill}), c.expanded);
      EXPECT_EQ(testkit::expandRunLength(c.packed), c.expanded);
      // Both fills end at zero: after a member, no bytes are left waiting in the work or output
      // buffers.
      EXPECT_EQ(h.program().chain.workFill, 0);
      EXPECT_EQ(h.program().chain.outputFill, 0);
    }
  }
}

// One harness runs four members in a row. The first member's run repeats 0x00, three bytes for
// count 4, because no byte precedes it. The lone marker that ends the second member is dropped, so
// 0x05 in the third member is a plain byte.
TEST(RunLength, LastByteCarriesOverMembersButAPendingMarkerDoesNot) {
  StageHarness h;
  EXPECT_EQ(h.runMember(method3(), {0x90, 0x04}), repeat(0x00, 3));  // nothing expanded yet
  EXPECT_EQ(h.runMember(method3(), {0x41, 0x42, 0x90}), (Bytes{0x41, 0x42}));
  // The marker that ended the last member is forgotten; 0x42 is still the last byte.
  EXPECT_EQ(h.runMember(method3(), {0x05}), (Bytes{0x05}));
  // The run repeats 0x05, the last byte of the previous member, twice more (count 3).
  EXPECT_EQ(h.runMember(method3(), {0x90, 0x03, 0x43}), (Bytes{0x05, 0x05, 0x43}));
}

// With the 5500-byte OutputBuffer the limit is 5496: plain bytes flush on reaching it, an
// escaped marker or a run flushes first when 2 (+ its copies) more would reach it.
TEST(RunLength, HandsOverAtTheLimitAndNeverSplitsARun) {
  // pieces lists the sizes of successive hand-overs, as checkPieces records them.
  struct Case {
    const char* what;
    Bytes packed;
    std::vector<size_t> pieces;
  };
  const Bytes a5490 = repeat('a', 5490);
  // For example, 5490 a's then 0x90 0x05 gives 5490 + 2 + 4 copies = 5496, which reaches the
  // limit, so 5490 goes first and the run's 4 follow. With 5489 a's the sum is 5495, so one piece
  // of 5493 results. In the last case the 0xFF run's 254 copies plus 'b' make the second piece of
  // 255.
  const Case cases[] = {
      {"plain bytes to the limit", repeat('a', 5496), {5496}},
      {"one past the limit", repeat('a', 5497), {5496, 1}},
      {"run that would reach it", testkit::join(a5490, {0x90, 0x05}), {5490, 4}},
      {"run that stays below", testkit::join(repeat('a', 5489), {0x90, 0x05}), {5493}},
      {"escaped marker that would reach it",
       testkit::join(repeat('a', 5494), {0x90, 0x00}),
       {5494, 1}},
      {"escaped marker that fits", testkit::join(repeat('a', 5493), {0x90, 0x00}), {5494}},
      {"full run after a flush",
       testkit::join(testkit::join(a5490, {0x90, 0xFF}), {'b'}),
       {5490, 255}},
  };
  for (const Case& c : cases) {
    for (size_t refill : {size_t(0), size_t(7)}) {
      SCOPED_TRACE(testing::Message() << c.what << ", refill " << refill);
      // kSmallBuffersTop yields the 5500-byte OutputBuffer; the assert guards the limit the piece
      // sizes above are worked from.
      StageHarness h(testkit::kSmallBuffersTop);
      ASSERT_EQ(h.program().memory.outputSize, 5500);
      Bytes out = h.runMember(method3(), c.packed, {refill});
      EXPECT_EQ(out, testkit::expandRunLength(c.packed));
      EXPECT_EQ(h.checkPieces(), c.pieces);
    }
  }
}

// Seeded, so the data is the same on every run. About one run in 16 repeats the marker byte 0x90,
// and about one in 128 is long (1 to 300 bytes). The rest are 1 to 3 bytes, and the result is cut
// to exactly n.
Bytes runnyData(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes data;
  while (data.size() < n) {
    uint8_t b = rng() % 16 == 0 ? 0x90 : uint8_t(rng());
    size_t run = rng() % 128 == 0 ? 1 + rng() % 300 : 1 + rng() % 3;
    data.insert(data.end(), run, b);
  }
  data.resize(n);
  return data;
}

// Checks the host pack and expand pair first, so a mismatch in the chain points at the chain, not
// at the test data.
TEST(RunLength, AnyDataRoundTripsInAnySplitAndBufferSize) {
  const Bytes data = runnyData(150000, 7);
  const Bytes packed = testkit::packRunLength(data);
  ASSERT_EQ(testkit::expandRunLength(packed), data);
  std::mt19937 rng(11);
  std::vector<size_t> randomSizes;
  for (int i = 0; i < 64; ++i) randomSizes.push_back(1 + rng() % 4000);
  for (uint16_t top : {testkit::kFullBuffersTop, testkit::kSmallBuffersTop}) {
    for (const auto& sizes : {std::vector<size_t>{}, {1, 2, 3}, randomSizes}) {
      SCOPED_TRACE(testing::Message() << "top " << top << ", sizes " << sizes.size());
      StageHarness h(top);
      EXPECT_EQ(h.runMember(method3(), packed, sizes), data);
      // The limit is four below the OutputBuffer size, 5496 for the small buffers; no hand-over
      // may exceed it.
      size_t limit = h.program().memory.outputSize - 4;
      for (size_t piece : h.checkPieces()) EXPECT_LE(piece, limit);
      // Since no piece exceeds the limit, 150000 bytes need more than data.size() / limit pieces.
      EXPECT_GT(h.checkPieces().size(), data.size() / limit);
    }
  }
}

}  // namespace
}  // namespace kova
