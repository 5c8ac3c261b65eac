// Method 10: the bit input, the position codes, the adaptive tree and the window decoder,
// each against the format's own examples, then whole streams from the test encoder against
// the reference decoder and the original bytes, under every buffer configuration.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "driver/memory.h"
#include "support/buffers.h"
#include "support/examples.h"
#include "support/m10_codec.h"
#include "support/rle_codec.h"
#include "support/stage_harness.h"

namespace kova {
namespace {

using Bytes = std::vector<uint8_t>;
using testkit::m10End;
using testkit::m10Literal;
using testkit::m10Match;
using testkit::M10ReferenceTree;
using testkit::M10Symbol;
using testkit::StageHarness;

const pipeline::MethodRecord& method10() {
  return *pipeline::methodTable[10];
}

// Method 10 with the Expand stage replaced by a plain copy: what reaches the Check stage is
// the window decoder's own (run-length packed) output.
const pipeline::MethodRecord& windowOnly() {
  static const pipeline::MethodRecord record = [] {
    pipeline::MethodRecord r = method10();
    r.beginExpand = pipeline::forwardBeginExpand;
    r.dataExpand = pipeline::copyWorkToOutput;
    r.endExpand = pipeline::forwardEndExpand;
    return r;
  }();
  return record;
}

Bytes randomBytes(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng() % unsigned(alphabet));
  return b;
}

// Equal bytes, or where they first differ.
testing::AssertionResult same(const Bytes& got, const Bytes& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return testing::AssertionFailure()
         << "got " << got.size() << " bytes, want " << want.size() << ", first difference at " << i;
}

// Places bytes in the InputBuffer as a member's only chunk and binds the bit input to it.
// lastRefillEmpty keeps the tail in place: the chunk is read to its end.
void feed(Program& p, const Bytes& bytes) {
  std::memcpy(p.memory.inputBuffer, bytes.data(), bytes.size());
  p.input = reader::Input{};
  p.input.inputLength = uint16_t(bytes.size());
  p.input.memberRemaining() = uint32_t(bytes.size());
  p.input.lastRefillEmpty = 1;
  bitio::resetBits(p);
  p.decoderState.bits.bitStop = 0;
  bitio::attachChunk(p);
}

// ---------------------------------------------------------------------------------------
// Bit input

TEST(M10Bits, GetBitsAgreesWithGetBitForEveryWidthAndFill) {
  StageHarness h;
  Program& p = h.program();
  const Bytes data = randomBytes(12, 7);
  for (unsigned skip = 0; skip < 16; ++skip) {  // leaves bitCount at every value
    for (unsigned n = 0; n <= 16; ++n) {
      SCOPED_TRACE(testing::Message() << "skip " << skip << ", n " << n);
      feed(p, data);
      bitio::getBits(p.decoderState.bits, skip);
      unsigned peek = bitio::peekByte(p.decoderState.bits);
      unsigned wide = bitio::getBits(p.decoderState.bits, n);
      unsigned after = bitio::getBits(p.decoderState.bits, 8);
      feed(p, data);
      bitio::getBits(p.decoderState.bits, skip);
      unsigned single = 0;
      for (unsigned i = 0; i < n; ++i) single = single << 1 | bitio::getBit(p.decoderState.bits);
      EXPECT_EQ(wide, single);
      EXPECT_EQ(peek >> (8 - std::min(n, 8u)), single >> (n > 8 ? n - 8 : 0));
      unsigned singleAfter = 0;
      for (unsigned i = 0; i < 8; ++i)
        singleAfter = singleAfter << 1 | bitio::getBit(p.decoderState.bits);
      EXPECT_EQ(after, singleAfter);
    }
  }
}

TEST(M10Bits, BitsBeyondTheChunkReadAsZeroAndStop) {
  StageHarness h;
  Program& p = h.program();
  feed(p, {0xFF, 0xFF});
  EXPECT_EQ(bitio::getBits(p.decoderState.bits, 12), 0xFFFu);
  EXPECT_EQ(p.decoderState.bits.bitStop, 0);
  EXPECT_EQ(bitio::getBits(p.decoderState.bits, 16), 0xF000u);
  EXPECT_NE(p.decoderState.bits.bitStop, 0);
  EXPECT_EQ(bitio::getBits(p.decoderState.bits, 16), 0u);
  EXPECT_EQ(p.decoderState.bits.bitReadPos, 2);  // never beyond the chunk
}

// One data call's worth of reading: one bit at a time (each a symbol) until bitStop, then
// the tail goes to the front.
TEST(M10Bits, CarriesTheUnfetchedTailOnlyWhenMoreCanFollow) {
  struct Case {
    const char* what;
    uint16_t inputLength, inputPos;
    uint32_t memberRemaining;
    bool lastRefillEmpty;
    uint16_t carry;  // bytes carried
    uint16_t read;   // bytes fetched
  };
  const Case cases[] = {
      {"runs to the end: stops at the fetch leaving 4", 30, 10, 100, false, 4, 16},
      {"member ends inside the buffer: read to its end", 30, 10, 15, false, 0, 15},
      {"member ends exactly at the buffer's end: still carried", 30, 10, 20, false, 4, 16},
      {"nothing more can come: read to the end", 30, 10, 100, true, 0, 20},
      {"chunk of 4 in the tail: carried whole", 30, 26, 100, false, 4, 0},
      {"chunk of 1: carried whole", 30, 29, 100, false, 1, 0},
      {"chunk of 2: carried whole", 30, 28, 100, false, 2, 0},
      {"short buffer: carried whole", 3, 0, 100, false, 3, 0},
      {"short buffer at the archive's end: read", 3, 0, 100, true, 0, 3},
      {"chunk of 5: one byte read", 5, 0, 100, false, 4, 1},
      {"empty chunk: nothing", 30, 30, 100, false, 0, 0},
  };
  StageHarness h;
  Program& p = h.program();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t* buf = p.memory.inputBuffer;
    for (int i = 0; i < c.inputLength; ++i) buf[i] = uint8_t(0xA0 + i);
    p.input = reader::Input{};
    p.input.inputLength = c.inputLength;
    p.input.inputPos = c.inputPos;
    p.input.memberRemaining() = c.memberRemaining;
    p.input.lastRefillEmpty = c.lastRefillEmpty;
    bitio::resetBits(p);
    p.decoderState.bits.bitStop = 0;
    bitio::attachChunk(p);
    unsigned bitsRead = 0;
    while (!p.decoderState.bits.bitStop) {
      bitio::getBit(p.decoderState.bits);
      ++bitsRead;
    }
    uint16_t fetched = uint16_t(p.decoderState.bits.bitReadPos -
                                (c.read == 0 ? p.decoderState.bits.bitReadPos : c.inputPos));
    bitio::detachChunk(p);
    EXPECT_EQ(p.input.inputCarry, c.carry);
    EXPECT_EQ(fetched, c.read);
    for (int i = 0; i < c.carry; ++i)
      EXPECT_EQ(buf[i], uint8_t(0xA0 + c.inputLength - c.carry + i));
    if (c.read == 0) {
      EXPECT_EQ(bitsRead, 0u);
    }
  }
}

