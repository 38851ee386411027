// Shared bits of the two bus exercise programs: step printing, checks and
// a temporary socket folder.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "wirelet.h"

#ifndef ZUVO_VERSION
#define ZUVO_VERSION "unknown"
#endif

namespace demo {

inline int g_failures = 0;
inline const char *g_side = "parent";

inline void step(const std::string &text)
{
    printf("%s: %s\n", g_side, text.c_str());
    fflush(stdout);
}

inline void expect(bool ok, const char *what)
{
    if (!ok) {
        printf("%s: FAILED: %s\n", g_side, what);
        fflush(stdout);
        ++g_failures;
    }
}

// Answers `NAME --version` before the program makes its folder and bus, so
// that the version is known without running the exercise.
inline bool answers_version(int argc, char **argv, const char *name)
{
    if (argc != 2 || strcmp(argv[1], "--version") != 0)
        return false;
    printf("%s %s\n", name, ZUVO_VERSION);
    return true;
}

inline std::string read_text(wirelet_connection *connection)
{
    wirelet_value value;
    if (wirelet_read_data(connection, &value) == 0 && value.type == WIRELET_TYPE_STRING)
        return static_cast<const char *>(value.value.as_pointer);
    return "(no text)";
}

inline int read_answer_port(wirelet_connection *connection)
{
    wirelet_value value;
    if (wirelet_read_data(connection, &value) == 0 && value.type == WIRELET_TYPE_LONG)
        return value.value.as_long;
    return -1;
}

inline int send_text(wirelet_connection *source, wirelet_connection *target, int port, int answer,
                     const char *text)
{
    wirelet_start_message(source, port, answer);
    wirelet_write_string(source, text);
    return wirelet_server_send(source, target, 0);
}

struct temp_folder {
    char path[64];
    std::string socket;
    temp_folder()
    {
        strcpy(path, "/tmp/wirelet-demo-XXXXXX");
        if (!mkdtemp(path)) {
            perror("mkdtemp");
            exit(1);
        }
        socket = std::string(path) + "/bus";
    }
    void remove() const
    {
        unlink(socket.c_str());
        rmdir(path);
    }
};

// Waits for the child and folds its status into the result.
inline int finish(pid_t child, const temp_folder &folder)
{
    int status = 0;
    waitpid(child, &status, 0);
    folder.remove();
    bool child_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    expect(child_ok, "child finished every step");
    step(g_failures == 0 ? "every step happened as expected" : "some steps went wrong");
    return g_failures == 0 ? 0 : 1;
}

} // namespace demo
