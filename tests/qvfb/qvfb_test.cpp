// The pointer plug-in, loaded with dlopen and driven through its operations
// table the way the display server drives it, over a real pipe.

#include "leak_check.hpp"
#include "qvfb.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The server was built against these layouts.
#if defined(__arm__)
static_assert(sizeof(void *) == 4 && sizeof(long) == 4);
static_assert(sizeof(qvfb_event) == 20);
static_assert(offsetof(qvfb_event, x) == 0 && offsetof(qvfb_event, y) == 4);
static_assert(offsetof(qvfb_event, buttons) == 8 && offsetof(qvfb_event, time) == 12);
static_assert(offsetof(qvfb_event, time.tv_usec) == 16);
static_assert(sizeof(qvfb_ops) == 8 && offsetof(qvfb_ops, second_entry) == 4);
static_assert(sizeof(qvfb_module) == 16 && offsetof(qvfb_module, ops) == 12);
#elif defined(__LP64__)
// On a 64-bit host the time is the host's timeval, aligned to 8 after the
// three words.
static_assert(sizeof(qvfb_event) == 32 && offsetof(qvfb_event, time) == 16);
static_assert(sizeof(qvfb_time) == sizeof(struct timeval));
static_assert(offsetof(qvfb_time, tv_usec) == offsetof(struct timeval, tv_usec));
static_assert(sizeof(qvfb_ops) == 16 && offsetof(qvfb_ops, second_entry) == 8);
static_assert(sizeof(qvfb_module) == 32 && offsetof(qvfb_module, ops) == 24);
#endif

namespace {

using record = std::array<unsigned char, QVFB_RECORD_SIZE>;

record make_record(int32_t x, int32_t y, int32_t buttons, int32_t fourth)
{
    record r{};
    const int32_t words[4] = {x, y, buttons, fourth};
    std::memcpy(r.data(), words, sizeof words);
    return r;
}

// Only the first member is the plug-in's business; the rest stands for
// whatever else the server keeps there.
struct server_device {
    int *fd;
    int other_state[4];
};

int64_t micros(long sec, long usec) { return int64_t{sec} * 1000000 + usec; }

int64_t now_micros()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return micros(tv.tv_sec, tv.tv_usec);
}

constexpr unsigned char k_untouched = 0xA5;

class Qvfb : public zuvo::testing::descriptor_leak_check {
protected:
    void SetUp() override
    {
        descriptor_leak_check::SetUp();
        m_handle = dlopen(QVFB_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_handle, nullptr) << dlerror();
        m_mod_init = reinterpret_cast<qvfb_mod_init_function>(dlsym(m_handle, "mod_init"));
        ASSERT_NE(m_mod_init, nullptr);
        m_module = m_mod_init(nullptr, nullptr);
        ASSERT_NE(m_module, nullptr);
        ASSERT_NE(m_module->ops, nullptr);
        open_pipe(O_NONBLOCK);
        std::memset(m_room, k_untouched, sizeof m_room);
    }

    void TearDown() override
    {
        close_pipe();
        std::free(m_module);
        if (m_handle)
            dlclose(m_handle);
        descriptor_leak_check::TearDown();
    }

