#include "dos/host.h"

namespace kova::dos {

// Placeholder until the host backend lands.
std::unique_ptr<HostDos> HostDos::create(int, char**) { return nullptr; }

}  // namespace kova::dos
