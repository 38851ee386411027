// Assembles 16-byte pointer records from the pipe, one event per call.

#include "reader.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace qvfb::detail {
namespace {

// One record in assembly per loaded plug-in. A record split between two calls
// is completed later whatever the server did in between, so this must outlive
// any single call and any descriptor.
unsigned char qvfb_evt[QVFB_RECORD_SIZE];
int remain = QVFB_RECORD_SIZE;

// A server that holds the pipe open for writing too (so that writers never
// block on a missing reader) never sees the end of data when a writer goes
// away in the middle of a record. Writers send each record with one write,
// which a pipe delivers whole, so a part left waiting this long is a gone
// writer's: it is dropped before the next read, and the next writer's records
// start on a record boundary.
constexpr int64_t k_stale_part_ms = 100;
int64_t part_time_ms = 0; // when the last byte of the part arrived

int64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// A signal that arrives before any byte was read must not turn into a
// dropped wake-up for the server; retry until the read itself has an answer.
ssize_t read_retrying(int fd, void *buffer, size_t len)
{
    ssize_t got;
    do {
        got = ::read(fd, buffer, len);
    } while (got < 0 && errno == EINTR);
    return got;
}

int32_t record_word(int index)
{
    // The buffer has no alignment guarantee; memcpy also keeps the copy bit
    // for bit, negative values included.
    int32_t word;
    std::memcpy(&word, qvfb_evt + index * sizeof word, sizeof word);
    return word;
}

} // namespace

int qvfb_read(void *device, qvfb_event *events, void *)
{
    int fd = **static_cast<int **>(device);
    if (remain < QVFB_RECORD_SIZE && monotonic_ms() - part_time_ms > k_stale_part_ms)
        remain = QVFB_RECORD_SIZE;

    // Never ask for more than the current record is missing: bytes of the
    // next record stay in the pipe, so each call yields at most one event.
    ssize_t got =
        read_retrying(fd, qvfb_evt + (QVFB_RECORD_SIZE - remain), static_cast<size_t>(remain));
    if (got == 0) {
        // The writer has gone. Its last record can never be completed, and
        // the next writer starts on a record boundary: keeping the part
        // would misalign every record it sends.
        remain = QVFB_RECORD_SIZE;
        return -1;
    }
    if (got < 0)
        return -1;
    if (got < remain) {
        remain -= static_cast<int>(got);
        part_time_ms = monotonic_ms();
        return -1;
    }
    remain = QVFB_RECORD_SIZE;

    // The fourth word means nothing to the server and is dropped.
    qvfb_event &event = events[0];
    event.x = record_word(0);
    event.y = record_word(1);
    event.buttons = record_word(2);

    // Stamped now, when the record became complete, not when it began.
    timeval now{};
    gettimeofday(&now, nullptr);
    event.time.tv_sec = static_cast<long>(now.tv_sec);
    event.time.tv_usec = static_cast<long>(now.tv_usec);
    return 1;
}

} // namespace qvfb::detail
