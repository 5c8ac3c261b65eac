// Start-up memory: the engine's four far buffers, reserved once by a bump allocator that counts in
// 16-byte paragraphs up to the memory top that DOS records in the PSP.
//
//   reserveBuffers   TableArea, OutputBuffer, the input block,
//                    with the fallbacks to 5500-byte buffers; "Not enough memory" otherwise.
//   allocateBlock    size / 16 + 1 paragraphs at heapTop, failing above the memory top.
//   releaseBlocks    mark and release: heapTop back to a block's segment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine.h"

namespace kova {
struct Program;
}

namespace kova::driver {

using engine::kInputSizeFull;
using engine::kOutputSizeFull;
using engine::kSmallBufferSize;
using engine::kTableAreaSize;
using engine::kWorkSize;

// Paragraph of the first heap block, just above the program's data and stack. Memory tops
// (dos::Dos::memoryTop) count in the same paragraphs.
constexpr uint16_t kHeapBase = 0x0F00;

constexpr uint16_t paragraphsFor(uint16_t size) {
  return size / 16 + 1;
}

// The heap can hold the largest configuration: TableArea, a 40000-byte OutputBuffer and
// the 20000 + 20000-byte input block.
constexpr size_t kArenaParagraphs =
    paragraphsFor(kTableAreaSize) + paragraphsFor(kOutputSizeFull) + paragraphsFor(40000);
constexpr size_t kArenaBytes = kArenaParagraphs * 16;

// The heap the engine's buffers (Engine::memory) are carved from.
struct Heap {
  uint16_t heapTop = kHeapBase;
  uint16_t tableSegment = 0;
  uint16_t outputSegment = 0;
  uint16_t inputSegment = 0;

  alignas(16) uint8_t arena[kArenaBytes];
};

bool allocateBlock(Program& p, uint16_t size, uint16_t& segment);
void releaseBlocks(Program& p, uint16_t segment);
// Reserves the four buffers or ends the run with "Not enough memory".
void reserveBuffers(Program& p);

}  // namespace kova::driver