    void open_pipe(int read_flags)
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(fcntl(fds[0], F_SETFL, read_flags), 0);
        m_read_fd = fds[0];
        m_write_fd = fds[1];
    }

    void close_pipe()
    {
        if (m_read_fd >= 0)
            close(m_read_fd);
        if (m_write_fd >= 0)
            close(m_write_fd);
        m_read_fd = m_write_fd = -1;
    }

    void feed(const unsigned char *bytes, size_t len)
    {
        ASSERT_EQ(write(m_write_fd, bytes, len), static_cast<ssize_t>(len));
    }
    void feed(const record &r) { feed(r.data(), r.size()); }

    int read_event()
    {
        m_device.fd = &m_read_fd;
        return m_module->ops->read(&m_device, m_room, nullptr);
    }

    bool room_untouched(size_t index) const
    {
        const auto *bytes = reinterpret_cast<const unsigned char *>(&m_room[index]);
        for (size_t i = 0; i < sizeof(qvfb_event); ++i)
            if (bytes[i] != k_untouched)
                return false;
        return true;
    }

    void expect_event(const record &r) const
    {
        int32_t words[4];
        std::memcpy(words, r.data(), sizeof words);
        EXPECT_EQ(m_room[0].x, words[0]);
        EXPECT_EQ(m_room[0].y, words[1]);
        EXPECT_EQ(m_room[0].buttons, words[2]);
        EXPECT_TRUE(room_untouched(1)) << "wrote past the first event";
    }

    void *m_handle = nullptr;
    qvfb_mod_init_function m_mod_init = nullptr;
    qvfb_module *m_module = nullptr;
    int m_read_fd = -1;
    int m_write_fd = -1;
    server_device m_device{};
    qvfb_event m_room[2];
};

TEST_F(Qvfb, ModuleRecordPointsAtOneFixedTable)
{
    qvfb_module *other = m_mod_init(reinterpret_cast<void *>(1), reinterpret_cast<void *>(2));
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, m_module);
    EXPECT_EQ(other->ops, m_module->ops);
    EXPECT_NE(m_module->ops->read, nullptr);
    EXPECT_EQ(m_module->ops->second_entry, nullptr);
    for (void *word : other->server_words)
        EXPECT_EQ(word, nullptr);

    // mod_init keeps no state of its own: a record half read before it is
    // finished after it, through the new record's table.
    const record r = make_record(7, 8, 1, 0);
    feed(r.data(), 10);
    EXPECT_EQ(read_event(), -1);
    std::free(m_module);
    m_module = other;
    feed(r.data() + 10, 6);
    EXPECT_EQ(read_event(), 1);
    expect_event(r);
}

TEST_F(Qvfb, RecordAssembledFromAnySplit)
{
    const std::vector<std::vector<size_t>> splits = {
        {16}, {10, 6}, {1, 15}, {15, 1}, {4, 4, 4, 4}, {3, 1, 7, 2, 2, 1},
    };
    int32_t n = 0;
    for (const auto &split : splits) {
        SCOPED_TRACE(testing::Message()
                     << "split starting " << split.front() << " of " << split.size() << " pieces");
        const record r = make_record(100 + n, 200 + n, n, -1);
        ++n;
        std::memset(m_room, k_untouched, sizeof m_room);
        size_t offset = 0;
        for (size_t i = 0; i + 1 < split.size(); ++i) {
            feed(r.data() + offset, split[i]);
            offset += split[i];
            EXPECT_EQ(read_event(), -1);
            // Nothing more waiting: a would-block read keeps what was gathered.
            errno = 0;
            EXPECT_EQ(read_event(), -1);
            EXPECT_EQ(errno, EAGAIN);
            EXPECT_TRUE(room_untouched(0));
        }
        feed(r.data() + offset, split.back());
        ASSERT_EQ(read_event(), 1);
        expect_event(r);
    }
}

TEST_F(Qvfb, WaitingRecordsComeOneACallInOrder)
{
    const record a = make_record(1, 2, 3, 4);
    const record b = make_record(5, 6, 7, 8);
    const record c = make_record(9, 10, 11, 12);
    // Two and a half records at once.
    unsigned char burst[40];
    std::memcpy(burst, a.data(), 16);
    std::memcpy(burst + 16, b.data(), 16);
    std::memcpy(burst + 32, c.data(), 8);
    feed(burst, sizeof burst);

    ASSERT_EQ(read_event(), 1);
    expect_event(a);
    ASSERT_EQ(read_event(), 1);
    expect_event(b);
    std::memset(m_room, k_untouched, sizeof m_room);
    EXPECT_EQ(read_event(), -1);
    EXPECT_TRUE(room_untouched(0));

    // The rest of the half record arrives together with a whole one: the
    // read that completes c must not reach into d.
    const record d = make_record(13, 14, 15, 16);
    unsigned char tail[24];
    std::memcpy(tail, c.data() + 8, 8);
    std::memcpy(tail + 8, d.data(), 16);
    feed(tail, sizeof tail);
    ASSERT_EQ(read_event(), 1);
    expect_event(c);
    ASSERT_EQ(read_event(), 1);
    expect_event(d);
    EXPECT_EQ(read_event(), -1);
    EXPECT_EQ(errno, EAGAIN);
}

