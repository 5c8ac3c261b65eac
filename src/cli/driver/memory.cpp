/*
 * Carves the engine's buffers from a fixed arena with a bump allocator. Segments are paragraph
 * numbers counted from kHeapBase, and blockAddress turns a segment into its place in the arena.
 * Blocks are freed only by moving heapTop back.
 */
#include "driver/memory.h"

#include "driver/program.h"

namespace kova::driver {

namespace {

uint8_t* blockAddress(Program& p, uint16_t segment) {
  return p.heap.arena + size_t(segment - kHeapBase) * 16;
}

[[noreturn]] void notEnoughMemory(Program& p) {
  p.status.exitCode = 1;
  printMessage(p, "\r\nNot enough memory\r\n");
  exitProgram(p);
}

}  // namespace

bool allocateBlock(Program& p, uint16_t size, uint16_t& segment) {
  uint32_t top = uint32_t(p.heap.heapTop) + paragraphsFor(size);
  // A block fails if it passes either DOS's memory top or the arena's end. Because paragraphsFor
  // always adds one, 5500 bytes take 344 paragraphs.
  if (top > p.dos.memoryTop() || top > kHeapBase + kArenaParagraphs) return false;
  segment = p.heap.heapTop;
  p.heap.heapTop = uint16_t(top);
  return true;
}

void releaseBlocks(Program& p, uint16_t segment) {
  p.heap.heapTop = segment;
}

void reserveBuffers(Program& p) {
  engine::Buffers& m = p.memory;
  Heap& h = p.heap;
  h.heapTop = kHeapBase;
  m.inputSize = kInputSizeFull;
  m.workSize = kWorkSize;
  m.outputSize = kOutputSizeFull;
  if (!allocateBlock(p, kTableAreaSize, h.tableSegment)) notEnoughMemory(p);

  bool outputFallback = false;
  if (!allocateBlock(p, m.outputSize, h.outputSegment)) outputFallback = true;
  for (;;) {
    if (outputFallback) {
      m.outputSize = kSmallBufferSize;
      if (!allocateBlock(p, m.outputSize, h.outputSegment)) notEnoughMemory(p);
      outputFallback = false;
    }
    if (allocateBlock(p, uint16_t(m.inputSize + m.workSize), h.inputSegment)) break;
    if (m.inputSize == kSmallBufferSize) notEnoughMemory(p);
    m.inputSize = kSmallBufferSize;
    if (m.outputSize != kSmallBufferSize) {
      // The smaller input block comes with the smaller OutputBuffer, even where the large
      // one would have fitted beside it.
      releaseBlocks(p, h.outputSegment);
      outputFallback = true;
    }
  }

  m.tableArea = blockAddress(p, h.tableSegment);
  m.outputBuffer = blockAddress(p, h.outputSegment);
  m.inputBuffer = blockAddress(p, h.inputSegment);
  m.workBuffer = m.inputBuffer + m.inputSize;
  // The heap's size is passed in paragraphs, for example heapTop 0x1200 gives 0x300.
  p.dos.resizeMemory(uint16_t(h.heapTop - kHeapBase));
}

}  // namespace kova::driver
