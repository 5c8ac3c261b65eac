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
// internal node are a fixed pair (2k - 1, 2k). Every run of equal counts (a block) has a
// block number whose blockLeader is the run's lowest node, so a promotion finds its target
// without a scan; block numbers come from the freeBlocks stack.
#pragma once

#include <cstdint>

#include "method10/bitio.h"

namespace kova::huf2 {

constexpr int kSymbols = 314;
constexpr int kNodes = 2 * kSymbols - 1;  // 627: 313 internal nodes, 314 leaves
constexpr int kBlocks = kNodes + 2;       // 629 block numbers; 0 is never in use
constexpr uint16_t kRebuildCount = 32768;
constexpr uint16_t kEndSymbol = 256;

// The whole tree, changed by every symbol.
struct Tree {
  uint16_t nodeCount[kNodes] = {};
  // An internal node's even child (the odd one is the node just before it), or for a leaf
  // the one's complement of its symbol.
  int16_t nodeChild[kNodes] = {};
  uint16_t nodeParent[kNodes] = {};
  uint16_t nodeBlock[kNodes + 1] = {};  // the extra entry stays 0: it never matches a block
  uint16_t symbolNode[kSymbols] = {};
  uint16_t blockLeader[kBlocks] = {};
  uint16_t freeBlocks[kBlocks] = {};
  uint16_t freeBlockTop = 0;
};

void initTree(Tree& t);
void updateTree(Tree& t, unsigned symbol);
uint16_t promoteNode(Tree& t, uint16_t node);
void rebuildTree(Tree& t);

inline unsigned decodeSymbol(Tree& t, bitio::BitInput& b) {
  int n = t.nodeChild[0];
  for (;;) {
    n -= int(bitio::getBit(b));  // a 1 bit takes the odd child
    int child = t.nodeChild[n];
    if (child < 0) {
      unsigned symbol = unsigned(~child);
      updateTree(t, symbol);
      return symbol;
    }
    n = child;
  }
}

}  // namespace kova::huf2
