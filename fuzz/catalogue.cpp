// The description-file reader on arbitrary files: it either refuses the file
// or returns an application whose program and icon are lines of the file,
// without the key and without any control byte.
#include "common.hpp"

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "manager.hpp"

namespace {

std::string g_file;

bool is_clean_line_of(const char *value, const uint8_t *data, size_t size)
{
    size_t length = strlen(value);
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(value[i]) < 0x20)
            return false;
    std::string content(reinterpret_cast<const char *>(data), size);
    return content.find(value) != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_file = fuzz::make_scratch_folder("catalogue") + "/a.app";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *file = fopen(g_file.c_str(), "w");
    fuzz::check(file && fwrite(data, 1, size, file) == size && fclose(file) == 0);
    manager_app *app = manager_new_app_from_file(g_file.c_str());
    if (app) {
        fuzz::check(app->program && app->icon && app->running == nullptr);
        fuzz::check(is_clean_line_of(app->program, data, size));
        fuzz::check(is_clean_line_of(app->icon, data, size));
        manager_destroy_app(app);
    }
    return 0;
}
