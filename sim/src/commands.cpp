// The control channel's commands: what each line does, and the commands
// that answer later, on a channel's behalf.
#include "commands.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <sstream>
#include <unistd.h>

#include "quoting.hpp"
#include "screenshot.hpp"

namespace sim {
namespace {

// Also the fixed limit of tap, press and drag, which take no limit of their own. It applies twice
// there, first while waiting to act and again while waiting for the reached clients, so a tap can
// take about 10000 ms in the worst case.
constexpr int k_default_wait_ms = 5000;
constexpr int k_default_drag_ms = 200;
// A wait ends once the clients have also been quiet this long: a press sent
// while an application is still building its screen could reach it in the
// middle of a request and be taken for the request's reply.
constexpr int k_settle_ms = 50;
// A drag moves the pointer once a frame of a 60 Hz screen.
constexpr int k_drag_step_ms = 16;

// The 50 and 5000 ms in this text are k_settle_ms and k_default_wait_ms written out by hand, so a
// change to either constant needs a change here as well.
const char k_help[] =
    "tap X Y                  press and release the pointer at X, Y\n"
    "press TEXT               tap the centre of the one shown widget with TEXT\n"
    "                         (or without text, showing the picture TEXT)\n"
    "wait TEXT [MS]           until a shown widget has TEXT and the clients are\n"
    "                         quiet for 50 ms (5000 ms at most)\n"
    "gone TEXT [MS]           until no shown widget has TEXT and the clients are\n"
    "                         quiet for 50 ms (5000 ms at most)\n"
    "sleep MS                 nothing, for MS milliseconds\n"
    "drag X1 Y1 X2 Y2 [MS]    press at X1 Y1, move to X2 Y2 over MS, release\n"
    "tap, press and drag answer once the client they reached has handled the\n"
    "press and been quiet for 50 ms (5000 ms at most).\n"
    "expect FILE [TOLERANCE]  compare the screen with a PNG file\n"
    "repainted [MS]           until the screen shows every change the clients\n"
    "                         made (5000 ms at most; with --strict-repaint a\n"
    "                         change shows only once its client asks for a repaint)\n"
    "screenshot FILE          write the screen as a PNG file\n"
    "dump                     the scene as text\n"
    "help                     this list\n"
    "quit                     end the server\n"
    "A TEXT in double quotes may end in a number or hold spaces at its ends.\n";

// On a blank line both searches give npos, and the empty string is returned before the length is
// used. For two spaces, "a b" and a space, a is 2 and b is 4, which keeps three characters.
std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::vector<std::string> words_of(const std::string &s)
{
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The whole word has to be the number: "12x" and "+5" fail, "-5" passes, and a value too large for
// an int fails too. After a failure out may still have been written, as with the 12 of "12x", so
// callers go by the result.
bool to_int(const std::string &word, int &out)
{
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out);
    return ec == std::errc() && end == word.data() + word.size();
}

// TEXT and what follows it. A quoted text ends at the next quote; an
// unquoted one is the rest of the line, less a last word that is a number
// when the command takes one.
bool split_text(const std::string &rest, bool trailing_number, std::string &text,
                std::vector<std::string> &after)
{
    std::string r = trim(rest);
    if (!r.empty() && r[0] == '"') {
        // The text between the quotes is kept untrimmed and may be empty, which still counts as
        // success. From "Save 2" in quotes followed by 300 come the text Save 2 and the single
        // extra word 300. A quote cannot be part of a quoted text.
        size_t close = r.find('"', 1);
        if (close == std::string::npos)
            return false;
        text = r.substr(1, close - 1);
        after = words_of(r.substr(close + 1));
        return true;
    }
    text = r;
    after.clear();
    size_t space = r.find_last_of(" \t");
    int number;
    // Save file 300 splits into "Save file" and 300. A line that is just 300 has no blank before
    // the number and stays the text, as does a last word that to_int refuses.
    if (trailing_number && space != std::string::npos && to_int(r.substr(space + 1), number)) {
        after.push_back(r.substr(space + 1));
        text = trim(r.substr(0, space));
    }
    return !text.empty();
}

// The pointer leads into the scene's own data, so a list of these is used within one call and not
// kept across changes to the scene.
struct shown_widget {
    const widget *shown;
    rect area; // on the screen, clipped to its window
};

// Walks from each shown window through its tab placements to their visible widgets, adding the
// offsets up on the way: a window at x 100, a placement at dx 10 and a widget at x 5 give screen x
// 115. Tabs or widgets that the scene no longer finds are skipped.
std::vector<shown_widget> shown_widgets(const scene_model &scene)
{
    std::vector<shown_widget> out;
    rect screen{0, 0, scene.width(), scene.height()};
    const auto &windows = scene.windows();
    for (size_t i = 0; i < windows.size(); ++i) {
        const window &win = windows[i];
        if (!win.shown)
            continue;
        // The window is cut to the screen first, so that cutting a widget to this area keeps it
        // inside both.
        rect area = rect{win.x, win.y, win.width, win.height}.intersect(screen);
        for (const placement &p : scene.placements(i)) {
            const tab *tab = scene.find_tab(p.tab);
            if (!tab)
                continue;
            for (uint32_t uid : tab->widgets) {
                const widget *w = scene.find_widget(uid);
                if (!w || !w->visible)
                    continue;
                rect r =
                    rect{win.x + p.dx + w->x, win.y + p.dy + w->y, w->width, w->height}.intersect(
                        area);
                // A widget that lies wholly outside its window or the screen has no area left and
                // does not count as shown.
                if (r.width > 0 && r.height > 0)
                    out.push_back({w, r});
            }
        }
    }
    return out;
}

// A widget's text, or for a picture or a button without text the name of
// its picture: buttons of arrows and ticks are pressed by what they show.
bool has_text(const widget &w, const std::string &text)
{
    // The match is on the whole text, not a part of it. An empty search text matches no widget, so
    // a wait for "" runs to its limit while gone with "" is met at the first look.
    return w.text.empty() ? !text.empty() && w.picture == text : w.text == text;
}

bool shows_text(const scene_model &scene, const std::string &text)
{
    auto shown = shown_widgets(scene);
    return std::any_of(shown.begin(), shown.end(),
                       [&](const shown_widget &s) { return has_text(*s.shown, text); });
}

// Until a shown widget shows the text (or, for gone, until none does) and
// the clients have been quiet.
class wait_command final : public control::pending_command {
public:
    wait_command(std::string text, bool gone, int ms, int64_t now, const scene_model &scene,
                 const transport &server)
        : m_text(std::move(text)), m_gone(gone), m_ms(ms), m_deadline(now + ms), m_scene(scene),
          m_server(server)
    {
    }
    bool step(control &, int64_t now, std::string &answer) override
    {
        // For wait the condition is met when the text is shown, for gone when it is not. It is
        // worked out afresh at each step, so a widget that appears and vanishes again before the
        // clients go quiet does not end the wait.
        m_met = shows_text(m_scene, m_text) != m_gone;
        // A client that never goes quiet (a running clock) does not hold
        // the wait past its limit: what it waited for is on the screen.
        if (m_met && (now - m_server.last_request() >= k_settle_ms || now >= m_deadline)) {
            answer = "ok\n";
            return true;
        }
        if (now >= m_deadline && !m_met) {
            answer = (m_gone ? "error a shown widget still has the text "
                             : "error no shown widget has the text ") +
                     quoted(m_text) + " after " + std::to_string(m_ms) + " ms\n";
            return true;
        }
        return false;
    }
    int64_t due() const override
    {
        // Once the condition is met, the next moment of interest is the end of the quiet time:
        // with a last request at 1000 that is 1050, or the deadline if it comes sooner.
        return m_met ? std::min(m_server.last_request() + k_settle_ms, m_deadline) : m_deadline;
    }

private:
    std::string m_text;
    bool m_gone;
    int m_ms;
    int64_t m_deadline;
    const scene_model &m_scene;
    const transport &m_server;
    bool m_met = false;
};

// The clients a pointer command reached, until each has read what it was
// sent and then been quiet for a while: its answers to the press (the
// requests it sends in reply) count, so a command after it sees what the
// press did.
class handled_wait {
public:
    // Starts a fresh limit at the moment of the action, so time spent waiting before the action
    // does not count against the clients' time to handle it.
    void start(std::vector<uint32_t> clients, int64_t now)
    {
        m_clients = std::move(clients);
        m_since = now;
        m_limit = now + k_default_wait_ms;
    }
    // With no clients there is nothing to wait for and the result is true at once. Otherwise each
    // client must have been delivered its messages and then have been quiet for k_settle_ms; the
    // limit ends the wait whatever the clients do.
    bool done(int64_t now, const transport &server) const
    {
        if (now >= m_limit)
            return true;
        for (uint32_t c : m_clients)
            if (!server.delivered(c) || now - quiet_since(c, server) < k_settle_ms)
                return false;
        return true;
    }
    int64_t due(const transport &server) const
    {
        int64_t due = m_limit;
        for (uint32_t c : m_clients)
            due = std::min(due, quiet_since(c, server) + k_settle_ms);
        return due;
    }

private:
    int64_t quiet_since(uint32_t c, const transport &server) const
    {
        // A client whose last request is older than the action would look quiet straight away.
        // Counting from the action instead gives it the full time to react: acted at 2000, last
        // request at 1500, quiet from 2050 at the earliest.
        return std::max(m_since, server.last_request(c));
    }
    std::vector<uint32_t> m_clients;
    int64_t m_since = 0, m_limit = 0;
};

// A pointer command waits until the clients have been quiet, for the same
// reason as a wait, but no longer than a wait would; then it acts, and
// answers once the clients it reached have handled it.
class pointer_command final : public control::pending_command {
public:
    // The action's answer, and the clients it reached.
    using action_function = std::function<std::string(std::vector<uint32_t> &reached)>;
    // The action is stored and not run here. It runs once, in a later step, so whatever it
    // captures must live that long or be copied into it.
    pointer_command(action_function action, int64_t now, const transport &server)
        : m_action(std::move(action)), m_limit(now + k_default_wait_ms), m_server(server)
    {
    }
    bool step(control &, int64_t now, std::string &answer) override
    {
        if (!m_acted) {
            // This first phase looks at the last request of the server as a whole, since the
            // clients that the action will reach are not known yet.
            if (now - m_server.last_request() < k_settle_ms && now < m_limit)
                return false;
            std::vector<uint32_t> reached;
            // The answer is kept back until the reached clients have handled the action. An action
            // that fails reaches nobody, so its error passes the check below in this same step.
            m_answer = m_action(reached);
            m_acted = true;
            m_handled.start(std::move(reached), now);
        }
        if (!m_handled.done(now, m_server))
            return false;
        answer = m_answer;
        return true;
    }
    int64_t due() const override
    {
        if (!m_acted)
            return std::min(m_limit, m_server.last_request() + k_settle_ms);
        return m_handled.due(m_server);
    }

private:
    action_function m_action;
    int64_t m_limit;
    const transport &m_server;
    bool m_acted = false;
    std::string m_answer;
    handled_wait m_handled;
};

// Goes through three phases: it waits for quiet, holds the button down while moving from the first
// point to the second, and after the release waits for the clients that the initial press reached.
// Position follows from elapsed time and not from a count of moves, so late steps make the drag
// coarser but not longer.
class drag_command final : public control::pending_command {
public:
    // Returns the clients the record reached.
    using record_function = std::function<std::vector<uint32_t>(int x, int y, int32_t buttons)>;
    drag_command(std::array<int, 4> points, int ms, int64_t now, const transport &server,
                 record_function record)
        : m_points(points), m_ms(ms), m_start(now), m_next(now), m_limit(now + k_default_wait_ms),
          m_server(server), m_record(std::move(record))
    {
    }
    bool step(control &, int64_t now, std::string &answer) override
    {
        auto [x1, y1, x2, y2] = m_points;
        if (m_released) {
            if (!m_handled.done(now, m_server))
                return false;
            answer = "ok\n";
            return true;
        }
        if (!m_down) {
            if (now - m_server.last_request() < k_settle_ms && now < m_limit)
                return false;
            m_down = true;
            // The drag's clock starts with the press, so the wait for quiet does not use up its
            // duration.
            m_start = m_next = now;
            m_reached = m_record(x1, y1, 1);
        }
        int64_t elapsed = now - m_start;
        // With a duration of 0 this holds in the same step as the press, which gives press, move
        // and release at once and keeps the division by m_ms below from seeing a zero.
        if (elapsed >= m_ms) {
            // The last frame usually falls short of the end: in 200 ms with a move every 16 ms it
            // comes at 192 ms, or 96 of 100 pixels. This move lands exactly on the second point
            // before the button goes up there.
            m_record(x2, y2, 1);
            m_record(x2, y2, 0);
            m_released = true;
            m_handled.start(m_reached, now);
            // When the press reached no client, the drag is finished in this step; the comma
            // expression fills in the answer and yields true.
            return m_handled.done(now, m_server) && (answer = "ok\n", true);
        }
        if (now >= m_next) {
            // Plain interpolation: from 100 to 300 in 200 ms, 48 ms in, x is 100 + 200 * 48 / 200
            // = 148. The 64-bit elapsed makes the product 64-bit as well, and multiplying before
            // dividing keeps the fraction.
            m_record(int(x1 + (x2 - x1) * elapsed / m_ms), int(y1 + (y2 - y1) * elapsed / m_ms), 1);
            // Counted from now and not from the previous due time, so a late step is followed by
            // one move and not by a burst that catches up.
            m_next = now + k_drag_step_ms;
        }
        return false;
    }
    int64_t due() const override
    {
        if (m_released)
            return m_handled.due(m_server);
        if (!m_down)
            return std::min(m_limit, m_server.last_request() + k_settle_ms);
        // The end of the drag can come before the next frame. Started at 1000 for 200 ms, a move
        // at 1192 sets the next to 1208, but the release is due at 1200.
        return std::min(m_next, m_start + m_ms);
    }

private:
    std::array<int, 4> m_points;
    int m_ms;
    int64_t m_start, m_next, m_limit;
    const transport &m_server;
    record_function m_record;
    bool m_down = false, m_released = false;
    std::vector<uint32_t> m_reached;
    handled_wait m_handled;
};

// Nothing but time: a pause between commands.
class sleep_command final : public control::pending_command {
public:
    explicit sleep_command(int64_t until) : m_until(until) {}
    bool step(control &, int64_t now, std::string &answer) override
    {
        if (now < m_until)
            return false;
        answer = "ok\n";
        return true;
    }
    int64_t due() const override { return m_until; }

private:
    int64_t m_until;
};

// Looks again as soon as a client repaints, and a frame after anything
// else happened, so that a client that repaints a moment after its change
// is not taken for one that never does.
class repainted_command final : public control::pending_command {
public:
    repainted_command(int ms, int64_t now, screen_view &screen, const scene_model &scene,
                      const transport &server)
        : m_ms(ms), m_deadline(now + ms), m_next(now), m_screen(screen), m_scene(scene),
          m_server(server)
    {
    }
    bool step(control &, int64_t now, std::string &answer) override
    {
        // Four things lead to another look: the first step, a new repaint, other activity once a
        // frame has passed, and a noted difference that is a frame old. At the deadline the look
        // happens regardless, so that the command can answer.
        bool repainted = m_screen.repaints() != m_seen_repaints;
        bool active = m_server.activity() != m_seen_activity && now >= m_next;
        bool pixels_due = m_differs_since >= 0 && now >= m_differs_since + k_drag_step_ms;
        if (!m_first && !repainted && !active && !pixels_due && now < m_deadline)
            return false;
        m_first = false;
        m_seen_repaints = m_screen.repaints();
        m_seen_activity = m_server.activity();
        m_next = now + k_drag_step_ms;
        // Composing costs more than the rest of the chain: while a client's
        // part differs, its repaint is given a frame to land before the
        // pixels tell whether the difference shows at all.
        if (!m_screen.may_wait()) {
            answer = "ok\n";
            return true;
        }
        // Notes when the difference was first seen. Seen at 1000, the pixels are compared from
        // 1016 on, unless the deadline is nearer.
        if (m_differs_since < 0)
            m_differs_since = now;
        if (now < m_differs_since + k_drag_step_ms && now < m_deadline)
            return false;
        auto waiting = m_screen.waiting();
        // The pixels can agree even though may_wait reported a possible difference; then there is
        // nothing left to wait for.
        if (!waiting) {
            answer = "ok\n";
            return true;
        }
        // Before the deadline a difference is no failure yet. Moving the mark forward spaces the
        // costly comparisons a frame apart.
        if (now < m_deadline) {
            m_differs_since = now; // looked again a frame later
            return false;
        }
        answer = "error " + std::to_string(waiting->pixels) +
                 " pixels of the screen still wait for a repaint after " + std::to_string(m_ms) +
                 " ms, the first at " + std::to_string(waiting->first_x) + "," +
                 std::to_string(waiting->first_y) + waiting_clients(waiting->clients) + "\n";
        return true;
    }
    int64_t due() const override
    {
        // The earliest of the deadline, the next pixel comparison if a difference is noted, and
        // the next permitted look if there was activity since the last one.
        int64_t due = m_deadline;
        if (m_differs_since >= 0)
            due = std::min(due, m_differs_since + k_drag_step_ms);
        if (m_server.activity() != m_seen_activity)
            due = std::min(due, m_next);
        return due;
    }

private:
    // Builds the end of the error, such as "; clients 3 NAME, 5 NAME changed them and have not
    // asked for a repaint since", or nothing when no client is named. A client that the scene no
    // longer finds is listed by number with an empty name.
    std::string waiting_clients(const std::vector<uint32_t> &clients) const
    {
        if (clients.empty())
            return {};
        std::string out = clients.size() == 1 ? "; client" : "; clients";
        for (size_t i = 0; i < clients.size(); ++i) {
            const client *c = m_scene.find_client(clients[i]);
            out += (i ? ", " : " ") + std::to_string(clients[i]) + " " +
                   quoted(c ? c->name : std::string());
        }
        return out + (clients.size() == 1 ? " changed them and has" : " changed them and have") +
               " not asked for a repaint since";
    }

