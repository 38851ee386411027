// What every fuzz target shares without the bus: stopping on a broken
// assumption, and a private scratch folder removed when the fuzzer ends.
#pragma once

#include <cstdlib>
#include <string>

#include "kit.hpp"

namespace fuzz {

inline void check(bool condition)
{
    if (!condition)
        abort();
}

// Makes the target's folder under /tmp, once, and removes it with
// everything in it when the fuzzer ends.
inline const std::string &make_scratch_folder(const char *target)
{
    static const zuvo::testing::temp_folder folder(("zuvo-fuzz-" + std::string(target)).c_str());
    check(folder.ok());
    return folder.path();
}

} // namespace fuzz
