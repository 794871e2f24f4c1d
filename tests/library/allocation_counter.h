// Counts every operator new of the program that includes it, so that a test
// can show that a path allocates nothing. It replaces the global operator
// new and delete: include it in one source file of a test program only.
// Standard library alone, so that the codec's tests can use it on every
// target they build for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace allocation_counter {

// The operator new calls so far; atomic, for a program whose threads
// allocate too.
inline std::atomic<std::size_t> allocations{0};

// A test that wants an allocation to fail sets how many may succeed first;
// the one after them throws std::bad_alloc, and failing stops there. -1:
// none fails.
inline std::atomic<long> succeedingBeforeFailure{-1};

}  // namespace allocation_counter

// Not inlined, so that GCC does not see free() of what it takes for the
// built-in operator new's memory (-Wmismatched-new-delete at -O3).
[[gnu::noinline]] void* operator new(std::size_t size) {
    ++allocation_counter::allocations;
    if (auto& left = allocation_counter::succeedingBeforeFailure; left.load() >= 0 && left-- == 0) {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept {
    std::free(memory);
}
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
