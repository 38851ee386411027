// zuvo_manager: the first client of the display server and the launcher of
// every other application.

#include "manager.hpp"

#include <libintl.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An installed manager keeps its catalogues under its own prefix, which need
// not be the C library's (/usr): they are found from the program's folder.
// Where that folder has none (the build tree), the C library's stays.
void bind_installed_catalogues()
{
#ifdef ZUVO_LOCALE_FROM_PROGRAM
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return;
    path[length] = '\0';
    char *slash = strrchr(path, '/');
    const char *relative = ZUVO_LOCALE_FROM_PROGRAM;
    if (slash == nullptr || size_t(slash + 1 - path) + strlen(relative) >= sizeof path)
        return;
    strcpy(slash + 1, relative);
    struct stat folder;
    if (stat(path, &folder) == 0 && S_ISDIR(folder.st_mode))
        bindtextdomain("messages", path);
#endif
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("zuvo_manager %s\n", ZUVO_VERSION);
        return 0;
    }
    // The program, not the libraries, takes the user's locale from the
    // environment; without it the C library ignores LANGUAGE and the
    // catalogues, and the manager's texts could never be translated.
    setlocale(LC_ALL, "");
    bind_installed_catalogues();
    return manager_main(argc, argv);
}
