// ZUVO_DEBUG=1: every request this process sends and every reply, event and
// notification the library reads, printed on standard error by zuvo_debug.so
// from beside the library, loaded only then. Unset, each hook costs one test of
// a flag, and the library carries no names for it.
#include "internal.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zuvo::detail {

bool g_debug = false;

namespace {

using line_function = void (*)(const unsigned char *frame, size_t length, int via);
line_function g_line = nullptr;
bool g_tried = false;

// zuvo/zuvo_debug.so in the folder of this library, wherever that was
// installed: a private folder, as the module is no library to link with.
line_function load_printer()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&debug_start), &info) == 0 || info.dli_fname == nullptr)
        return nullptr;
    const char *slash = std::strrchr(info.dli_fname, '/');
    size_t folder = slash ? size_t(slash - info.dli_fname) + 1 : 0;
    char path[4096];
    static const char k_module[] = "zuvo/zuvo_debug.so";
    if (folder + sizeof k_module > sizeof path)
        return nullptr;
    std::memcpy(path, info.dli_fname, folder);
    std::memcpy(path + folder, k_module, sizeof k_module);
    void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    auto line = module ? reinterpret_cast<line_function>(dlsym(module, "zuvo_debug_line")) : nullptr;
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
    g_debug = g_line != nullptr;
}

void debug_sent(const wirelet_connection *c)
{
    // After the send the buffer still holds the frame, its length in front.
    if (c != nullptr && c->send_buffer != nullptr)
        g_line(c->send_buffer, size_t(c->send_buffer[0]) << 8 | c->send_buffer[1], -1);
}

void debug_received(const wirelet_connection *c, protocol::route via)
{
    if (c != nullptr && c->receive_buffer != nullptr)
        g_line(c->receive_buffer, size_t(c->receive_length), static_cast<int>(via));
}

} // namespace zuvo::detail
