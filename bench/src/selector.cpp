// The file selector in pages on folders of many files: opening the folder,
// turning to its last page and choosing the last file, against only reading
// the folder; and the heap it holds while it shows a page, against the bytes
// of the names it lists.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "display.hpp"
#include "figures.hpp"
#include "scripted_server.hpp"
#include "support.hpp"
#include "zuvo.h"

namespace bench {

namespace {

constexpr uint32_t k_press_port = 0x80000002u;
constexpr int32_t k_sounds[] = {ZUVO_KIND_MP3, ZUVO_KIND_END};

// A folder of count sound files t00000.mp3 ... made once per size.
std::string folder_of(int count)
{
    namespace fs = std::filesystem;
    const fs::path folder = scratch_path("selector_" + std::to_string(count));
    if (fs::exists(folder / "done"))
        return folder;
    fs::create_directories(folder);
    char name[32];
    for (int n = 0; n < count; ++n) {
        snprintf(name, sizeof name, "t%05d.mp3", n);
        close(open((folder / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
    close(open((folder / "done").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    return folder;
}

size_t heap_in_use() { return mallinfo2().uordblks; }

// What must be read in any case: every entry of the folder.
void read_folder(benchmark::State &state, int count)
{
    const std::string folder = folder_of(count);
    size_t seen = 0;
    for (auto _ : state) {
        DIR *dir = opendir(folder.c_str());
        if (dir == nullptr)
            break;
        seen = 0;
        while (dirent *entry = readdir(dir))
            seen += entry->d_name[0] != '.';
        closedir(dir);
    }
    if (seen < size_t(count))
        state.SkipWithError("folder not read");
}

// The bytes of the names listed: what any sorted listing keeps at least.
void name_bytes(benchmark::State &state, int count)
{
    for (auto _ : state) {
    }
    state.counters["heap_bytes"] = double(count) * (sizeof "t00000.mp3");
}

// Opens the folder on a screen of 320 x 240 (four files to a page), presses
// Previous on the first page, which shows the last, then the last file.
void select_last(benchmark::State &state, int count)
{
    const std::string folder = folder_of(count);
    use_display(display_kind::none); // the fixed path is the scripted server's now
    zuvo::testing::startup_options options;
    options.width = 320;
    options.height = 240;
    zuvo::testing::scripted_server server(options);
    zuvo_system *system = server.connect();
    if (system == nullptr) {
        state.SkipWithError("could not join the scripted server");
        return;
    }
    std::atomic<size_t> held{0};
    std::atomic<int> stage{0}; // 0 first tab to come, 1 the last page to come, 2 done
    // The latest button on the latest tab that pick accepts.
    auto latest = [](zuvo::testing::session &s, auto pick) {
        uint32_t target = 0;
        int index = 0;
        for (const auto &r : s.requests()) {
            if (r.code == ZUVO_REQUEST_NEW_TAB)
                target = 0;
            if (r.code != ZUVO_REQUEST_NEW_BUTTON)
                continue;
            if (pick(r))
                target = s.created(ZUVO_REQUEST_NEW_BUTTON, index);
            ++index;
        }
        return target;
    };
    // The first tab waits once it is repainted: Previous. The second once
    // the first is destroyed (a press before would reach the application's
    // loop instead): its last entry, while the heap holds the listing.
    server.on(ZUVO_REQUEST_REPAINT_SCREEN).then([&](zuvo::testing::session &s, const auto &) {
        if (stage != 0)
            return;
        stage = 1;
        s.press(latest(s,
                       [](const auto &r) {
                           return zuvo::server::number_of<ZUVO_REQUEST_NEW_BUTTON>(r, "width") ==
                                      60 &&
                                  zuvo::server::text_of<ZUVO_REQUEST_NEW_BUTTON>(r, "picture") ==
                                      "arrow_left.tga";
                       }),
                k_press_port);
    });
    server.on(ZUVO_REQUEST_DESTROY_TAB).then([&](zuvo::testing::session &s, const auto &r) {
        if (zuvo::server::number_of<ZUVO_REQUEST_DESTROY_TAB>(r, "destroy_flags") != 0 ||
            stage != 1)
            return; // the last tab, handed over as the selector returns
        stage = 2;
        held = heap_in_use();
        s.press(latest(s,
                       [](const auto &b) {
                           return zuvo::server::number_of<ZUVO_REQUEST_NEW_BUTTON>(b, "width") ==
                                  310;
                       }),
                k_press_port);
    });
    std::string last;
    std::vector<size_t> growth;
    for (auto _ : state) {
        server.clear_requests();
        stage = 0;
        // The server's own records grow from call to call: only what the
        // call adds counts.
        const size_t before = heap_in_use();
        char *path = zuvo_select_file(system, folder.c_str(), ZUVO_SELECT_PAGES, k_sounds);
        last = path != nullptr ? path : "";
        free(path);
        growth.push_back(held > before ? held - before : 0);
    }
    char expected[32];
    snprintf(expected, sizeof expected, "/t%05d.mp3", count - 1);
    if (!last.ends_with(expected))
        state.SkipWithError(("chose " + last).c_str());
    // The median call: the scripted server runs in this process, and now
    // and then its records grow during a call (by 80-160 KiB in a few calls
    // of a thousand), which the largest growth would count as the call's.
    std::sort(growth.begin(), growth.end());
    state.counters["heap_bytes"] = growth.empty() ? 0.0 : double(growth[growth.size() / 2]);
    zuvo_destroy_system(system);
}

} // namespace

void register_selector()
{
    for (int count : {100, 10000}) {
        const std::string n = std::to_string(count);
        benchmark::RegisterBenchmark(("floor/read_folder/" + n).c_str(), read_folder, count)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("zuvo/select_file/pages/" + n).c_str(), select_last, count)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("floor/name_bytes/" + n).c_str(), name_bytes, count)
            ->Iterations(1);
    }
}

} // namespace bench