    int m_ms;
    int64_t m_deadline, m_next;
    screen_view &m_screen;
    const scene_model &m_scene;
    const transport &m_server;
    bool m_first = true;
    // When the difference was noted, or -1 while none has been; the time tests check the sign
    // first.
    int64_t m_differs_since = -1;
    uint32_t m_seen_repaints = 0;
    uint64_t m_seen_activity = 0;
};

} // namespace

// The same test as at the top of control::start, which answers such a line with a plain ok; the
// two have to agree on what counts as a comment.
bool is_blank_or_comment(const std::string &line)
{
    std::string text = trim(line);
    return text.empty() || text[0] == '#';
}

const char *control::help() { return k_help; }

// Feeds one pointer state to the scene and finds out whom it reached by looking at the messages
// appended to the outbox meanwhile. The size is taken beforehand so that older messages are left
// out, and the new ones are read before flush is called. A client may be listed more than once,
// which handled_wait tolerates.
std::vector<uint32_t> control::pointer_record(int x, int y, int32_t buttons)
{
    size_t before = m_scene.outbox().size();
    m_pointer.record(x, y, buttons,
                     [this](int px, int py, uint8_t b) { m_scene.press(px, py, b); });
    // A press reaches a widget's client or, beside every widget, the
    // manager; timers that fired on the way reached no one by it.
    std::vector<uint32_t> reached;
    const auto &outbox = m_scene.outbox();
    for (size_t i = before; i < outbox.size(); ++i) {
        const message &m = outbox[i];
        // The check for an empty list comes first because the event's code is read from the first
        // value.
        bool touch = m.kind == message_kind::event && !m.values.empty() &&
                     m.values[0].number == ZUVO_SR_TOUCH_EVENT;
        if (m.kind == message_kind::widget_event || touch)
            reached.push_back(m.client);
    }
    m_server.flush();
    return reached;
}

// Two kinds of result: a command that finishes here returns its answer text and leaves job alone,
// while one that answers later sets job and returns an empty string. Usage and range errors are
// found here, before a job exists.
std::string control::start(const std::string &line, const std::string &folder,
                           std::unique_ptr<pending_command> &job)
{
    // With the folder /t, a.png becomes /t/a.png and /x/a.png stays as it is. An empty path stays
    // empty, so that screenshot can still tell that no file was given.
    auto file = [&](const std::string &path) {
        return folder.empty() || path.empty() || path[0] == '/' ? path : folder + "/" + path;
    };
    std::string text = trim(line);
    if (text.empty() || text[0] == '#')
        return "ok\n";
    size_t space = text.find_first_of(" \t");
    std::string command = text.substr(0, space);
    std::string rest = space == std::string::npos ? std::string() : text.substr(space + 1);
    std::vector<std::string> args = words_of(rest);
    // The far edges are outside: on a screen 480 wide, x runs from 0 to 479.
    auto on_screen = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < m_scene.width() && y < m_scene.height();
    };
    auto outside = [&](int x, int y) {
        return "error " + std::to_string(x) + "," + std::to_string(y) +
               " is outside the screen of " + std::to_string(m_scene.width()) + "x" +
               std::to_string(m_scene.height()) + "\n";
    };
    // Everything that is due happens before a command looks at the scene.
    m_scene.advance();
    m_server.flush();

