/*
 * Gives the benchmarks their timing, CPU placement, child processes, path sockets and hand-built
 * frames. The placement is worked out once, on first use, from the CPUs the process may run on at
 * that moment, and pinning and unpinning then read it. A forked child inherits that placement and
 * the count of open across-CPU scopes, pins itself by them, and then runs its body. On the socket
 * side, a builder collects tagged values and puts a two-byte length in front, which the framed
 * reader takes off again.
 */
#include "support.hpp"

#include "kit.hpp"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace bench {

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Sorts the samples in place, so their iteration order is lost; without samples no counter is set.
void latency_samples::publish(benchmark::State &state)
{
    if (m_samples.empty())
        return;
    std::sort(m_samples.begin(), m_samples.end());
    auto at = [&](double q) {
        // Nearest rank, rounded by the added 0.5: with 1000 samples p50 reads index 500 (499.5 +
        // 0.5) and p99 index 989 (989.51 cut down). As q stays below 1, the index cannot pass the
        // last sample.
        size_t index = static_cast<size_t>(q * double(m_samples.size() - 1) + 0.5);
        return double(m_samples[index]);
    };
    state.counters["p50_ns"] = at(0.50);
    state.counters["p99_ns"] = at(0.99);
}

namespace {

struct placement {
    int parent = -1;
    int child = -1;  // peers of the figures on one CPU
    int across = -1; // peers of the figures across CPUs
};

// The CPUs the process was allowed before it pinned itself.
cpu_set_t g_allowed;

placement choose_placement()
{
    placement p;
    cpu_set_t &allowed = g_allowed;
    CPU_ZERO(&allowed);
    // On failure every field stays -1, which pin_to takes as "leave the affinity alone" and
    // cpu_placement reports as not pinned.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return p;
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &allowed))
            cpus.push_back(i);
    if (cpus.empty())
        return p;
    // One CPU for both sides by default: a round trip then costs what the
    // two processes do, not how fast this machine wakes another core (which
    // under a hypervisor is slow and noisy), and it is the case of a
    // single-core device. The figures across CPUs put their peers on the
    // next allowed CPU, or on the one named second.
    p.parent = cpus[0];
    if (const char *text = getenv("ZUVO_BENCH_CPUS"); text && *text) {
        int a = -1, b = -1;
        // "2,5" sets both CPUs; "2" alone leaves b at -1, so the across CPU is derived below.
        if (sscanf(text, "%d,%d", &a, &b) >= 1 && a >= 0)
            p.parent = a;
        if (b >= 0)
            p.across = b;
    }
    p.child = p.parent;
    if (p.across < 0) {
        // The list is in ascending order, as upper_bound needs. With CPUs 0, 2 and 4 allowed,
        // parent 2 gives 4 and parent 4 wraps round to 0; with a single CPU, across equals parent.
        const auto next = std::upper_bound(cpus.begin(), cpus.end(), p.parent);
        p.across = next != cpus.end() ? *next : cpus.front() != p.parent ? cpus.front() : p.parent;
    }
    return p;
}

const placement &the_placement()
{
    // Computed before the first pin takes effect, because the callers evaluate it first;
    // afterwards the affinity mask would show just the pinned CPU.
    static const placement p = choose_placement();
    return p;
}

void pin_to(int cpu)
{
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// A count and not a flag, so that scopes may nest; the child reads the copy it got at the fork.
int g_across_scopes = 0;

} // namespace

void pin_parent() { pin_to(the_placement().parent); }
void unpin()
{
    // Must come before g_allowed is copied, since the first call is what fills it.
    const placement &p = the_placement();
    cpu_set_t others = g_allowed;
    if (p.parent >= 0)
        CPU_CLR(p.parent, &others);
    if (p.child >= 0)
        CPU_CLR(p.child, &others);
    // With CPUs 0 to 2 allowed and both sides on 0, this leaves 1 and 2. If nothing is left, as on
    // a single core, the whole allowed set is used, because an empty mask would be refused.
    sched_setaffinity(0, sizeof others, CPU_COUNT(&others) > 0 ? &others : &g_allowed);
}
void pin_child() { pin_to(g_across_scopes > 0 ? the_placement().across : the_placement().child); }

peers_across::peers_across() { ++g_across_scopes; }
peers_across::~peers_across() { --g_across_scopes; }

std::string cpu_placement()
{
    const placement &p = the_placement();
    if (p.parent < 0)
        return "not pinned";
    return "benchmark on CPU " + std::to_string(p.parent) + ", peers on CPU " +
           std::to_string(p.child) + " (across CPUs: on CPU " + std::to_string(p.across) + ")";
}

pid_t fork_child(const std::function<void()> &body)
{
    // Output still buffered would be copied into the child and could appear twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        perror("zuvo_bench: fork");
        exit(1);
    }
    if (pid == 0) {
        pin_child();
        body();
        // Skips exit handlers and static destructors, which belong to the parent.
        _exit(0);
    }
    return pid;
}

