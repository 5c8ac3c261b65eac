#include "support/m10_codec.h"

#include <algorithm>
#include <utility>

#include "support/rle_codec.h"

namespace kova::testkit {

namespace {

constexpr unsigned kEnd = 256;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 59;
constexpr unsigned kReach = 4096;
constexpr unsigned kPresetSpaces = 58;
constexpr unsigned kRebuildAt = 32768;

// Upper values 0-63 have codes of 3 to 8 bits: 1 of 3, 3 of 4, 8 of 5, 12 of 6, 24 of 7,
// 16 of 8, handed out canonically (shorter first, in order of value, the first all zeros).
struct PositionCode {
  unsigned length[64];
  unsigned code[64];
  PositionCode() {
    static const unsigned counts[] = {1, 3, 8, 12, 24, 16};
    unsigned v = 0;
    unsigned next = 0;
    for (unsigned len = 3; len <= 8; ++len) {
      for (unsigned i = 0; i < counts[len - 3]; ++i, ++v) {
        length[v] = len;
        code[v] = next++;
      }
      next <<= 1;
    }
  }
};
const PositionCode& positionCode() {
  static const PositionCode table;
  return table;
}

std::string bitsOf(unsigned value, unsigned n) {
  std::string s;
  for (unsigned i = n; i-- > 0;) s += char('0' + ((value >> i) & 1));
  return s;
}

}  // namespace

M10ReferenceTree::M10ReferenceTree() {
  // Leaves at the end, symbol 313 first; each internal node p joins 2p + 1 and 2p + 2.
  for (int s = 0; s < kSymbols; ++s) {
    count_[kNodes - 1 - s] = 1;
    child_[kNodes - 1 - s] = ~s;
    leaf_[s] = kNodes - 1 - s;
  }
  for (int p = kSymbols - 2; p >= 0; --p) {
    child_[p] = 2 * p + 2;
    count_[p] = count_[2 * p + 1] + count_[2 * p + 2];
    parent_[2 * p + 1] = parent_[2 * p + 2] = p;
  }
}

std::string M10ReferenceTree::code(unsigned symbol) const {
  std::string bits;
  for (int n = leaf_[symbol]; n != 0; n = parent_[n]) bits += (n % 2 == 1) ? '1' : '0';
  std::reverse(bits.begin(), bits.end());
  return bits;
}

void M10ReferenceTree::relink(int n) {
  if (child_[n] < 0) {
    leaf_[~child_[n]] = n;
  } else {
    parent_[child_[n]] = parent_[child_[n] - 1] = n;
  }
}

void M10ReferenceTree::update(unsigned symbol) {
  if (count_[0] == kRebuildAt) rebuild();
  ++count_[0];
  for (int n = leaf_[symbol]; n != 0; n = parent_[n]) {
    // Move to the lowest position holding the same count, then count.
    int low = n;
    while (count_[low - 1] == count_[n]) --low;
    if (low != n) {
      std::swap(child_[low], child_[n]);
      relink(low);
      relink(n);
      n = low;
    }
    ++count_[n];
  }
}

void M10ReferenceTree::rebuild() {
  ++rebuilds_;
  std::vector<std::pair<unsigned, int>> leaves;  // halved count, child entry; in node order
  for (int i = 0; i < kNodes; ++i) {
    if (child_[i] < 0) leaves.push_back({(count_[i] + 1) / 2, child_[i]});
  }
  // Fill from the end: the two nodes at the bottom are joined, and the new node goes ahead
  // of every leaf whose count is not above the sum.
  int dst = kNodes - 1;
  auto placeLeaf = [&] {
    count_[dst] = leaves.back().first;
    child_[dst] = leaves.back().second;
    leaves.pop_back();
    --dst;
  };
  for (int pair = kNodes - 2; pair >= 1; pair -= 2) {
    while (dst >= pair) placeLeaf();
    unsigned sum = count_[pair] + count_[pair + 1];
    while (!leaves.empty() && leaves.back().first <= sum) placeLeaf();
    count_[dst] = sum;
    child_[dst] = pair + 1;
    --dst;
  }
  for (int i = 0; i < kNodes; ++i) relink(i);
}

std::string m10PositionBits(unsigned position) {
  const PositionCode& pc = positionCode();
  unsigned upper = position >> 6;
  return bitsOf(pc.code[upper], pc.length[upper]) + bitsOf(position & 63, 6);
}

std::vector<uint8_t> m10PackBits(const std::string& bits) {
  std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == '1') out[i / 8] = uint8_t(out[i / 8] | (0x80 >> (i % 8)));
  }
  return out;
}

std::vector<uint8_t> m10EncodeSymbols(const std::vector<M10Symbol>& symbols) {
  M10ReferenceTree tree;
  std::string bits;
  for (const M10Symbol& s : symbols) {
    bits += tree.code(s.code);
    tree.update(s.code);
    if (s.code > kEnd) bits += m10PositionBits(s.position);
  }
  return m10PackBits(bits);
}

