// The program: the host's view of the process becomes the DOS view KOVA runs on.
#include "dos/host.h"
#include "driver/program.h"
#include "reader/sfx_config.h"

int main(int argc, char** argv) {
  auto dos = kova::dos::HostDos::create(argc, argv);
  if (!dos) return 1;  // the layer has said why
  int code = kova::runProgram(*dos, kova::driver::sfxConfigBlock);
  dos->endOutput();
  return code;
}
