#include "pipeline/expand.h"

#include "driver/program.h"

namespace kova::pipeline {

// Placeholder until the run-length stage lands.
void startExpand(Program& p) { p.chain.slots.beginCheck(p); }
void expandWork(Program& p) { p.chain.workFill = 0; }
void finishExpand(Program& p) { p.chain.slots.endCheck(p); }

}  // namespace kova::pipeline
