// Heap allocation counter for the benchmark binary.
#pragma once

// True when this build counts allocations: always with the interposed
// malloc; in a sanitizer build when its allocator took the hook.
bool alloc_counting();

// Heap allocations made by the whole process so far: every malloc, calloc,
// realloc and aligned allocation, the library's and the C++ runtime's
// included (operator new goes through malloc).
long alloc_count();
