// Counts the heap allocations of a benchmark program, so that a benchmark can
// report how many a step makes (and how many bytes they ask for).
//
// Linking the target hostloom_bench_allocation_counter replaces the global
// operator new and delete of the program with counting ones; a benchmark
// reads the totals before and after the code it measures.
#pragma once

#include <cstdint>

namespace hostloom::bench {

// Calls of any global operator new since the program started.
std::uint64_t allocationCount() noexcept;

// Bytes asked for by those calls.
std::uint64_t allocatedBytes() noexcept;

}  // namespace hostloom::bench
