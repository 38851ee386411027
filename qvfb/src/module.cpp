// The module record and the operations table that the server reaches it by.

#include "qvfb.h"
#include "reader.h"

#include <cstddef>
#include <cstdlib>

// The server reads these records by offset; on the device they must be the
// sizes it was built against.
#if defined(__arm__)
static_assert(sizeof(void *) == 4);
static_assert(sizeof(qvfb_event) == 20 && offsetof(qvfb_event, time) == 12);
static_assert(sizeof(qvfb_ops) == 8);
static_assert(sizeof(qvfb_module) == 16 && offsetof(qvfb_module, ops) == 12);
#endif

namespace {

constexpr qvfb_ops ops_table = {qvfb::detail::qvfb_read, nullptr};

} // namespace

extern "C" QVFB_API qvfb_module *mod_init(void *, void *)
{
    // Cleared so that the server never finds stale heap contents in the
    // words it owns.
    auto *module = static_cast<qvfb_module *>(std::calloc(1, sizeof(qvfb_module)));
    if (!module)
        return nullptr;
    module->ops = &ops_table;
    return module;
}