std::vector<M10Symbol> m10Parse(const std::vector<uint8_t>& packed) {
  // The history as the decoder sees it: the preset spaces, then the data.
  std::vector<uint8_t> buf(kPresetSpaces + packed.size(), ' ');
  std::copy(packed.begin(), packed.end(), buf.begin() + kPresetSpaces);
  constexpr unsigned kHashSize = 1 << 14;
  constexpr int kChainSteps = 48;
  std::vector<int> head(kHashSize, -1);
  std::vector<int> prev(buf.size(), -1);
  auto hash = [&](size_t j) {
    return ((buf[j] << 8) ^ (buf[j + 1] << 4) ^ buf[j + 2] ^ (buf[j] >> 3)) & (kHashSize - 1);
  };
  auto insert = [&](size_t j) {
    if (j + 2 >= buf.size()) return;
    unsigned h = hash(j);
    prev[j] = head[h];
    head[h] = int(j);
  };
  for (size_t j = 0; j < kPresetSpaces; ++j) insert(j);

  std::vector<M10Symbol> symbols;
  size_t j = kPresetSpaces;
  while (j < buf.size()) {
    unsigned bestLength = 0;
    size_t bestFrom = 0;
    if (j + kMinMatch <= buf.size()) {
      unsigned limit = unsigned(std::min<size_t>(kMaxMatch, buf.size() - j));
      int steps = kChainSteps;
      for (int c = head[hash(j)]; c >= 0 && steps-- > 0; c = prev[c]) {
        if (j - size_t(c) > kReach) break;
        unsigned len = 0;
        while (len < limit && buf[size_t(c) + len] == buf[j + len]) ++len;
        if (len > bestLength) {
          bestLength = len;
          bestFrom = size_t(c);
          if (len == limit) break;
        }
      }
    }
    if (bestLength >= kMinMatch) {
      symbols.push_back(m10Match(bestLength, unsigned(j - bestFrom - 1)));
      for (unsigned k = 0; k < bestLength; ++k) insert(j + k);
      j += bestLength;
    } else {
      symbols.push_back(m10Literal(buf[j]));
      insert(j);
      ++j;
    }
  }
  symbols.push_back(m10End());
  return symbols;
}

std::vector<uint8_t> m10EncodePacked(const std::vector<uint8_t>& packed) {
  return m10EncodeSymbols(m10Parse(packed));
}

std::vector<uint8_t> m10Encode(const std::vector<uint8_t>& data) {
  return m10EncodePacked(packRunLength(data));
}

std::vector<uint8_t> m10DecodeReference(const std::vector<uint8_t>& stored) {
  std::vector<uint8_t> out;
  if (stored.empty()) return out;
  const size_t total = stored.size() * 8;
  size_t consumed = 0;
  bool last = false;
  // Beyond the data every bit is 0. The decoder tops up its bits a byte at a time when
  // fewer than 8 are left: before each bit of a symbol's code, before a position, and
  // before a position's plain bits. Such a top-up that finds no byte makes the symbol
  // under way the last one.
  auto topUp = [&] {
    if (total - std::min(total, consumed) < 8) last = true;
  };
  auto bit = [&]() -> unsigned {
    unsigned b = consumed < total ? (stored[consumed / 8] >> (7 - consumed % 8)) & 1 : 0;
    ++consumed;
    return b;
  };
  auto bits = [&](unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 1 | bit();
    return v;
  };
  auto codeBit = [&] {
    topUp();
    return bit();
  };

  // What the first positions reach back to: zeros, then the 58 preset spaces.
  std::vector<uint8_t> history(kReach - kPresetSpaces, 0);
  history.insert(history.end(), kPresetSpaces, ' ');
  const size_t start = history.size();

  M10ReferenceTree tree;
  const PositionCode& pc = positionCode();
  while (!last) {
    unsigned s = tree.walk(codeBit);
    tree.update(s);
    if (s == kEnd) break;
    if (s < kEnd) {
      history.push_back(uint8_t(s));
      continue;
    }
    // The upper value: the first of its length whose code the bits read so far name.
    topUp();
    unsigned code = bits(3), len = 3, upper = 64;
    while (upper == 64) {
      for (unsigned v = 0; v < 64; ++v) {
        if (pc.length[v] == len && pc.code[v] == code) upper = v;
      }
      if (upper == 64) {
        code = code << 1 | bit();
        ++len;
      }
    }
    topUp();
    size_t back = (upper << 6 | bits(6)) + 1;
    for (unsigned k = 0; k < s - 254; ++k) history.push_back(history[history.size() - back]);
  }
  out.assign(history.begin() + long(start), history.end());
  return out;
}

}  // namespace kova::testkit
