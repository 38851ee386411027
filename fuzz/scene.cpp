// The stand-in server's request handling on a scene, in process: clients
// connect to the server's bus socket in a private folder, and the input's
// frames are written to their sockets and read and dispatched by the bus's
// own loop steps, through the protocol's decoding into the scene. The scene
// has a screen that is drawn on demand, pictures, shared-memory blocks
// (files of the private folder), a hand-set clock for timers and moves,
// and pointer presses.
//
// The input is a sequence of operations, each a selector byte (the low
// three bits the operation, the next two the client it concerns) and its
// bytes:
//   0 connect   kind byte (0, 1 or 2: a handshake of that kind; 3: none)
//   1 request   entry byte (the protocol's table), then each value the
//               table lists: byte 1, short 2, long 4 bytes big-endian,
//               string a length byte and its bytes (a leading '~' stands
//               for the private folder, so seeds can name block files),
//               blob two length bytes
//               and its bytes; the definition of windows a count byte and
//               its groups. Bit 5 of the selector asks for no reply.
//   2 frame     two length bytes and that many bytes as a raw payload
//   3 hang up
//   4 time      a byte of milliseconds times 8
//   5 press     x and y (two bytes each) and a buttons byte
//   6 draw      the screen is composed (a small one, 96 x 64)
//   7 shrink    a byte that picks a block file and its new size
// Every server message is drained from the client's socket after each
// operation: the stream must be whole frames, each with its port and answer
// port, and a request with an answer port from a client that said hello
// must have been answered. At the end every client hangs up, and the scene
// must have forgotten everything they owned. With ZUVO_FUZZ_TRACE set to a file, the
// server traces what it does there, to see how far a seed gets.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "compositor.hpp"
#include "input.hpp"
#include "pictures.hpp"
#include "scene.hpp"
#include "scratch.hpp"
#include "screen.hpp"
#include "server.hpp"
#include "text.hpp"
#include "trace.hpp"
#include "wirelet.h"
#include "zuvo_protocol/table.hpp"

namespace {

using zuvo::protocol::wire;

using fuzz::check;

constexpr size_t k_clients = 4;
// A block file holds a 64 x 64 block with its alpha plane.
constexpr size_t k_block_bytes = 64 * 64 * 3;
constexpr const char *k_block_names[] = {"a", "b"};

std::string g_folder;
std::unique_ptr<sim::text_renderer> g_text;
std::unique_ptr<sim::trace_log> g_trace;
bool g_shrunk = false; // a block file was cut short by this input

void write_file(const std::string &path, const std::string &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    check(f != nullptr);
    check(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    std::fclose(f);
}

// An uncompressed true-colour TGA of w x h pixels of one colour.
std::string tga(int w, int h, int bits)
{
    std::string out(18, '\0');
    out[2] = 2;
    out[12] = char(w & 0xFF);
    out[13] = char(w >> 8);
    out[14] = char(h & 0xFF);
    out[15] = char(h >> 8);
    out[16] = char(bits);
    out[17] = bits == 32 ? 8 : 0;
    for (int i = 0; i < w * h; ++i)
        out.append(std::string(size_t(bits / 8), '\x7f'));
    return out;
}

// The input, read from the front; past its end every read gives zeros.
struct reader {
    const uint8_t *data;
    size_t size;
    size_t at = 0;

    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t u16() { return uint16_t(byte() << 8 | byte()); }
    uint32_t u32() { return uint32_t(u16()) << 16 | u16(); }
    std::string bytes(size_t n)
    {
        n = std::min(n, size - at);
        std::string out(reinterpret_cast<const char *>(data + at), n);
        at += n;
        return out;
    }
};

// Values in the bus's encoding.
void put_long(std::string &out, uint32_t v)
{
    out += '\x03';
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((v >> shift) & 0xFF);
}

void put_value(std::string &out, wire type, reader &in)
{
    switch (type) {
    case wire::byte:
        out += '\x01';
        out += char(in.byte());
        break;
    case wire::short_: {
        uint16_t v = in.u16();
        out += '\x02';
        out += char(v >> 8);
        out += char(v & 0xFF);
        break;
    }
    case wire::long_: put_long(out, in.u32()); break;
    case wire::string: {
        std::string text = in.bytes(in.byte());
        if (!text.empty() && text[0] == '~')
            text = g_folder + text.substr(1);
        out += '\x04';
        out += text.substr(0, text.find('\0'));
        out += '\0';
        break;
    }
    case wire::blob: {
        std::string blob = in.bytes(in.u16() % 8192);
        out += '\x05';
        out += char(blob.size() >> 8);
        out += char(blob.size() & 0xFF);
        out += blob;
        break;
    }
    }
}

struct peer {
    int fd = -1;
    wirelet_connection *connection = nullptr;
    bool said_hello = false;
    std::string stream; // received, not yet a whole frame
};

bool is_long_at(const std::string &payload, size_t at)
{
    return payload.size() >= at + 5 && payload[at] == '\x03';
}

uint32_t long_at(const std::string &payload, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 1; i <= 4; ++i)
        v = v << 8 | uint8_t(payload[at + i]);
    return v;
}

class harness {
public:
    harness()
        : m_pictures(g_folder + "/pictures"),
          m_scene(options(), &m_pictures, [this] { return m_clock; }), m_compositor(g_text.get()),
          m_server(m_scene, g_trace.get())
    {
        check(m_server.open(g_folder + "/bus"));
    }

