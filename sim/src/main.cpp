// zuvo_sim: the stand-in display server for desktops and tests.
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compositor.hpp"
#include "control.hpp"
#include "display.hpp"
#include "input.hpp"
#include "pictures.hpp"
#include "quoting.hpp"
#include "scene.hpp"
#include "screen.hpp"
#include "server.hpp"
#include "shares.hpp"
#include "text.hpp"
#include "trace.hpp"
#include "window.hpp"

// Where the build put what the server loads by default, and where the
// installation puts it relative to the installed program.
#ifndef ZUVO_SIM_QVFB_PATH
#define ZUVO_SIM_QVFB_PATH "qvfb.so"
#endif
#ifndef ZUVO_SIM_BUILD_PICTURES
#define ZUVO_SIM_BUILD_PICTURES ""
#endif
#ifndef ZUVO_SIM_BUILD_DIR
#define ZUVO_SIM_BUILD_DIR ""
#endif
#ifndef ZUVO_SIM_INSTALLED_QVFB
// Taken relative to the folder the program lies in, not to the working directory; beside_program()
// joins the two.
#define ZUVO_SIM_INSTALLED_QVFB "../lib/zuvo/plugins/qvfb.so"
#endif
#ifndef ZUVO_SIM_INSTALLED_PICTURES
#define ZUVO_SIM_INSTALLED_PICTURES "../share/zuvo/pictures"
#endif
#ifndef ZUVO_VERSION
#define ZUVO_VERSION "unknown"
#endif