// The symbol under way when the tail begins may need up to 21 + 14 = 35 bits (see bitio.h);
// at the fetch that starts the tail, at least 40 must still be readable from the chunk,
// whatever the chunk's length and the bit phase.
TEST(M10Bits, TheTailLeavesEnoughBitsForTheLongestSymbol) {
  StageHarness h;
  Program& p = h.program();
  const Bytes data = randomBytes(64, 13);
  for (uint16_t length = 5; length <= 64; ++length) {
    for (unsigned phase = 0; phase < 8; ++phase) {
      SCOPED_TRACE(testing::Message() << "length " << length << ", phase " << phase);
      std::memcpy(p.memory.inputBuffer, data.data(), length);
      p.input = reader::Input{};
      p.input.inputLength = length;
      p.input.memberRemaining() = 1000;
      bitio::resetBits(p);
      p.decoderState.bits.bitStop = 0;
      bitio::attachChunk(p);
      bitio::getBits(p.decoderState.bits, phase);
      unsigned consumed = phase;
      unsigned lastRead = phase;  // bits taken by the read that met the tail
      while (!p.decoderState.bits.bitStop) {
        bitio::getBit(p.decoderState.bits);
        ++consumed;
        lastRead = 1;
      }
      unsigned left = p.decoderState.bits.bitCount + 8u * (length - p.decoderState.bits.bitReadPos);
      EXPECT_GE(left + lastRead, 40u);
      EXPECT_EQ(consumed + left, 8u * length);
      // They are the chunk's own bits, not zeros from beyond it.
      unsigned rest =
          bitio::getBits(p.decoderState.bits, 16) << 16 | bitio::getBits(p.decoderState.bits, 16);
      unsigned want = 0;
      for (unsigned i = consumed; i < consumed + 32; ++i) {
        want = want << 1 | ((data[i / 8] >> (7 - i % 8)) & 1);
      }
      EXPECT_EQ(rest, want);
    }
  }
}

