#include "method10/sl.h"

#include "driver/program.h"

namespace kova::sl {

// Placeholder until the window decoder lands.
void startWindow(Program& p) { p.chain.slots.beginExpand(p); }
void decodeWindow(Program&) {}
void finishWindow(Program& p) { p.chain.slots.endExpand(p); }

}  // namespace kova::sl
