#include "method10/huf2.h"

#include <cstddef>
#include <cstring>

namespace kova::huf2 {

namespace {

// Points what stands at position n (a subtree or a leaf) back to n.
inline void relink(Tree& t, unsigned n, int child) {
  if (child < 0) {
    t.symbolNode[unsigned(~child)] = uint16_t(n);
  } else {
    t.nodeParent[child - 1] = uint16_t(n);
    t.nodeParent[child] = uint16_t(n);
  }
}

// a[from .. to) = value, four entries to a store where the run is long.
void fill(uint16_t* a, unsigned from, unsigned to, uint16_t value) {
  const uint64_t four = value * 0x0001000100010001u;
  for (; from + 4 <= to; from += 4) std::memcpy(a + from, &four, sizeof four);
  for (; from < to; ++from) a[from] = value;
}

void unmark(Tree& t, unsigned q);

// Position q is `depth` (below kTopBits) deep, its codes begin with the entry `first`:
// marks it and fills the entries under it, down to the leaves or to depth kTopBits.
void place(Tree& t, unsigned q, unsigned depth, unsigned first) {
  t.topDepth[q] = uint8_t(depth);
  t.topFirst[q] = uint8_t(first);
  int child = t.nodeChild[q];
  unsigned span = kTopEntries >> depth;
  if (child < 0) {
    for (unsigned i = first; i < first + span; ++i)
      t.topEntry[i] = uint16_t(q << kEntryShift | depth);
  } else if (depth + 1 < kTopBits) {
    place(t, unsigned(child), depth + 1, first);
    place(t, unsigned(child - 1), depth + 1, first + span / 2);
  } else {
    // The children stand at depth kTopBits: unmarked, whatever marks they brought along.
    t.topEntry[first] = uint16_t(unsigned(child) << kEntryShift | kTopBits);
    t.topEntry[first + 1] = uint16_t(unsigned(child - 1) << kEntryShift | kTopBits);
    unmark(t, unsigned(child));
    unmark(t, unsigned(child - 1));
  }
}

// Position q lies kTopBits or more deep: clears its mark and the marks below it.
void unmark(Tree& t, unsigned q) {
  if (t.topDepth[q] == kDeep) return;  // nothing below is marked either
  t.topDepth[q] = kDeep;
  int child = t.nodeChild[q];
  if (child < 0) return;
  unmark(t, unsigned(child));
  unmark(t, unsigned(child - 1));
}

void refreshOne(Tree& t, unsigned q) {
  if (t.topDepth[q] != kDeep) {
    place(t, q, t.topDepth[q], t.topFirst[q]);
    return;
  }
  int child = t.nodeChild[q];
  if (child < 0) return;
  unmark(t, unsigned(child));
  unmark(t, unsigned(child - 1));
}

void placeAll(Tree& t) {
  for (unsigned i = 0; i < kNodes; ++i) t.topDepth[i] = kDeep;
  place(t, 0, 0, 0);
}

// Points every position's content back to it and sets every boundary firstAtMost[v]
// from the lowest count up to the root's (the nodes are in order of non-increasing count).
void relinkAll(Tree& t) {
  relink(t, 0, t.nodeChild[0]);
  unsigned above = t.nodeCount[0] + 1u;
  for (unsigned i = 1; i < kNodes; ++i) {
    relink(t, i, t.nodeChild[i]);
    fill(t.firstAtMost, t.nodeCount[i], above, uint16_t(i));
    above = t.nodeCount[i];
  }
}

}  // namespace

void refreshMoved(Tree& t) {
  unsigned n = t.movedCount;
  t.movedCount = 0;
  if (n > kMovedRoom) {
    placeAll(t);
    return;
  }
  while (n > 0) {
    n -= 2;
    refreshOne(t, t.movedPositions[n]);
    refreshOne(t, t.movedPositions[n + 1]);
  }
}

namespace {

[[gnu::noinline]] void recordMoved(Tree& t, size_t n, size_t leader) {
  if (t.movedCount < kMovedRoom) {
    t.movedPositions[t.movedCount] = uint16_t(n);
    t.movedPositions[t.movedCount + 1] = uint16_t(leader);
  }
  t.movedCount += 2;
}

}  // namespace

size_t promoteByExchange(Tree& t, size_t n, uint16_t* boundary) {
  size_t leader = *boundary;
  *boundary = uint16_t(leader + 1);
  ++t.nodeCount[leader];
  // Exchange with the run's lowest node; the counts are equal, the parents stay with the
  // positions. No ancestor of n is in its run, so no subtree moves into itself.
  int mine = t.nodeChild[n];
  int other = t.nodeChild[leader];
  t.nodeChild[n] = int16_t(other);
  t.nodeChild[leader] = int16_t(mine);
  relink(t, unsigned(leader), mine);
  relink(t, unsigned(n), other);
  // The entries name positions, so two leaves exchanged change none of them.
  if ((mine & other) >= 0 && (t.topDepth[n] & t.topDepth[leader]) != kDeep) {
    recordMoved(t, n, leader);
  }
  return t.nodeParent[leader];
}

void updateTree(Tree& t, unsigned symbol) {
  updateLeaf(t, t.symbolNode[symbol]);
}

void initTree(Tree& t) {
  t.movedCount = 0;
  if (!t.firstAtMostFilled) {
    std::memset(t.firstAtMost, 0, sizeof t.firstAtMost);
    t.firstAtMostFilled = true;
  }
  for (int s = 0; s < kSymbols; ++s) {
    int n = kNodes - 1 - s;
    t.nodeCount[n] = 1;
    t.nodeChild[n] = int16_t(~s);
  }
  for (int n = kSymbols - 2; n >= 0; --n) {
    t.nodeChild[n] = int16_t(2 * n + 2);
    t.nodeCount[n] = uint16_t(t.nodeCount[2 * n + 1] + t.nodeCount[2 * n + 2]);
  }
  relinkAll(t);
  placeAll(t);
}

void rebuildTree(Tree& t) {
  // Collect the leaves, halved (rounded up, so none reaches 0), in their order.
  int j = 0;
  for (int i = 0; i < kNodes; ++i) {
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
  relinkAll(t);
  placeAll(t);
}

}  // namespace kova::huf2
