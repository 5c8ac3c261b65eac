// Memory tops (the PSP's word 2) that give each buffer configuration, derived from the
// sizes start-up reserves, so that no test computes paragraph counts of its own.
#pragma once

#include <cstdint>

#include "driver/memory.h"

namespace kova::testkit {

// Paragraphs of each block start-up may reserve.
constexpr uint16_t kTableParagraphs = driver::paragraphsFor(driver::kTableAreaSize);
constexpr uint16_t kOutputParagraphs = driver::paragraphsFor(driver::kOutputSizeFull);
constexpr uint16_t kInputParagraphs =
    driver::paragraphsFor(driver::kInputSizeFull + driver::kWorkSize);
constexpr uint16_t kSmallOutputParagraphs = driver::paragraphsFor(driver::kSmallBufferSize);
constexpr uint16_t kSmallInputParagraphs =
    driver::paragraphsFor(driver::kSmallBufferSize + driver::kWorkSize);

// Room for everything at full size.
constexpr uint16_t kFullBuffersTop = 0xA000;
// Just room for the 5500-byte InputBuffer and OutputBuffer.
constexpr uint16_t kSmallBuffersTop =
    driver::kHeapBase + kTableParagraphs + kSmallOutputParagraphs + kSmallInputParagraphs;

}  // namespace kova::testkit
