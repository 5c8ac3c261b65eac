// Each decoder alone (run-length, LZW methods 8 and 9, method 10) through the stage
// harness; the input's first bytes choose the method, the buffers and the refill sizes.
#include <cstdio>
#include <cstdlib>

#include "support/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string fault = kova::testkit::checkDecoders(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_decoders: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