// A read error (or a read that would block) keeps the part of a record
// gathered so far: the rest may still come through the same pipe.
TEST_F(Qvfb, ErrorsKeepTheHalfRecord)
{
    const record r = make_record(-5, 6, 2, 0x11111111);
    feed(r.data(), 10);
    EXPECT_EQ(read_event(), -1);

    // A descriptor that is not open: the error is left for the server.
    const int write_fd = m_write_fd;
    m_write_fd = -1;
    close(m_read_fd);
    errno = 0;
    EXPECT_EQ(read_event(), -1);
    EXPECT_EQ(errno, EBADF);
    m_read_fd = -1;
    EXPECT_TRUE(room_untouched(0));
    close(write_fd);

    // The half record survives and is finished from a new pipe.
    open_pipe(O_NONBLOCK);
    feed(r.data() + 10, 6);
    ASSERT_EQ(read_event(), 1);
    expect_event(r);
}

// A writer that stops in the middle of a record and closes (7 bytes, say)
// must not shift every record of the next writer by those bytes: the end of
// data drops the part, and the next writer's records arrive whole.
TEST_F(Qvfb, EndOfDataDropsThePartRecord)
{
    for (size_t part : {size_t{1}, size_t{7}, size_t{15}}) {
        SCOPED_TRACE(part);
        std::memset(m_room, k_untouched, sizeof m_room);
        const record cut = make_record(-5, 6, 2, 0x11111111);
        feed(cut.data(), part);
        EXPECT_EQ(read_event(), -1);
        close(m_write_fd);
        m_write_fd = -1;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(read_event(), -1) << "end of data, call " << i;
        EXPECT_TRUE(room_untouched(0));

        close(m_read_fd);
        open_pipe(O_NONBLOCK);
        const record next = make_record(40, 50, 1, 0);
        feed(next.data(), next.size());
        ASSERT_EQ(read_event(), 1);
        expect_event(next);
    }
}

// The server holds its FIFO open for reading and writing, so a writer that
// sends part of a record and goes away never ends the data: the part must
// still be dropped once it has waited past a short time, so that the next
// writer's records arrive whole. A part completed in time is kept.
TEST_F(Qvfb, APartLeftByAGoneWriterIsDroppedBehindAReadWriteReader)
{
    close_pipe();
    char folder[] = "/tmp/qvfb_test_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/pointer";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    m_read_fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(m_read_fd, 0);
    auto write_as_new_writer = [&](const unsigned char *bytes, size_t len) {
        int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, bytes, len), static_cast<ssize_t>(len));
        close(writer);
    };

    for (size_t part : {size_t{1}, size_t{7}, size_t{15}}) {
        SCOPED_TRACE(part);
        std::memset(m_room, k_untouched, sizeof m_room);
        const record cut = make_record(-5, 6, 2, 0x11111111);
        write_as_new_writer(cut.data(), part);
        EXPECT_EQ(read_event(), -1);
        errno = 0;
        EXPECT_EQ(read_event(), -1) << "no end of data: the reader is a writer too";
        EXPECT_EQ(errno, EAGAIN);
        // Past the short time (generous against a loaded machine).
        std::this_thread::sleep_for(std::chrono::milliseconds(250));

        const record next = make_record(40, 50, 1, 0), after = make_record(41, 51, 0, 0);
        unsigned char two[32];
        std::memcpy(two, next.data(), 16);
        std::memcpy(two + 16, after.data(), 16);
        write_as_new_writer(two, sizeof two);
        ASSERT_EQ(read_event(), 1);
        expect_event(next);
        ASSERT_EQ(read_event(), 1);
        expect_event(after);
    }

    // A record written in two parts by one writer in quick succession is
    // still one record.
    const record whole = make_record(7, 8, 1, 0);
    int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, whole.data(), 5), 5);
    EXPECT_EQ(read_event(), -1);
    ASSERT_EQ(write(writer, whole.data() + 5, 11), 11);
    close(writer);
    ASSERT_EQ(read_event(), 1);
    expect_event(whole);

    close(m_read_fd);
    m_read_fd = -1;
    unlink(fifo.c_str());
    rmdir(folder);
}

