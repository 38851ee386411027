// The stand-in server's control commands on arbitrary text: the input's
// lines run as a script against a scene with a client, a shown tab, labels
// (two of them alike), a button and a picture, on a hand-set clock that
// jumps to whatever the server waits for next. Files the commands name lie
// in a private folder, emptied after every input; a line that would name a
// file elsewhere (one with a '/') is left out.
//
// Every input must end with the script's one outcome, and a failure with a
// line that begins with "error".
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compositor.hpp"
#include "control.hpp"
#include "input.hpp"
#include "pictures.hpp"
#include "scene.hpp"
#include "scratch.hpp"
#include "screen.hpp"
#include "screenshot.hpp"
#include "server.hpp"
#include "text.hpp"

namespace {

using fuzz::check;

std::string g_folder;
std::unique_ptr<sim::text_renderer> g_text;
// The reference picture that "expect screen.png" compares with.
constexpr const char *k_kept = "screen.png";
// Rounds of the loop an input may take: a long drag steps every 16 ms.
constexpr int k_max_rounds = 4000;

std::string work() { return g_folder + "/work"; }

// Leaves only the reference picture in the work folder.
void empty_work()
{
    DIR *dir = ::opendir(work().c_str());
    check(dir != nullptr);
    while (dirent *e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || name == k_kept)
            continue;
        std::filesystem::remove_all(work() + "/" + name);
    }
    ::closedir(dir);
}

bool names_other_folder(const std::string &line)
{
    return line.find('/') != std::string::npos && (line.find("screenshot") != std::string::npos ||
                                                   line.find("expect") != std::string::npos);
}

uint32_t created(sim::reply r)
{
    check(r.kind == ZUVO_SR_NEW_WIDGET);
    return r.value;
}

sim::scene_options small_screen()
{
    sim::scene_options options;
    options.width = 160;
    options.height = 120;
    options.move_ms = 100;
    return options;
}

struct harness {
    int64_t clock = 1000;
    sim::picture_folder pictures{g_folder + "/pictures"};
    // A small screen: composing it is the costliest step of a command.
    sim::scene_model scene{small_screen(), &pictures, [this] { return clock; }};
    sim::compositor painter{g_text.get()};
    sim::screen_view screen{scene, painter, false};
    sim::transport server{scene, nullptr};
    sim::pointer_state pointer;
    sim::control commands{server, scene, screen, pointer};

    harness()
    {
        uint32_t app = scene.add_client(0, "app");
        uint32_t tab = created(scene.new_tab(app));
        uint16_t wire = uint16_t(tab & 0xFFFF);
        check(scene.set_visible_tab(app, wire, 0, 0) == sim::reply_ok());
        sim::rgba black{0, 0, 0, 255}, grey{128, 128, 128, 255};
        created(scene.new_label(app, wire, 10, 10, 100, 20, 0, 0, "Hello", black));
        created(scene.new_label(app, wire, 10, 40, 100, 20, 0, 0, "Twice", black));
        created(scene.new_label(app, wire, 10, 70, 100, 20, 0, 0, "Twice", black));
        created(scene.new_button(app, wire, 120, 10, 30, 30, 0x800, 7, "", "OK", black, grey));
        created(scene.new_picture(app, wire, 120, 50, 0, 8, "icon.tga"));
        created(scene.new_color_area(app, wire, 120, 90, 500, 500, 0, 9, grey));
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_folder = fuzz::make_scratch_folder("control");
    check(::mkdir((g_folder + "/pictures").c_str(), 0700) == 0);
    check(::mkdir(work().c_str(), 0700) == 0);
    std::string icon(18, '\0');
    icon[2] = 2;
    icon[12] = 4;
    icon[14] = 4;
    icon[16] = 24;
    icon += std::string(4 * 4 * 3, '\x40');
    FILE *f = std::fopen((g_folder + "/pictures/icon.tga").c_str(), "wb");
    check(f && std::fwrite(icon.data(), 1, icon.size(), f) == icon.size());
    std::fclose(f);
    g_text =
        std::make_unique<sim::text_renderer>("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    harness h;
    check(sim::write_png(work() + "/" + k_kept, h.screen.frame()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 16 * 1024)
        return 0;
    std::vector<std::string> lines;
    std::string text(reinterpret_cast<const char *>(data), size);
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!names_other_folder(line))
            lines.push_back(line);
        at = end + 1;
    }

    {
        harness h;
        int outcomes = 0;
        bool succeeded = false;
        std::string output;
        h.commands.run_script(
            lines, work(), [&](const std::string &body) { output += body; },
            [&](bool ok, size_t, const std::string &, const std::string &answer) {
                ++outcomes;
                succeeded = ok;
                check(ok || answer.rfind("error", 0) == 0);
                check(ok || (!answer.empty() && answer.back() == '\n'));
            });
        for (int round = 0; round < k_max_rounds && outcomes == 0; ++round) {
            int wait = h.server.run_idle();
            h.clock += wait > 0 ? wait : 1;
        }
        check(outcomes <= 1);
        (void)succeeded;
    }
    empty_work();
    return 0;
}
