// The physical floors: the same bytes as our figures, moved by plain system
// calls between two processes, with nothing a bus could leave out.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "figures.hpp"
#include "paired.hpp"
#include "support.hpp"

namespace bench {

// Two processes on a socketpair: one blocking write and one read per side.
subject_ptr socketpair_round_trip()
{
    auto s = std::make_unique<subject>();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        s->error = "socketpair failed";
        return s;
    }
    const std::vector<uint8_t> request = request_frame();
    const std::vector<uint8_t> reply = reply_frame(k_reply_port);
    pid_t child = fork_child([&] {
        close(fds[0]);
        std::vector<uint8_t> in(request.size());
        while (read_all(fds[1], in.data(), in.size()))
            if (!write_all(fds[1], reply.data(), reply.size()))
                break;
    });
    close(fds[1]);
    const int fd = fds[0];
    s->step = [fd, request, in = std::vector<uint8_t>(reply.size())]() mutable {
        return write_all(fd, request.data(), request.size()) && read_all(fd, in.data(), in.size());
    };
    s->finish = [fd, child]() mutable {
        close(fd);
        stop_child(child);
    };
    return s;
}

namespace {

// A server on a path socket that reads every frame with poll and two reads
// and answers each frame that names an answer port, at once.
pid_t framed_server(const std::string &path, size_t ack_every)
{
    int listen_fd = listen_path(path);
    if (listen_fd < 0)
        return -1;
    pid_t child = fork_child([&] {
        int fd = accept_one(listen_fd);
        std::vector<uint8_t> payload;
        payload.reserve(65535);
        size_t frames = 0;
        for (;;) {
            if (read_framed(fd, payload) < 0)
                return;
            uint32_t answer = 0;
            if (payload.size() >= 10 && payload[5] == 3)
                answer = uint32_t(payload[6]) << 24 | uint32_t(payload[7]) << 16 |
                         uint32_t(payload[8]) << 8 | payload[9];
            ++frames;
            const bool answer_now = ack_every ? frames % ack_every == 0 : answer != 0;
            if (answer_now) {
                const std::vector<uint8_t> reply = reply_frame(answer ? answer : k_reply_port);
                if (!write_all(fd, reply.data(), reply.size()))
                    return;
            }
        }
    });
    close(listen_fd);
    return child;
}

// A subject with a framed server of its own on a fresh path socket, both
// ended with it. fd is its connection; -1 when the set-up failed, and the
// subject then says why.
subject_ptr framed_peer(const char *name, size_t ack_every, int &fd)
{
    auto s = std::make_unique<subject>();
    const std::string path = scratch_path(name);
    pid_t child = framed_server(path, ack_every);
    int connected = connect_path(path);
    s->finish = [connected, child]() mutable {
        if (connected >= 0)
            close(connected);
        stop_child(child);
    };
    if (child < 0 || connected < 0)
        s->error = "framed server failed";
    else
        fd = connected;
    return s;
}

} // namespace

subject_ptr framed_round_trip()
{
    int fd = -1;
    subject_ptr s = framed_peer("framed_rtt", 0, fd);
    if (fd < 0)
        return s;
    s->step = [fd, request = request_frame(), payload = std::vector<uint8_t>()]() mutable {
        return write_all(fd, request.data(), request.size()) && read_framed(fd, payload) >= 0;
    };
    return s;
}

// Frames of one blob each, one write per frame, acknowledged once a batch.
subject_ptr framed_one_way(size_t blob)
{
    const int batch = batch_for(blob);
    int fd = -1;
    subject_ptr s = framed_peer("framed_oneway", size_t(batch), fd);
    if (fd < 0)
        return s;
    const std::vector<uint8_t> data = noise(blob, 7);
    s->step = [fd, batch,
               frame = frame_builder()
                           .put_long(k_stream_port)
                           .put_long(0)
                           .put_blob(data.data(), blob)
                           .finish(),
               payload = std::vector<uint8_t>()]() mutable {
        for (int i = 0; i < batch; ++i)
            if (!write_all(fd, frame.data(), frame.size()))
                return false;
        return read_framed(fd, payload) >= 0;
    };
    s->items_per_step = batch;
    s->bytes_per_step = int64_t(batch) * int64_t(blob);
    return s;
}

// The frames of one drawable update, written as they are, answered once.
subject_ptr framed_drawable(frame_size size)
{
    int fd = -1;
    subject_ptr s = framed_peer("framed_drawable", 0, fd);
    if (fd < 0)
        return s;
    const uint32_t count = uint32_t(size.width * size.height);
    const std::vector<uint8_t> pixels = noise(size_t(count) * 3, 11);
    s->step = [fd, frames = drawable_frames(0x10000001, count, pixels.data()),
               payload = std::vector<uint8_t>()]() mutable {
        for (const auto &frame : frames)
            if (!write_all(fd, frame.data(), frame.size()))
                return false;
        return read_framed(fd, payload) >= 0;
    };
    s->items_per_step = 1;
    s->bytes_per_step = int64_t(pixels.size());
    return s;
}

std::vector<std::vector<uint8_t>> drawable_frames(uint32_t widget, uint32_t count,
                                                  const uint8_t *pixels)
{
    constexpr uint32_t chunk = 21832;
    std::vector<std::vector<uint8_t>> frames;
    uint32_t first = 0;
    while (count > chunk) {
        frames.push_back(frame_builder()
                             .put_long(0x80000016)
                             .put_long(0)
                             .put_long(widget)
                             .put_long(first)
                             .put_long(0)
                             .put_blob(pixels, chunk * 3)
                             .finish());
        first += chunk;
        pixels += chunk * 3;
        count -= chunk;
    }
    frames.push_back(frame_builder()
                         .put_long(0x80000016)
                         .put_long(k_reply_port)
                         .put_long(widget)
                         .put_long(first)
                         .put_long(0)
                         .put_blob(pixels, count * 3)
                         .finish());
    return frames;
}

std::vector<uint8_t> noise(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> out(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 11);
    }
    return out;
}

} // namespace bench