TEST_F(Qvfb, WordsCopiedBitForBitAndFourthDropped)
{
    struct words_case {
        int32_t x, y, buttons, fourth;
    };
    constexpr words_case k_cases[] = {
        {0, 0, 0, 0x5A5A5A5A},
        {-1, -2, -3, -4},
        {INT32_MIN, INT32_MAX, -1, INT32_MIN + 1},
        {320, 240, 1, 0x7EADBEEF},
        {-320, 0x12345678, static_cast<int32_t>(0x80000000u), -12345},
    };
    for (const words_case &c : k_cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.buttons);
        std::memset(m_room, k_untouched, sizeof m_room);
        const record r = make_record(c.x, c.y, c.buttons, c.fourth);
        feed(r);
        ASSERT_EQ(read_event(), 1);
        expect_event(r);
        // The fourth word shows up nowhere in the event.
        const auto *bytes = reinterpret_cast<const unsigned char *>(&m_room[0]);
        for (size_t at = 0; at + 4 <= sizeof(qvfb_event); at += 4)
            EXPECT_NE(std::memcmp(bytes + at, r.data() + 12, 4), 0) << "at offset " << at;
    }
}

TEST_F(Qvfb, TimeStampTakenWhenRecordCompletes)
{
    const record r = make_record(1, 1, 1, 1);
    const int64_t started = now_micros();
    feed(r.data(), 10);
    EXPECT_EQ(read_event(), -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const int64_t before = now_micros();
    feed(r.data() + 10, 6);
    ASSERT_EQ(read_event(), 1);
    const int64_t after = now_micros();

    const int64_t stamp = micros(m_room[0].time.tv_sec, m_room[0].time.tv_usec);
    EXPECT_GE(m_room[0].time.tv_usec, 0);
    EXPECT_LT(m_room[0].time.tv_usec, 1000000);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_GE(stamp - started, 30000);
}

// The alarm handler delivers the record itself: the blocked read is then
// interrupted first and finds the data only when it is retried, with no
// second thread or process needed (the ARM emulator mishandles both here).
volatile sig_atomic_t g_signal_seen = 0;
int g_alarm_write_fd = -1;
record g_alarm_record{};
void write_on_alarm(int)
{
    g_signal_seen = 1;
    const int saved = errno;
    if (write(g_alarm_write_fd, g_alarm_record.data(), g_alarm_record.size()) != 16)
        g_signal_seen = 2;
    errno = saved;
}

TEST_F(Qvfb, SignalDuringBlockingReadIsRetried)
{
    close_pipe();
    open_pipe(0);
    g_alarm_write_fd = m_write_fd;
    g_alarm_record = make_record(42, -42, 4, 0);
    g_signal_seen = 0;

    // Without SA_RESTART the read itself fails with EINTR, as it does in a
    // server whose handlers are installed that way.
    struct sigaction action {
    }, previous{};
    action.sa_handler = write_on_alarm;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    itimerval alarm_at{};
    alarm_at.it_value.tv_usec = 30000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &alarm_at, nullptr), 0);

    const int result = read_event();
    sigaction(SIGALRM, &previous, nullptr);

    EXPECT_EQ(g_signal_seen, 1);
    ASSERT_EQ(result, 1);
    expect_event(g_alarm_record);
}

} // namespace
