// The whole program in-process on the in-memory drive; the input's first bytes choose the
// mode (plain, password, template, small buffers, a volume set), the rest is the archive.
#include <cstdio>
#include <cstdlib>

#include "support/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string fault = kova::testkit::checkProgram(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_program: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
