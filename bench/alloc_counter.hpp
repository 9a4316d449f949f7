// Counts heap allocations made through the global operator new of this
// binary (replaced in alloc_counter.cpp).
#pragma once

#include <cstdint>

namespace quorvanta::bench {

std::uint64_t allocation_count();

}  // namespace quorvanta::bench
