#include "capi/fiber.h"

#if defined(__EMSCRIPTEN__)

namespace kova::capi {

Fiber* createFiber(void (*)(void*), void*) {
  return nullptr;
}
void destroyFiber(Fiber*) {}
bool resumeFiber(Fiber*) {
  return false;
}
void pauseFiber(Fiber*) {}
void restartFiber(Fiber*) {}

}  // namespace kova::capi

#else

#include <sys/mman.h>
#include <ucontext.h>

#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KOVA_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define KOVA_FIBER_TSAN 1
#endif

namespace kova::capi {

class Fiber {
 public:
  ucontext_t caller;
  ucontext_t self;
  void* stack = nullptr;
  void (*body)(void*) = nullptr;
  void* argument = nullptr;
  bool running = false;   // the body has started and not returned
  bool returned = false;  // the body returned
#if KOVA_FIBER_ASAN
  void* callerFake = nullptr;
  void* fiberFake = nullptr;
  const void* callerBottom = nullptr;
  size_t callerSize = 0;
#endif
#if KOVA_FIBER_TSAN
  void* tsanSelf = nullptr;
  void* tsanCaller = nullptr;
#endif
};

namespace {

// Sanitizers must be told of every switch between stacks.
void leaving(Fiber* f, bool toFiber, bool forGood) {
#if KOVA_FIBER_ASAN
  if (toFiber)
    __sanitizer_start_switch_fiber(&f->callerFake, f->stack, kFiberStackSize);
  else
    __sanitizer_start_switch_fiber(forGood ? nullptr : &f->fiberFake, f->callerBottom,
                                   f->callerSize);
#endif
#if KOVA_FIBER_TSAN
  if (toFiber) {
    f->tsanCaller = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(f->tsanSelf, 0);
  } else {
    __tsan_switch_to_fiber(f->tsanCaller, 0);
  }
#endif
  (void)f;
  (void)toFiber;
  (void)forGood;
}

void arrived(Fiber* f, bool inFiber) {
#if KOVA_FIBER_ASAN
  if (inFiber)
    __sanitizer_finish_switch_fiber(f->fiberFake, &f->callerBottom, &f->callerSize);
  else
    __sanitizer_finish_switch_fiber(f->callerFake, nullptr, nullptr);
#endif
  (void)f;
  (void)inFiber;
}

void trampoline(unsigned high, unsigned low) {
  Fiber* f = reinterpret_cast<Fiber*>((uintptr_t(high) << 32) | uintptr_t(low));
  arrived(f, true);
  f->body(f->argument);
  f->returned = true;
  f->running = false;
  leaving(f, false, true);
  // The caller's context was saved by the resume that got here; uc_link is not used, so
  // that the sanitizers see this last switch too.
  setcontext(&f->caller);
}

}  // namespace

Fiber* createFiber(void (*body)(void*), void* argument) {
  void* stack = mmap(nullptr, kFiberStackSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (stack == MAP_FAILED) return nullptr;
  Fiber* f = new (std::nothrow) Fiber;
  if (f == nullptr) {
    munmap(stack, kFiberStackSize);
    return nullptr;
  }
  f->stack = stack;
  f->body = body;
  f->argument = argument;
#if KOVA_FIBER_TSAN
  f->tsanSelf = __tsan_create_fiber(0);
#endif
  return f;
}

void destroyFiber(Fiber* f) {
  if (f == nullptr) return;
#if KOVA_FIBER_TSAN
  __tsan_destroy_fiber(f->tsanSelf);
#endif
  munmap(f->stack, kFiberStackSize);
  delete f;
}

void restartFiber(Fiber* f) {
  f->running = false;
  f->returned = false;
#if KOVA_FIBER_ASAN
  f->fiberFake = nullptr;
#endif
}

bool resumeFiber(Fiber* f) {
  if (f->returned) return false;
  if (!f->running) {
    getcontext(&f->self);
    f->self.uc_stack.ss_sp = f->stack;
    f->self.uc_stack.ss_size = kFiberStackSize;
    f->self.uc_link = nullptr;
    uintptr_t p = reinterpret_cast<uintptr_t>(f);
    makecontext(&f->self, reinterpret_cast<void (*)()>(trampoline), 2, unsigned(p >> 32),
                unsigned(p & 0xFFFFFFFFu));
    f->running = true;
  }
  leaving(f, true, false);
  swapcontext(&f->caller, &f->self);
  arrived(f, false);
  return !f->returned;
}

void pauseFiber(Fiber* f) {
  leaving(f, false, false);
  swapcontext(&f->self, &f->caller);
  arrived(f, true);
}

}  // namespace kova::capi

#endif
