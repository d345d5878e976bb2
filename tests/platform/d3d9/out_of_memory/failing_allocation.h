// A replaced operator new that fails on request: after arm(n, count), the first n
// allocations of any thread succeed, the next `count` throw std::bad_alloc, and the rest
// succeed again, until disarm(). Linked only into a program of its own, so no other test
// runs with it.
#pragma once

#include <cstddef>

namespace failing_allocation {

constexpr long kForever = 1L << 60;
void arm(long succeeding, long failing = kForever);
// How many allocations were made since arm(), failed ones included.
long disarm();

}  // namespace failing_allocation
