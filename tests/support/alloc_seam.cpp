/*
 * Counts allocation calls made through the wrappers while tracking is on, makes one chosen call
 * return null, and remembers the blocks handed out. The wrappers at the end ask should_fail first,
 * then call the real allocator and record the result in one shared set. Counter, target and flag
 * are plain globals, so run_failing and failing_allocation overwrite each other's state and must
 * not be nested.
 */
#include "alloc_seam.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *pointer, size_t size);
void __real_free(void *pointer);
}

namespace zuvo::testing {
namespace {

bool g_tracking = false;
long g_fail_at = -1;
size_t g_count = 0;
bool g_failed = false;
// The set's own nodes come from operator new in libstdc++, which the seam
// does not reach, so recording never recurses.
// Never destroyed: frees run after static destructors, at exit.
std::unordered_set<void *> &live()
{
    static auto *set = new std::unordered_set<void *>;
    return *set;
}

bool should_fail()
{
    if (!g_tracking)
        return false;
    // The count rises on the failing call too, and later calls succeed again: with g_fail_at 2,
    // the third call fails and leaves the count at 3.
    if (static_cast<long>(g_count++) == g_fail_at) {
        g_failed = true;
        return true;
    }
    return false;
}

void *record(void *pointer)
{
    if (pointer && g_tracking)
        live().insert(pointer);
    return pointer;
}

} // namespace

alloc_outcome run_failing(long fail_at, const std::function<void()> &fn)
{
    g_fail_at = fail_at;
    g_count = 0;
    g_failed = false;
    g_tracking = true;
    fn();
    g_tracking = false;
    g_fail_at = -1;
    return {g_failed, g_count};
}

failing_allocation::failing_allocation(long after)
{
    g_fail_at = after;
    g_count = 0;
    g_failed = false;
    g_tracking = true;
}

failing_allocation::~failing_allocation()
{
    g_tracking = false;
    g_fail_at = -1;
}

size_t outstanding() { return live().size(); }

size_t fail_each(const std::function<void()> &body, const std::function<void()> &setup,
                 const std::function<void()> &teardown)
{
    size_t injected = 0;
    // A body making three allocations fails at n = 0, 1 and 2; the run with n = 3 completes and
    // the result is 3.
    for (long n = 0;; ++n) {
        if (setup)
            setup();
        alloc_outcome outcome = run_failing(n, body);
        if (teardown)
            teardown();
        if (outstanding() != 0) {
            ADD_FAILURE() << outstanding() << " allocation(s) still held after failing allocation "
                          << n;
            // Forgets the blocks without freeing them, so that one leak is not reported again in
            // later rounds.
            live().clear();
        }
        if (!outcome.failed)
            break;
        ++injected;
    }
    std::printf("[ faults   ] %zu allocations failed in turn\n", injected);
    return injected;
}

} // namespace zuvo::testing

using namespace zuvo::testing;

extern "C" {

void *__wrap_malloc(size_t size) { return should_fail() ? nullptr : record(__real_malloc(size)); }

void *__wrap_calloc(size_t count, size_t size)
{
    return should_fail() ? nullptr : record(__real_calloc(count, size));
}

void *__wrap_realloc(void *pointer, size_t size)
{
    // Refused before the real call, so the old block stays valid and recorded, as after a genuine
    // realloc failure.
    if (should_fail())
        return nullptr;
    bool was_live = pointer && live().count(pointer);
    void *moved = __real_realloc(pointer, size);
    if (moved) {
        // A recorded block is followed to its new address even when tracking is off.
        if (was_live)
            live().erase(pointer);
        if (was_live || g_tracking)
            live().insert(moved);
    }
    return moved;
}

void __wrap_free(void *pointer)
{
    // Runs with tracking off too, so that frees made in teardown count.
    if (pointer)
        live().erase(pointer);
    __real_free(pointer);
}

char *__wrap_strdup(const char *text)
{
    size_t size = std::strlen(text) + 1;
    // Calling the wrapper makes the copy count as one allocation that can fail.
    auto *copy = static_cast<char *>(__wrap_malloc(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}

char *__wrap_strndup(const char *text, size_t limit)
{
    size_t size = strnlen(text, limit);
    auto *copy = static_cast<char *>(__wrap_malloc(size + 1));
    if (copy) {
        std::memcpy(copy, text, size);
        copy[size] = '\0';
    }
    return copy;
}

} // extern "C"