    if (command == "tap") {
        int x, y;
        if (args.size() != 2 || !to_int(args[0], x) || !to_int(args[1], y))
            return "error usage: tap X Y\n";
        if (!on_screen(x, y))
            return outside(x, y);
        // The action runs after this function has returned, so the coordinates are captured by
        // value. The job also holds this and references to the scene's and server's objects, which
        // must outlive it.
        job = std::make_unique<pointer_command>(
            [this, x, y](std::vector<uint32_t> &reached) {
                // The wait afterwards covers the clients that the press reached; the list returned
                // for the release is dropped.
                reached = pointer_record(x, y, 1);
                pointer_record(x, y, 0);
                return std::string("ok\n");
            },
            m_scene.now(), m_server);
        return {};
    }
    if (command == "press") {
        std::string wanted;
        std::vector<std::string> after;
        // No trailing number is split off here, so press Channel 2 looks for "Channel 2". Extra
        // words can arise after a quoted text, and they are refused.
        if (!split_text(rest, false, wanted, after) || !after.empty())
            return "error usage: press TEXT\n";
        job = std::make_unique<pointer_command>(
            [this, wanted](std::vector<uint32_t> &reached) { return press_text(wanted, reached); },
            m_scene.now(), m_server);
        return {};
    }
    if (command == "wait" || command == "gone") {
        std::string wanted;
        std::vector<std::string> after;
        int ms = k_default_wait_ms;
        // An unquoted text yields at most one extra word, which is known to be a number. The count
        // and the number are checked for words after a quoted text, as in "Save" soon.
        if (!split_text(rest, true, wanted, after) || after.size() > 1 ||
            (after.size() == 1 && !to_int(after[0], ms)))
            return "error usage: " + command + " TEXT [MS]\n";
        if (ms < 0 || ms > k_max_command_ms)
            return "error " + command + ": MS must lie between 0 and " +
                   std::to_string(k_max_command_ms) + "\n";
        job = std::make_unique<wait_command>(wanted, command == "gone", ms, m_scene.now(), m_scene,
                                             m_server);
        return {};
    }
    if (command == "sleep") {
        int ms = 0;
        if (args.size() != 1 || !to_int(args[0], ms))
            return "error usage: sleep MS\n";
        if (ms < 0 || ms > k_max_command_ms)
            return "error sleep: MS must lie between 0 and " + std::to_string(k_max_command_ms) +
                   "\n";
        job = std::make_unique<sleep_command>(m_scene.now() + ms);
        return {};
    }
    if (command == "drag") {
        std::array<int, 4> p{};
        int ms = k_default_drag_ms;
        bool good = args.size() == 4 || args.size() == 5;
        // The loop stops at the first bad word, and with a wrong count of words it does not start,
        // so args is not read past its end.
        for (size_t i = 0; good && i < 4; ++i)
            good = to_int(args[i], p[i]);
        if (!good || (args.size() == 5 && !to_int(args[4], ms)))
            return "error usage: drag X1 Y1 X2 Y2 [MS]\n";
        if (!on_screen(p[0], p[1]))
            return outside(p[0], p[1]);
        // With both ends on the screen, each point of the straight line between them is on it too,
        // so the moves need no check of their own.
        if (!on_screen(p[2], p[3]))
            return outside(p[2], p[3]);
        if (ms < 0 || ms > k_max_command_ms)
            return "error drag: MS must lie between 0 and " + std::to_string(k_max_command_ms) +
                   "\n";
        job = std::make_unique<drag_command>(
            p, ms, m_scene.now(), m_server,
            [this](int x, int y, int32_t b) { return pointer_record(x, y, b); });
        return {};
    }
    if (command == "expect") {
        std::string path;
        std::vector<std::string> after;
        int tolerance = 0;
        // A last word such as 2.png is no number and stays in the path. A file name that ends in a
        // separate number has to be quoted, or the number is taken as the tolerance.
        if (!split_text(rest, true, path, after) || after.size() > 1 ||
            (after.size() == 1 && !to_int(after[0], tolerance)))
            return "error usage: expect FILE [TOLERANCE]\n";
        if (tolerance < 0 || tolerance > 255)
            return "error expect: TOLERANCE must lie between 0 and 255\n";
        return expect(file(path), tolerance);
    }
    if (command == "repainted") {
        int ms = k_default_wait_ms;
        if (args.size() > 1 || (args.size() == 1 && !to_int(args[0], ms)))
            return "error usage: repainted [MS]\n";
        if (ms < 0 || ms > k_max_command_ms)
            return "error repainted: MS must lie between 0 and " +
                   std::to_string(k_max_command_ms) + "\n";
        job = std::make_unique<repainted_command>(ms, m_scene.now(), m_screen, m_scene, m_server);
        return {};
    }
    if (command == "screenshot") {
        // The whole rest of the line is the path: blanks inside it are kept, and double quotes are
        // not removed as they are for expect.
        std::string path = file(trim(rest));
        if (path.empty())
            return "error usage: screenshot FILE\n";
        if (!write_png(path, m_screen.frame()))
            return "error cannot write " + path + "\n";
        return "ok\n";
    }
    if (command == "dump")
        return m_scene.dump() + "ok\n";
    if (command == "help")
        return std::string(k_help) + "ok\n";
    if (command == "quit") {
        m_server.stop();
        return "ok\n";
    }
    return "error unknown command: " + command + " (help lists the commands)\n";
}

