// A second stack for kova_read: the engine's stage chain pushes each decoded block to its
// write stage, while kova_read pulls; the chain runs on this stack and pauses at every
// block, so that the caller takes the bytes at its own pace. Only the data phases run here
// (reads of the archive and every callback of the caller's stay on the caller's stack),
// and nothing on this stack owns a resource, so an unfinished fiber may simply be dropped.
//
//   create   the stack (kStackSize bytes, mapped on first use); null where the platform has
//            no second stack (WebAssembly) or memory is short.
//   resume   runs the fiber until it pauses or its body returns; false once it has returned.
//   pause    from inside the fiber: back to resume's caller.
#pragma once

#include <cstddef>

namespace kova::capi {

class Fiber;

constexpr size_t kFiberStackSize = 256 * 1024;

Fiber* createFiber(void (*body)(void*), void* argument);
void destroyFiber(Fiber* f);
bool resumeFiber(Fiber* f);
void pauseFiber(Fiber* f);
// Starts the body again from its beginning on the next resume.
void restartFiber(Fiber* f);

}  // namespace kova::capi
