// Text in quotes, as the dump, the control channel's answers and a failing
// script's report show it: quotes and backslashes escaped, control
// characters and bytes that are not UTF-8 as \xNN, so that a text of a
// client's stays on its one line and shows what was sent. The trace prints
// its values by the same rule (zuvo_protocol/describe.hpp).
#pragma once

#include <string>
#include <string_view>

#include "zuvo_protocol/describe.hpp"

namespace sim {

inline std::string quoted(std::string_view text)
{
    struct sink {
        std::string text;
        void append(const char *bytes, size_t length) { text.append(bytes, length); }
    } out;
    zuvo::protocol::append_quoted(out, text.data(), text.size());
    return std::move(out.text);
}

} // namespace sim
