// Start-up and memory, the guards of a small device: a minimal application
// from main to its first repaint against a minimal libwayland client doing
// as many round trips, the private dirty memory each holds once connected,
// and what the stand-in server keeps for every connected client.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "display.hpp"
#include "figures.hpp"
#include "support.hpp"
#include "zuvo.h"

namespace bench {

namespace {

constexpr const char *k_wayland_name = "zuvo-bench-startup";

// Bytes of memory a process has written and shares with no other
// (Private_Dirty of its mappings); -1 when it cannot be read.
int64_t private_dirty(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/smaps_rollup";
    FILE *file = fopen(path.c_str(), "r");
    if (!file)
        return -1;
    char line[256];
    int64_t kib = -1;
    while (fgets(line, sizeof line, file))
        if (sscanf(line, "Private_Dirty: %ld kB", &kib) == 1)
            break;
    fclose(file);
    return kib < 0 ? -1 : kib * 1024;
}

// One run of a start-up program (bench/startup/): it reports its start-up
// on descriptor 3 and stays until descriptor 4 is closed.
class launched_client {
public:
    launched_client(const char *program, const std::vector<std::string> &environment)
    {
        int result[2], hold[2];
        if (pipe2(result, O_CLOEXEC) != 0)
            return;
        if (pipe2(hold, O_CLOEXEC) != 0) {
            close(result[0]);
            close(result[1]);
            return;
        }
        fflush(stdout);
        fflush(stderr);
        m_pid = fork();
        if (m_pid == 0) {
            pin_child();
            // dup2 leaves the new descriptors open across exec.
            dup2(result[1], 3);
            dup2(hold[0], 4);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0)
                dup2(null, 1);
            for (const std::string &variable : environment)
                putenv(const_cast<char *>(variable.c_str()));
            execl(program, program, static_cast<char *>(nullptr));
            _exit(127);
        }
        close(result[1]);
        close(hold[0]);
        m_hold = hold[1];
        if (m_pid < 0) {
            close(result[0]);
            return;
        }
        char text[32] = {};
        size_t got = 0;
        ssize_t n;
        while (got < sizeof text - 1 &&
               (n = read(result[0], text + got, sizeof text - 1 - got)) != 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            got += size_t(n);
        }
        close(result[0]);
        if (got > 0)
            m_took_ns = strtoll(text, nullptr, 10);
    }
    launched_client(const launched_client &) = delete;
    launched_client &operator=(const launched_client &) = delete;
    ~launched_client() { finish(); }

    // The start-up it reported, or -1.
    int64_t took_ns() const { return m_took_ns; }
    pid_t pid() const { return m_pid; }

