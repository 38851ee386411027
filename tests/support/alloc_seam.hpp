// A link-time seam over the allocation functions of the code under test: the
// library sources are linked into the test statically with --wrap, so their
// calls to malloc, calloc, realloc, strdup and free come here. A test makes
// the n-th allocation fail and checks that nothing allocated on the way is
// still held afterwards (a leak), on every flavour, LeakSanitizer or not.
#pragma once

#include <cstddef>
#include <functional>

namespace zuvo::testing {

struct alloc_outcome {
    bool failed;        // the chosen allocation was reached (and failed)
    size_t allocations; // allocations the call made
};

// Runs fn with the allocation numbered fail_at (from 0) failing; -1 fails
// none. Allocations are tracked only inside fn.
alloc_outcome run_failing(long fail_at, const std::function<void()> &fn);

// Makes the allocation numbered after (from 0, counted from now) fail while
// it lives; allocations are tracked while it lives.
class failing_allocation {
public:
    explicit failing_allocation(long after);
    ~failing_allocation();
    failing_allocation(const failing_allocation &) = delete;
    failing_allocation &operator=(const failing_allocation &) = delete;
};

// Allocations made inside tracked calls and not yet freed.
size_t outstanding();

// Runs body with allocation 0, 1, 2, ... failing, until a run no longer
// reaches the failing one; returns how many failures were injected. setup
// and teardown run around each run without failures; after teardown nothing
// that body allocated may still be held (a test failure otherwise).
size_t fail_each(const std::function<void()> &body, const std::function<void()> &setup = {},
                 const std::function<void()> &teardown = {});

} // namespace zuvo::testing
