// The in-memory backend: the test double for all of DOS. See the class comment.
#pragma once

#include "dos/dos.h"

namespace kova::dos {

class MemoryDos;

}  // namespace kova::dos
