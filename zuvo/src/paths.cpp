// File kinds from name endings, and splitting a path into folder and name.
#include "internal.hpp"

#include <cstring>
#include <strings.h>

namespace {

struct ending {
    const char *text;
    int kind;
};

// Searched in this order; the first match wins.
constexpr ending k_endings[] = {
    {".mp3", ZUVO_KIND_MP3},
    {".ogg", ZUVO_KIND_OGG},
    {".oga", ZUVO_KIND_OGA},
    {".app", ZUVO_KIND_APP},
};

char *copy_of(const char *text, size_t length)
{
    auto *copy = static_cast<char *>(std::malloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

} // namespace

extern "C" {

ZUVO_API int zuvo_check_extension(const char *name)
{
    if (name == nullptr)
        return ZUVO_KIND_NONE;
    size_t length = std::strlen(name);
    for (const ending &e : k_endings) {
        size_t n = std::strlen(e.text);
        if (length >= n && strcasecmp(name + length - n, e.text) == 0)
            return e.kind;
    }
    return ZUVO_KIND_NONE;
}

ZUVO_API char *zuvo_get_upper_path(const char *path, const char **last)
{
    if (last != nullptr)
        *last = nullptr;
    if (path == nullptr || path[0] == '\0')
        return nullptr;
    size_t length = std::strlen(path);
    if (length == 1 && path[0] == '/')
        return copy_of("/", 1);
    char *copy = copy_of(path, length);
    if (copy == nullptr)
        return nullptr;
    // One trailing slash belongs to the last component, not to the parent.
    if (copy[length - 1] == '/')
        copy[--length] = '\0';
    // The first character is not searched: a leading slash is the root.
    for (size_t k = length; k-- > 1;) {
        if (copy[k] == '/') {
            copy[k] = '\0';
            if (last != nullptr)
                *last = path + k + 1;
            return copy;
        }
    }
    if (copy[0] == '/') {
        copy[1] = '\0';
        if (last != nullptr)
            *last = path + 1;
        return copy;
    }
    if (last != nullptr)
        *last = path;
    return copy;
}

} // extern "C"
