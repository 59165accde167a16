// Counts every heap allocation of the process. The malloc family defined here
// takes precedence over the C library's for every caller, the graphics library
// included, and hands the work to the C library's own entry points. operator
// new is replaced too and goes through the counted malloc, so a C++ allocation
// counts once. A sanitizer build (ZORVIC_ALLOC_COUNT_SANITIZER) has an
// allocator of its own, which cannot be replaced: there its hook, called on
// every allocation, counts instead.
#include "alloc_count.h"

#include <atomic>
#include <cstddef>

namespace {

// The library's own threads may allocate too; a relaxed counter is enough.
std::atomic<long> allocations{0};

inline void count() { allocations.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

long alloc_count() { return allocations.load(std::memory_order_relaxed); }

#ifdef ZORVIC_ALLOC_COUNT_SANITIZER

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void*, size_t),
                                                         void (*on_free)(const volatile void*));

namespace {

void on_malloc(const volatile void*, size_t) { count(); }
void on_free(const volatile void*) {}

const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;

}  // namespace

bool alloc_counting() { return hooked; }

#else

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <new>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

bool alloc_counting() { return true; }

extern "C" {

void* malloc(size_t size) noexcept {
    count();
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) noexcept {
    count();
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) noexcept {
    count();
    return __libc_realloc(p, size);
}

void free(void* p) noexcept { __libc_free(p); }

void* memalign(size_t alignment, size_t size) noexcept {
    count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    count();
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) noexcept {
    count();
    return __libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
}

}  // extern "C"

void* operator new(std::size_t size) {
    void* p = malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return malloc(size ? size : 1); }
void* operator new(std::size_t size, std::align_val_t al) {
    void* p = memalign(static_cast<size_t>(al), size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size, std::align_val_t al) { return operator new(size, al); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, std::size_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { free(p); }

#endif
