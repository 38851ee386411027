// Screenshots as PNG files.
#pragma once

#include <string>

#include "framebuffer.hpp"

namespace sim
{

// False when the file cannot be written.
bool write_png(const std::string &path, const framebuffer &fb);

} // namespace sim
