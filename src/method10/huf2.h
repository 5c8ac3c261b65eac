// Adaptive Huffman tree of method 10: 314 symbols (0-255 literal bytes, 256 the end of the
// data, 257-313 matches of 3 to 59 bytes), all starting at count 1. After each symbol its
// count and its ancestors' go up by one and the tree is reordered so that it stays a
// Huffman tree; when the total reaches 32768 the counts are halved and the tree rebuilt.
//
//   initTree      once per member: the tree for equal counts.
//   decodeSymbol  walks the tree by bits from the root to a leaf, then updateTree.
//   updateTree    counts the root, then promotes the path from the symbol's leaf upwards;
//                 first rebuildTree when the root count stands at 32768.
//   promoteNode   moves a node (with its subtree) to the lowest position among the nodes
//                 of its count, counts it, returns its parent.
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
// Decoding looks the first 8 bits of a code up in topEntry, which names the leaf they
// reach or the node at depth 8 where the walk goes on bit by bit. The entries change only
// when an exchange moves a subtree at a position less than 8 deep (topDepth marks those
// positions); the entries under the two positions are then filled again.
#pragma once

#include <cstdint>

#include "method10/bitio.h"

namespace kova::huf2 {

constexpr int kSymbols = 314;
constexpr int kNodes = 2 * kSymbols - 1;  // 627: 313 internal nodes, 314 leaves
constexpr uint16_t kRebuildCount = 32768;
constexpr uint16_t kEndSymbol = 256;
constexpr unsigned kTopBits = 8;
constexpr unsigned kTopEntries = 1u << kTopBits;
constexpr uint8_t kDeep = 0xFF;  // topDepth of a position 8 or more deep

// The whole tree, changed by every symbol.
struct Tree {
  uint16_t nodeCount[kNodes] = {};
  // An internal node's even child (the odd one is the node just before it), or for a leaf
  // the one's complement of its symbol.
  int16_t nodeChild[kNodes] = {};
  uint16_t nodeParent[kNodes] = {};
  uint16_t symbolNode[kSymbols] = {};
  // By count v: the lowest node other than the root whose count is at most v, for every v
  // from the lowest count in the tree to the root's; the rest are stale and never read.
  uint16_t firstAtMost[kRebuildCount + 1] = {};
  // By the next 8 bits: position << 4 | bits taken, for the leaf the bits reach, or the
  // node at depth 8 they reach when the code is longer.
  uint16_t topEntry[kTopEntries] = {};
  // By position: its depth when below 8 (otherwise kDeep), and its first topEntry.
  uint8_t topDepth[kNodes] = {};
  uint8_t topFirst[kNodes] = {};
};

void initTree(Tree& t);
void rebuildTree(Tree& t);
// After positions a and b exchanged their contents, at least one of them less than 8 deep:
// the entries under both are filled again.
void refreshTop(Tree& t, unsigned a, unsigned b);

// Points what stands at position n (a subtree or a leaf) back to n.
inline void relink(Tree& t, unsigned n, int child) {
  if (child < 0) {
    t.symbolNode[~child] = uint16_t(n);
  } else {
    t.nodeParent[child] = uint16_t(n);
    t.nodeParent[child - 1] = uint16_t(n);
  }
}

inline unsigned promoteNode(Tree& t, unsigned n) {
  unsigned f = t.nodeCount[n];
  unsigned leader = t.firstAtMost[f];
  if (leader != n) {
    // Exchange with the run's lowest node; the counts are equal, the parents stay with
    // the positions. No ancestor of n is in its run, so no subtree moves into itself.
    int moved = t.nodeChild[n];
    int other = t.nodeChild[leader];
    t.nodeChild[n] = int16_t(other);
    t.nodeChild[leader] = int16_t(moved);
    relink(t, leader, moved);
    relink(t, n, other);
    if ((t.topDepth[n] & t.topDepth[leader]) != kDeep) refreshTop(t, n, leader);
  }
  // The node above the leader counts more than f, so at f + 1 the leader still ends the
  // nodes of at least f + 1, and the nodes of at most f now start behind it.
  t.firstAtMost[f] = uint16_t(leader + 1);
  t.nodeCount[leader] = uint16_t(f + 1);
  return t.nodeParent[leader];
}

// updateTree for the symbol whose leaf stands at position `leaf`.
inline void updateLeaf(Tree& t, unsigned leaf) {
  // Tested before counting, so the root never exceeds 32768 and counts fit 16 bits.
  if (t.nodeCount[0] == kRebuildCount) {
    int child = t.nodeChild[leaf];
    rebuildTree(t);
    leaf = t.symbolNode[~child];
  }
  unsigned total = t.nodeCount[0] + 1u;
  t.nodeCount[0] = uint16_t(total);
  t.firstAtMost[total] = 1;
  for (unsigned n = leaf; n != 0;) n = promoteNode(t, n);
}

inline void updateTree(Tree& t, unsigned symbol) {
  updateLeaf(t, t.symbolNode[symbol]);
}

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
