// The receive state machine fed an arbitrary byte stream in arbitrary
// chunks. The input's first bytes give the chunk sizes, the rest is the
// stream. A writer thread sends one chunk at a time and waits until the
// reader has taken it, so the reader meets every split the input asks for.
// Each completed frame must equal what a plain parse of the stream gives.
#include "common.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <thread>
#include <vector>

namespace {

struct expected_frame {
    size_t offset; // of the prefix in the stream
    size_t payload;
};

// Frames of the stream, zero-length ones included; a frame cut short at the
// end is left out.
std::vector<expected_frame> parse(const uint8_t *stream, size_t size)
{
    std::vector<expected_frame> frames;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t payload = static_cast<size_t>(stream[at] << 8 | stream[at + 1]);
        if (at + 2 + payload > size)
            break;
        frames.push_back({at, payload});
        at += 2 + payload;
    }
    return frames;
}

void write_chunks(int fd, const uint8_t *stream, size_t size, std::vector<size_t> chunks)
{
    size_t at = 0, next = 0;
    while (at < size) {
        size_t count = chunks.empty() ? size : chunks[next++ % chunks.size()];
        if (count > size - at)
            count = size - at;
        ssize_t written = write(fd, stream + at, count);
        if (written <= 0)
            break;
        at += static_cast<size_t>(written);
        // Until the reader has taken this chunk, so the next one starts a read.
        int unread = 0;
        while (ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0)
            std::this_thread::yield();
    }
    shutdown(fd, SHUT_WR);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4 * WIRELET_FRAME_SIZE)
        return 0;
    size_t chunk_count = data[0] % 8;
    if (size < 1 + chunk_count)
        return 0;
    std::vector<size_t> chunks;
    for (size_t i = 0; i < chunk_count; ++i)
        chunks.push_back(1 + data[1 + i] % 64 * (data[1 + i] & 0x40 ? 97 : 1));
    const uint8_t *stream = data + 1 + chunk_count;
    size_t stream_size = size - 1 - chunk_count;

    fuzz::link link;
    std::thread writer(write_chunks, link.peer, stream, stream_size, chunks);
    std::vector<expected_frame> frames = parse(stream, stream_size);
    size_t next = 0;
    for (;;) {
        int result = wirelet_receive_part(link.connection);
        if (result == 1)
            continue;
        if (result == 0) {
            fuzz::check(next < frames.size());
            const expected_frame &frame = frames[next++];
            wirelet_connection *c = link.connection;
            fuzz::check(c->receive_state == WIRELET_RECEIVE_COMPLETE && c->read_pos == 2);
            fuzz::check(static_cast<size_t>(c->receive_length) == frame.payload);
            fuzz::check(memcmp(c->receive_buffer, stream + frame.offset, frame.payload + 2) == 0);
            continue;
        }
        fuzz::check(result == 2);
        // A zero-length frame is dropped and the stream goes on; anything
        // else ends it.
        if (next < frames.size() && frames[next].payload == 0) {
            ++next;
            continue;
        }
        break;
    }
    fuzz::check(next == frames.size());
    writer.join();
    return 0;
}
