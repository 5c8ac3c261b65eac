// libkova as a caller uses it: the input's first byte chooses the options and how members
// are read, the rest is the archive (tests/support/api_checks.h).
#include <cstdio>
#include <cstdlib>

#include "support/api_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string fault = kova::testkit::checkApi(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "fuzz_capi: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
