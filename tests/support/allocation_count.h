// Counts the process's operator new calls while a fuzz check asks for it (the replacement
// operators are in allocation_count.cpp and so in every binary that links the test kit).
#pragma once

#include <atomic>

namespace kova::testkit::allocations {

extern std::atomic<bool> counting;
extern std::atomic<long> counted;
// Nonzero while a DOS call runs: what the drive allocates is the operating system's.
extern thread_local int dosDepth;

}  // namespace kova::testkit::allocations