// A decoder that read by bit position hands back, through settleAt, a state from which
// the byte-wise readers go on exactly as if they had read every bit themselves: after the
// end symbol (every bit taken by getBit) at once, between symbols from the next top-up on.
TEST(M10Bits, SettlingAfterReadingByPositionMatchesTheByteWiseReaders) {
  StageHarness h;
  Program& p = h.program();
  const Bytes data = randomBytes(40, 21);
  for (unsigned taken = 1; taken <= 8 * 30; ++taken) {
    SCOPED_TRACE(testing::Message() << "taken " << taken);
    feed(p, data);
    for (unsigned i = 0; i < taken; ++i) bitio::getBit(p.decoderState.bits);
    const bitio::BitInput byteWise = p.decoderState.bits;
    feed(p, data);
    bitio::settleAt(p.decoderState.bits, taken, true);
    EXPECT_EQ(p.decoderState.bits.bitReadPos, byteWise.bitReadPos);
    EXPECT_EQ(p.decoderState.bits.bitCount, byteWise.bitCount);
    EXPECT_EQ(p.decoderState.bits.bitBuffer, byteWise.bitBuffer);
    feed(p, data);
    bitio::settleAt(p.decoderState.bits, taken, false);
    EXPECT_LE(p.decoderState.bits.bitReadPos, byteWise.bitReadPos);
    EXPECT_GE(p.decoderState.bits.bitReadPos + 1, byteWise.bitReadPos);
    bitio::BitInput settled = p.decoderState.bits;
    p.decoderState.bits = byteWise;
    unsigned want = bitio::getBits(p.decoderState.bits, 8);
    const bitio::BitInput next = p.decoderState.bits;
    p.decoderState.bits = settled;
    EXPECT_EQ(bitio::getBits(p.decoderState.bits, 8), want);
    EXPECT_EQ(p.decoderState.bits.bitReadPos, next.bitReadPos);
    EXPECT_EQ(p.decoderState.bits.bitCount, next.bitCount);
    EXPECT_EQ(p.decoderState.bits.bitBuffer, next.bitBuffer);
  }
}

// ---------------------------------------------------------------------------------------
// Position codes

TEST(M10Positions, DecodesTheFormatsExamplesAndEveryPosition) {
  StageHarness h;
  Program& p = h.program();
  huf1::buildPositionCodes(p.decoderState.positions);
  const struct {
    const char* bits;
    unsigned position;
  } cases[] = {
      {"000000000", 0}, {"11111111111111", 4095}, {"0010101010", 106}, {"11110000000001", 3073}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    feed(p, testkit::m10PackBits(c.bits));
    EXPECT_EQ(huf1::decodePosition(p.decoderState.positions, p.decoderState.bits), c.position);
    EXPECT_EQ(testkit::m10PositionBits(c.position), c.bits);
  }
  for (unsigned upper = 0; upper < 64; ++upper) {
    EXPECT_EQ(testkit::m10PositionBits(upper << 6).size(),
              p.decoderState.positions.positionCodeLength[upper] + 6u);
  }
  for (int i = 0; i < 256; ++i) {
    unsigned expect = i < 32 ? 0 : (i == 255 ? 63 : p.decoderState.positions.positionLookup[i]);
    EXPECT_EQ(p.decoderState.positions.positionLookup[i], expect);
    EXPECT_LT(p.decoderState.positions.positionLookup[i], 64);
    EXPECT_GE(p.decoderState.positions.positionLookupLength[i], 3);
  }
  EXPECT_EQ(p.decoderState.positions.positionLookupLength[0], 3);
  EXPECT_EQ(p.decoderState.positions.positionLookupLength[255], 8);
  // Every position, after a 5-bit offset so the codes straddle byte boundaries.
  std::string bits = "10110";
  for (unsigned pos = 0; pos < 4096; ++pos) bits += testkit::m10PositionBits(pos);
  feed(p, testkit::m10PackBits(bits));
  bitio::getBits(p.decoderState.bits, 5);
  for (unsigned pos = 0; pos < 4096; ++pos) {
    ASSERT_EQ(huf1::decodePosition(p.decoderState.positions, p.decoderState.bits), pos);
  }
}

