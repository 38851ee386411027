// zuvo_sim as a child process on the fixed socket, for tests that need the
// real stand-in server: started with a control socket, ready once that
// answers, ended with "quit" (or killed by the test).
#pragma once

#include <gtest/gtest.h>

#include "process_tools.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace reliability {

using namespace std::chrono_literals;

// Starts program with its arguments, through the emulator of a cross build,
// its standard output on output (or /dev/null when output is -1).
inline pid_t start_under_emulator(const std::vector<std::string> &words, int output = -1)
{
    std::vector<std::string> argv;
    std::istringstream emulator(ZUVO_EMULATOR);
    for (std::string word; emulator >> word;)
        argv.push_back(word);
    argv.insert(argv.end(), words.begin(), words.end());
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> raw;
        for (auto &word : argv)
            raw.push_back(word.data());
        raw.push_back(nullptr);
        dup2(output >= 0 ? output : open("/dev/null", O_WRONLY), 1);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    return pid;
}

class sim_process {
public:
    // Options beyond the usual ones (--strict-repaint) in more.
    explicit sim_process(const std::vector<std::string> &more = {})
    {
        EXPECT_TRUE(m_lock.ok());
        EXPECT_TRUE(m_dir.ok());
        m_control = m_dir.file("control");
        std::vector<std::string> args{ZUVO_SIM_PATH, "--size",    "320x240", "--move-ms",
                                      "0",           "--control", m_control};
        args.insert(args.end(), more.begin(), more.end());
        m_pid = start_under_emulator(args);
        auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end && control("dump").empty())
            std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(control("dump").empty()) << "zuvo_sim did not start";
    }
    ~sim_process()
    {
        if (m_pid > 0) {
            control("quit");
            EXPECT_EQ(wait_exit(m_pid, 10s), 0);
        }
    }
    sim_process(const sim_process &) = delete;
    sim_process &operator=(const sim_process &) = delete;

    pid_t pid() const { return m_pid; }
    // Ends the server at once, as a crash would.
    void kill_now()
    {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    // The answer to one control command, its final "ok" line included;
    // empty when the server cannot be reached.
    std::string control(const std::string &command) const
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_control.c_str(), sizeof address.sun_path - 1);
        std::string answer;
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            std::string line = command + "\n";
            if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
                char buffer[4096];
                for (;;) {
                    pollfd entry{fd, POLLIN, 0};
                    if (poll(&entry, 1, 10000) <= 0)
                        break;
                    ssize_t count = read(fd, buffer, sizeof buffer);
                    if (count <= 0)
                        break;
                    answer.append(buffer, static_cast<size_t>(count));
                    if (answer.ends_with("ok\n") || answer.find("error") != std::string::npos)
                        break;
                }
            }
        }
        close(fd);
        return answer;
    }

private:
    // Other builds' tests on this machine may use the same socket path.
    zuvo::testing::queue_lock m_lock;
    zuvo::testing::temp_folder m_dir{"zuvo-reliability"};
    std::string m_control;
    pid_t m_pid = -1;
};

} // namespace reliability
