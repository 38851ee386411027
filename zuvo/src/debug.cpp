// ZUVO_DEBUG=1: every request this process sends and every reply, event and
// notification the library reads, printed on standard error by zuvo_debug.so
// from beside the library, loaded only then. Unset, each hook is a call
// that finds no printer and returns.
#include "internal.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zuvo::detail {

namespace {

using line_function = void (*)(const unsigned char *frame, size_t length, int via);
line_function g_line = nullptr;
bool g_tried = false;

// ZUVO_DEBUG_MODULE (zuvo/1/zuvo_debug.so) in the folder of this library,
// wherever that was installed: a private folder, as the module is no library
// to link with, named after this library's version, whose messages it decodes.
line_function load_printer()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&debug_start), &info) == 0 || info.dli_fname == nullptr)
        return nullptr;
    int folder = 0;
    for (int i = 0; info.dli_fname[i] != '\0'; ++i)
        if (info.dli_fname[i] == '/')
            folder = i + 1;
    char path[4096];
    std::snprintf(path, sizeof path, "%.*s" ZUVO_DEBUG_MODULE, folder, info.dli_fname);
    void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    auto line =
        module ? reinterpret_cast<line_function>(dlsym(module, "zuvo_debug_line")) : nullptr;
    if (line == nullptr)
        std::fprintf(stderr, "zuvo: ZUVO_DEBUG=1, but %s cannot be loaded\n", path);
    return line;
}

} // namespace

void debug_start()
{
    if (g_tried)
        return;
    const char *value = std::getenv("ZUVO_DEBUG");
    if (value == nullptr || std::strcmp(value, "1") != 0)
        return;
    g_tried = true;
    g_line = load_printer();
}

bool debug_tracing() { return g_line != nullptr; }

void debug_sent(const wirelet_connection *c)
{
    // After the send the buffer still holds the frame, its length in front.
    if (g_line != nullptr && c != nullptr && c->send_buffer != nullptr)
        g_line(c->send_buffer, size_t(c->send_buffer[0]) << 8 | c->send_buffer[1], -1);
}

void debug_received(const wirelet_connection *c, protocol::route via)
{
    if (g_line != nullptr && c != nullptr && c->receive_buffer != nullptr)
        g_line(c->receive_buffer, size_t(c->receive_length), static_cast<int>(via));
}

} // namespace zuvo::detail
