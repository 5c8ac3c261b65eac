#include "support/lzw_codec.h"

#include <algorithm>
#include <unordered_map>

namespace kova::testkit {

namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kFirstFree = 257;
constexpr unsigned kNone = 0xFFFF;

// Bits least significant first, with the group bookkeeping of the stream.
class CodeWriter {
 public:
  explicit CodeWriter(std::vector<uint8_t>& out) : out_(out) {}

  void put(unsigned code, int width) {
    acc_ |= uint64_t(code) << count_;
    count_ += width;
    while (count_ >= 8) {
      out_.push_back(uint8_t(acc_));
      acc_ >>= 8;
      count_ -= 8;
    }
  }
  // Completes the open group with zero bits: 8 codes of `width` are `width` whole bytes.
  void closeGroup(int codesInGroup, int width) {
    if (codesInGroup != 0) putZeros((8 - codesInGroup) * width);
  }
  void finish() {
    if (count_ > 0) out_.push_back(uint8_t(acc_));
    acc_ = 0;
    count_ = 0;
  }

 private:
  void putZeros(int n) {
    for (; n > 0; n -= 8) put(0, std::min(n, 8));
  }
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  int count_ = 0;
};

}  // namespace

std::vector<uint8_t> lzwEncode(const std::vector<uint8_t>& data, int maxBits,
                               const LzwOptions& options) {
  std::vector<uint8_t> out;
  if (options.widthByte) out.push_back(uint8_t(maxBits));
  CodeWriter writer(out);

  const unsigned tableLimit = 1u << maxBits;
  std::unordered_map<uint32_t, unsigned> table;  // (prefix << 8 | byte) -> code
  unsigned encoderNext = kFirstFree;             // the next entry this side defines
  // The decoder's nextCode, one step behind: it defines an entry when the code after the
  // one that made it arrives. The width follows it.
  unsigned decoderNext = kFirstFree;
  bool firstAfterClear = true;
  bool clearPending = true;
  int width = 9;
  int group = 0;
  size_t written = 0;

  auto emit = [&](unsigned code) {
    unsigned widthLimit = (1u << width) - 1 + (width == maxBits ? 1 : 0);
    if (clearPending || decoderNext > widthLimit) {
      writer.closeGroup(group, width);
      width = clearPending ? 9 : width + 1;
      clearPending = false;
      group = 0;
    }
    writer.put(code, width);
    group = (group + 1) % 8;
    ++written;
    if (code == kClear) {
      table.clear();
      encoderNext = decoderNext = kFirstFree;
      firstAfterClear = true;
      clearPending = true;
      return;
    }
    if (!firstAfterClear && decoderNext < tableLimit) ++decoderNext;
    firstAfterClear = false;
  };

  size_t pos = 0;
  while (pos < data.size()) {
    bool asked =
        std::find(options.clearAt.begin(), options.clearAt.end(), written) != options.clearAt.end();
    if (asked || (options.clearWhenFull && encoderNext >= tableLimit)) {
      emit(kClear);
      continue;
    }
    unsigned code = data[pos];
    size_t length = 1;
    while (pos + length < data.size()) {
      auto it = table.find(code << 8 | data[pos + length]);
      if (it == table.end()) break;
      code = it->second;
      ++length;
    }
    emit(code);
    if (pos + length < data.size() && encoderNext < tableLimit)
      table[code << 8 | data[pos + length]] = encoderNext++;
    pos += length;
  }
  // A clear code asked for right at the end still goes out.
  if (std::find(options.clearAt.begin(), options.clearAt.end(), written) != options.clearAt.end())
    emit(kClear);
  writer.finish();
  return out;
}

// Written for reading, not speed: the stream is addressed by bit position, strings are kept
// whole, and a group is passed over by jumping to where its eighth code would end.
LzwDecoded lzwDecodeReference(const std::vector<uint8_t>& stored, int lzwMaxBits,
                              uint8_t firstByte) {
  LzwDecoded result;
  size_t bitPos = 0;
  const size_t totalBits = stored.size() * 8;

  int maxBits = lzwMaxBits;
  if (maxBits == 0) {
    if (stored.empty()) return result;
    maxBits = stored[0];
    bitPos = 8;
  }
  if (maxBits < 9 || maxBits > 13) {
    result.widthError = true;
    return result;
  }
  const unsigned tableLimit = 1u << maxBits;

  std::vector<std::vector<uint8_t>> strings(tableLimit);
  unsigned nextCode = 0;
  unsigned previous = kNone;
  auto reset = [&] {
    for (unsigned c = 0; c < 256; ++c) strings[c] = {uint8_t(c)};
    nextCode = kFirstFree;
    previous = kNone;
  };
  reset();

  int width = 0;
  size_t widthStart = bitPos;  // where the codes of the current width began
  size_t codesAtWidth = 0;
  bool clearPending = true;
  for (;;) {
    unsigned widthLimit = width == 0 ? 0 : (1u << width) - 1 + (width == maxBits ? 1 : 0);
    if (clearPending || nextCode > widthLimit) {
      // A group begun is a group passed over to its end.
      size_t groups = (codesAtWidth + 7) / 8;
      if (width != 0) bitPos = widthStart + groups * 8 * size_t(width);
      width = clearPending ? 9 : width + 1;
      clearPending = false;
      widthStart = bitPos;
      codesAtWidth = 0;
    }
    if (bitPos + size_t(width) > totalBits) break;  // an incomplete code is dropped
    unsigned code = 0;
    for (int i = 0; i < width; ++i, ++bitPos)
      code |= unsigned(stored[bitPos / 8] >> (bitPos % 8) & 1) << i;
    ++codesAtWidth;

    if (code == kClear) {
      reset();
      clearPending = true;
      continue;
    }
    std::vector<uint8_t> string;
    unsigned incode = code;
    if (code < nextCode) {
      string = strings[code];
    } else if (code == nextCode && previous != kNone) {
      string = strings[previous];  // the entry this very code defines
      string.push_back(firstByte);
    } else {
      result.badCode = true;
      incode = 0;
    }
    if (!string.empty()) {
      result.bytes.insert(result.bytes.end(), string.begin(), string.end());
      firstByte = string[0];
    }
    if (nextCode < tableLimit && previous != kNone) {
      strings[nextCode] = strings[previous];
      strings[nextCode].push_back(firstByte);
      ++nextCode;
    }
    previous = incode;
  }
  return result;
}

std::vector<uint8_t> packCodes(const std::vector<unsigned>& codes, int width) {
  std::vector<uint8_t> out;
  CodeWriter writer(out);
  for (unsigned c : codes) writer.put(c, width);
  writer.finish();
  return out;
}

}  // namespace kova::testkit
