// Many clients at once against the stand-in server: every synchronous
// request gets its own reply, the server leaks no descriptor and still
// serves afterwards. The figures come from the environment
// (ZUVO_LOAD_CLIENTS, ZUVO_LOAD_REQUESTS: requests per client) so that the
// soak script can run the full load; the build sets a lighter default.
#include "sim_process.hpp"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "zuvo.h"

namespace {

using namespace reliability;

int from_environment(const char *name, int fallback)
{
    const char *text = getenv(name);
    return text && atoi(text) > 0 ? atoi(text) : fallback;
}

// The server's descriptor count once it has stayed the same for 100 ms
// (closing a connection on its side follows the client's end a little).
int steady_descriptors(pid_t pid)
{
    int count = descriptors_of(pid), same = 0;
    for (int i = 0; i < 1000 && same < 10; ++i) {
        std::this_thread::sleep_for(10ms);
        int now = descriptors_of(pid);
        same = now == count ? same + 1 : 0;
        count = now;
    }
    return count;
}

// One client's session: rounds of new tab, new label, label text and tab
// destruction; each reply must be the kind its request asks for, and uids
// never repeat. The exit status says what went wrong first.
int client_session(int index, int requests)
{
    char name[32];
    std::snprintf(name, sizeof name, "load%d", index);
    char *argv[] = {name, nullptr};
    zuvo_system *system = zuvo_init_system(0, 1, argv);
    if (!system)
        return 10;
    std::set<uint32_t> seen;
    int status = 0;
    for (int done = 0; done < requests && status == 0; done += 4) {
        uint32_t tab = zuvo_new_tab(system, 0);
        if (ZUVO_UID_CLASS(tab) != ZUVO_UID_TAB || !seen.insert(tab).second) {
            status = 11;
            break;
        }
        char text[64];
        std::snprintf(text, sizeof text, "%s request %d", name, done);
        uint32_t label = zuvo_new_label(system, 0, tab, 1, 1, 100, 20, text, nullptr, 0, 0);
        if (ZUVO_UID_CLASS(label) != ZUVO_UID_WIDGET || !seen.insert(label).second)
            status = 12;
        else if (zuvo_set_label_text(system, 0, label, name, 0) != ZUVO_NO_ERROR)
            status = 13;
        else if (zuvo_destroy_tab(system, 0, tab, 0) != ZUVO_NO_ERROR)
            status = 14;
    }
    zuvo_destroy_system(system);
    return status;
}

TEST(Load, ConcurrentClientsEachGetTheirOwnReplies)
{
    const int clients = from_environment("ZUVO_LOAD_CLIENTS", ZUVO_LOAD_CLIENTS_DEFAULT);
    const int requests = from_environment("ZUVO_LOAD_REQUESTS", ZUVO_LOAD_REQUESTS_DEFAULT);
    sim_process sim;
    ASSERT_GT(sim.pid(), 0);
    // The server's own descriptors, once the readiness probe's control
    // connection and a first client have come and gone.
    ASSERT_EQ(client_session(clients, 4), 0);
    const int server_descriptors = steady_descriptors(sim.pid());
    ASSERT_GT(server_descriptors, 0);

    auto started = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int i = 0; i < clients; ++i) {
        std::fflush(stdout);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(client_session(i, requests));
        children.push_back(child);
    }
    int failed = 0;
    for (pid_t child : children) {
        int status = wait_exit(child, 240s);
        if (status != 0 && failed++ < 5)
            ADD_FAILURE() << "client " << child << " ended with " << status;
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(failed, 0);
    std::printf("[ load     ] %d clients x %d requests, %.0f replies/s\n", clients, requests,
                clients * static_cast<double>(requests) / seconds);

    // Every connection closed on the server's side, and it still serves. The
    // count comes back to the first figure at the most: closing follows the
    // clients' ends a little, more so on a loaded machine, and a first figure
    // taken while a close was still under way can only be higher.
    int after = descriptors_of(sim.pid());
    for (int i = 0; i < 1000 && after > server_descriptors; ++i) {
        std::this_thread::sleep_for(10ms);
        after = descriptors_of(sim.pid());
    }
    EXPECT_LE(after, server_descriptors);
    EXPECT_EQ(client_session(clients, 8), 0);
}

} // namespace