    // Lets it end; true when it ended well.
    bool finish()
    {
        if (m_hold >= 0) {
            close(m_hold);
            m_hold = -1;
        }
        if (m_pid <= 0)
            return false;
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t m_pid = -1;
    int m_hold = -1;
    int64_t m_took_ns = -1;
};

// A server for the start-up programs and how they find it.
struct startup_server {
    pid_t pid = -1;
    const char *program = nullptr;
    std::vector<std::string> environment;
};

std::shared_ptr<startup_server> zuvo_server()
{
    auto server = std::make_shared<startup_server>();
#ifdef ZUVO_BENCH_FIRST_REPAINT
    // A path of its own: the fixed display path may belong to another figure.
    const std::string path = scratch_path("startup_display");
    server->pid = fork_child([path] { run_minimal_display(path); });
    if (!wait_for_listener(path, 10000))
        stop_child(server->pid);
    server->program = ZUVO_BENCH_FIRST_REPAINT;
    server->environment = {"ZUVO_SOCKET=" + path};
#endif
    return server;
}

std::shared_ptr<startup_server> wayland_server()
{
    auto server = std::make_shared<startup_server>();
#ifdef ZUVO_BENCH_WAYLAND_CLIENT
    server->pid = start_wayland_server(k_wayland_name);
    server->program = ZUVO_BENCH_WAYLAND_CLIENT;
    server->environment = {"XDG_RUNTIME_DIR=" + scratch_dir(),
                           std::string("WAYLAND_DISPLAY=") + k_wayland_name};
#endif
    return server;
}

subject_ptr startup_subject(std::shared_ptr<startup_server> server)
{
    auto s = std::make_unique<subject>();
    if (server->pid <= 0 || server->program == nullptr) {
        s->error = "start-up program or its server not available";
        return s;
    }
    s->finish = [server] { stop_child(server->pid); };
    subject *self = s.get();
    s->step = [server, self] {
        launched_client client(server->program, server->environment);
        self->reported_ns = client.took_ns();
        return client.finish() && self->reported_ns >= 0;
    };
    return s;
}

// The private dirty memory of a connected client, the median of a few.
void client_memory(benchmark::State &state, bool wayland)
{
    std::shared_ptr<startup_server> server = wayland ? wayland_server() : zuvo_server();
    if (server->pid <= 0 || server->program == nullptr) {
        state.SkipWithError("start-up program or its server not available");
        return;
    }
    std::vector<int64_t> bytes;
    for (auto _ : state) {
        launched_client client(server->program, server->environment);
        const int64_t dirty = client.took_ns() >= 0 ? private_dirty(client.pid()) : -1;
        if (!client.finish() || dirty < 0) {
            stop_child(server->pid);
            state.SkipWithError("the client did not start or its memory could not be read");
            return;
        }
        bytes.push_back(dirty);
    }
    stop_child(server->pid);
    std::sort(bytes.begin(), bytes.end());
    state.counters["heap_bytes"] = double(bytes[bytes.size() / 2]);
}

char g_program[] = "zuvo_bench";
char *g_argv[] = {g_program, nullptr};

// What zuvo_sim's private dirty memory grows by for each client that joins
// and repaints once, over many clients; the first client's own growth (the
// server's lazy set-up) is left out.
void sim_memory_per_client(benchmark::State &state, int clients)
{
#ifdef ZUVO_BENCH_SIM
    const std::string path = scratch_path("sim_memory");
    pid_t server = fork_child([path] {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execl(ZUVO_BENCH_SIM, "zuvo_sim", "--socket", path.c_str(), "--move-ms", "0",
              static_cast<char *>(nullptr));
        _exit(127);
    });
    if (!wait_for_listener(path, 10000)) {
        stop_child(server);
        state.SkipWithError("zuvo_sim did not start");
        return;
    }
    // The clients find this server, and only they: the variable is taken
    // back before any other figure runs.
    setenv("ZUVO_SOCKET", path.c_str(), 1);
    std::vector<zuvo_system *> records;
    auto join = [&records] {
        zuvo_system *record = zuvo_init_system(0, 1, g_argv);
        if (record)
            records.push_back(record);
        return record != nullptr && zuvo_repaint_screen(record, 0) == ZUVO_NO_ERROR;
    };
    bool ok = true;
    int64_t before = -1, after = -1;
    for (auto _ : state) {
        ok = join();
        before = private_dirty(server);
        for (int i = 0; i < clients && ok; ++i)
            ok = join();
        // The last repaint was answered, so the server has taken every
        // client in.
        after = private_dirty(server);
    }
    unsetenv("ZUVO_SOCKET");
    for (zuvo_system *record : records)
        zuvo_destroy_system(record);
    stop_child(server);
    if (!ok || before < 0 || after < 0) {
        state.SkipWithError("clients could not join zuvo_sim or its memory could not be read");
        return;
    }
    state.counters["heap_bytes"] = double(after - before) / clients;
#else
    (void)clients;
    state.SkipWithError("zuvo_sim not built");
#endif
}

} // namespace

void register_startup()
{
    register_group("startup/interleaved",
                   {{"startup/zuvo", [] { return startup_subject(zuvo_server()); }},
                    {"startup/wayland", [] { return startup_subject(wayland_server()); }}},
                   {21, 10});
    benchmark::RegisterBenchmark("memory/client/zuvo", client_memory, false)
        ->Iterations(5)
        ->Repetitions(1);
    benchmark::RegisterBenchmark("memory/client/wayland", client_memory, true)
        ->Iterations(5)
        ->Repetitions(1);
    benchmark::RegisterBenchmark("memory/sim/per_client", sim_memory_per_client, 200)
        ->Iterations(1)
        ->Repetitions(1);
}

} // namespace bench
