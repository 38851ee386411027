// Text in quotes, as the dump, the control channel's answers and a failing
// script's report show it: quotes and backslashes escaped and control
// characters as \xNN, so that a text of a client's stays on its one line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace sim {

inline std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        if (static_cast<unsigned char>(ch) < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(ch));
            out += buffer;
            continue;
        }
        out += ch;
    }
    return out + "\"";
}

} // namespace sim
