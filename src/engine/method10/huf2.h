// Adaptive Huffman tree of method 10: 314 symbols (0-255 literal bytes, 256 the end of the
// data, 257-313 matches of 3 to 59 bytes), all starting at count 1. After each symbol its
// count and its ancestors' go up by one and the tree is reordered so that it stays a
// Huffman tree; when the total reaches 32768 the counts are halved and the tree rebuilt.
//
//   initTree      once per member: the tree for equal counts.
//   decodeSymbol  walks the tree by bits from the root to a leaf, then updateLeaf.
//   updateTree    updateLeaf for a symbol.
//   updateLeaf    promotes the path from the symbol's leaf upwards, then counts the root;
//                 first rebuildTree when the root count stands at 32768. A promotion moves
//                 a node (with its subtree) to the lowest position among the nodes of its
//                 count and counts it; the walk goes on at the parent of that position.
//   rebuildTree   halves the leaf counts and builds the tree anew.
//
// Nodes are numbered by non-increasing count; the root is node 0, the children of an
// internal node are a fixed pair (2k - 1, 2k). The nodes of one count form a single run,
// so a promotion finds its target, the run's lowest node, by the count alone: for every
// count v, firstAtMost[v] is the lowest node (other than the root) whose count is at most
// v. Counting that node from f to f + 1 moves the boundary of f by one node and leaves
// every other boundary where it was, so a promotion changes one entry. The entries are
// kept from the lowest count up to the root's: every other node counts less than the
// root, and the root's new count is node 1's boundary.
//
// Decoding looks the first kTopBits bits of a code up in topEntry, which names the leaf
// they reach or the node at depth kTopBits where the walk goes on bit by bit. The entries
// change only when an exchange moves a subtree at a position less than kTopBits deep
// (topDepth marks those positions); the entries under the two positions are then filled
// again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "method10/bitio.h"

namespace kova::huf2 {

constexpr int kSymbols = 314;
constexpr int kNodes = 2 * kSymbols - 1;  // 627: 313 internal nodes, 314 leaves
constexpr uint16_t kRebuildCount = 32768;
constexpr uint16_t kEndSymbol = 256;
// At 8, filling entries again after exchanges near the root costs more than it saves.
constexpr unsigned kTopBits = 7;
constexpr unsigned kTopEntries = 1u << kTopBits;
constexpr uint8_t kDeep = 0xFF;  // topDepth of a position kTopBits or more deep
// topEntry holds position << kEntryShift | bits taken: the bits taken are the low 6 bits,
// all that a 64-bit shift reads of its count (626 << 6 still fits 16 bits).
constexpr unsigned kEntryShift = 6;

// Room in movedPositions: two positions per exchange, one exchange per level at most. No
// code is longer than 21 bits (see bitio.h); should that ever fail, the whole table is
// filled again instead.
constexpr unsigned kMovedRoom = 2 * 24;

// The whole tree, changed by every symbol.
struct Tree {
  // By count v: the lowest node other than the root whose count is at most v, for every v
  // from the lowest count in the tree to the root's; the rest are stale and never read.
  // Not cleared with the rest of the run's state: 64 KiB that a run without method 10
  // need not touch at start-up. The run's first initTree fills it whole instead, so that
  // its pages are in use from then on, however high later counts go.
  uint16_t firstAtMost[kRebuildCount + 1];
  bool firstAtMostFilled = false;
  uint16_t nodeCount[kNodes] = {};
  // An internal node's even child (the odd one is the node just before it), or for a leaf
  // the one's complement of its symbol.
  int16_t nodeChild[kNodes] = {};
  uint16_t nodeParent[kNodes] = {};
  uint16_t symbolNode[kSymbols] = {};
  // By the next kTopBits bits: position << kEntryShift | bits taken, for the leaf they
  // reach, or the node at depth kTopBits they reach when the code is longer.
  uint16_t topEntry[kTopEntries] = {};
  // By position: its depth when below kTopBits (otherwise kDeep), and its first topEntry.
  uint8_t topDepth[kNodes] = {};
  uint8_t topFirst[kNodes] = {};
  // During a walk: the positions of its exchanges that touched topEntry, for refreshMoved.
  uint16_t movedPositions[kMovedRoom] = {};
  unsigned movedCount = 0;  // 0 between walks
};

void initTree(Tree& t);
void rebuildTree(Tree& t);

// After a walk: the positions of its exchanges that touched the table (movedPositions), a
// pair per exchange in the walk's order. No exchange moves the positions of an earlier
// one: a later exchange is made at an ancestor of the earlier leader or at that ancestor's
// leader, numbered lower than the earlier pair, and a subtree's nodes are all numbered
// above its root. Later exchanges may move them, though. So refreshed from the last to
// the first, each pair is filled at its final place: the later exchanges have already
// marked it there, or unmarked it where it went too deep. Every stale entry or mark lies
// under one of them.
void refreshMoved(Tree& t);

// The promotion of node n when the lowest node of its count (at *boundary) is another:
// exchanges the two, counts the leader, returns its parent. Out of line, so that the
// walk's loop and the decoder around it keep nothing in registers for it.
size_t promoteByExchange(Tree& t, size_t n, uint16_t* boundary);

// updateTree for the symbol whose leaf stands at position `leaf`, inline in the decoder's
// loop.
[[gnu::always_inline]] inline void updateLeaf(Tree& t, unsigned leaf) {
  // Tested before counting, so the root never exceeds 32768 and counts fit 16 bits.
  if (__builtin_expect(t.nodeCount[0] == kRebuildCount, 0)) {
    int child = t.nodeChild[leaf];
    rebuildTree(t);
    leaf = t.symbolNode[~child];
  }
  // The root is counted last: no promotion reads its count. Its boundary entry, 1, differs
  // from 0 and so ends the walk without a test of its own.
  uint16_t* count = t.nodeCount;
  uint16_t* first = t.firstAtMost;
  const uint16_t* parent = t.nodeParent;
  for (size_t n = leaf;;) {
    // The parent is read first: it is the next node unless there is an exchange, so the
    // walk's loads chain through the parents alone and the count and its boundary are
    // read beside them.
    size_t up = parent[n];
    uint16_t* boundary = first + count[n];
    if (__builtin_expect(*boundary != n, 0)) {
      if (n == 0) {
        // The root's new count becomes node 1's boundary.
        ++count[0];
        boundary[1] = 1;
        break;
      }
      n = promoteByExchange(t, n, boundary);
      continue;
    }
    // The node above n counts more than f, so at f + 1 it still ends the nodes of at least
    // f + 1, and the nodes of at most f now start behind it.
    *boundary = uint16_t(n + 1);
    ++count[n];
    n = up;
  }
  if (__builtin_expect(t.movedCount != 0, 0)) refreshMoved(t);
}

void updateTree(Tree& t, unsigned symbol);

inline unsigned decodeSymbol(Tree& t, bitio::BitInput& b) {
  int n = t.nodeChild[0];
  for (;;) {
    n -= int(bitio::getBit(b));  // a 1 bit takes the odd child
    int child = t.nodeChild[n];
    if (child < 0) {
      updateLeaf(t, unsigned(n));
      return unsigned(~child);
    }
    n = child;
  }
}

}  // namespace kova::huf2
