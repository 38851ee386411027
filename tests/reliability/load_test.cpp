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

// One client's session: rounds of new tab, new label, label text and tab
// destruction; each reply must be the kind its request asks for, and uids
// never repeat. The exit status says what went wrong first.
int client_session(int index, int requests)
{
    char name[32];
    std::snprintf(name, sizeof name, "load%d", index);
    char *argv[] = { name, nullptr };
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
    const int server_descriptors = descriptors_of(sim.pid());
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
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(failed, 0);
    std::printf("[ load     ] %d clients x %d requests, %.0f replies/s\n", clients, requests,
                clients * static_cast<double>(requests) / seconds);

    // Every connection closed on the server's side, and it still serves.
    bool settled = false;
    for (int i = 0; i < 500 && !settled; ++i) {
        settled = descriptors_of(sim.pid()) == server_descriptors;
        if (!settled)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(settled) << descriptors_of(sim.pid()) << " descriptors, " << server_descriptors
                         << " before";
    EXPECT_EQ(client_session(clients, 8), 0);
}

} // namespace
