// Runs the whole program in-process on the in-memory DOS, from command tail to exit code.
#pragma once

#include <string>
#include <string_view>

#include "dos/memory.h"

namespace kova::testkit {

struct RunResult {
  int exitCode;
  std::string console;  // everything the run wrote to the console
};

// Sets the command tail (without the CR) and runs KOVA once on `dos`.
RunResult runKova(dos::MemoryDos& dos, std::string_view tail);

}  // namespace kova::testkit
