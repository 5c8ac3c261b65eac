#include "method10/huf2.h"

namespace kova::huf2 {

namespace {

uint16_t takeBlock(Tree& t) {
  return t.freeBlocks[t.freeBlockTop++];
}
void returnBlock(Tree& t, uint16_t b) {
  t.freeBlocks[--t.freeBlockTop] = b;
}

// Points what stands at position n (a subtree or a leaf) back to n.
void relink(Tree& t, uint16_t n) {
  int child = t.nodeChild[n];
  if (child < 0) {
    t.symbolNode[~child] = n;
  } else {
    t.nodeParent[child] = n;
    t.nodeParent[child - 1] = n;
  }
}

// promoteNode, inlined into the walk of updateTree.
inline uint16_t promote(Tree& t, uint16_t n) {
  uint16_t b = t.nodeBlock[n];
  uint16_t leader = t.blockLeader[b];
  if (leader != n) {
    // Exchange with the run's lowest node; the counts are equal, the parents stay with
    // the positions. No ancestor of n is in its run, so no subtree moves into itself.
    t.blockLeader[b] = uint16_t(leader + 1);
    int16_t moved = t.nodeChild[n];
    t.nodeChild[n] = t.nodeChild[leader];
    t.nodeChild[leader] = moved;
    relink(t, leader);
    relink(t, n);
    n = leader;
  } else if (t.nodeBlock[n + 1] == b) {
    t.blockLeader[b] = uint16_t(n + 1);
  } else {
    // Alone in its run: the block goes up with it, or merges into the run above.
    ++t.nodeCount[n];
    if (t.nodeCount[n] == t.nodeCount[n - 1]) {
      returnBlock(t, b);
      t.nodeBlock[n] = t.nodeBlock[n - 1];
    }
    return t.nodeParent[n];
  }
  // n has left its run.
  ++t.nodeCount[n];
  if (t.nodeCount[n] == t.nodeCount[n - 1]) {
    t.nodeBlock[n] = t.nodeBlock[n - 1];
  } else {
    uint16_t fresh = takeBlock(t);
    t.nodeBlock[n] = fresh;
    t.blockLeader[fresh] = n;
  }
  return t.nodeParent[n];
}

}  // namespace

void initTree(Tree& t) {
  for (int i = 0; i < kBlocks; ++i) t.freeBlocks[i] = uint16_t(i);
  for (int i = 0; i <= kNodes; ++i) t.nodeBlock[i] = 0;
  for (int s = 0; s < kSymbols; ++s) {
    int n = kNodes - 1 - s;
    t.nodeCount[n] = 1;
    t.nodeChild[n] = int16_t(~s);
    t.symbolNode[s] = uint16_t(n);
    t.nodeBlock[n] = 1;
  }
  t.blockLeader[1] = kSymbols - 1;
  t.freeBlockTop = 2;
  for (int n = kSymbols - 2; n >= 0; --n) {
    t.nodeChild[n] = int16_t(2 * n + 2);
    t.nodeCount[n] = uint16_t(t.nodeCount[2 * n + 1] + t.nodeCount[2 * n + 2]);
    t.nodeParent[2 * n + 1] = uint16_t(n);
    t.nodeParent[2 * n + 2] = uint16_t(n);
    if (t.nodeCount[n] == t.nodeCount[n + 1]) {
      t.nodeBlock[n] = t.nodeBlock[n + 1];
    } else {
      t.nodeBlock[n] = takeBlock(t);
    }
    t.blockLeader[t.nodeBlock[n]] = uint16_t(n);
  }
}

void updateTree(Tree& t, unsigned symbol) {
  // Tested before counting, so the root never exceeds 32768 and counts fit 16 bits.
  if (t.nodeCount[0] == kRebuildCount) rebuildTree(t);
  ++t.nodeCount[0];
  uint16_t n = t.symbolNode[symbol];
  while (n != 0) n = promote(t, n);
}

uint16_t promoteNode(Tree& t, uint16_t n) {
  return promote(t, n);
}

void rebuildTree(Tree& t) {
  // Collect the leaves, halved (rounded up, so none reaches 0), in their order.
  int j = 0;
  for (int i = 0; i < kNodes; ++i) {
    if (t.blockLeader[t.nodeBlock[i]] == i) returnBlock(t, t.nodeBlock[i]);
    if (t.nodeChild[i] < 0) {
      t.nodeCount[j] = uint16_t((t.nodeCount[i] + 1) / 2);
      t.nodeChild[j] = t.nodeChild[i];
      ++j;
    }
  }
  // Join the two lowest from the end upwards; each new node goes ahead of the leaves of
  // equal or lower count.
  int dst = kNodes - 1;
  int src = kSymbols - 1;
  int pair = kNodes - 2;
  while (dst >= 0) {
    while (dst >= pair) {
      t.nodeCount[dst] = t.nodeCount[src];
      t.nodeChild[dst--] = t.nodeChild[src--];
    }
    uint16_t f = uint16_t(t.nodeCount[pair] + t.nodeCount[pair + 1]);
    while (src >= 0 && t.nodeCount[src] <= f) {
      t.nodeCount[dst] = t.nodeCount[src];
      t.nodeChild[dst--] = t.nodeChild[src--];
    }
    t.nodeCount[dst] = f;
    t.nodeChild[dst--] = int16_t(pair + 1);
    pair -= 2;
  }
  // Re-link and regroup.
  uint16_t block = 0;
  for (int i = 0; i < kNodes; ++i) {
    relink(t, uint16_t(i));
    if (i == 0 || t.nodeCount[i] != t.nodeCount[i - 1]) {
      block = takeBlock(t);
      t.blockLeader[block] = uint16_t(i);
    }
    t.nodeBlock[i] = block;
  }
}

}  // namespace kova::huf2
