// qvfb_send: writes pointer records into a pointer FIFO, as the virtual
// framebuffer tool does: four 32-bit integers in the machine's byte order
// (x, y, button state, and a word the reader drops).
//   qvfb_send FIFO X Y BUTTONS [X Y BUTTONS ...]
//   qvfb_send FIFO tap X Y       a press and a release
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/io.hpp"

namespace {

bool parse_int(const char *text, int32_t &out)
{
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

int usage()
{
    std::fputs("usage: qvfb_send FIFO X Y BUTTONS [X Y BUTTONS ...]\n"
               "       qvfb_send FIFO tap X Y\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("qvfb_send %s\n", ZUVO_VERSION);
        return 0;
    }
    if (argc < 3)
        return usage();
    std::vector<int32_t> words;
    if (std::strcmp(argv[2], "tap") == 0) {
        int32_t x, y;
        if (argc != 5 || !parse_int(argv[3], x) || !parse_int(argv[4], y))
            return usage();
        words = {x, y, 1, 0, x, y, 0, 0};
    } else {
        if ((argc - 2) % 3 != 0)
            return usage();
        for (int i = 2; i < argc; i += 3) {
            int32_t x, y, buttons;
            if (!parse_int(argv[i], x) || !parse_int(argv[i + 1], y) ||
                !parse_int(argv[i + 2], buttons))
                return usage();
            words.insert(words.end(), {x, y, buttons, 0});
        }
    }
    // Without a reader the FIFO refuses a non-blocking writer at once
    // instead of leaving the tool hanging.
    common::unique_fd fd(
        common::retry_eintr([&] { return ::open(argv[1], O_WRONLY | O_NONBLOCK | O_CLOEXEC); }));
    if (fd.get() < 0) {
        std::fprintf(stderr, "qvfb_send: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    // Blocking from here: a full FIFO makes the tool wait, not fail.
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    if (!common::write_all(fd.get(), words.data(), words.size() * sizeof(int32_t))) {
        std::fprintf(stderr, "qvfb_send: cannot write %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    return 0;
}
