// Every picture the system names, drawn from simple shapes: the stock
// buttons, the file selector's icons, the digits of the digit entry, the
// manager's pictures and the sample applications' icons.
#pragma once

#include <string>
#include <vector>

#include "canvas.hpp"

namespace pictures {

struct picture {
    std::string name; // file name, ending in ".tga"
    canvas image;
};

std::vector<picture> all_pictures();

// Writes every picture into folder, which must exist. An empty string on
// success, else what went wrong.
std::string write_pictures(const std::string &folder);

} // namespace pictures
