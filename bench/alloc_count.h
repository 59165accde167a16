// Heap allocation counter for the benchmark binary.
#pragma once

// True when this build counts allocations (the sanitizers bring their own
// allocator, so a sanitizer build leaves the counter out).
bool alloc_counting();

// Heap allocations made by the whole process so far: every malloc, calloc,
// realloc and aligned allocation, the library's and the C++ runtime's
// included (operator new goes through malloc).
long alloc_count();
