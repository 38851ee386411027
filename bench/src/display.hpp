// The display server at the fixed socket path, for the figures that go
// through the client library: either a minimal server on the bus that
// answers every request at once, or the stand-in server zuvo_sim. Only one
// can own the path, so asking for one stops the other.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

enum class display_kind { none, minimal, sim };

// Makes sure the asked server listens on the display path; false when it
// cannot be started (zuvo_sim not built, for instance).
bool use_display(display_kind kind);
void stop_display();

// A server of this kind on the display path for one figure alone (the one
// use_display started is stopped first). Once its clients have joined,
// release_display_path() frees the path for the next server while this one
// goes on serving them. Returns the process, or -1.
// zuvo_sim takes further options in sim_options.
pid_t start_private_display(display_kind kind, const std::vector<std::string> &sim_options = {});
void release_display_path();
bool sim_available();

// The minimal display server's loop on path; never returns. Replies carry
// uids of the class each creating request expects, so clients go on as with
// a real server.
[[noreturn]] void run_minimal_display(const std::string &path);

} // namespace bench
