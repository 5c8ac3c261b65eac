// Runs the whole program in-process on the in-memory DOS, from command tail to exit code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dos/memory.h"
#include "driver/program.h"
#include "support/config_block.h"

namespace kova::testkit {

struct RunResult {
  int exitCode;
  std::string console;  // everything the run wrote to the console (standard output)
  std::string errors;   // to standard error
  std::string data;     // to the data stream
};

// Sets the command tail (without the CR) and runs KOVA once on `dos`; by default with the
// stand-alone extractor's configuration.
inline RunResult runKova(dos::MemoryDos& dos, std::string_view tail,
                         const std::vector<uint8_t>& config = configBlock()) {
  size_t console = dos.console().size(), errors = dos.errors().size(), data = dos.data().size();
  dos.setCommandTail(tail);
  int code = runProgram(dos, config.data());
  return {code, dos.console().substr(console), dos.errors().substr(errors),
          dos.data().substr(data)};
}

}  // namespace kova::testkit
