/*
 * Takes the DOS memory above kHeapBase as a stack by moving heapTop up: TableArea first, then
 * OutputBuffer, then one block holding InputBuffer and WorkBuffer side by side. When memory runs
 * short it falls back to kSmallBufferSize buffers, then shrinks the program's DOS block to what
 * was taken.
 */
#include "driver/memory.h"

#include "driver/program.h"

namespace kova::driver {

namespace {

uint8_t* blockAddress(Program& p, uint16_t segment) {
  // Segments are 16-byte paragraphs: segment kHeapBase + 2 lies 32 bytes into the arena.
  return p.memory.arena + size_t(segment - kHeapBase) * 16;
}

[[noreturn]] void notEnoughMemory(Program& p) {
  p.status.exitCode = 1;
  printMessage(p, "\r\nNot enough memory\r\n");
  exitProgram(p);
}

}  // namespace

bool allocateBlock(Program& p, uint16_t size, uint16_t& segment) {
  // The sum is taken in 32 bits so it cannot wrap; the block must end under both the DOS memory
  // top and the arena's end.
  uint32_t top = uint32_t(p.memory.heapTop) + paragraphsFor(size);
  if (top > p.dos.memoryTop() || top > kHeapBase + kArenaParagraphs) return false;
  segment = p.memory.heapTop;
  p.memory.heapTop = uint16_t(top);
  return true;
}

void releaseBlocks(Program& p, uint16_t segment) {
  // Blocks form a stack, so this frees the given block and every block taken after it.
  p.memory.heapTop = segment;
}

void reserveBuffers(Program& p) {
  Memory& m = p.memory;
  m.heapTop = kHeapBase;
  if (!allocateBlock(p, kTableAreaSize, m.tableSegment)) notEnoughMemory(p);

  bool outputFallback = false;
  if (!allocateBlock(p, m.outputSize, m.outputSegment)) outputFallback = true;
  // A failed input block drops InputBuffer to the small size and retakes OutputBuffer small before
  // trying again. A failure with both small ends the run.
  for (;;) {
    if (outputFallback) {
      m.outputSize = kSmallBufferSize;
      if (!allocateBlock(p, m.outputSize, m.outputSegment)) notEnoughMemory(p);
      outputFallback = false;
    }
    if (allocateBlock(p, uint16_t(m.inputSize + m.workSize), m.inputSegment)) break;
    if (m.inputSize == kSmallBufferSize) notEnoughMemory(p);
    m.inputSize = kSmallBufferSize;
    if (m.outputSize != kSmallBufferSize) {
      // The smaller input block comes with the smaller OutputBuffer, even where the large
      // one would have fitted beside it.
      releaseBlocks(p, m.outputSegment);
      outputFallback = true;
    }
  }

  m.tableArea = blockAddress(p, m.tableSegment);
  m.outputBuffer = blockAddress(p, m.outputSegment);
  m.inputBuffer = blockAddress(p, m.inputSegment);
  m.workBuffer = m.inputBuffer + m.inputSize;
  p.dos.resizeMemory(uint16_t(m.heapTop - kHeapBase));
}

}  // namespace kova::driver
