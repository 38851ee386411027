// Growable strings and the path joiner.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "alloc.hpp"
#include "wirelet.h"

using namespace wirelet::detail;

namespace {

constexpr int k_growth_step = 256;

// The length excludes the terminator, which is added here, so the source needs no terminator of
// its own.
char *copy_text(const char *text, size_t length)
{
    char *copy = static_cast<char *>(allocate(length + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

char *concatenate(const char *first, const char *separator, const char *second)
{
    size_t first_length = std::strlen(first);
    size_t separator_length = std::strlen(separator);
    size_t second_length = std::strlen(second);
    char *joined =
        static_cast<char *>(allocate(first_length + separator_length + second_length + 1));
    if (!joined)
        return nullptr;
    std::memcpy(joined, first, first_length);
    std::memcpy(joined + first_length, separator, separator_length);
    std::memcpy(joined + first_length + separator_length, second, second_length);
    joined[first_length + separator_length + second_length] = '\0';
    return joined;
}

} // namespace

extern "C" {

wirelet_dstring *wirelet_new_dstring(const char *text)
{
    // A null text gives an empty string, not a failure.
    if (!text)
        text = "";
    size_t length = std::strlen(text);
    // INT_MAX itself is refused too, because the capacity is the length plus one and must fit in
    // an int.
    if (length >= INT_MAX)
        return nullptr;
    auto *dstring = static_cast<wirelet_dstring *>(allocate(sizeof(wirelet_dstring)));
    if (!dstring)
        return nullptr;
    dstring->text = copy_text(text, length);
    if (!dstring->text) {
        std::free(dstring);
        return nullptr;
    }
    dstring->len = static_cast<int>(length);
    dstring->capacity = dstring->len + 1;
    return dstring;
}

void wirelet_append_dstring(wirelet_dstring *dstring, const char *text)
{
    if (!dstring || !text)
        return;
    size_t added = std::strlen(text);
    if (added > static_cast<size_t>(INT_MAX - k_growth_step - dstring->len))
        return;
    int total = dstring->len + static_cast<int>(added);
    // The total leaves out the terminator, so a total equal to the capacity is already one byte
    // too many.
    if (total >= dstring->capacity) {
        // Rounds to the multiple of 256 strictly above the total, which leaves room for the
        // terminator: 255 gives 256, 256 gives 512.
        int capacity = total / k_growth_step * k_growth_step + k_growth_step;
        char *grown = static_cast<char *>(reallocate(dstring->text, static_cast<size_t>(capacity)));
        if (!grown)
            return;
        dstring->text = grown;
        dstring->capacity = capacity;
    }
    std::memcpy(dstring->text + dstring->len, text, added);
    dstring->len = total;
    dstring->text[total] = '\0';
}

wirelet_dstring *wirelet_cut_dstring(wirelet_dstring *dstring, int count)
{
    if (!dstring)
        return nullptr;
    if (count < 0)
        return dstring;
    // Cuts from the end: length 5 with count 2 leaves 3, and a count of 5 or more empties the
    // string. The capacity stays, so later appends can reuse the buffer.
    dstring->len = count >= dstring->len ? 0 : dstring->len - count;
    dstring->text[dstring->len] = '\0';
    return dstring;
}

void wirelet_destroy_dstring(wirelet_dstring *dstring, int free_text)
{
    if (!dstring)
        return;
    // With free_text zero the buffer outlives the struct, so the caller must have saved the text
    // pointer beforehand.
    if (free_text)
        std::free(dstring->text);
    std::free(dstring);
}

char *wirelet_path_join(const char *first, const char *second)
{
    if (!first && !second)
        return nullptr;
    if (!first)
        return copy_text(second, std::strlen(second));
    // An absolute second path replaces the first. This copy is returned as it stands, so "/a/"
    // keeps its final slash.
    if (!second || second[0] == '/') {
        const char *whole = second ? second : first;
        return copy_text(whole, std::strlen(whole));
    }
    char *joined;
    // An empty first path has no last character to test below, and adding a separator would make
    // "b" absolute.
    if (first[0] == '\0') {
        joined = copy_text(second, std::strlen(second));
    } else {
        size_t first_length = std::strlen(first);
        joined = concatenate(first, first[first_length - 1] == '/' ? "" : "/", second);
    }
    if (!joined)
        return nullptr;
    size_t length = std::strlen(joined);
    // Drops one trailing slash: "a" and "" join to "a/" and end as "a". The length test keeps the
    // root "/" intact.
    if (length > 1 && joined[length - 1] == '/')
        joined[length - 1] = '\0';
    return joined;
}

} // extern "C"