// Called from the job's action, so the widgets are looked up once the clients are quiet and not
// when the line was read. Exactly one match is required; with several, the answer lists the top
// left corner of each so that tap can be used instead. On an error reached stays empty.
std::string control::press_text(const std::string &text, std::vector<uint32_t> &reached)
{
    std::vector<shown_widget> matches;
    for (const shown_widget &s : shown_widgets(m_scene))
        if (has_text(*s.shown, text))
            matches.push_back(s);
    if (matches.empty())
        return "error no shown widget has the text " + quoted(text) + "\n";
    if (matches.size() > 1) {
        std::string where;
        for (const shown_widget &s : matches)
            where += " " + std::to_string(s.area.x) + "," + std::to_string(s.area.y);
        return "error " + std::to_string(matches.size()) + " shown widgets have the text " +
               quoted(text) + ", at" + where + "\n";
    }
    const rect &r = matches[0].area;
    // The centre of the visible part, not of the whole widget: one at x 460 with width 40 on a
    // screen 480 wide is cut to width 20 and tapped at x 470, where the centre of the whole would
    // be off the screen.
    int x = r.x + r.width / 2, y = r.y + r.height / 2;
    reached = pointer_record(x, y, 1);
    pointer_record(x, y, 0);
    return "ok\n";
}

