// Drives one member's stored bytes through an installed MethodRecord without the archive
// reader: the InputBuffer is filled and carried the way the reader does it, with refill
// sizes chosen by the test, and whatever reaches the Check stage is captured.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/program.h"

namespace kova::testkit {

class StageHarness {
 public:
  // memoryTop selects the buffer configuration, as the PSP's memory top does at start-up.
  explicit StageHarness(uint16_t memoryTop = 0xA000);
  ~StageHarness();

  Program& program() { return *program_; }

  // Runs a member: installs the record (the Check stage replaced by a capture), runs the
  // begin phase, feeds `stored` in refills of at most chunkSizes[i % n] bytes (all that fits
  // when empty), then the end phase. `trailer` follows the member's data in the file, as the
  // next item's header does. Returns the bytes that reached the Check stage.
  std::vector<uint8_t> runMember(const pipeline::MethodRecord& record,
                                 const std::vector<uint8_t>& stored,
                                 const std::vector<size_t>& chunkSizes = {},
                                 uint16_t lzwMaxBits = 0,
                                 const std::vector<uint8_t>& trailer = {0x1A, 0x00});

  // The same cycle over a whole file (nothing added behind it) for a member that claims
  // `claimed` bytes, more than the file may hold: refill i reads up to the file offset
  // ends[i], later refills at most `limit` bytes.
  std::vector<uint8_t> runFile(const pipeline::MethodRecord& record,
                               const std::vector<uint8_t>& file, uint32_t claimed,
                               const std::vector<size_t>& ends, size_t limit);

  // Data calls made by the last run. A run stops after more calls than its input can
  // explain, so a stalled decoder ends the test instead of hanging it.
  size_t dataCalls() const { return dataCalls_; }

  // Size of every hand-over to the Check stage during the last runMember.
  const std::vector<size_t>& checkPieces() const { return checkPieces_; }
  // Console text printed during the last runMember.
  const std::string& console() const;

 private:
  std::vector<uint8_t> run(const pipeline::MethodRecord& record, uint32_t claimed,
                           uint16_t lzwMaxBits);
  bool refill();
  static bool advance(Engine& p);
  static void captureCheck(Engine& p);

  std::unique_ptr<dos::Dos> dos_;
  std::unique_ptr<Program> program_;
  std::vector<uint8_t> source_;
  size_t sourcePos_ = 0;
  std::vector<size_t> chunkSizes_;
  std::vector<size_t> ends_;
  size_t limit_ = 0;
  size_t refills_ = 0;
  size_t dataCalls_ = 0;
  std::vector<uint8_t> captured_;
  std::vector<size_t> checkPieces_;
};

}  // namespace kova::testkit