// ---------------------------------------------------------------------------------------
// Adaptive tree

TEST(M10Tree, FreshTreeCodesAndTheCodesOf65AfterUpdates) {
  M10ReferenceTree ref;
  const struct {
    unsigned symbol;
    const char* code;
  } fresh[] = {
      {256, "10001100"}, {0, "110001100"}, {255, "10001011"}, {313, "11000101"}, {65, "111001101"}};
  StageHarness h;
  Program& p = h.program();
  for (const auto& c : fresh) {
    SCOPED_TRACE(c.symbol);
    EXPECT_EQ(ref.code(c.symbol), c.code);
    huf2::initTree(p.decoderState.tree);
    feed(p, testkit::m10PackBits(c.code));
    EXPECT_EQ(huf2::decodeSymbol(p.decoderState.tree, p.decoderState.bits), c.symbol);
    EXPECT_EQ(p.decoderState.bits.bitBuffer, 0u);  // exactly the code's bits were taken
  }
  ref.update(65);
  EXPECT_EQ(ref.code(65), "11000101");
  ref.update(65);
  EXPECT_EQ(ref.code(65), "1100001");
  huf2::initTree(p.decoderState.tree);
  feed(p, testkit::m10PackBits("111001101"
                               "11000101"
                               "1100001"));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(huf2::decodeSymbol(p.decoderState.tree, p.decoderState.bits), 65u);
}

