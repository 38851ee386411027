// What every fuzz target shares without the bus: stopping on a broken
// assumption, and a private scratch folder removed when the fuzzer ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

namespace fuzz {

inline void check(bool condition)
{
    if (!condition)
        abort();
}

namespace detail {
inline std::string scratch;
inline void remove_scratch() { std::filesystem::remove_all(scratch); }
} // namespace detail

// Makes the target's folder under $TMPDIR (or /tmp), once, and removes it
// with everything in it at exit.
inline const std::string &make_scratch_folder(const char *target)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/zuvo-fuzz-" + target + "-XXXXXX";
    check(::mkdtemp(pattern.data()) != nullptr);
    detail::scratch = pattern;
    std::atexit(detail::remove_scratch);
    return detail::scratch;
}

} // namespace fuzz
