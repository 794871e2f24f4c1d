// operator new allocates through malloc, so counting at malloc, calloc and
// realloc sees the allocations of C and C++ code alike. The glibc entry
// points below are the allocator itself, which these definitions stand in
// front of.
#include "bench/allocations.h"

#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
}

namespace {
// Single-threaded benchmark: a plain counter is enough.
std::uint64_t allocations = 0;
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    ++allocations;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    ++allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    ++allocations;
    return __libc_realloc(pointer, size);
}
}

std::uint64_t bench::allocationCount() {
    return allocations;
}
