// Damaged archives, systematically: every cut of an archive holding each kind of item, and
// every single-bit flip of one-member archives of each method. Each run goes through the
// fuzz checks (no crash, bounded, nothing outside the output folder, no allocation, exit 0
// only with a reachable end marker); a flip is also held to an expectation worked out
// independently, from the byte's place in the archive and the reference decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/archive_writer.h"
#include "support/examples.h"
#include "support/fuzz_checks.h"
#include "support/lzw_codec.h"
#include "support/m10_codec.h"
#include "support/rle_codec.h"

namespace kova {
namespace {

using testkit::ArchiveWriter;
using testkit::Bytes;
using testkit::ProgramResult;

Bytes withMode(uint8_t mode, const Bytes& archive) {
  Bytes input(3 + archive.size(), 0);
  input[0] = mode;
  std::copy(archive.begin(), archive.end(), input.begin() + 3);
  return input;
}

// What the program must make of a member's stored bytes under a method: the decoded bytes,
// and whether the decoder itself records an error (method 8's width byte out of range).
struct Decoded {
  Bytes bytes;
  bool error = false;
};

Decoded decodeModel(uint8_t method, const Bytes& stored) {
  switch (method) {
    case 2:
      return {stored};
    case 3:
      return {testkit::expandRunLength(stored)};
    case 8: {
      testkit::LzwDecoded d = testkit::lzwDecodeReference(stored, 0);
      return {testkit::expandRunLength(d.bytes), d.widthError};
    }
    case 9:
      return {testkit::lzwDecodeReference(stored, 13).bytes};
    case 10:
      return {testkit::expandRunLength(testkit::m10DecodeReference(stored))};
  }
  return {};
}

Bytes encodeModel(uint8_t method, const Bytes& data) {
  testkit::LzwOptions widthByte;
  widthByte.widthByte = true;
  switch (method) {
    case 3:
      return testkit::packRunLength(data);
    case 8:
      return testkit::lzwEncode(testkit::packRunLength(data), 13, widthByte);
    case 9:
      return testkit::lzwEncode(data, 13);
    case 10:
      return testkit::m10Encode(data);
  }
  return data;
}

// Data with runs, repeats, literals and the run-length marker byte.
Bytes memberData() {
  Bytes data = testkit::sampleText(90, 11);
  data.insert(data.end(), 12, 'z');
  data.push_back(0x90);
  Bytes bin = testkit::sampleBinary(40, 12);
  data.insert(data.end(), bin.begin(), bin.end());
  return data;
}

constexpr uint8_t kMethods[] = {2, 3, 8, 9, 10};

// An archive that ends anywhere before its end marker is damaged, wherever the cut falls:
// in a header, an info item, a directory or any member's data.
TEST(Damage, EveryCutFails) {
  Bytes data = memberData();
  ArchiveWriter w;
  w.description(20, "cut archive").stored("S", data);
  w.dirBegin("D").description(21, "inside");
  for (uint8_t method : kMethods) {
    std::string name = "M" + std::to_string(method);
    w.member(name, method, encodeModel(method, data), testkit::crc16(data));
  }
  w.dirEnd().end();
  const Bytes& full = w.bytes();

  for (uint8_t mode : {uint8_t(testkit::kModePlain | testkit::kModeQuiet),
                       uint8_t(testkit::kModeSmallBuffers | testkit::kModeShortReads)}) {
    ProgramResult whole;
    Bytes input = withMode(mode, full);
    ASSERT_EQ(testkit::checkProgram(input.data(), input.size(), &whole), "");
    ASSERT_EQ(whole.exitCode, 0) << whole.console;
    ASSERT_EQ(whole.files.size(), 6u);

    for (size_t cut = 0; cut < full.size(); ++cut) {
      Bytes part = withMode(mode, Bytes(full.begin(), full.begin() + long(cut)));
      ProgramResult r;
      ASSERT_EQ(testkit::checkProgram(part.data(), part.size(), &r), "") << "cut " << cut;
      ASSERT_EQ(r.exitCode, 1) << "cut " << cut << " mode " << int(mode) << r.console;
    }
  }
}

// Where a flipped bit lies in a one-member archive.
enum class Place {
  kMarker,
  kType,
  kName,
  kNameTail,
  kSize,
  kDate,
  kTime,
  kCrc,
  kOriginal,
  kData,
  kEnd
};

Place placeOf(size_t offset, size_t nameLength, size_t storedSize) {
  if (offset == 0) return Place::kMarker;
  if (offset == 1) return Place::kType;
  if (offset < 15) return offset <= 2 + nameLength ? Place::kName : Place::kNameTail;
  if (offset < 19) return Place::kSize;
  if (offset < 21) return Place::kDate;
  if (offset < 23) return Place::kTime;
  if (offset < 25) return Place::kCrc;
  if (offset < 29) return Place::kOriginal;
  if (offset < 29 + storedSize) return Place::kData;
  return Place::kEnd;
}

bool problemType(uint8_t t) {
  return t == 1 || (t >= 4 && t <= 7) || (t >= 11 && t <= 19) || t >= 33;
}

bool safeName(const std::string& name) {
  for (char c : name)
    if (uint8_t(c) < 0x20 || c == 0x7F) return false;
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string::npos;
}

uint16_t load16(const Bytes& b, size_t at) {
  return uint16_t(b[at] | b[at + 1] << 8);
}

// Every single-bit flip of a one-member archive, for each method. The expectation:
//   marker, CRC, end marker: exit 1;
//   name tail, original size: exit 0, the file unchanged;
//   date, time: exit 0, the file unchanged, the flipped stamp on it;
//   name: exit 0 and the file under its new name when that name is usable, else exit 1;
//   data, or a type that names another method: what the reference decoder makes of the
//     stored bytes decides, by its CRC, whether the run is clean and what the file holds;
//   a type that reads as the end marker or an item passed over: exit 0, no file;
//   a problem type: exit 1;
//   the size, or a type that turns the member into a directory, an info item or a volume
//     header: the fuzz checks alone (the item walk changes too much to predict).
TEST(Damage, EverySingleBitFlip) {
  const Bytes data = memberData();
  const std::string name = "MEMBER.DAT";
  const uint16_t crc = testkit::crc16(data);
  for (uint8_t method : kMethods) {
    const Bytes stored = encodeModel(method, data);
    ASSERT_EQ(decodeModel(method, stored).bytes, data) << "method " << int(method);
    const Bytes arc = ArchiveWriter().member(name, method, stored, crc).end().bytes();

    for (size_t offset = 0; offset < arc.size(); ++offset) {
      for (int bit = 0; bit < 8; ++bit) {
        Bytes flipped = arc;
        flipped[offset] ^= uint8_t(1 << bit);
        Bytes input = withMode(testkit::kModePlain | testkit::kModeQuiet, flipped);
        ProgramResult r;
        std::string where = "method " + std::to_string(method) + " offset " +
                            std::to_string(offset) + " bit " + std::to_string(bit);
        ASSERT_EQ(testkit::checkProgram(input.data(), input.size(), &r), "") << where;

        std::string path = "OUT\\" + name;
        auto expectFile = [&](const std::string& p, const Bytes& bytes) {
          ASSERT_EQ(r.exitCode, 0) << where << r.console;
          ASSERT_EQ(r.files.size(), 1u) << where;
          ASSERT_EQ(r.files.count(p), 1u) << where << " " << r.files.begin()->first;
          ASSERT_EQ(r.files[p], bytes) << where;
        };
        auto expectDecoded = [&](uint8_t m) {
          Bytes member(flipped.begin() + 29, flipped.begin() + 29 + long(stored.size()));
          Decoded d = decodeModel(m, member);
          if (d.error || testkit::crc16(d.bytes) != crc)
            ASSERT_EQ(r.exitCode, 1) << where;
          else
            expectFile(path, d.bytes);
        };

        switch (placeOf(offset, name.size(), stored.size())) {
          case Place::kMarker:
          case Place::kCrc:
          case Place::kEnd:
            ASSERT_EQ(r.exitCode, 1) << where;
            break;
          case Place::kNameTail:
          case Place::kOriginal:
            expectFile(path, data);
            break;
          case Place::kDate:
          case Place::kTime:
            expectFile(path, data);
            ASSERT_EQ(r.times[path], std::make_pair(load16(flipped, 19), load16(flipped, 21)))
                << where;
            break;
          case Place::kName: {
            std::string newName(reinterpret_cast<const char*>(&flipped[2]),
                                strnlen(reinterpret_cast<const char*>(&flipped[2]), 12));
            if (safeName(newName))
              expectFile("OUT\\" + newName, data);
            else
              ASSERT_EQ(r.exitCode, 1) << where;
            break;
          }
          case Place::kData:
            expectDecoded(method);
            break;
          case Place::kType: {
            uint8_t t = flipped[1];
            if (t == 2 || t == 3 || (t >= 8 && t <= 10)) {
              expectDecoded(t);
            } else if (problemType(t)) {
              ASSERT_EQ(r.exitCode, 1) << where;
            } else if (t == 0 || (t >= 22 && t <= 29)) {
              ASSERT_EQ(r.exitCode, 0) << where << r.console;
              ASSERT_TRUE(r.files.empty()) << where;
            }
            break;
          }
          case Place::kSize:
            break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kova