    ~harness()
    {
        for (size_t i = 0; i < k_clients; ++i)
            hang_up(i);
        check(m_server.client_count() == 0);
        check(m_scene.timers().all().empty());
        check(m_scene.sharemems().all().empty());
        check(m_scene.buses().all().empty());
        check(m_scene.manager() == 0 && m_scene.foreground() == 0);
        // The next input finds the block files whole again.
        if (g_shrunk)
            for (const char *name : k_block_names)
                check(::truncate((g_folder + "/shm/" + name).c_str(), k_block_bytes) == 0);
        g_shrunk = false;
    }

    void run(reader &in)
    {
        while (in.more()) {
            uint8_t op = in.byte();
            size_t who = (op >> 3) % k_clients;
            switch (op & 7) {
            case 0: connect(who, in.byte() % 4); break;
            case 1: request(who, in, (op & 0x20) == 0); break;
            case 2: {
                size_t length = in.u16();
                send(who, in.bytes(length));
                break;
            }
            case 3: hang_up(who); break;
            case 4:
                m_clock += int64_t{in.byte()} * 8;
                m_server.run_idle();
                break;
            case 5: {
                int x = int16_t(in.u16()), y = int16_t(in.u16());
                int buttons = in.byte();
                m_pointer.record(x, y, buttons,
                                 [this](int px, int py, uint8_t b) { m_scene.press(px, py, b); });
                m_server.flush();
                break;
            }
            case 6:
                // Made at the first draw: composing is the costliest step.
                // Strict, so that the copies kept at repaints are drawn and
                // held against the live scene too.
                if (!m_screen)
                    m_screen.emplace(m_scene, m_compositor, true);
                m_screen->frame();
                m_screen->waiting();
                break;
            case 7: {
                uint8_t pick = in.byte();
                std::string path = g_folder + "/shm/" + k_block_names[pick & 1];
                check(::truncate(path.c_str(), off_t(pick >> 1) * 97) == 0);
                g_shrunk = true;
                break;
            }
            }
            drain();
        }
        m_scene.dump();
    }

private:
    sim::scene_options options() const
    {
        // A small screen: composing it is the costliest step of an input.
        sim::scene_options o;
        o.width = 96;
        o.height = 64;
        o.move_ms = 100;
        o.sharemem_folder = g_folder + "/shm";
        return o;
    }

