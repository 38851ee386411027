/*
 * Satisfies the linker in builds without SDL: open() ignores its sizes and yields null.
 */
#include "window.hpp"

namespace sim {

std::unique_ptr<desktop_window> desktop_window::open(int, int, int, std::string &problem)
{
    problem = "this zuvo_sim was built without SDL2; install libsdl2-dev (Debian) and rebuild "
              "for --window";
    return nullptr;
}

} // namespace sim
