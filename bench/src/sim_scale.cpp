// The stand-in server at scale: many clients each asking for a repaint a
// hundred times a second, spread over helper processes on any CPU, while
// one more client (the victim) times its own round trips. What the server
// spends on each request should not grow with the clients, the victim
// should not wait much longer than alone, and a client that joins among
// hundreds of busy ones must be let in quickly.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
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

// Nanoseconds the process has run on a CPU and has waited, ready, for one
// (its main thread's, where the server does all its work).
struct scheduled {
    int64_t ran_ns = -1;
    int64_t waited_ns = -1;
};

scheduled process_schedule(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/schedstat";
    scheduled s;
    FILE *file = fopen(path.c_str(), "r");
    if (!file)
        return s;
    long long ran = -1, waited = -1;
    if (fscanf(file, "%lld %lld", &ran, &waited) == 2) {
        s.ran_ns = ran;
        s.waited_ns = waited;
    }
    fclose(file);
    return s;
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

// zuvo_sim on a socket of its own, on the CPU of the benchmark's peers:
// the victim's round trips then cost what they cost the server, as the
// other round trips of the table do, and not where the system happens to
// place a busy server.
class sim_server {
public:
    explicit sim_server(const std::string &path) : m_path(path)
    {
        unlink(path.c_str());
        fflush(stdout);
        fflush(stderr);
        m_pid = fork();
        if (m_pid == 0) {
            // Gone with the benchmark, even when it dies.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            pin_child();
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
// client asking for a repaint k_requests_a_second times a second while the
// clients are running (they start so). The requests answered are counted
// in a shared page, which also holds the switch.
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
        // The last word of the page: whether the clients ask.
        m_running = m_counts + k_switch;
        m_running->store(1);
        int stop[2];
        if (pipe(stop) != 0)
            return;
        m_stop = stop[1];
        const int helpers = (clients + k_clients_a_helper - 1) / k_clients_a_helper;
        for (int first = 0, helper = 0; first < clients; first += k_clients_a_helper, ++helper) {
            const int n = std::min(k_clients_a_helper, clients - first);
            int ready[2];
            if (pipe(ready) != 0)
                break;
            fflush(stdout);
            fflush(stderr);
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                close(stop[1]);
                close(ready[0]);
                run_helper(path, n, stop[0], ready[1], m_counts + helper, m_running,
                           double(helper) / helpers);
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
    // Pauses or resumes every client (between requests).
    void run(bool running)
    {
        if (m_running)
            m_running->store(running ? 1 : 0);
    }
    int64_t answered() const
    {
        int64_t total = 0;
        for (size_t i = 0; m_counts && i < m_helpers.size() && i < k_switch; ++i)
            total += m_counts[i].load(std::memory_order_relaxed);
        return total;
    }

private:
    static constexpr size_t k_switch = 4096 / sizeof(std::atomic<int64_t>) - 1;

    [[noreturn]] static void run_helper(const std::string &path, int clients, int stop, int ready,
                                        std::atomic<int64_t> *count,
                                        const std::atomic<int64_t> *running, double phase)
    {
        unpin();
        quiet();
        // Turns a few microseconds apart: the default slack of a sleep
        // (50 us) would let them drift into one another.
        prctl(PR_SET_TIMERSLACK, 1UL);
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
        // Each client's requests a tick apart, the helper's clients taking
        // turns evenly within the tick, and the helpers taking turns within
        // the gap between two requests of one helper: a burst of every
        // client, or of every helper, at once would measure the burst, not
        // the server. The turns are set on the monotonic clock, which every
        // helper reads alike, so they stay interleaved however the helpers
        // resumed.
        const int64_t gap = 1000000000 / k_requests_a_second / clients;
        const auto offset = int64_t(phase * double(gap));
        auto first_turn = [&] {
            const int64_t now = now_ns();
            return now - now % gap + gap + offset;
        };
        int64_t next = first_turn();
        for (size_t turn = 0;; turn = (turn + 1) % records.size()) {
            while (running->load(std::memory_order_relaxed) == 0) {
                const timespec pause{0, 1000000};
                nanosleep(&pause, nullptr);
                pollfd p{stop, POLLIN, 0};
                if (poll(&p, 1, 0) != 0)
                    _exit(0);
                next = first_turn();
            }
            // A helper behind its turns catches up at once.
            const timespec at{time_t(next / 1000000000), long(next % 1000000000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
            }
            if (zuvo_repaint_screen(records[turn], 0) != ZUVO_NO_ERROR)
                _exit(1);
            count->fetch_add(1, std::memory_order_relaxed);
            next += gap;
            // The end of the figure closes the pipe.
            if (turn == 0) {
                pollfd p{stop, POLLIN, 0};
                if (poll(&p, 1, 0) != 0)
                    _exit(0);
            }
        }
    }

    std::atomic<int64_t> *m_counts = nullptr;
    std::atomic<int64_t> *m_running = nullptr;
    std::vector<pid_t> m_helpers;
    int m_stop = -1;
    int m_joined = 0;
};

// One server of the figure: zuvo_sim, its busy clients and the victim.
struct scale_setting {
    std::string name;
    std::unique_ptr<sim_server> server;
    std::unique_ptr<busy_clients> busy;
    zuvo_system *victim = nullptr;
};

// The victim's round trips and the server's CPU a request, with 0, 100 and
// 400 busy clients on three servers set up at once and measured in turns
// (rounds in rotating order, as the groups are): in a turn the busy clients
// of that server run and the others pause, the victim asks every 2 ms, and
// the server's CPU time is divided by every request answered in the turn.
// A round's figures are taken within the round, on a machine whose speed
// drifts over seconds.
void victim_rounds(benchmark::State &state)
{
    const int counts[] = {0, 100, 400};
    std::vector<scale_setting> settings;
    for (int clients : counts) {
        scale_setting &s = settings.emplace_back();
        s.name = "sim/scale/clients:" + std::to_string(clients);
        s.server =
            std::make_unique<sim_server>(scratch_path("sim_scale_" + std::to_string(clients)));
        if (!s.server->ok()) {
            state.SkipWithError("zuvo_sim did not start");
            return;
        }
        s.busy = std::make_unique<busy_clients>(s.server->path(), clients);
        s.busy->run(false);
        s.victim = join(s.server->path());
        if (s.busy->joined() != clients || s.victim == nullptr) {
            for (scale_setting &t : settings)
                if (t.victim)
                    zuvo_destroy_system(t.victim);
            state.SkipWithError("the clients could not join zuvo_sim");
            return;
        }
    }
    const int rounds = smoke_run() ? 2 : 11;
    const int64_t turn_ns = smoke_run() ? 20000000 : 500000000;
    const useconds_t settle_us = smoke_run() ? 5000 : 100000;
    std::vector<member_rounds> results(settings.size());
    // How long the busiest server was ready to run but waited for its CPU:
    // where other work shares that CPU, the victim's tail is that wait.
    std::vector<double> waiting_share;
    bool ok = true;
    for (auto _ : state) {
        for (int round = 0; round < rounds && ok; ++round) {
            for (size_t k = 0; k < settings.size() && ok; ++k) {
                scale_setting &s = settings[(size_t(round) + k) % settings.size()];
                member_rounds &r = results[(size_t(round) + k) % settings.size()];
                s.busy->run(true);
                usleep(settle_us);
                const scheduled before = process_schedule(s.server->pid());
                const int64_t cpu_before = before.ran_ns;
                const int64_t answered_before = s.busy->answered();
                std::vector<int64_t> times;
                const int64_t start = now_ns();
                int64_t next = start;
                while (ok && now_ns() - start < turn_ns) {
                    const int64_t t = now_ns();
                    ok = zuvo_repaint_screen(s.victim, 0) == ZUVO_NO_ERROR;
                    times.push_back(now_ns() - t);
                    next += 2000000;
                    const int64_t left = next - now_ns();
                    if (left > 0)
                        usleep(useconds_t(left / 1000));
                }
                const scheduled after = process_schedule(s.server->pid());
                const int64_t cpu = after.ran_ns - cpu_before;
                if (s.name.ends_with(":400"))
                    waiting_share.push_back(double(after.waited_ns - before.waited_ns) /
                                            double(now_ns() - start));
                const int64_t requests =
                    s.busy->answered() - answered_before + int64_t(times.size());
                s.busy->run(false);
                if (cpu_before < 0 || cpu < 0)
                    ok = false;
                std::vector<int64_t> sorted = times;
                std::sort(sorted.begin(), sorted.end());
                auto at = [&](double q) {
                    return double(sorted[size_t(q * double(sorted.size() - 1) + 0.5)]);
                };
                r.median_ns.push_back(at(0.5));
                r.p99_ns.push_back(at(0.99));
                r.cpu_ns.push_back(double(cpu) / double(std::max<int64_t>(requests, 1)));
                r.all_steps_ns.insert(r.all_steps_ns.end(), times.begin(), times.end());
            }
        }
    }
    for (scale_setting &s : settings)
        zuvo_destroy_system(s.victim);
    if (!ok) {
        state.SkipWithError("a request failed or the server's CPU time could not be read");
        return;
    }
    std::vector<std::string> names;
    for (const scale_setting &s : settings)
        names.push_back(s.name);
    record_group(std::move(names), std::move(results));
    std::sort(waiting_share.begin(), waiting_share.end());
    if (!waiting_share.empty())
        state.counters["value"] = 100 * waiting_share[waiting_share.size() / 2];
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
    benchmark::RegisterBenchmark("sim/scale/interleaved", victim_rounds)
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