std::string control::expect(const std::string &path, int tolerance)
{
    std::string problem;
    auto expected = read_png(path, problem);
    if (!expected)
        return "error " + problem + "\n";
    const framebuffer &actual = m_screen.frame();
    // A picture made on a screen of more colours matches where the device
    // would show the same.
    expected->keep_depth_of(actual);
    comparison result = compare(actual, *expected, tolerance);
    if (!result.same_size)
        return "error the screen is " + std::to_string(actual.width) + "x" +
               std::to_string(actual.height) + ", " + path + " is " +
               std::to_string(expected->width) + "x" + std::to_string(expected->height) + "\n";
    // Both shot.png and shot lead to shot.diff.png beside the expected picture. A name that is
    // just .png is left whole, as nothing would remain of it.
    std::string base = path;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0)
        base.resize(base.size() - 4);
    std::string diff_path = base + ".diff.png";
    if (result.differing == 0) {
        // A diff image of an earlier failure would only mislead.
        ::unlink(diff_path.c_str());
        return "ok\n";
    }
    std::string answer = "error " + std::to_string(result.differing) + " pixels differ from " +
                         path + ", the first at " + std::to_string(result.first_x) + "," +
                         std::to_string(result.first_y);
    // The mismatch is reported whether or not the picture of it can be written; a failed write
    // just leaves the file out of the answer.
    if (write_png(diff_path, *result.diff))
        answer += "; the differences are marked red in " + diff_path;
    return answer + "\n";
}

} // namespace sim
