/*
 * Runs KOVA once on `dos` and returns its exit code with only the console text this run added.
 */
#include "support/run.h"

#include "driver/program.h"

namespace kova::testkit {

RunResult runKova(dos::MemoryDos& dos, std::string_view tail) {
  size_t before = dos.console().size();
  dos.setCommandTail(tail);
  int code = runProgram(dos);
  return {code, dos.console().substr(before)};
}

}  // namespace kova::testkit
