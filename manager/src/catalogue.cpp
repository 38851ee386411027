// The catalogue of installed applications: description files in the folder
// "programs" of the working directory, read once at start-up.

#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "common/resource.hpp"
#include "manager.hpp"

// SIGCHLD is installed without SA_RESTART, so any blocking call may come back
// with EINTR whenever a child ends; every such call goes through
// retry_eintr.
using common::malloc_ptr;
using common::retry_eintr;
using common::unique_fd;

namespace {

constexpr char k_program_key[] = "program=";
constexpr char k_icon_key[] = "icon=";
constexpr char k_folder[] = "programs";
// A description file holds two short lines; anything much larger is not
// one, and reading it whole would take the device's memory at start-up.
constexpr off_t k_max_description = 64 * 1024;

bool starts_with(const char *line, const char *key, size_t key_length)
{
    return strncmp(line, key, key_length) == 0;
}

// Reads the whole file into a buffer with two spare bytes at its end; the
// length actually read is stored in *length. NULL on any failure.
char *read_whole_file(const char *path, size_t *length)
{
    // Non-blocking, so that a FIFO carrying the ending cannot stall the
    // start-up; only regular files are description files.
    unique_fd fd(retry_eintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
    if (fd.get() < 0)
        return nullptr;
    struct stat status;
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0)
        return nullptr;
    if (status.st_size > k_max_description) {
        printf("Description file %s is larger than %ld bytes, skipped\n", path,
               static_cast<long>(k_max_description));
        fflush(stdout);
        return nullptr;
    }
    size_t size = static_cast<size_t>(status.st_size);
    malloc_ptr<char> buffer(static_cast<char *>(malloc(size + 2)));
    if (!buffer)
        return nullptr;
    size_t done = 0;
    // A file that grew since fstat is read up to its size then.
    while (done < size) {
        ssize_t got =
            retry_eintr([&] { return ::read(fd.get(), buffer.get() + done, size - done); });
        if (got < 0)
            return nullptr;
        if (got == 0)
            break; // the file shrank meanwhile: take what is there
        done += static_cast<size_t>(got);
    }
    *length = done;
    return buffer.release();
}

} // namespace

manager_app *manager_new_app(const char *program, const char *icon)
{
    if (!program || !*program || !icon || !*icon)
        return nullptr;
    malloc_ptr<manager_app> app(static_cast<manager_app *>(calloc(1, sizeof(manager_app))));
    if (!app)
        return nullptr;
    malloc_ptr<char> program_copy(strdup(program));
    malloc_ptr<char> icon_copy(strdup(icon));
    if (!program_copy || !icon_copy)
        return nullptr;
    app.get()->program = program_copy.release();
    app.get()->icon = icon_copy.release();
    return app.release();
}

manager_app *manager_new_app_from_file(const char *path)
{
    if (!path)
        return nullptr;
    size_t size = 0;
    malloc_ptr<char> content(read_whole_file(path, &size));
    if (!content)
        return nullptr;
    char *text = content.get();
    // The added line feed ends a last line that has none of its own.
    text[size] = '\n';
    text[size + 1] = '\0';

    const char *program = nullptr;
    const char *icon = nullptr;
    char *line = text;
    for (char *at = text;; ++at) {
        unsigned char byte = static_cast<unsigned char>(*at);
        if (byte >= 0x20)
            continue;
        // Every control character ends a line; a NUL also ends the content,
        // after the line it ends has been looked at.
        *at = '\0';
        if (starts_with(line, k_program_key, sizeof k_program_key - 1))
            program = line + sizeof k_program_key - 1;
        else if (starts_with(line, k_icon_key, sizeof k_icon_key - 1))
            icon = line + sizeof k_icon_key - 1;
        if (byte == 0)
            break;
        line = at + 1;
    }
    if (!program || !icon)
        return nullptr;
    return manager_new_app(program, icon);
}

void manager_destroy_app(manager_app *app)
{
    if (!app)
        return;
    free(app->icon);
    free(app->program);
    if (app->running)
        wirelet_list_remove_data(&running_list, app->running, 1);
    // Older clients of the same program still point here; they must not keep
    // a pointer to the freed record.
    for (wirelet_list_node *node = running_list.first; node; node = node->next) {
        auto *running = static_cast<manager_running *>(node->data);
        if (running->app == app)
            running->app = nullptr;
    }
    free(app);
}

manager_running *manager_new_running(uint32_t client, const char *name)
{
    malloc_ptr<manager_running> running(
        static_cast<manager_running *>(calloc(1, sizeof(manager_running))));
    if (!running)
        return nullptr;
    running.get()->client = client;
    if (name && *name) {
        running.get()->name = strdup(name);
        if (!running.get()->name)
            return nullptr;
    }
    return running.release();
}

void manager_destroy_running(manager_running *running)
{
    if (!running)
        return;
    free(running->name);
    free(running);
}

int manager_fill_apps()
{
    common::unique_dir folder(opendir(k_folder));
    if (!folder)
        return -1;
    while (const struct dirent *entry = readdir(folder.get())) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        if (zuvo_check_extension(name) != ZUVO_KIND_APP)
            continue;
        malloc_ptr<char> path(wirelet_path_join(k_folder, name));
        if (!path)
            continue;
        manager_app *app = manager_new_app_from_file(path.get());
        if (app && !wirelet_list_add(&app_list, app))
            manager_destroy_app(app);
    }
    return 0;
}
