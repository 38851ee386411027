// The display server at the fixed socket path, for the figures that go
// through the client library: either a minimal server on the bus that
// answers every request at once, or the stand-in server zuvo_sim. Only one
// can own the path, so asking for one stops the other.
#pragma once

#include <string>

namespace bench {

enum class display_kind { none, minimal, sim };

// Makes sure the asked server listens on the display path; false when it
// cannot be started (zuvo_sim not built, for instance).
bool use_display(display_kind kind);
void stop_display();
bool sim_available();

// The minimal display server's loop on path; never returns. Replies carry
// uids of the class each creating request expects, so clients go on as with
// a real server.
[[noreturn]] void run_minimal_display(const std::string &path);

} // namespace bench
