// The registry reader on arbitrary files. Whatever it keeps must be a valid
// entry, and writing the entries out and reading them back must give the
// same entries: nothing the reader accepts may be lost or changed on store.
#include "common.hpp"

#include <ctype.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "zuvo.h"

namespace {

std::string g_file;

void check_element(const zuvo_registry_element *element)
{
    // A key read from a file is a run of bytes that are not white space;
    // other control bytes may stand in it and are written back as they came.
    fuzz::check(element->key && element->key[0] != '\0' && strlen(element->key) <= 256);
    for (const char *at = element->key; *at; ++at)
        fuzz::check(!isspace(static_cast<unsigned char>(*at)));
    fuzz::check(element->type >= WIRELET_TYPE_BYTE && element->type <= WIRELET_TYPE_BLOB);
    if (element->type == WIRELET_TYPE_STRING) {
        const char *text = static_cast<const char *>(element->value.as_pointer);
        fuzz::check(text && text[element->length] == '\0');
    }
}

bool same(const zuvo_registry_element *a, const zuvo_registry_element *b)
{
    if (strcmp(a->key, b->key) != 0 || a->type != b->type)
        return false;
    switch (a->type) {
    case WIRELET_TYPE_BYTE: return a->value.as_byte == b->value.as_byte;
    case WIRELET_TYPE_SHORT: return a->value.as_short == b->value.as_short;
    case WIRELET_TYPE_LONG: return a->value.as_long == b->value.as_long;
    default:
        return a->length == b->length &&
               (a->length == 0 || memcmp(a->value.as_pointer, b->value.as_pointer, a->length) == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string &base = fuzz::make_scratch_folder("registry");
    setenv("ZUVO_BASE_PATH", base.c_str(), 1);
    std::string folder = base + "/reg";
    mkdir(folder.c_str(), 0700);
    g_file = folder + "/f";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *file = fopen(g_file.c_str(), "w");
    fuzz::check(file && fwrite(data, 1, size, file) == size && fclose(file) == 0);

    zuvo_registry *read = zuvo_new_registry("f");
    fuzz::check(read != nullptr);
    for (wirelet_list_node *node = read->elements.first; node; node = node->next)
        check_element(static_cast<zuvo_registry_element *>(node->data));

    fuzz::check(zuvo_store_registry(read) == 0);
    zuvo_registry *again = zuvo_new_registry("f");
    fuzz::check(again != nullptr);
    wirelet_list_node *a = read->elements.first, *b = again->elements.first;
    for (; a && b; a = a->next, b = b->next)
        fuzz::check(same(static_cast<zuvo_registry_element *>(a->data),
                         static_cast<zuvo_registry_element *>(b->data)));
    fuzz::check(a == nullptr && b == nullptr);
    zuvo_destroy_registry(read);
    zuvo_destroy_registry(again);
    return 0;
}
