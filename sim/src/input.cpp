#include "input.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

pointer_input::~pointer_input()
{
    std::free(m_module);
    if (m_library)
        ::dlclose(m_library);
}

std::string pointer_input::open(const std::string &plugin_path, const std::string &fifo_path)
{
    m_library = ::dlopen(plugin_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library)
        return std::string("cannot load ") + plugin_path + ": " + ::dlerror();
    auto init = reinterpret_cast<qvfb_mod_init_function>(::dlsym(m_library, "mod_init"));
    if (!init)
        return plugin_path + " has no mod_init";
    m_module = init(nullptr, nullptr);
    if (!m_module || !m_module->ops || !m_module->ops->read)
        return plugin_path + ": mod_init gave no reader";

    if (::mkfifo(fifo_path.c_str(), 0600) != 0 && errno != EEXIST)
        return "cannot create " + fifo_path + ": " + std::strerror(errno);
    struct stat st;
    if (::lstat(fifo_path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return fifo_path + " exists and is no FIFO";
    // Read and write: the server holds a writer itself, so the FIFO never
    // reports end of data when a sender closes, and senders never block
    // waiting for a reader.
    m_fifo.reset(common::retry_eintr(
        [&] { return ::open(fifo_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }));
    if (m_fifo.get() < 0)
        return "cannot open " + fifo_path + ": " + std::strerror(errno);
    m_fd_copy = m_fifo.get();
    return {};
}

void pointer_input::read_ready(pointer_state &state, const press_function &press)
{
    qvfb_event event;
    // One read per call, never beyond the current record: call until the
    // plug-in finds nothing more.
    for (int i = 0; i < 4096; ++i) {
        errno = 0;
        int got = m_module->ops->read(&m_device, &event, nullptr);
        if (got != 1) {
            if (errno == EINTR)
                continue;
            return;
        }
        state.record(event.x, event.y, event.buttons, press);
    }
}

} // namespace sim