void stop_child(pid_t &pid)
{
    // Also keeps kill from getting 0 or -1, which would signal a whole process group or every
    // process it may reach. The -1 stored at the end makes a second call harmless.
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

// The folder is made on the first call, so a parent and child that are to share it need that call
// before the fork.
const std::string &scratch_dir()
{
    // Removed at exit by the process that made it, never by a child.
    static const zuvo::testing::temp_folder folder("zuvo_bench");
    if (!folder.ok()) {
        perror("zuvo_bench: mkdtemp");
        exit(1);
    }
    return folder.path();
}

std::string scratch_path(const std::string &name) { return scratch_dir() + "/" + name; }

// False if the stream ends before length bytes have come, even after a part was read; a length of
// 0 succeeds without reading.
bool read_all(int fd, void *data, size_t length)
{
    auto *p = static_cast<uint8_t *>(data);
    while (length > 0) {
        ssize_t n = ::read(fd, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

bool poll_in(int fd)
{
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        int n = ::poll(&entry, 1, -1);
        if (n < 0 && errno == EINTR)
            continue;
        // A hang-up with data still unread sets POLLIN too and counts as readable; an error or
        // hang-up alone gives false.
        return n > 0 && (entry.revents & POLLIN);
    }
}

namespace {

bool fill_address(sockaddr_un &address, const std::string &path)
{
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // A path that just fills sun_path is refused too, as the copy below includes the terminating
    // NUL.
    if (path.size() >= sizeof address.sun_path)
        return false;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

int listen_path(const std::string &path)
{
    sockaddr_un address;
    if (!fill_address(address, path))
        return -1;
    // A socket file left at this path would make bind fail with "address in use".
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int accept_one(int listen_fd)
{
    for (;;) {
        int fd = accept(listen_fd, nullptr, nullptr);
        if (fd < 0 && errno == EINTR)
            continue;
        return fd;
    }
}

int connect_path(const std::string &path)
{
    sockaddr_un address;
    if (!fill_address(address, path))
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The probe is a real connection, closed at once, so the listener gets one extra client that sends
// nothing. Success shows that the socket is listening, not that its owner has reached accept.
bool wait_for_listener(const std::string &path, int timeout_ms)
{
    const int64_t deadline = now_ns() + int64_t(timeout_ms) * 1000000;
    while (now_ns() < deadline) {
        int fd = connect_path(path);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        usleep(2000);
    }
    return false;
}

frame_builder &frame_builder::put_long(uint32_t value)
{
    // A type byte, then the value with its high byte first: 0x80000019 becomes 3, 0x80, 0, 0,
    // 0x19.
    m_payload.insert(m_payload.end(), {3, uint8_t(value >> 24), uint8_t(value >> 16),
                                       uint8_t(value >> 8), uint8_t(value)});
    return *this;
}

frame_builder &frame_builder::put_short(uint16_t value)
{
    m_payload.insert(m_payload.end(), {2, uint8_t(value >> 8), uint8_t(value)});
    return *this;
}

frame_builder &frame_builder::put_byte(uint8_t value)
{
    m_payload.insert(m_payload.end(), {1, value});
    return *this;
}

frame_builder &frame_builder::put_blob(const void *data, size_t length)
{
    // The length field has 16 bits, so a blob may hold at most 65535 bytes; 300 is written as 1,
    // 44.
    m_payload.insert(m_payload.end(), {5, uint8_t(length >> 8), uint8_t(length)});
    const auto *p = static_cast<const uint8_t *>(data);
    m_payload.insert(m_payload.end(), p, p + length);
    return *this;
}

frame_builder &frame_builder::put_string(const char *text)
{
    m_payload.push_back(4);
    // Strings carry no length; the NUL copied along marks their end.
    m_payload.insert(m_payload.end(), text, text + strlen(text) + 1);
    return *this;
}

// The prefix counts the payload without itself: the request's two longs make 10 bytes, so the
// frame is 0, 10 and those 10, 12 in all. The builder is left unchanged.
std::vector<uint8_t> frame_builder::finish() const
{
    std::vector<uint8_t> frame;
    frame.reserve(m_payload.size() + 2);
    frame.push_back(uint8_t(m_payload.size() >> 8));
    frame.push_back(uint8_t(m_payload.size()));
    frame.insert(frame.end(), m_payload.begin(), m_payload.end());
    return frame;
}

std::vector<uint8_t> request_frame()
{
    return frame_builder().put_long(k_request_port).put_long(k_reply_port).finish();
}

std::vector<uint8_t> reply_frame(uint32_t port)
{
    return frame_builder()
        .put_long(port)
        .put_long(0)
        .put_long(k_reply_error)
        .put_long(k_no_error)
        .finish();
}

// A return of 0 is a frame with an empty body, not the end of the stream. The poll covers just the
// first byte; the rest is waited for in blocking reads.
int read_framed(int fd, std::vector<uint8_t> &payload)
{
    if (!poll_in(fd))
        return -1;
    uint8_t prefix[2];
    if (!read_all(fd, prefix, 2))
        return -1;
    const size_t length = size_t(prefix[0]) << 8 | prefix[1];
    // Reusing one vector across calls spares an allocation once it has grown to the largest frame.
    payload.resize(length);
    if (!read_all(fd, payload.data(), length))
        return -1;
    return int(length);
}

} // namespace bench
