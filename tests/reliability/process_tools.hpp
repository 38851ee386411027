// Descriptor counts and child waits shared by the fault and load tests.
#pragma once

#include "kit.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace reliability {

using namespace std::chrono_literals;

inline int descriptors_of(pid_t pid) { return zuvo::testing::open_descriptors(pid); }

// Waits for the child; its exit status, 128 + signal, or -1 (killed) when
// it did not end in time.
inline int wait_exit(pid_t pid, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(2ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

} // namespace reliability
