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

#if defined(__x86_64__) && defined(__ELF__) && !defined(KOVA_FIBER_UCONTEXT)
#define KOVA_FIBER_OWN_SWITCH 1
#else
#include <ucontext.h>
#endif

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

#if KOVA_FIBER_OWN_SWITCH
// swapcontext saves and restores the signal mask, a system call each way, at every block;
// this switch keeps only what the calling convention asks a callee to keep.
extern "C" {
void kovaFiberSwitch(void** save, void* resume);
void kovaFiberEntry();
}
asm(R"(
  .text
  .p2align 4
  .hidden kovaFiberSwitch
  .type kovaFiberSwitch, @function
kovaFiberSwitch:
  .cfi_startproc
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .cfi_endproc
  .size kovaFiberSwitch, .-kovaFiberSwitch

  .p2align 4
  .hidden kovaFiberEntry
  .type kovaFiberEntry, @function
kovaFiberEntry:
  .cfi_startproc
  .cfi_undefined rip
  movq %rbx, %rdi
  call *%r12
  ud2
  .cfi_endproc
  .size kovaFiberEntry, .-kovaFiberEntry
)");
#endif

class Fiber {
 public:
#if KOVA_FIBER_OWN_SWITCH
  void* caller = nullptr;  // saved stack pointers
  void* self = nullptr;
#else
  ucontext_t caller;
  ucontext_t self;
#endif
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

void run(Fiber* f) {
  arrived(f, true);
  f->body(f->argument);
  f->returned = true;
  f->running = false;
  leaving(f, false, true);
}

#if KOVA_FIBER_OWN_SWITCH
void start(Fiber* f) {
  run(f);
  void* abandoned;
  kovaFiberSwitch(&abandoned, f->caller);
}

// The frame kovaFiberSwitch pops on the first resume: control words, r15..r12, rbx, rbp
// and the return address, which enters kovaFiberEntry with rsp 16-aligned for its call.
void prepare(Fiber* f) {
#if KOVA_FIBER_ASAN
  // A restarted body abandons its frames with their red zones still marked.
  __asan_unpoison_memory_region(f->stack, kFiberStackSize);
#endif
  auto top = reinterpret_cast<uintptr_t>(f->stack) + kFiberStackSize;
  auto* frame = reinterpret_cast<uint64_t*>((top & ~uintptr_t(15)) - 80);
  uint32_t mxcsr;
  uint16_t fpucw;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  asm volatile("fnstcw %0" : "=m"(fpucw));
  frame[0] = uint64_t(mxcsr) | uint64_t(fpucw) << 32;
  frame[1] = frame[2] = frame[3] = 0;
  frame[4] = reinterpret_cast<uintptr_t>(&start);
  frame[5] = reinterpret_cast<uintptr_t>(f);
  frame[6] = 0;
  frame[7] = reinterpret_cast<uintptr_t>(&kovaFiberEntry);
  f->self = frame;
}

void toFiber(Fiber* f) {
  kovaFiberSwitch(&f->caller, f->self);
}
void toCaller(Fiber* f) {
  kovaFiberSwitch(&f->self, f->caller);
}
#else
void trampoline(unsigned high, unsigned low) {
  Fiber* f = reinterpret_cast<Fiber*>((uintptr_t(high) << 32) | uintptr_t(low));
  run(f);
  // The caller's context was saved by the resume that got here; uc_link is not used, so
  // that the sanitizers see this last switch too.
  setcontext(&f->caller);
}

void prepare(Fiber* f) {
  getcontext(&f->self);
  f->self.uc_stack.ss_sp = f->stack;
  f->self.uc_stack.ss_size = kFiberStackSize;
  f->self.uc_link = nullptr;
  uintptr_t p = reinterpret_cast<uintptr_t>(f);
  makecontext(&f->self, reinterpret_cast<void (*)()>(trampoline), 2, unsigned(p >> 32),
              unsigned(p & 0xFFFFFFFFu));
}

void toFiber(Fiber* f) {
  swapcontext(&f->caller, &f->self);
}
void toCaller(Fiber* f) {
  swapcontext(&f->self, &f->caller);
}
#endif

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
    prepare(f);
    f->running = true;
  }
  leaving(f, true, false);
  toFiber(f);
  arrived(f, false);
  return !f->returned;
}

void pauseFiber(Fiber* f) {
  leaving(f, false, false);
  toCaller(f);
  arrived(f, true);
}

}  // namespace kova::capi

#endif
