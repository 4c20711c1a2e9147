// Every form of new and delete replaced, for the test programs that link
// runtime_testing_allocation: an allocation a test can refuse, to reach the
// out-of-storage paths, and the largest one made while a test counts, to
// show what a run holds at once. The array and nothrow forms are replaced
// too: a library that allocates through a form left out (GoogleTest built
// by GCC 14 uses nothrow new) would free with our delete what the default
// new allocated.
#pragma once

#include <cstddef>

namespace rt::test {

// While set, every allocation fails.
extern bool refuseAllocation;
// While set, largestAllocation keeps the size of the largest one.
extern bool countAllocations;
extern std::size_t largestAllocation;

}  // namespace rt::test
