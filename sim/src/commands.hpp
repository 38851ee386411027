// What the control channel shares with its commands: the interface of a
// command that answers later, and the bounds both keep.
#pragma once

#include <cstdint>
#include <string>

#include "control.hpp"

namespace sim {

// The longest a command that takes time may take.
inline constexpr int k_max_command_ms = 600000;

// A command that answers later: step() is called at once, then before
// every poll of the loop until it answers.
struct control::pending_command {
    virtual ~pending_command() = default;
    // True once answer holds the command's answer.
    virtual bool step(control &control, int64_t now, std::string &answer) = 0;
    // When step() has something to do without anything else happening.
    virtual int64_t due() const = 0;
};

// An empty line or one starting with '#' (after blanks): a script's
// lines that answer nothing.
bool is_blank_or_comment(const std::string &line);

} // namespace sim
