// Screenshots as PNG files.
#pragma once

#include <optional>
#include <string>

#include "framebuffer.hpp"

namespace sim {

// False when the file cannot be written.
bool write_png(const std::string &path, const framebuffer &fb);
// Any PNG as 8-bit RGB (an alpha channel is dropped); nothing when the file
// cannot be read, with the reason in problem.
std::optional<framebuffer> read_png(const std::string &path, std::string &problem);

// The screen against a picture of what it should show: channels that differ
// by at most tolerance count as equal.
struct comparison {
    bool same_size = false;
    size_t differing = 0;
    int first_x = -1, first_y = -1;
    // The expected picture, faint, with every differing pixel in red.
    std::optional<framebuffer> diff;
};
comparison compare(const framebuffer &actual, const framebuffer &expected, int tolerance);

} // namespace sim
