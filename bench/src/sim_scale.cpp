// The stand-in server at scale: many clients each asking for a repaint a
// hundred times a second, spread over helper processes on any CPU, while
// one more client (the victim) times its own round trips. What the server
// spends on each request should not grow with the clients, the victim
// should not wait much longer than alone, and a client that joins among
// hundreds of busy ones must be let in quickly.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "figures.hpp"
#include "support.hpp"
#include "zuvo.h"

namespace bench {

namespace {

#ifdef ZUVO_BENCH_SIM

char g_program[] = "zuvo_bench";
char *g_argv[] = {g_program, nullptr};

constexpr int k_clients_a_helper = 50;
constexpr int k_requests_a_second = 100;

// Nanoseconds the process has run on a CPU, all its threads together.
int64_t process_cpu_ns(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/schedstat";
    FILE *file = fopen(path.c_str(), "r");
    if (!file)
        return -1;
    long long ns = -1;
    if (fscanf(file, "%lld", &ns) != 1)
        ns = -1;
    fclose(file);
    return ns;
}

void quiet()
{
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
}

// zuvo_sim on a socket of its own, free to run on any CPU.
class sim_server {
public:
    explicit sim_server(const std::string &path) : m_path(path)
    {
        unlink(path.c_str());
        fflush(stdout);
        fflush(stderr);
        m_pid = fork();
        if (m_pid == 0) {
            unpin();
            quiet();
            execl(ZUVO_BENCH_SIM, "zuvo_sim", "--socket", path.c_str(), "--move-ms", "0",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        if (m_pid > 0 && !wait_for_listener(path, 10000))
            stop_child(m_pid);
    }
    ~sim_server() { stop_child(m_pid); }
    sim_server(const sim_server &) = delete;
    sim_server &operator=(const sim_server &) = delete;

    bool ok() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
    pid_t m_pid = -1;
};

// Clients joined to the server through ZUVO_SOCKET, which is set only while
// they join, so that no other figure meets this server.
zuvo_system *join(const std::string &path)
{
    setenv("ZUVO_SOCKET", path.c_str(), 1);
    zuvo_system *record = zuvo_init_system(0, 1, g_argv);
    unsetenv("ZUVO_SOCKET");
    return record;
}

// Busy clients: helper processes of k_clients_a_helper clients each, every
// client asking for a repaint k_requests_a_second times a second. The
// requests answered are counted in a shared page.
class busy_clients {
public:
    busy_clients(const std::string &path, int clients)
    {
        m_counts = static_cast<std::atomic<int64_t> *>(
            mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        if (m_counts == MAP_FAILED) {
            m_counts = nullptr;
            return;
        }
        int stop[2];
        if (pipe(stop) != 0)
            return;
        m_stop = stop[1];
        for (int first = 0, helper = 0; first < clients; first += k_clients_a_helper, ++helper) {
            const int n = std::min(k_clients_a_helper, clients - first);
            int ready[2];
            if (pipe(ready) != 0)
                break;
            fflush(stdout);
            fflush(stderr);
            const pid_t pid = fork();
            if (pid == 0) {
                close(stop[1]);
                close(ready[0]);
                run_helper(path, n, stop[0], ready[1], m_counts + helper);
            }
            close(ready[1]);
            if (pid < 0) {
                close(ready[0]);
                break;
            }
            m_helpers.push_back(pid);
            // Joined one helper at a time: the figures do not time joining.
            char byte = 0;
            const bool joined = read(ready[0], &byte, 1) == 1 && byte == 1;
            close(ready[0]);
            if (!joined)
                break;
            m_joined += n;
        }
        close(stop[0]);
    }
    ~busy_clients()
    {
        if (m_stop >= 0)
            close(m_stop);
        for (pid_t pid : m_helpers) {
            pid_t p = pid;
            // They end at the closed pipe; a helper stuck on the server is
            // ended anyway.
            for (int i = 0; i < 200; ++i) {
                if (waitpid(p, nullptr, WNOHANG) == p) {
                    p = -1;
                    break;
                }
                usleep(10000);
            }
            stop_child(p);
        }
        if (m_counts)
            munmap(m_counts, 4096);
    }
    busy_clients(const busy_clients &) = delete;
    busy_clients &operator=(const busy_clients &) = delete;

    int joined() const { return m_joined; }
    int64_t answered() const
    {
        int64_t total = 0;
        for (size_t i = 0; m_counts && i < m_helpers.size(); ++i)
            total += m_counts[i].load(std::memory_order_relaxed);
        return total;
    }

private:
    [[noreturn]] static void run_helper(const std::string &path, int clients, int stop, int ready,
                                        std::atomic<int64_t> *count)
    {
        unpin();
        quiet();
        std::vector<zuvo_system *> records;
        for (int i = 0; i < clients; ++i) {
            zuvo_system *record = join(path);
            if (!record)
                _exit(1);
            records.push_back(record);
        }
        const char joined = 1;
        if (write(ready, &joined, 1) != 1)
            _exit(1);
        close(ready);
        // A repaint from every client once a tick, ticks spread evenly.
        const int64_t tick = 1000000000 / k_requests_a_second;
        int64_t next = now_ns();
        for (;;) {
            for (zuvo_system *record : records) {
                if (zuvo_repaint_screen(record, 0) != ZUVO_NO_ERROR)
                    _exit(1);
                count->fetch_add(1, std::memory_order_relaxed);
            }
            next += tick;
            const int64_t wait_ms = std::max<int64_t>(0, (next - now_ns()) / 1000000);
            pollfd p{stop, POLLIN, 0};
            if (poll(&p, 1, int(wait_ms)) != 0)
                _exit(0);
        }
    }

    std::atomic<int64_t> *m_counts = nullptr;
    std::vector<pid_t> m_helpers;
    int m_stop = -1;
    int m_joined = 0;
};

// The victim's round trips and the server's CPU a request, over a window
// with this many busy clients.
void victim_among(benchmark::State &state, int clients)
{
    sim_server server(scratch_path("sim_scale"));
    if (!server.ok()) {
        state.SkipWithError("zuvo_sim did not start");
        return;
    }
    busy_clients busy(server.path(), clients);
    zuvo_system *victim = join(server.path());
    if (busy.joined() != clients || victim == nullptr) {
        if (victim)
            zuvo_destroy_system(victim);
        state.SkipWithError("the clients could not join zuvo_sim");
        return;
    }
    // The window: the victim asks every 2 ms, as often as five busy clients.
    const int64_t window_ns = smoke_run() ? 200000000 : 3000000000;
    std::vector<int64_t> times;
    bool ok = true;
    int64_t cpu = 0, requests = 0;
    for (auto _ : state) {
        // Let the helpers reach their pace first.
        usleep(smoke_run() ? 20000 : 300000);
        const int64_t cpu_before = process_cpu_ns(server.pid());
        const int64_t answered_before = busy.answered();
        const int64_t start = now_ns();
        int64_t next = start;
        while (ok && now_ns() - start < window_ns) {
            const int64_t t = now_ns();
            ok = zuvo_repaint_screen(victim, 0) == ZUVO_NO_ERROR;
            times.push_back(now_ns() - t);
            next += 2000000;
            const int64_t left = next - now_ns();
            if (left > 0)
                usleep(useconds_t(left / 1000));
        }
        cpu = process_cpu_ns(server.pid()) - cpu_before;
        requests = busy.answered() - answered_before + int64_t(times.size());
    }
    zuvo_destroy_system(victim);
    if (!ok || times.empty() || cpu < 0 || requests <= 0) {
        state.SkipWithError("a request failed or the server's CPU time could not be read");
        return;
    }
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return double(times[size_t(q * double(times.size() - 1) + 0.5)]); };
    state.counters["p50_ns"] = at(0.5);
    state.counters["p99_ns"] = at(0.99);
    state.counters["value"] = double(cpu) / double(requests);
    state.counters["requests_per_s"] = double(requests) * 1e9 / double(window_ns);
}

// The slowest of several handshakes, each of a new client among busy ones.
void handshake_among(benchmark::State &state, int clients)
{
    sim_server server(scratch_path("sim_handshake"));
    if (!server.ok()) {
        state.SkipWithError("zuvo_sim did not start");
        return;
    }
    busy_clients busy(server.path(), clients);
    if (busy.joined() != clients) {
        state.SkipWithError("the busy clients could not join zuvo_sim");
        return;
    }
    std::vector<int64_t> times;
    for (auto _ : state) {
        usleep(smoke_run() ? 20000 : 300000);
        for (int i = 0; i < 5; ++i) {
            const int64_t start = now_ns();
            zuvo_system *record = join(server.path());
            times.push_back(now_ns() - start);
            if (!record) {
                state.SkipWithError("a new client could not join");
                return;
            }
            zuvo_destroy_system(record);
            usleep(50000);
        }
    }
    std::sort(times.begin(), times.end());
    state.counters["p50_ns"] = double(times[times.size() / 2]);
    state.counters["p99_ns"] = double(times.back());
}

#endif

} // namespace

void register_sim_scale()
{
#ifdef ZUVO_BENCH_SIM
    for (int clients : {0, 100, 400})
        benchmark::RegisterBenchmark(("sim/scale/clients:" + std::to_string(clients)).c_str(),
                                     victim_among, clients)
            ->Iterations(1)
            ->Repetitions(1)
            ->UseRealTime();
    benchmark::RegisterBenchmark("sim/handshake/busy:800", handshake_among, 800)
        ->Iterations(1)
        ->Repetitions(1)
        ->UseRealTime();
#endif
}

} // namespace bench
