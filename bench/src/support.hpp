// Shared pieces of the benchmarks: clocks and latency samples, child
// processes pinned to chosen CPUs, path sockets in a private folder, and
// hand-built frames for the baselines, which must not go through the bus.
#pragma once

#include <benchmark/benchmark.h>
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "common/io.hpp"

namespace bench {

int64_t now_ns();

// Per-iteration times of a round trip, published as the p50_ns and p99_ns
// counters, so the table shows the median and the tail and not only a mean.
class latency_samples {
public:
    void reserve(size_t n) { m_samples.reserve(n); }
    void add(int64_t ns) { m_samples.push_back(ns); }
    void publish(benchmark::State &state);

private:
    std::vector<int64_t> m_samples;
};

// Times body once per iteration and publishes the percentiles.
template <typename Body> void timed_iterations(benchmark::State &state, Body &&body)
{
    latency_samples samples;
    samples.reserve(1 << 16);
    for (auto _ : state) {
        const int64_t start = now_ns();
        body();
        samples.add(now_ns() - start);
    }
    samples.publish(state);
}

// Where the benchmark process and its peers run (ZUVO_BENCH_CPUS, "A" or
// "A,B"): the benchmark and the peers of most figures on CPU A (by default
// the first allowed CPU), the peers of the figures across CPUs on B (by
// default the next allowed CPU after A). Pinning keeps the scheduler from
// moving either side in the middle of a measurement.
void pin_parent();
void pin_child();
std::string cpu_placement();
// Every CPU the process was allowed at the start but the benchmark's and
// its peers', for load that the system should spread without taking their
// CPU (the many clients of the server-scale figures).
void unpin();

// While one exists, children forked for peers run on the CPU of the figures
// across CPUs: a member set up within its scope is that member across CPUs.
class peers_across {
public:
    peers_across();
    ~peers_across();
    peers_across(const peers_across &) = delete;
    peers_across &operator=(const peers_across &) = delete;
};

// A forked child running body; it ends with _exit. stop_child kills and
// reaps it. Children never return into the benchmark library.
pid_t fork_child(const std::function<void()> &body);
void stop_child(pid_t &pid);

// A private folder under /tmp, removed at exit, for path sockets and files.
const std::string &scratch_dir();
std::string scratch_path(const std::string &name);

// Blocking helpers for the raw baselines; all retry on EINTR.
using common::write_all;
bool read_all(int fd, void *data, size_t length);
bool poll_in(int fd);
int listen_path(const std::string &path);
int accept_one(int listen_fd);
int connect_path(const std::string &path);
// Waits until something accepts connections at path (at most timeout_ms).
bool wait_for_listener(const std::string &path, int timeout_ms);

// A frame in the bus's wire format, built without the bus.
class frame_builder {
public:
    frame_builder &put_long(uint32_t value);
    frame_builder &put_blob(const void *data, size_t length);
    frame_builder &put_string(const char *text);
    frame_builder &put_short(uint16_t value);
    frame_builder &put_byte(uint8_t value);
    // The frame with its length prefix.
    std::vector<uint8_t> finish() const;

private:
    std::vector<uint8_t> m_payload;
};

// The request and reply of a synchronous request without arguments (the
// repaint request), byte for byte as the client library sends and the
// display server answers them: every round-trip figure carries these.
constexpr uint32_t k_request_port = 0x80000019;
constexpr uint32_t k_reply_port = 0x80000003;
constexpr uint32_t k_reply_error = 0x80000001;
constexpr uint32_t k_no_error = 0xC0000000;
std::vector<uint8_t> request_frame();
std::vector<uint8_t> reply_frame(uint32_t port);

// Reads one frame the way a poll-driven bus must at least do: poll, then
// the 2-byte prefix, then the body in one read into an exact-size buffer.
// Returns the payload length, or -1 at the end of the stream.
int read_framed(int fd, std::vector<uint8_t> &payload);

} // namespace bench
