// Runs the real zuvo_manager as a child process (through the emulator in
// the ARM build, which cannot exec an ARM binary directly) and looks at its
// own children.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef ZUVO_MANAGER_PROGRAM
#error "ZUVO_MANAGER_PROGRAM must name the program under test"
#endif
#ifndef ZUVO_EMULATOR
#define ZUVO_EMULATOR ""
#endif

class manager_process {
public:
    // Starts the manager in folder with its standard output in output_path.
    bool start(const std::string &folder, const std::string &output_path)
    {
        std::vector<std::string> words = split(ZUVO_EMULATOR);
        words.push_back(ZUVO_MANAGER_PROGRAM);
        m_pid = fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            if (chdir(folder.c_str()) != 0)
                _exit(120);
            int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0)
                _exit(121);
            dup2(out, 1);
            close(out);
            unsetenv("ZUVO_BASE_PATH");
            // The test process may block SIGCHLD in its threads; the manager
            // starts with the ordinary mask.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            std::vector<char *> argv;
            for (std::string &word : words)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(122);
        }
        return true;
    }

    ~manager_process()
    {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    pid_t pid() const { return m_pid; }

    // The exit status once the process has ended within the time, else none.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!m_status) {
            int status = 0;
            pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > end)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return m_status;
    }

    bool running() { return !wait_exit(std::chrono::milliseconds(0)); }

    // Children of the manager that have ended but not been reaped.
    int zombie_children() const { return zombies_of(m_pid); }

    static int zombies_of(pid_t parent_pid)
    {
        int zombies = 0;
        DIR *proc = opendir("/proc");
        if (!proc)
            return -1;
        while (const dirent *entry = readdir(proc)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
            std::string line;
            if (!std::getline(stat, line))
                continue;
            // pid (comm) state ppid ...; comm may hold blanks, so read after ')'.
            const size_t close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(line.substr(close + 1));
            char state = 0;
            int parent = 0;
            rest >> state >> parent;
            if (parent == parent_pid && state == 'Z')
                ++zombies;
        }
        closedir(proc);
        return zombies;
    }

private:
    static std::vector<std::string> split(const std::string &text)
    {
        std::vector<std::string> words;
        std::istringstream in(text);
        std::string word;
        while (in >> word)
            words.push_back(word);
        return words;
    }

    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Polls until the condition holds or the time is up.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
