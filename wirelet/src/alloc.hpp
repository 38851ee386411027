// Every allocation of the library goes through these two functions, which
// call malloc and realloc; the tests link the sources with their allocation
// seam (--wrap) to make a chosen allocation fail.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace wirelet::detail {

inline void *allocate(size_t size) { return std::malloc(size); }

inline void *reallocate(void *pointer, size_t size) { return std::realloc(pointer, size); }

template <typename T> T *allocate_zeroed()
{
    T *record = static_cast<T *>(allocate(sizeof(T)));
    if (record)
        __builtin_memset(static_cast<void *>(record), 0, sizeof(T));
    return record;
}

} // namespace wirelet::detail
