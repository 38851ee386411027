// Every allocation of the library goes through these two functions. The
// shipped library calls malloc and realloc directly; the test build of the
// same sources (WIRELET_ALLOC_HOOK) lets a test make a chosen allocation fail
// so that the out-of-memory paths can be exercised.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace wirelet::detail {

#ifdef WIRELET_ALLOC_HOOK
// Test build only: when set and returning true, the allocation fails.
extern bool (*alloc_should_fail)();
#endif

inline void *allocate(size_t size)
{
#ifdef WIRELET_ALLOC_HOOK
    if (alloc_should_fail && alloc_should_fail())
        return nullptr;
#endif
    return std::malloc(size);
}

inline void *reallocate(void *pointer, size_t size)
{
#ifdef WIRELET_ALLOC_HOOK
    if (alloc_should_fail && alloc_should_fail())
        return nullptr;
#endif
    return std::realloc(pointer, size);
}

template <typename T>
T *allocate_zeroed()
{
    T *record = static_cast<T *>(allocate(sizeof(T)));
    if (record)
        __builtin_memset(static_cast<void *>(record), 0, sizeof(T));
    return record;
}

} // namespace wirelet::detail