    void connect(size_t who, uint8_t kind)
    {
        peer &p = m_peers[who];
        if (p.fd >= 0)
            return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = g_folder + "/bus";
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        p.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        check(p.fd >= 0);
        check(::connect(p.fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
        wirelet_queue *queue = m_server.queue();
        wirelet_connection *before =
            queue->connections.last
                ? static_cast<wirelet_connection *>(queue->connections.last->data)
                : nullptr;
        check(wirelet_accept(queue) == 0);
        check(queue->connections.last != nullptr);
        p.connection = static_cast<wirelet_connection *>(queue->connections.last->data);
        check(p.connection != before);
        ::fcntl(p.fd, F_SETFL, O_NONBLOCK);
        if (kind == 3)
            return;
        std::string hello;
        put_long(hello, ZUVO_REQUEST_HANDSHAKE);
        put_long(hello, ZUVO_PORT_HANDSHAKE);
        put_long(hello, kind);
        hello += "\x04"
                 "client";
        hello += char('0' + who);
        hello += '\0';
        send(who, hello);
        p.said_hello = true;
    }

    void request(size_t who, reader &in, bool reply)
    {
        const auto &entry = zuvo::protocol::k_requests[in.byte() % zuvo::protocol::k_request_count];
        std::string payload;
        put_long(payload, entry.code);
        put_long(payload, reply ? ZUVO_PORT_REPLY : 0);
        if (entry.repeated.count != 0) {
            uint8_t count = in.byte() % 5;
            put_long(payload, count);
            for (uint8_t i = 0; i < count; ++i)
                for (const auto &f : entry.repeated)
                    put_value(payload, f.type, in);
        } else {
            for (const auto &f : entry.values)
                put_value(payload, f.type, in);
        }
        send(who, payload);
        if (reply && m_peers[who].said_hello)
            check(drain(who) >= 1);
    }

    // Writes one frame to the client's socket, then lets the bus read and
    // dispatch what arrived, as its loop does when the socket is readable.
    void send(size_t who, const std::string &payload)
    {
        peer &p = m_peers[who];
        if (p.fd < 0 || payload.size() > 0xFFFF)
            return;
        std::string frame;
        frame += char(payload.size() >> 8);
        frame += char(payload.size() & 0xFF);
        frame += payload;
        check(::write(p.fd, frame.data(), frame.size()) == ssize_t(frame.size()));
        wirelet_queue *queue = m_server.queue();
        for (;;) {
            wirelet_ready_message message{};
            int taken = wirelet_do_read_from_loop(p.connection, queue, &message);
            if (taken == 0)
                break;
            if (taken == 1)
                wirelet_do_callback(queue, &message);
        }
    }

    // The client hangs up; the bus sees the end of its stream.
    void hang_up(size_t who)
    {
        peer &p = m_peers[who];
        if (p.fd < 0)
            return;
        ::close(p.fd);
        p.fd = -1;
        p.connection->closed = 1;
        check(wirelet_do_close_conn(p.connection, m_server.queue()) == 0);
        p.connection = nullptr;
        p.said_hello = false;
        p.stream.clear();
        m_server.flush();
    }

    // Reads what the server sent to each client; returns the frames on the
    // reply port that the client got.
    size_t drain(size_t who = k_clients)
    {
        char buffer[65536];
        size_t replies = 0;
        for (size_t i = 0; i < k_clients; ++i) {
            peer &p = m_peers[i];
            if (p.fd < 0)
                continue;
            for (ssize_t n; (n = ::read(p.fd, buffer, sizeof buffer)) > 0;)
                p.stream.append(buffer, size_t(n));
            size_t at = 0;
            while (p.stream.size() - at >= 2) {
                size_t length = size_t(uint8_t(p.stream[at])) << 8 | uint8_t(p.stream[at + 1]);
                if (p.stream.size() - at - 2 < length)
                    break;
                std::string payload = p.stream.substr(at + 2, length);
                check(is_long_at(payload, 0) && is_long_at(payload, 5));
                if (i == who && long_at(payload, 0) == ZUVO_PORT_REPLY)
                    ++replies;
                at += 2 + length;
            }
            p.stream.erase(0, at);
        }
        return replies;
    }

    int64_t m_clock = 1000;
    sim::picture_folder m_pictures;
    sim::scene_model m_scene;
    sim::compositor m_compositor;
    sim::transport m_server;
    std::optional<sim::screen_view> m_screen;
    sim::pointer_state m_pointer;
    std::array<peer, k_clients> m_peers;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_folder = fuzz::make_scratch_folder("scene");
    check(::mkdir((g_folder + "/pictures").c_str(), 0700) == 0);
    check(::mkdir((g_folder + "/shm").c_str(), 0700) == 0);
    write_file(g_folder + "/pictures/icon.tga", tga(8, 6, 24));
    write_file(g_folder + "/pictures/alpha.tga", tga(5, 5, 32));
    write_file(g_folder + "/pictures/bad.tga", "not a picture");
    std::string block(k_block_bytes, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char(i * 7);
    for (const char *name : k_block_names)
        write_file(g_folder + "/shm/" + name, block);
    const char *font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    g_text = std::make_unique<sim::text_renderer>(font);
    if (const char *trace = std::getenv("ZUVO_FUZZ_TRACE"))
        g_trace = sim::trace_log::open(trace);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    reader in{data, size};
    harness h;
    h.run(in);
    return 0;
}
