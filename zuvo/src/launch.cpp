// Starting programs as detached children.
#include "internal.hpp"

#include <cstring>
#include <unistd.h>

extern char **environ;

namespace {

// Tries one candidate: the joined path becomes the child's first argument.
// Returns only when execve failed.
void try_exec(char **arguments, const char *folder, const char *name)
{
    char *path = wirelet_path_join(folder, name);
    if (path == nullptr)
        return;
    arguments[0] = path;
    execve(path, arguments, environ);
    std::free(path);
}

// Tries folder/programs/name.
void try_programs_of(char **arguments, const char *folder, const char *name)
{
    char *programs = wirelet_path_join(folder, "programs");
    if (programs == nullptr)
        return;
    try_exec(arguments, programs, name);
    std::free(programs);
}

[[noreturn]] void run_child(char *const argv[], const int *fds)
{
    setsid();
    if (fds != nullptr) {
        dup2(fds[0], 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
    }
    size_t count = 0;
    while (argv[count] != nullptr)
        ++count;
    // The vector is copied so that the first entry can take each candidate
    // path while the caller's vector stays untouched.
    auto **arguments = static_cast<char **>(std::malloc((count + 1) * sizeof(char *)));
    if (arguments == nullptr)
        _exit(127);
    std::memcpy(arguments, argv, (count + 1) * sizeof(char *));
    const char *name = argv[0];

    const char *base = getenv("ZUVO_BASE_PATH");
    if (base != nullptr && base[0] != '\0') {
        try_programs_of(arguments, base, name);
        try_exec(arguments, base, name);
    }
    if (char *cwd = getcwd(nullptr, 0)) {
        try_programs_of(arguments, cwd, name);
        std::free(cwd);
    } else {
        try_exec(arguments, "programs", name);
    }
    try_exec(arguments, "/usr/bin", name);
    try_exec(arguments, "/usr/local/bin", name);
    try_exec(arguments, "/bin", name);
    _exit(127);
}

} // namespace

extern "C" {

ZUVO_API int zuvo_launch_child(char *const argv[], const int *fds)
{
    if (argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0')
        return -1;
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    run_child(argv, fds);
}

} // extern "C"
