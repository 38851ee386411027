// zuvo_sim: the stand-in display server for desktops and tests.
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "compositor.hpp"
#include "control.hpp"
#include "input.hpp"
#include "pictures.hpp"
#include "scene.hpp"
#include "server.hpp"
#include "text.hpp"
#include "trace.hpp"

#ifndef ZUVO_SIM_QVFB_PATH
#define ZUVO_SIM_QVFB_PATH "qvfb.so"
#endif
#ifndef ZUVO_SIM_INSTALLED_QVFB_PATH
#define ZUVO_SIM_INSTALLED_QVFB_PATH ZUVO_SIM_QVFB_PATH
#endif

namespace
{

constexpr const char *k_usage =
    "usage: zuvo_sim [options]\n"
    "  --size WxH          screen size in pixels (default 320x240)\n"
    "  --pictures DIR      folder of the TGA pictures that clients name\n"
    "  --fifo PATH         create PATH as the pointer FIFO, read through qvfb.so\n"
    "  --qvfb PATH         the pointer plug-in (default: the build tree's, else the installed one)\n"
    "  --control PATH      accept control commands on a Unix socket at PATH\n"
    "  --stdin             read control commands from standard input\n"
    "  --trace FILE        write every message, decoded, to FILE\n"
    "  --move-ms N         duration of animated tab moves and swaps (default 250)\n"
    "  --font FILE         TrueType font for texts (default DejaVu Sans)\n"
    "  --socket PATH       the display socket (default /tmp/zuvo_queue)\n"
    "  --headless          no window on the desktop (the default)\n"
    "  --window            show the screen in a desktop window\n";

int64_t monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Presses read from the FIFO go to the scene, and what they cause is sent.
struct pointer_glue {
    sim::pointer_input *input;
    sim::scene_model *scene;
    sim::transport *server;
    static void ready(int, int, void *self)
    {
        auto *g = static_cast<pointer_glue *>(self);
        g->input->read_ready(
            [g](int x, int y, uint8_t buttons) { g->scene->press(x, y, buttons); });
        g->server->flush();
    }
};

bool parse_size(const char *text, uint16_t &w, uint16_t &h)
{
    unsigned a = 0, b = 0;
    char x = 0, extra = 0;
    if (std::sscanf(text, "%u%c%u%c", &a, &x, &b, &extra) != 3 || (x != 'x' && x != 'X'))
        return false;
    if (a == 0 || b == 0 || a > 4096 || b > 4096)
        return false;
    w = static_cast<uint16_t>(a);
    h = static_cast<uint16_t>(b);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    sim::scene_options options;
    // The build tree's plug-in while it exists, the installed one otherwise.
    std::string plugin = ::access(ZUVO_SIM_QVFB_PATH, R_OK) == 0 ? ZUVO_SIM_QVFB_PATH
                                                                   : ZUVO_SIM_INSTALLED_QVFB_PATH;
    std::string pictures, fifo, control_path, trace_path;
    std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::string socket_path = "/tmp/zuvo_queue";
    bool use_stdin = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&]() -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zuvo_sim: %s needs a value\n%s", arg.c_str(), k_usage);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--size") {
            if (!parse_size(next(), options.width, options.height)) {
                std::fprintf(stderr, "zuvo_sim: bad size %s\n", argv[i]);
                return 2;
            }
        } else if (arg == "--pictures") {
            pictures = next();
        } else if (arg == "--fifo") {
            fifo = next();
        } else if (arg == "--qvfb") {
            plugin = next();
        } else if (arg == "--control") {
            control_path = next();
        } else if (arg == "--stdin") {
            use_stdin = true;
        } else if (arg == "--trace") {
            trace_path = next();
        } else if (arg == "--move-ms") {
            options.move_ms = std::atoi(next());
            if (options.move_ms < 0)
                options.move_ms = 0;
        } else if (arg == "--font") {
            font = next();
        } else if (arg == "--socket") {
            socket_path = next();
        } else if (arg == "--headless") {
        } else if (arg == "--window") {
            std::fprintf(stderr, "zuvo_sim: built without SDL2, --window is not available\n");
            return 2;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(k_usage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "zuvo_sim: unknown option %s\n%s", arg.c_str(), k_usage);
            return 2;
        }
    }
    // A client that vanishes mid-write must not end the server.
    ::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<sim::trace_log> trace;
    if (!trace_path.empty()) {
        trace = sim::trace_log::open(trace_path);
        if (!trace) {
            std::fprintf(stderr, "zuvo_sim: cannot write %s\n", trace_path.c_str());
            return 1;
        }
    }
    sim::picture_folder folder(pictures);
    sim::scene_model scene(options, &folder, monotonic_ms);
    sim::text_renderer text(font);
    if (!text.usable())
        std::fprintf(stderr, "zuvo_sim: cannot load font %s, texts are not drawn\n", font.c_str());
    sim::compositor compositor(&text);
    sim::transport server(scene, trace.get());
    if (!server.open(socket_path))
        return 1;

    sim::pointer_input input;
    pointer_glue glue{&input, &scene, &server};
    if (!fifo.empty()) {
        std::string problem = input.open(plugin, fifo);
        if (!problem.empty()) {
            std::fprintf(stderr, "zuvo_sim: %s\n", problem.c_str());
            return 1;
        }
        wirelet_add_listener(server.queue(), input.fd(), POLLIN, pointer_glue::ready, &glue);
    }
    sim::control control(server, scene, compositor);
    if (!control_path.empty()) {
        std::string problem = control.listen(control_path);
        if (!problem.empty()) {
            std::fprintf(stderr, "zuvo_sim: %s\n", problem.c_str());
            return 1;
        }
    }
    if (use_stdin)
        control.watch_stdin();
    return server.run() < 0 ? 1 : 0;
}
