// Figures through the client library, against a display server on the
// fixed socket path: synchronous requests, drawable streaming, many
// connected clients, and the manager's start-up.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "display.hpp"
#include "figures.hpp"
#include "support.hpp"
#include "zuvo.h"

#ifdef ZUVO_BENCH_MANAGER
#include "manager.hpp"
#endif

namespace bench {

namespace {

char g_program[] = "zuvo_bench";
char *g_argv[] = {g_program, nullptr};

zuvo_system *join() { return zuvo_init_system(0, 1, g_argv); }

} // namespace

// Idle clients stay connected without ever reading: the server must keep
// answering the one that asks as fast as when it is alone. Each figure has
// a server of its own, so that the figures can run in turns.
subject_ptr repaint_round_trip(display_kind kind, int clients)
{
    auto s = std::make_unique<subject>();
    pid_t server = start_private_display(kind);
    if (server < 0) {
        s->error = "display server not available";
        return s;
    }
    auto records = std::make_shared<std::vector<zuvo_system *>>();
    for (int i = 0; i < clients; ++i)
        if (zuvo_system *record = join())
            records->push_back(record);
    release_display_path();
    s->finish = [records, server]() mutable {
        for (zuvo_system *r : *records)
            zuvo_destroy_system(r);
        stop_child(server);
    };
    if (int(records->size()) != clients) {
        s->error = "could not join the display server";
        return s;
    }
    zuvo_system *record = records->back();
    s->step = [record] { return zuvo_repaint_screen(record, 0) == ZUVO_NO_ERROR; };
    return s;
}

namespace {

} // namespace

subject_ptr drawable_update(frame_size size)
{
    auto s = std::make_unique<subject>();
    pid_t server = start_private_display(display_kind::minimal);
    if (server < 0) {
        s->error = "display server not available";
        return s;
    }
    zuvo_system *record = join();
    release_display_path();
    s->finish = [record, server]() mutable {
        zuvo_destroy_system(record);
        stop_child(server);
    };
    if (!record) {
        s->error = "could not join the display server";
        return s;
    }
    const uint32_t tab = zuvo_new_tab(record, 0);
    const uint32_t widget =
        zuvo_new_drawable(record, 0, tab, 0, 0, uint16_t(size.width), uint16_t(size.height), 0, 0);
    const uint32_t count = uint32_t(size.width * size.height);
    std::vector<uint8_t> pixels = noise(size_t(count) * 3, 11);
    s->bytes_per_step = int64_t(pixels.size());
    s->items_per_step = 1;
    s->step = [record, widget, count, pixels = std::move(pixels)] {
        return zuvo_update_drawable(record, 0, widget, 0, count, pixels.data(), 0) == ZUVO_NO_ERROR;
    };
    return s;
}

namespace {

#ifdef ZUVO_BENCH_MANAGER
// Joining, the catalogue and the first build of the main screen, from a
// working directory whose "programs" folder holds this many files.
void manager_start_up(benchmark::State &state, int apps)
{
    if (!use_display(display_kind::minimal)) {
        state.SkipWithError("display server not available");
        return;
    }
    namespace fs = std::filesystem;
    const fs::path home = scratch_path("manager_" + std::to_string(apps));
    fs::create_directories(home / "programs");
    for (int i = 0; i < apps; ++i) {
        const std::string name = "app" + std::to_string(i);
        FILE *file = fopen((home / "programs" / (name + ".app")).c_str(), "w");
        if (!file)
            continue;
        fprintf(file, "# %s\nprogram=%s\nicon=%s.tga\n", name.c_str(), name.c_str(), name.c_str());
        fclose(file);
    }
    const fs::path before = fs::current_path();
    fs::current_path(home);
    bool failed = false;
    for (auto _ : state) {
        manager_reset();
        zuvo_system *record = zuvo_init_system(1, 1, g_argv);
        if (!record) {
            failed = true;
            break;
        }
        manager_start(record);
        zuvo_destroy_system(record);
    }
    if (failed || int(app_list.first != nullptr) != int(apps > 0))
        state.SkipWithError("manager start-up failed");
    manager_reset();
    fs::current_path(before);
}
#endif

} // namespace

void register_requests()
{
#ifdef ZUVO_BENCH_MANAGER
    for (int apps : {0, 20, 200})
        benchmark::RegisterBenchmark(("manager/startup/apps:" + std::to_string(apps)).c_str(),
                                     manager_start_up, apps)
            ->UseRealTime();
#endif
}

} // namespace bench
