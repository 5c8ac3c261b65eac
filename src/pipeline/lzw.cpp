#include "pipeline/lzw.h"

#include "driver/program.h"

namespace kova::pipeline {

// Placeholder until the LZW decoder lands.
void startLzw(Program& p) { p.chain.slots.beginExpand(p); }
void decodeLzw(Program&) {}
void finishLzw(Program& p) { p.chain.slots.endExpand(p); }
void resetLzwTable(Program&) {}

}  // namespace kova::pipeline