namespace {

constexpr const char *k_usage =
    "usage: zuvo_sim [options]\n"
    "       zuvo_sim [options] --script FILE -- PROGRAM [ARGS...]\n"
    "  --size WxH          screen size in pixels (default 320x240)\n"
    "  --pictures DIR      folder of the TGA pictures that clients name (default: the installed "
    "one)\n"
    "  --fifo PATH         create PATH as the pointer FIFO, read through qvfb.so\n"
    "  --qvfb PATH         the pointer plug-in (default: the installed one)\n"
    "  --control PATH      accept control commands on a Unix socket at PATH\n"
    "  --stdin             read control commands from standard input\n"
    "  --script FILE       run PROGRAM, then the control commands of FILE; exit 0 when all pass\n"
    "  --trace FILE        write every message, decoded, to FILE\n"
    "  --move-ms N         duration of animated tab moves and swaps (default 250)\n"
    "  --font FONT         font for texts: a file, or a fontconfig name (default DejaVu Sans);\n"
    "                      characters it lacks come from other fonts\n"
    "  --socket PATH       the display socket (default $ZUVO_SOCKET, else /tmp/zuvo_queue)\n"
    "  --own-socket        a display socket of this server's own in a fresh folder, given to\n"
    "                      the program of --script as ZUVO_SOCKET\n"
    "  --replace           take the socket over from another server that answers on it\n"
    "  --strict-repaint    show a client's changes only once it asks for a repaint\n"
    "  --depth 16|24       bits a pixel of the screen: 16 as the device's (RGB565), 24 (default)\n"
    "  --headless          no window on the desktop (the default)\n"
    "  --window            show the screen in a desktop window; the mouse is the pointer\n"
    "  --zoom N            with --window: N screen pixels per pixel, 1 to 8 (default 1)\n"
    "  --version           print the version and exit\n";

constexpr int k_max_move_ms = 60000;
// The usage text spells this limit out as "1 to 8", so the two change together.
constexpr int k_max_zoom = 8;

// Setting the wall clock does not move this one, so neither the scene's times nor the grace period
// at the end can jump. 12 s and 345678901 ns give 12345.
int64_t monotonic_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// std::exit does not destroy main's local objects. That costs nothing as long as this is called
// only while options are being checked, before a folder, socket or child process exists.
[[noreturn]] void usage_error(const std::string &message)
{
    std::fprintf(stderr, "zuvo_sim: %s\n%s", message.c_str(), k_usage);
    std::exit(2);
}

// Presses read from the FIFO go to the scene, and what they cause is sent.
struct pointer_glue {
    // Plain pointers to objects in main, which must live as long as the listener that was
    // registered with this record.
    sim::pointer_input *input;
    sim::pointer_state *state;
    sim::scene_model *scene;
    sim::transport *server;
    static void ready(int, int, void *self)
    {
        // self is the address handed to wirelet_add_listener; the descriptor and the event mask
        // are not needed, for read_ready() reads through the plug-in.
        auto *g = static_cast<pointer_glue *>(self);
        g->input->read_ready(
            *g->state, [g](int x, int y, uint8_t buttons) { g->scene->press(x, y, buttons); });
        g->server->flush();
    }
};

// On failure w and h keep their old values.
bool parse_size(const char *text, uint16_t &w, uint16_t &h)
{
    unsigned a = 0, b = 0;
    char x = 0, extra = 0;
    // extra is there to catch trailing text: "320x240" converts three items and passes,
    // "320x240px" converts a fourth and is refused, and "320x" stops at two.
    if (std::sscanf(text, "%u%c%u%c", &a, &x, &b, &extra) != 3 || (x != 'x' && x != 'X'))
        return false;
    // The upper limit also keeps both numbers within uint16_t, so the casts below lose nothing. A
    // negative number, which %u wraps to a huge one, fails here too.
    if (a == 0 || b == 0 || a > 4096 || b > 4096)
        return false;
    w = static_cast<uint16_t>(a);
    h = static_cast<uint16_t>(b);
    return true;
}

// Returns only a number within low and high, both included; anything else ends the program through
// usage_error(), so callers check nothing.
int parse_number(const std::string &option, const char *text, int low, int high)
{
    int value = 0;
    const char *end = text + std::strlen(text);
    auto [stop, ec] = std::from_chars(text, end, value);
    // from_chars stops at the first character that is no digit, so "12ms" leaves stop short of
    // end. A number too large for int is reported in ec.
    if (ec != std::errc() || stop != end || *text == '\0')
        usage_error(option + " needs a whole number, not " + text);
    if (value < low || value > high)
        usage_error(option + " must lie between " + std::to_string(low) + " and " +
                    std::to_string(high) + ", not " + text);
    return value;
}

// Follows symbolic links and gives an absolute path, or an empty string when the path cannot be
// resolved.
std::string real_path(const std::string &path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The folder of this program, so that an installed tree works wherever its
// prefix was moved.
std::string program_folder()
{
    // The kernel's link to the running executable, so the answer depends neither on argv[0] nor on
    // the working directory. "/opt/zuvo/bin/zuvo_sim" gives "/opt/zuvo/bin"; a failed lookup gives
    // an empty string.
    std::string exe = real_path("/proc/self/exe");
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// An absolute path is taken as it is. Otherwise "/opt/zuvo/bin" and "../share/zuvo/pictures"
// become "/opt/zuvo/bin/../share/zuvo/pictures", and the ".." is left for the system to resolve.
std::string beside_program(const std::string &folder, const char *relative)
{
    return relative[0] == '/' ? std::string(relative) : folder + "/" + relative;
}

bool is_folder(const std::string &path)
{
    struct stat st;
    // stat follows links, so a symbolic link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when a server accepts connections on the socket; a file left by a
// server that is gone refuses them and may be reused.
bool server_answers(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminator that the copy below includes, hence >= and not >.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    common::unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return false;
    // Any failure to connect, not only a refusal, counts as no server.
    return ::connect(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

// Returns the child's pid, or -1 with errno set when the fork failed; the child itself never
// returns from here.
pid_t start_program(const std::vector<std::string> &args)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char *> argv;
        // execvp wants pointers to non-const characters but does not write through them. The
        // strings stay owned by args, and the array must end in a null pointer.
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // An ignored signal stays ignored across exec, and main ignores SIGPIPE, so the program
        // would inherit that. Until exec the child also still has the handler of
        // remove_on_signals(), which would delete the parent's socket folder.
        for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP})
            ::signal(sig, SIG_DFL);
        ::execvp(argv[0], argv.data());
        // Reached only when execvp failed. _exit leaves out the exit handlers and stdio buffers
        // copied from the parent, whose pending output would otherwise appear twice. 127 is the
        // status a shell gives for a command it cannot find.
        std::fprintf(stderr, "zuvo_sim: cannot run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    return pid;
}

// The program a script tests, reaped once.
struct program_under_test {
    // Must be a real child before poll() or end() is called: to waitpid -1 means any child, and to
    // kill it means every process that may be signalled.
    pid_t pid = -1;
    bool ended = false;
    int status = 0;

    bool poll()
    {
        // WNOHANG makes waitpid return 0 while the program still runs. Once it is reaped, ended
        // keeps waitpid from being asked again, for the system may give the pid to another
        // process.
        if (!ended && ::waitpid(pid, &status, WNOHANG) == pid)
            ended = true;
        return ended;
    }
    std::string state() const
    {
        // Empty means still running as of the last poll(); this method does not look for itself,
        // so callers poll first.
        if (!ended)
            return {};
        if (WIFEXITED(status))
            return "the program had ended with status " + std::to_string(WEXITSTATUS(status));
        return "the program had been ended by signal " + std::to_string(WTERMSIG(status));
    }
    // Made to end when asking was not enough.
    void end()
    {
        // A program that has already ended is reaped here and not signalled. Otherwise SIGKILL,
        // which cannot be caught or ignored, lets the blocking wait come to an end.
        if (poll())
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ended = true;
    }
};

// What the server refused since the script began: a failing test often
// starts with a request the program did not check.
std::string refusals_since(const sim::transport &server, uint64_t before)
{
    uint64_t count = server.refusal_count() - before;
    if (count == 0)
        return "the server refused no request\n";
    const auto &kept = server.refusals();
    // The kept list can be shorter than the count, or hold entries from before the script. With 5
    // refused and 3 kept, 3 are shown and 2 reported as not kept; with 2 refused and 10 kept, the
    // loop starts at index 8.
    size_t shown = size_t(std::min<uint64_t>(count, kept.size()));
    std::string out = "requests the server refused:\n";
    if (count > shown)
        out += "  (" + std::to_string(count - shown) + " earlier ones not kept)\n";
    for (size_t i = kept.size() - shown; i < kept.size(); ++i) {
        const sim::transport::refusal &r = kept[i];
        // A code without a name gives null and is printed as its number.
        const char *name = sim::error_name(r.code);
        out += "  client " + std::to_string(r.client) + " " + sim::quoted(r.name) + ": " +
               r.request + " -> " + (name ? name : std::to_string(r.code)) + "\n";
    }
    return out;
}

// The display socket of a server started without --socket: ZUVO_SOCKET's,
// the one its clients' library joins, else the system's fixed one.
std::string default_socket()
{
    const char *path = std::getenv("ZUVO_SOCKET");
    // A variable that is set but empty counts as unset.
    return path != nullptr && *path != '\0' ? std::string(path) : std::string("/tmp/zuvo_queue");
}

// A folder of the server's own for its display socket, so that any number of
// servers run side by side without agreeing on names. Removed when the
// server is done with it (the socket file goes first, with the endpoint).
class socket_folder {
public:
    socket_folder() = default;
    // Not copyable, since each copy's destructor would remove the same folder.
    socket_folder(const socket_folder &) = delete;
    socket_folder &operator=(const socket_folder &) = delete;
    ~socket_folder()
    {
        // Empty unless make() succeeded, so an object that made no folder removes nothing.
        if (m_folder.empty())
            return;
        ::unlink(socket().c_str());
        ::rmdir(m_folder.c_str());
    }
    // false with errno set when no folder could be made.
    bool make()
    {
        // TMPDIR is used only when it is an absolute path; the socket's path must not depend on
        // the working directory, which a program under test may change.
        const char *base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/zuvo_sim.XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs a writable, terminated
        // buffer and not the string's constant one.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr)
            return false;
        m_folder = name.data();
        return true;
    }
    // Meaningful only after make() has succeeded, as the folder's name is empty before.
    std::string socket() const { return m_folder + "/display"; }
    const std::string &folder() const { return m_folder; }
    // A server ended by a signal (a test runner's time-out) still leaves
    // nothing behind.
    void remove_on_signals() const
    {
        // The paths are written out beforehand because a signal handler may not allocate memory or
        // build strings. Call this after make(), when the names are known.
        std::snprintf(s_socket, sizeof s_socket, "%s", socket().c_str());
        std::snprintf(s_folder, sizeof s_folder, "%s", m_folder.c_str());
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            ::signal(sig, remove_and_end);
    }

private:
    // Uses only calls that are allowed in a signal handler. The default action is put back and the
    // signal raised again, so the process still ends by that signal and its parent sees which one.
    static void remove_and_end(int sig)
    {
        ::unlink(s_socket);
        ::rmdir(s_folder);
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    // Static because a handler receives nothing but the signal number; one pair serves the whole
    // process, so the last remove_on_signals() call decides what is removed.
    static inline char s_socket[PATH_MAX];
    static inline char s_folder[PATH_MAX];
    std::string m_folder;
};

} // namespace

int main(int argc, char **argv)
{
    sim::scene_options options;
    std::string plugin, pictures, fifo, control_path, trace_path, script_path;
    std::string font;
    // Read from the environment first, so that --socket can override it and --own-socket can
    // replace it later.
    std::string socket_path = default_socket();
    bool socket_given = false, own_socket = false;
    std::vector<std::string> program_args;
    bool use_stdin = false, window = false, replace = false, strict_repaint = false;
    bool depth_16 = false;
    int zoom = 1;
    bool zoom_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Moves i on to the value, so the loop skips it and argv[i] then names the value, as the
        // message for a bad size uses. When no value follows, it does not return.
        auto next = [&]() -> const char * {
            if (i + 1 >= argc)
                usage_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--size") {
            if (!parse_size(next(), options.width, options.height))
                usage_error(std::string("bad size ") + argv[i] + ", WxH up to 4096x4096");
        } else if (arg == "--pictures") {
            pictures = next();
        } else if (arg == "--fifo") {
            fifo = next();
        } else if (arg == "--qvfb") {
            plugin = next();
        } else if (arg == "--control") {
            control_path = next();
        } else if (arg == "--stdin") {
            use_stdin = true;
        } else if (arg == "--script") {
            script_path = next();
        } else if (arg == "--") {
            // Everything after "--" belongs to the program, even words that look like options of
            // this server.
            program_args.assign(argv + i + 1, argv + argc);
            break;
        } else if (arg == "--trace") {
            trace_path = next();
        } else if (arg == "--move-ms") {
            options.move_ms = parse_number(arg, next(), 0, k_max_move_ms);
        } else if (arg == "--font") {
            font = next();
        } else if (arg == "--socket") {
            socket_path = next();
            socket_given = true;
        } else if (arg == "--own-socket") {
            own_socket = true;
        } else if (arg == "--replace") {
            replace = true;
        } else if (arg == "--strict-repaint") {
            strict_repaint = true;
        } else if (arg == "--depth") {
            std::string depth = next();
            if (depth != "16" && depth != "24")
                usage_error("--depth is 16 or 24, not " + depth);
            depth_16 = depth == "16";
        } else if (arg == "--headless") {
            window = false;
        } else if (arg == "--window") {
            window = true;
        } else if (arg == "--zoom") {
            zoom = parse_number(arg, next(), 1, k_max_zoom);
            zoom_given = true;
        } else if (arg == "--version") {
            std::printf("zuvo_sim %s\n", ZUVO_VERSION);
            return 0;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(k_usage, stdout);
            return 0;
        } else {
            usage_error("unknown option " + arg);
        }
    }
    // The combinations are checked after the loop, so the order of options does not matter:
    // "--zoom 2 --window" is accepted. Where --window and --headless both appear, the later one
    // wins.
    if (zoom_given && !window)
        usage_error("--zoom is for --window");
    // Refused when exactly one of the two is empty. A "--" with nothing after it counts as no
    // program.
    if (script_path.empty() != program_args.empty())
        usage_error("--script FILE and -- PROGRAM go together");
    if (own_socket && (socket_given || replace))
        usage_error("--own-socket makes a socket of its own: no --socket or --replace with it");
    if (own_socket && script_path.empty())
        usage_error("--own-socket is for --script: only the program under test is told the socket");

    // The build tree's pictures and plug-in serve only the build tree's
    // program; an installed one takes what was installed beside it.
    std::string here = program_folder();
    // Both sides are resolved paths, so links do not hide a match. real_path() gives an empty
    // string on failure, and without the first test two failed lookups would look like a match.
    bool in_build_tree = !here.empty() && here == real_path(ZUVO_SIM_BUILD_DIR);
    if (pictures.empty()) {
        pictures = in_build_tree ? std::string(ZUVO_SIM_BUILD_PICTURES)
                                 : beside_program(here, ZUVO_SIM_INSTALLED_PICTURES);
        if (!is_folder(pictures)) {
            std::fprintf(stderr, "zuvo_sim: no picture folder at %s; --pictures names one\n",
                         pictures.c_str());
            return 1;
        }
    } else if (!is_folder(pictures)) {
        std::fprintf(stderr, "zuvo_sim: the picture folder %s does not exist\n", pictures.c_str());
        return 1;
    }
    // Not checked here: the plug-in is loaded only when --fifo asks for it, and input.open() then
    // reports a bad path.
    if (plugin.empty())
        plugin = in_build_tree ? std::string(ZUVO_SIM_QVFB_PATH)
                               : beside_program(here, ZUVO_SIM_INSTALLED_QVFB);

    // Read in full before any socket is opened or program started, so a missing script fails with
    // nothing to undo.
    std::vector<std::string> script;
    if (!script_path.empty()) {
        std::ifstream in(script_path);
        if (!in) {
            std::fprintf(stderr, "zuvo_sim: cannot read the script %s\n", script_path.c_str());
            return 1;
        }
        // Blank lines are kept as well, so script[i] is line i + 1 of the file.
        for (std::string line; std::getline(in, line);)
            script.push_back(line);
    }

    // Declared ahead of the server and so destroyed after it. The early returns below also pass
    // through its destructor, which removes the folder.
    socket_folder own_folder;
    if (own_socket) {
        if (!own_folder.make()) {
            std::fprintf(stderr, "zuvo_sim: cannot make a folder for the display socket: %s\n",
                         std::strerror(errno));
            return 1;
        }
        socket_path = own_folder.socket();
        own_folder.remove_on_signals();
        // Each test's server numbers its clients from a point of its own
        // (256 apart per process id, below 2^31), so that the shared-memory
        // files of two tests' clients, named after those numbers, never meet.
        options.first_client_uid = ((uint32_t(::getpid()) & 0x3FFFFF) << 8) | 1;
    }
    // Asked before the server opens its own endpoint, since afterwards the answer could come from
    // this process. --replace skips the question.
    if (!replace && server_answers(socket_path)) {
        std::fprintf(stderr,
                     "zuvo_sim: another display server answers on %s; --replace takes it over\n",
                     socket_path.c_str());
        return 1;
    }
    // A client that vanishes mid-write must not end the server.
    ::signal(SIGPIPE, SIG_IGN);

    // Stays null without --trace, and the transport is then given a null pointer.
    std::unique_ptr<sim::trace_log> trace;
    if (!trace_path.empty()) {
        trace = sim::trace_log::open(trace_path);
        if (!trace) {
            std::fprintf(stderr, "zuvo_sim: cannot write %s\n", trace_path.c_str());
            return 1;
        }
    }
    sim::picture_folder folder(pictures);
    // Set before the scene is built from these options.
    options.pools.descriptors = sim::client_descriptors();
    sim::scene_model scene(options, &folder, monotonic_ms);
    // A server that cannot draw texts would pass every test that waits for
    // one, so it does not start.
    sim::text_renderer text(font);
    if (!text.usable()) {
        std::fprintf(stderr, "zuvo_sim: %s\n", text.problem().c_str());
        return 1;
    }
    sim::compositor compositor(&text, depth_16);
    sim::screen_view screen(scene, compositor, strict_repaint);
    sim::transport server(scene, trace.get());
    if (!server.open(socket_path))
        return 1;

    // One button state for the FIFO, the control channel and the desktop window. record() calls
    // for a press only when the lowest button bit goes from 0 to 1: states 1, 1 make one press,
    // and 1, 0, 1 make two.
    sim::pointer_state pointer;
    sim::pointer_input input;
    pointer_glue glue{&input, &pointer, &scene, &server};
    if (!fifo.empty()) {
        std::string problem = input.open(plugin, fifo);
        if (!problem.empty()) {
            std::fprintf(stderr, "zuvo_sim: %s\n", problem.c_str());
            return 1;
        }
        // Registered only after input.open() succeeded, for until then there is no descriptor to
        // watch.
        wirelet_add_listener(server.queue(), input.fd(), POLLIN, pointer_glue::ready, &glue);
    }
    sim::control control(server, scene, screen, pointer);
    if (!control_path.empty()) {
        std::string problem = control.listen(control_path);
        if (!problem.empty()) {
            std::fprintf(stderr, "zuvo_sim: %s\n", problem.c_str());
            return 1;
        }
    }
    if (use_stdin)
        control.watch_stdin();
    // Declared outside the block so that the window lives until the server's loop has ended.
    std::unique_ptr<sim::window_display> display;
    if (window) {
        std::string problem;
        auto desktop = sim::desktop_window::open(options.width, options.height, zoom, problem);
        if (!desktop) {
            std::fprintf(stderr, "zuvo_sim: %s\n", problem.c_str());
            return 1;
        }
        display = std::make_unique<sim::window_display>(server, scene, screen, pointer,
                                                        std::move(desktop));
    }

    // Without a program there is no script either, as checked above, and the server simply runs
    // until its loop ends.
    if (program_args.empty())
        return server.run() < 0 ? 1 : 0;

    // The runner: the program under test, then the script against it. At
    // the end the program is asked to leave while the server still runs, so
    // that its hang-up is served (and traced) like any other.
    program_under_test program;
    // The program joins this server whichever socket it listens on.
    ::setenv("ZUVO_SOCKET", socket_path.c_str(), 1);
    // Started after server.open() has succeeded and after ZUVO_SOCKET is set, for the child takes
    // its environment from this process at the fork.
    program.pid = start_program(program_args);
    if (program.pid < 0) {
        std::fprintf(stderr, "zuvo_sim: cannot start %s: %s\n", program_args[0].c_str(),
                     std::strerror(errno));
        return 1;
    }
    // Failure until the script reports success, so a loop that ends early for another reason still
    // gives 1.
    int result = 1;
    // -1 while the script runs, then the time at which the program was asked to end. The two
    // callbacks below do nothing until it is set.
    int64_t ending_since = -1;
    constexpr int k_end_grace_ms = 2000;
    // Stops the loop once the program is reaped and its connections are gone, or once the grace
    // period has passed. With ending_since at 5000, that is from 7001 on, even if the program
    // ignores SIGTERM.
    server.on_idle([&] {
        if (ending_since >= 0 && ((program.poll() && server.client_count() == 0) ||
                                  monotonic_ms() - ending_since > k_end_grace_ms))
            server.stop();
    });
    // The end of a child process does not by itself wake a loop that waits on descriptors. While
    // the program is ending, a wait of 20 ms keeps the idle check above running; -1 asks for no
    // time limit.
    server.add_timeout_source([&] { return ending_since >= 0 ? 20 : -1; });
    // The count at the start, which refusals_since() subtracts so that a failure report covers
    // only what came later.
    uint64_t refusals_before = server.refusal_count();
    // "tests/tap.txt" gives "tests", and a bare "tap.txt" gives ".".
    size_t slash = script_path.rfind('/');
    std::string script_folder = slash == std::string::npos ? "." : script_path.substr(0, slash);
    control.run_script(
        script, script_folder, [](const std::string &text) { std::fputs(text.c_str(), stdout); },
        [&](bool ok, size_t line_number, const std::string &line, const std::string &answer) {
            if (ok) {
                result = 0;
            } else {
                std::fprintf(stderr, "zuvo_sim: %s:%zu: %s\n  %s", script_path.c_str(), line_number,
                             line.c_str(), answer.c_str());
                // state() only reports what the last poll() found, so the program is polled first;
                // a program that crashed is then named in the report.
                program.poll();
                std::string state = program.state();
                if (!state.empty())
                    std::fprintf(stderr, "  %s\n", state.c_str());
                std::fprintf(stderr, "%s", refusals_since(server, refusals_before).c_str());
                std::fprintf(stderr, "the scene:\n%s", scene.dump().c_str());
            }
            // Polled again so that no signal goes to a pid that has already been reaped.
            if (!program.poll())
                ::kill(program.pid, SIGTERM);
            // Set after success and failure alike; from here the idle check may stop the server.
            ending_since = monotonic_ms();
        });
    server.run();
    std::fflush(stdout);
    // Kills a program that outlasted the grace period and reaps it, so no child is left behind.
    // Its own exit status does not change the result, which is the script's alone.
    program.end();
    return result;
}
