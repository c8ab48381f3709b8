// Counts the allocations made while `counting` is set, for tests of a warm call that must
// allocate nothing. It replaces the global operator new and delete: include it in exactly
// one source file of a test executable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace fourstream_test_support {
inline std::atomic<bool> counting{false};
inline std::atomic<long> allocations{0};
// Out of line, so that the compiler does not pair a new-expression with free().
[[gnu::noinline]] inline void release(void* p) noexcept { std::free(p); }
}  // namespace fourstream_test_support

void* operator new(std::size_t size) {
    using namespace fourstream_test_support;
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { fourstream_test_support::release(p); }
void operator delete(void* p, std::size_t) noexcept { fourstream_test_support::release(p); }