// Every node of the fast tree against the plain one, and the count boundaries and links
// against the nodes, symbol after symbol, through several rebuilds. Skewed symbol choices
// make long codes and many moves; the extremes 0 and 313 come up often.
TEST(M10Tree, BoundariesAndNodesFollowThePlainTreeThroughRebuilds) {
  std::mt19937 rng(42);
  M10ReferenceTree ref;
  huf2::Tree tree;
  huf2::initTree(tree);
  auto same = [&](int step) {
    for (int n = 0; n < huf2::kNodes; ++n) {
      if (tree.nodeCount[n] != ref.nodeCount(n) || tree.nodeChild[n] != ref.nodeChild(n)) {
        ADD_FAILURE() << "node " << n << " differs after symbol " << step;
        return false;
      }
    }
    return true;
  };
  auto blocksHold = [&](int step) {
    // firstAtMost[v], from the lowest count to the root's: the lowest node but the root
    // whose count is at most v.
    unsigned above = tree.nodeCount[0] + 1u;
    for (int n = 1; n < huf2::kNodes; ++n) {
      bool ok = tree.nodeCount[n] <= tree.nodeCount[n - 1];
      for (unsigned v = tree.nodeCount[n]; v < above && ok; ++v) ok = tree.firstAtMost[v] == n;
      above = std::min<unsigned>(above, tree.nodeCount[n]);
      if (tree.nodeChild[n] >= 0 && tree.nodeParent[tree.nodeChild[n]] != n) ok = false;
      if (tree.nodeChild[n] >= 0 && tree.nodeParent[tree.nodeChild[n] - 1] != n) ok = false;
      if (tree.nodeChild[n] < 0 && tree.symbolNode[~tree.nodeChild[n]] != n) ok = false;
      if (!ok) {
        ADD_FAILURE() << "node " << n << " breaks the boundaries or links after symbol " << step;
        return false;
      }
    }
    return true;
  };
  auto tableHolds = [&](int step) {
    // topEntry: where the first kTopBits bits lead from the root; topDepth: the positions
    // passed on the way.
    std::vector<int> depth(huf2::kNodes, huf2::kDeep);
    for (unsigned bits = 0; bits < huf2::kTopEntries; ++bits) {
      int n = 0;
      unsigned d = 0;
      while (tree.nodeChild[n] >= 0 && d < huf2::kTopBits) {
        depth[n] = int(d);
        n = tree.nodeChild[n] - int(bits >> (huf2::kTopBits - 1 - d++) & 1);
      }
      if (d < huf2::kTopBits) depth[n] = int(d);
      if (tree.topEntry[bits] != (n << huf2::kEntryShift | int(d))) {
        ADD_FAILURE() << "entry " << bits << " is wrong after symbol " << step;
        return false;
      }
    }
    for (int n = 0; n < huf2::kNodes; ++n) {
      if (tree.topDepth[n] != depth[n]) {
        ADD_FAILURE() << "depth of node " << n << " is wrong after symbol " << step;
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(same(0) && blocksHold(0) && tableHolds(0));
  unsigned rebuildSymbol = 0;
  for (int step = 1; step <= 120000; ++step) {
    unsigned r = rng() % 100;
    unsigned s = r < 40 ? 'e' : r < 55 ? 313 : r < 65 ? 0 : r < 75 ? 257 + rng() % 5 : rng() % 314;
    unsigned before = ref.rebuilds();
    ref.update(s);
    huf2::updateTree(tree, s);
    if (ref.rebuilds() == 1 && before == 0) rebuildSymbol = unsigned(step);
    if (step % 97 == 0 || ref.rebuilds() != before || step < 2000) {
      if (!same(step) || !blocksHold(step) || !tableHolds(step)) return;
    }
  }
  EXPECT_EQ(rebuildSymbol, 32455u);
  EXPECT_GE(ref.rebuilds(), 5u);
  EXPECT_TRUE(same(-1) && blocksHold(-1) && tableHolds(-1));
  // A few symbols in turn at most of the count, a new few every so often: the top of the
  // tree is rebuilt over and over, often by several exchanges in one walk. The table is
  // checked after every symbol.
  std::vector<unsigned> hot(8);
  for (int step = 1; step <= 40000; ++step) {
    if (step % 700 == 1) {
      for (unsigned& h : hot) h = rng() % 314;
    }
    unsigned s = rng() % 100 < 60 ? hot[rng() % (1 + rng() % 8)] : rng() % 314;
    ref.update(s);
    huf2::updateTree(tree, s);
    if (!tableHolds(step) || (step % 97 == 0 && !same(step))) return;
  }
}

TEST(M10Tree, RebuildKeepsEqualLeavesInOrderAndNewNodesAheadOfEqualLeaves) {
  // 32454 symbols from a fresh tree bring the root to 32768; the next one rebuilds.
  huf2::Tree tree;
  huf2::initTree(tree);
  for (int i = 0; i < 32454; ++i) huf2::updateTree(tree, unsigned(i % 3 == 0 ? 'a' : 'b'));
  ASSERT_EQ(tree.nodeCount[0], 32768);
  std::vector<int> before;  // symbols of count 1, in node order
  for (int n = 0; n < huf2::kNodes; ++n) {
    if (tree.nodeChild[n] < 0 && tree.nodeCount[n] == 1) before.push_back(~tree.nodeChild[n]);
  }
  huf2::rebuildTree(tree);
  // a: 10819 -> 5410, b: 21637 -> 10819, the other 312 stay at 1.
  EXPECT_EQ(tree.nodeCount[0], 5410 + 10819 + 312);
  EXPECT_EQ(tree.nodeCount[tree.symbolNode['a']], 5410);
  EXPECT_EQ(tree.nodeCount[tree.symbolNode['b']], 10819);
  std::vector<int> after;
  for (int n = 0; n < huf2::kNodes; ++n) {
    if (tree.nodeChild[n] < 0 && tree.nodeCount[n] == 1) after.push_back(~tree.nodeChild[n]);
    if (n > 0) {
      EXPECT_GE(tree.nodeCount[n - 1], tree.nodeCount[n]) << n;
    }
    // An internal node never stands behind a leaf of its count.
    if (n > 0 && tree.nodeChild[n] >= 0 && tree.nodeCount[n] == tree.nodeCount[n - 1]) {
      EXPECT_GE(tree.nodeChild[n - 1], 0) << n;
    }
  }
  EXPECT_EQ(after, before);
  huf2::updateTree(tree, 'c');
  EXPECT_EQ(tree.nodeCount[0], 5410 + 10819 + 312 + 1);
}

// ---------------------------------------------------------------------------------------
// Window decoder

Bytes packedOf(const std::vector<M10Symbol>& symbols, const std::vector<size_t>& refills = {},
               uint16_t top = 0xA000) {
  StageHarness h(top);
  return h.runMember(windowOnly(), testkit::m10EncodeSymbols(symbols), refills);
}

Bytes fill(size_t n, uint8_t b) {
  return Bytes(n, b);
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(M10Window, DecodesTheFormatsSymbolExamples) {
  std::vector<M10Symbol> crossing;  // literals up to 8190, then a match of 59 across 8192
  for (int i = 0; i < 8190; ++i) crossing.push_back(m10Literal(uint8_t('a' + i % 7)));
  crossing.push_back(m10Match(59, 6));   // repeats the 7-byte cycle
  crossing.push_back(m10Match(20, 56));  // at 57 reads the moved overflow bytes 0..19
  crossing.push_back(m10End());
  Bytes cycle;
  for (int i = 0; i < 8190 + 59; ++i) cycle.push_back(uint8_t('a' + i % 7));
  Bytes moved(cycle.end() - 57, cycle.end());
  Bytes crossingOut = cycle + Bytes(moved.begin(), moved.begin() + 20);
  // After a full ring and 10 bytes more, matches reaching into the previous lap: one whose
  // source runs past the ring's end into its own bytes, one whose source ends before it.
  std::vector<M10Symbol> lapped;
  Bytes lappedOut;
  for (int i = 0; i < 8192 + 10; ++i) {
    lapped.push_back(m10Literal(uint8_t(i % 251)));
    lappedOut.push_back(uint8_t(i % 251));
  }
  for (auto [length, position] : {std::pair{30u, 19u}, std::pair{59u, 999u}}) {
    lapped.push_back(m10Match(length, position));
    for (unsigned i = 0; i < length; ++i) lappedOut.push_back(lappedOut.end()[-1 - int(position)]);
  }
  lapped.push_back(m10End());

  const struct {
    const char* what;
    std::vector<M10Symbol> symbols;
    Bytes expected;
  } cases[] = {
      {"end only", {m10End()}, {}},
      {"a match first reads the preset spaces", {m10Match(10, 0), m10End()}, fill(10, ' ')},
      {"all 58 spaces, then its own", {m10Match(59, 57), m10End()}, fill(59, ' ')},
      {"beyond the spaces: zeros",
       {m10Match(3, 60), m10Match(4, 61), m10End()},
       Bytes{0, 0, 0} + Bytes{0, ' ', ' ', ' '}},
      {"furthest back", {m10Literal('x'), m10Match(5, 4095), m10End()}, Bytes{'x', 0, 0, 0, 0, 0}},
      {"p = 0 after a literal", {m10Literal('A'), m10Match(59, 0), m10End()}, fill(60, 'A')},
      {"the extremes 0 and 313",
       {m10Literal(0), m10Match(59, 0), m10Literal(0), m10End()},
       fill(61, 0)},
      {"crossing the ring's end", crossing, crossingOut},
      {"from the previous lap", lapped, lappedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(same(packedOf(c.symbols), c.expected));
    EXPECT_TRUE(
        same(testkit::m10DecodeReference(testkit::m10EncodeSymbols(c.symbols)), c.expected));
  }
  // The single byte 0x8C is the whole member: nothing.
  EXPECT_EQ(testkit::m10EncodeSymbols({m10End()}), Bytes{0x8C});
}

// What each Expand-stage call received: sizes of the dataExpand hand-overs, -1 for the end.
std::vector<long> handovers;
void recordBegin(Engine& p) {
  p.chain.slots.beginCheck(p);
}
void recordData(Engine& p) {
  handovers.push_back(p.chain.workFill);
  pipeline::copyWorkToOutput(p);
}
void recordEnd(Engine& p) {
  handovers.push_back(-1);
  p.chain.slots.endCheck(p);
}

TEST(M10Window, HandsOnWholeWindowsAndAlwaysEndsTheExpandStage) {
  pipeline::MethodRecord record = method10();
  record.beginExpand = recordBegin;
  record.dataExpand = recordData;
  record.endExpand = recordEnd;
  const struct {
    const char* what;
    Bytes stored;
    std::vector<long> calls;
  } cases[] = {
      {"no stored bytes", {}, {0, -1}},
      {"only the end symbol", {0x8C}, {0, -1}},
      {"exactly 8192 bytes", testkit::m10EncodePacked(randomBytes(8192, 3, 60)), {8192, -1}},
      {"three windows fill WorkBuffer to the last byte",
       testkit::m10EncodePacked(randomBytes(3 * 8192 + 100, 4, 60)),
       {20000, 3 * 8192 + 100 - 20000, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    handovers.clear();
    StageHarness h;
    h.runMember(record, c.stored);
    EXPECT_EQ(handovers, c.calls);
  }
}

// ---------------------------------------------------------------------------------------
// Whole streams

struct Sample {
  const char* what;
  Bytes data;
};

std::vector<Sample> samples() {
  Bytes binary;
  for (uint32_t i = 0; i < 70000; ++i)
    binary.push_back(uint8_t((i * i) >> 7 ^ (i % 251 == 0 ? 0x90 : 0)));
  Bytes runs;
  std::mt19937 rng(5);
  while (runs.size() < 300000) runs.insert(runs.end(), 1 + rng() % 700, uint8_t(rng() % 4 * 0x30));
  return {
      {"empty", {}},
      {"one byte", {'z'}},
      {"text", testkit::sampleText(120000, 1)},
      {"binary with markers", binary},
      {"random: literals through many rebuilds", randomBytes(260000, 2)},
      {"long runs", runs},
      {"one repeated byte", fill(1 << 20, 'q')},
      {"a few MB of text", testkit::sampleText(3 << 20, 8)},
  };
}

// Random refill sizes, and the two InputBuffer sizes.
const std::vector<std::vector<size_t>> refillPlans = {{}, {1}, {7, 1, 3, 250, 2, 5}, {4096, 5, 6}};

TEST(M10Stream, RoundTripsUnderEveryBufferConfiguration) {
  for (const Sample& s : samples()) {
    const Bytes packed = testkit::packRunLength(s.data);
    const Bytes stored = testkit::m10EncodePacked(packed);
    SCOPED_TRACE(testing::Message()
                 << s.what << ", " << s.data.size() << " bytes, " << stored.size() << " stored");
    ASSERT_TRUE(same(testkit::m10DecodeReference(stored), packed));
    for (uint16_t top : {testkit::kFullBuffersTop, testkit::kSmallBuffersTop}) {
      StageHarness h(top);
      EXPECT_TRUE(same(h.runMember(method10(), stored), s.data)) << "whole pipeline";
      for (const auto& plan : refillPlans) {
        if (stored.size() > 100000 && plan.size() == 1) continue;  // one byte a call: too slow
        if (s.data.size() > (2 << 20) && !plan.empty()) continue;
        SCOPED_TRACE(testing::Message() << "top " << top << ", plan of " << plan.size());
        EXPECT_TRUE(same(h.runMember(windowOnly(), stored, plan), packed));
      }
    }
  }
}

TEST(M10Stream, SeveralMembersInARowDoNotSeeEachOther) {
  StageHarness h;
  const Bytes first = testkit::sampleText(30000, 9);
  const Bytes second = {'a', 'b'};
  h.runMember(method10(), testkit::m10Encode(first));
  // A match reaching back past the member's start reads spaces and zeros, not the first
  // member's window.
  Bytes out = h.runMember(
      windowOnly(), testkit::m10EncodeSymbols({m10Literal('a'), m10Literal('b'), m10Match(3, 100),
                                               m10Match(3, 59), m10End()}));
  EXPECT_EQ(out, (second + Bytes{0, 0, 0, ' ', ' ', ' '}));
  EXPECT_TRUE(same(h.runMember(method10(), testkit::m10Encode(first)), first));
}

// Uneven counts make deep codes: symbol 313 and the end symbol stay at count 1 while a
// chain of symbols counts 1, 2, 4, 7, 12, ... (each sibling just above the node it joins)
// and all other symbols count 89. Symbol 313 then has a 17-bit code; with the position
// 4095 (8 + 6 bits) it is a 31-bit symbol, placed across chunk boundaries at every offset.
std::vector<M10Symbol> deepCodePrefix(unsigned& depth) {
  std::vector<unsigned> uses(314, 88);
  uses[313] = uses[256] = 0;
  std::vector<unsigned> chain = {1, 2};
  unsigned next = 312;
  for (int k = 0; k < 8; ++k) {
    unsigned sibling = chain[chain.size() - 2] + 1;
    uses[next--] = sibling - 1;
    chain.push_back(chain.back() + sibling);
  }
  std::vector<M10Symbol> symbols;
  for (bool any = true; any;) {
    any = false;
    for (unsigned s = 0; s < 314; ++s) {
      if (uses[s] == 0) continue;
      --uses[s];
      any = true;
      symbols.push_back(s < 256 ? m10Literal(uint8_t(s)) : m10Match(s - 254, s % 64));
    }
  }
  M10ReferenceTree tree;
  for (const M10Symbol& s : symbols) tree.update(s.code);
  depth = unsigned(tree.code(313).size());
  return symbols;
}

// The reader's cycle for a member that claims `claimed` bytes in a file that holds only
// `file` (when shorter, the archive is cut inside the member). Refill i reads up to the
// file offset ends[i]; after those, refills of at most `limit` bytes.
Bytes runReader(const Bytes& file, uint32_t claimed, const std::vector<size_t>& ends, size_t limit,
                int& dataCalls) {
  StageHarness h;
  Bytes out = h.runFile(windowOnly(), file, claimed, ends, limit);
  dataCalls = int(h.dataCalls());
  return out;
}

// The carry point placed at every byte around the deep-coded symbol (it starts at bit
// `start`): the refill that holds it ends 5 bytes after the byte whose fetch starts the tail.
TEST(M10Stream, DeepCodesDecodeAcrossChunkBoundaries) {
  unsigned depth = 0;
  const std::vector<M10Symbol> prefix = deepCodePrefix(depth);
  EXPECT_GE(depth, 17u);
  for (unsigned shift = 0; shift < 8; ++shift) {  // moves the symbol's bit phase
    std::vector<M10Symbol> symbols = prefix;
    for (unsigned i = 0; i < shift; ++i) symbols.push_back(m10Literal(uint8_t(255 - i)));
    size_t start = 0;
    M10ReferenceTree tree;
    for (const M10Symbol& s : symbols) {
      start += tree.code(s.code).size();
      if (s.code > 256) start += testkit::m10PositionBits(s.position).size();
      tree.update(s.code);
    }
    ASSERT_EQ(tree.code(313).size(), depth);
    ASSERT_GT(start / 8, 15000u);
    ASSERT_LT(start / 8, 15000u + 19000u);
    symbols.push_back(m10Match(59, 4095));
    symbols.push_back(m10Literal('z'));
    symbols.push_back(m10End());
    const Bytes stored = testkit::m10EncodeSymbols(symbols);
    const Bytes want = testkit::m10DecodeReference(stored);
    for (int delta = -2; delta <= 5; ++delta) {
      SCOPED_TRACE(testing::Message()
                   << "shift " << shift << ", tail from byte " << delta << " of the symbol");
      size_t tailFetch = start / 8 + size_t(delta);
      int calls = 0;
      ASSERT_TRUE(same(
          runReader(stored, uint32_t(stored.size()), {15000, tailFetch + 5}, 20000, calls), want));
    }
  }
}

// The decoder must end (not carry the same bytes forever) and decode what is there, the
// bits beyond it read as 0.
TEST(M10Stream, CutArchiveEndsWithWhatIsThere) {
  const Bytes stored = testkit::m10Encode(testkit::sampleText(200000, 11));
  ASSERT_GT(stored.size(), 20001u);
  for (size_t keep : {size_t(1), size_t(2), size_t(3), size_t(4), size_t(5), size_t(9),
                      size_t(1000), size_t(20001), stored.size() / 2, stored.size() - 1}) {
    const Bytes cut(stored.begin(), stored.begin() + long(keep));
    for (uint32_t claimed : {uint32_t(keep), uint32_t(stored.size()), uint32_t(1) << 30}) {
      for (size_t limit : {size_t(1), size_t(6), size_t(100000)}) {
        SCOPED_TRACE(testing::Message()
                     << "keep " << keep << ", claimed " << claimed << ", refills of " << limit);
        int calls = 0;
        EXPECT_TRUE(
            same(runReader(cut, claimed, {}, limit, calls), testkit::m10DecodeReference(cut)));
        EXPECT_LT(calls, int(keep) + 3);
      }
    }
  }
}

}  // namespace
}  // namespace kova
