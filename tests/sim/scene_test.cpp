// The scene's rules, driven in-process with a hand-set clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "scene.hpp"
#include "zuvo.h"
#include "zuvo_server/protocol.hpp"

namespace sim {
namespace {

namespace protocol = zuvo::protocol;
using zuvo::server::is_message;
using zuvo::server::number_of;
using zuvo::server::text_of;

// Pictures exist when their name is in the map.
class fake_pictures : public picture_source {
public:
    // The name alone decides the outcome: null for a name that cannot be loaded, a 1024 by 1024
    // picture for the two large names, and a small opaque one for any other. Tests pick the
    // behaviour they need by the name they pass.
    image_ptr load(std::string_view name) override
    {
        if (name == "missing.tga" || name.empty())
            return nullptr;
        auto made = std::make_shared<image>();
        // 4 MiB of pixels, as the scene counts them (never drawn here, so
        // left unallocated): a fresh decode at every load, as of a picture
        // the cache let go, or one picture kept, as of one it still holds.
        if (name == "big.tga") {
            // 1024 x 1024 x 4 bytes is 4 MiB, or 1 << 22. That is why the tests divide picture
            // limits with >> 22 to learn how many of these fit.
            made->width = made->height = 1024;
            return made;
        }
        if (name == "kept.tga") {
            // The first load fills the member and each later one returns that same pointer, so the
            // scene can tell by identity that two widgets show one picture.
            if (!kept) {
                made->width = made->height = 1024;
                kept = made;
            }
            return kept;
        }
        // The assigned buffer has to match the size: 4 x 2 pixels of four bytes, 32 bytes in all.
        made->width = 4;
        made->height = 2;
        made->rgba.assign(4 * 2 * 4, 255);
        return made;
    }
    // Null until "kept.tga" is first loaded. From then on it owns a reference, so the picture
    // outlives whichever widgets showed it.
    image_ptr kept;
};

// Tab and timer requests take only the low 16 bits of a uid, while widget requests take the full
// 32. For example 0x10007777 becomes 0x7777. Tests keep the full uid for lookups and comparisons,
// and shorten it at the call.
uint16_t wire(uint32_t uid) { return static_cast<uint16_t>(uid & 0xFFFF); }

// Shared fixture: each test gets a fresh scene. The order of the members matters, because the
// scene is given a pointer to the pictures and a callback reading the clock. Both are declared
// ahead of it, so they are built before it and destroyed after it.
struct SceneTest : ::testing::Test {
    // Time moves only when a test adds to this. Adding alone sends nothing: a test must then call
    // advance() for due timers and ended animations to be handled.
    int64_t clock = 1000;
    fake_pictures pictures;
    // A 320 by 240 screen whose swaps and moves last 100 clock units, so the tests can stop
    // halfway at 50.
    scene_model scene{scene_options{320, 240, 100}, &pictures, [this] { return clock; }};

    // Events of one code that went to one client, taken from the outbox.
    std::vector<message> taken;
    // Appends to what earlier calls collected and never clears it. A test that wants only later
    // messages calls take() and then taken.clear(). Clearing alone would leave messages still
    // waiting in the outbox, to be collected next time.
    void take()
    {
        for (auto &m : scene.take_outbox())
            taken.push_back(m);
    }
    // Drains the outbox first, then filters everything collected so far. Results are therefore
    // cumulative: a second call for the same port returns the earlier messages again along with
    // the new ones, in the order they were sent.
    std::vector<message> to(uint32_t client, int32_t port)
    {
        take();
        std::vector<message> out;
        for (auto &m : taken)
            if (m.client == client && m.port == port)
                out.push_back(m);
        return out;
    }
    // Relies on each message to the event port carrying its code as the first value, so such
    // messages must never be empty.
    std::vector<uint32_t> event_codes(uint32_t client)
    {
        std::vector<uint32_t> out;
        for (auto &m : to(client, int32_t(ZUVO_PORT_EVENT)))
            out.push_back(m.values[0].number);
        return out;
    }
    // Unwraps the uid from a reply that should announce a new object. EXPECT is used because
    // ASSERT works only in functions returning void, so after a failure the test goes on with
    // whatever value the reply held, printed here in hex.
    uint32_t created(reply r)
    {
        EXPECT_EQ(r.kind, ZUVO_SR_NEW_WIDGET) << std::hex << r.value;
        return r.value;
    }
    // Mode 0 swaps at once and port 0 asks for no notice, so the tab is up on return without any
    // advance().
    uint32_t shown_tab(uint32_t uid, uint32_t client)
    {
        uint32_t tab = created(scene.new_tab(client));
        EXPECT_EQ(scene.set_visible_tab(client, wire(tab), 0, 0), reply_ok());
        (void)uid;
        return tab;
    }
};

// An ordinary client connects first, to show that the kind decides who is manager and not the
// order of arrival. A second client of kind 1 then shows that the first one keeps the role.
TEST_F(SceneTest, ManagerIsFirstClientOfKindOneAndHearsOfTheOthers)
{
    uint32_t app0 = scene.add_client(0, "early");
    uint32_t manager = scene.add_client(1, "zuvo_manager");
    uint32_t second = scene.add_client(1, "another");
    EXPECT_EQ(scene.manager(), manager);
    // Drops what the three arrivals caused, so that the arrival below is the only event left to
    // count.
    take();
    taken.clear();
    uint32_t app = scene.add_client(0, "player");
    auto news = to(manager, int32_t(ZUVO_PORT_EVENT));
    ASSERT_EQ(news.size(), 1u);
    // Asserted before the fields are read by name, since the names mean something only for a
    // message of this shape.
    ASSERT_TRUE(is_message<protocol::k_new_client_event>(news[0].values));
    EXPECT_EQ(number_of<protocol::k_new_client_event>(news[0].values, "client_uid"), app);
    EXPECT_EQ(text_of<protocol::k_new_client_event>(news[0].values, "name"), "player");

    // The foreground client leaving is flagged; the window goes along.
    ASSERT_EQ(scene.set_fg_app(manager, app), reply_ok());
    // Only collected messages are dropped here. Anything set_fg_app had sent the manager would
    // still be in the outbox and would break the count of two below.
    taken.clear();
    scene.remove_client(app);
    scene.remove_client(second);
    auto gone = to(manager, int32_t(ZUVO_PORT_EVENT));
    ASSERT_EQ(gone.size(), 2u);
    constexpr const auto &destroyed = protocol::k_destroyed_client_event;
    ASSERT_TRUE(is_message<destroyed>(gone[0].values));
    ASSERT_TRUE(is_message<destroyed>(gone[1].values));
    EXPECT_EQ(number_of<destroyed>(gone[0].values, "client_uid"), app);
    // The two departures differ in this flag alone: the client raised above reports 1, the one
    // never raised reports 0.
    EXPECT_EQ(number_of<destroyed>(gone[0].values, "was_foreground"), 1u);
    EXPECT_EQ(number_of<destroyed>(gone[1].values, "client_uid"), second);
    EXPECT_EQ(number_of<destroyed>(gone[1].values, "was_foreground"), 0u);
    (void)app0;
}

// Raising a second client must send the first one to the background without a request of its own.
// So a sees two events in order, while b sees one.
TEST_F(SceneTest, ForegroundChangesTellBothClients)
{
    uint32_t manager = scene.add_client(1, "m");
    uint32_t a = scene.add_client(0, "a");
    uint32_t b = scene.add_client(0, "b");
    take();
    taken.clear();
    ASSERT_EQ(scene.set_fg_app(manager, a), reply_ok());
    ASSERT_EQ(scene.set_fg_app(manager, b), reply_ok());
    EXPECT_EQ(event_codes(a), (std::vector<uint32_t>{ZUVO_SR_MOVED_TO_FG, ZUVO_SR_MOVED_TO_BG}));
    EXPECT_EQ(event_codes(b), (std::vector<uint32_t>{ZUVO_SR_MOVED_TO_FG}));
    EXPECT_EQ(scene.foreground(), b);
    // Raising also puts the client on top of its window.
    EXPECT_EQ(scene.windows()[0].clients.back(), b);
}

// One row of the table below: a request that must fail and the code it must fail with. The name is
// shown when the row does not hold.
struct refusal_case {
    const char *name;
    // Receives the uids of the manager, the requesting application and another application, in
    // that order. Rows that need tabs, labels or buses capture them from the test instead.
    std::function<reply(scene_model &, uint32_t manager, uint32_t app, uint32_t other_app)> call;
    uint32_t code;
};

// Two applications each own a tab and a label, and the second also owns a bus, so a row can tell
// "does not exist" from "belongs to someone else". All rows run in order on one scene, so whatever
// a row creates is still there for the rows after it.
TEST_F(SceneTest, RefusalsCarryTheErrorCodes)
{
    uint32_t manager = scene.add_client(1, "m");
    uint32_t app = scene.add_client(0, "a");
    uint32_t other = scene.add_client(0, "b");
    uint32_t other_tab = created(scene.new_tab(other));
    uint32_t other_label =
        created(scene.new_label(other, wire(other_tab), 0, 0, 10, 10, 0, 0, "x", {}));
    uint32_t tab = created(scene.new_tab(app));
    uint32_t label = created(scene.new_label(app, wire(tab), 0, 0, 10, 10, 0, 0, "x", {}));
    std::string bus = "music";
    ASSERT_EQ(scene.register_bus(other, &bus, 0), reply_ok());
    const std::string empty;

    const refusal_case cases[] = {
        {"unknown tab",
         [](scene_model &s, uint32_t, uint32_t a, uint32_t) { return s.set_tab_bg(a, 0x7777, {}); },
         ERROR_INVALID_TAB_UID},
        {"tab of another client",
         [&](scene_model &s, uint32_t, uint32_t a, uint32_t) {
             // The tab exists, so the lookup succeeds and the refusal comes from ownership. This
             // is a different code from the one for an unknown tab.
             return s.destroy_tab(a, wire(other_tab), 0);
         },
         ERROR_RESTRICTED_COMMAND},
        {"unknown widget",
         [](scene_model &s, uint32_t, uint32_t a, uint32_t) {
             return s.set_visibility(a, 0x10007777, 0);
         },
         ERROR_INVALID_UID},
        {"widget of another client",
         [&](scene_model &s, uint32_t, uint32_t a, uint32_t) {
             return s.set_widget_position(a, other_label, 1, 1);
         },
         ERROR_RESTRICTED_COMMAND},
        {"label text on a tab's widget of the wrong kind",
         [&](scene_model &s, uint32_t, uint32_t a, uint32_t) {
             // Makes a real widget of the caller's own that is not a label. A widget of the wrong
             // kind is answered with the same code as a uid that does not exist.
             uint32_t area = s.new_color_area(a, wire(tab), 0, 0, 1, 1, 0, 0, {}).value;
             return s.set_label_text(a, area, 0, "t");
         },
         ERROR_INVALID_UID},
        {"picture that cannot be loaded",
         [&](scene_model &s, uint32_t, uint32_t a, uint32_t) {
             return s.new_picture(a, wire(tab), 0, 0, 0, 0, "missing.tga");
         },
         ERROR_CANT_LOAD_PICTURE},
        {"button picture that cannot be loaded",
         [&](scene_model &s, uint32_t, uint32_t a, uint32_t) {
             return s.new_button(a, wire(tab), 0, 0, 52, 52, 4, 10, "missing.tga", "", {}, {});
         },
         ERROR_CANT_LOAD_PICTURE},
        {"window request of an application",
         [](scene_model &s, uint32_t, uint32_t a, uint32_t) {
             return s.set_window_visibility(a, 0, 0);
         },
         ERROR_RESTRICTED_COMMAND},
        {"window beyond the defined ones",
         [](scene_model &s, uint32_t m, uint32_t, uint32_t) {
             return s.set_window_visibility(m, 3, 1);
         },
         ERROR_WINDOW_OUT_OF_RANGE},
        {"window larger than the screen",
         [](scene_model &s, uint32_t m, uint32_t, uint32_t) {
             // The screen is 240 high, so 241 is too large by a single row. The refused definition
             // must leave the windows as they were.
             return s.define_windows(m, {{0, 0, 320, 241, 1}});
         },
         ERROR_INVALID_WINDOW_SIZE},
        {"foreground for an unknown client",
         [](scene_model &s, uint32_t m, uint32_t, uint32_t) { return s.set_fg_app(m, 999); },
         ERROR_INVALID_UID},
        {"closing another application",
         [](scene_model &s, uint32_t, uint32_t a, uint32_t o) { return s.close_client(a, o); },
         ERROR_RESTRICTED_COMMAND},
        {"swap mode out of range",
         [&](scene_model &s, uint32_t, uint32_t a, uint32_t) {
             // The tab is valid and the caller's own, so the mode is the only thing left to
             // refuse.
             return s.set_visible_tab(a, wire(tab), 4, 0);
         },
         ERROR_INVALID_SWAP_MODE},
        {"unknown timer",
         [](scene_model &s, uint32_t, uint32_t a, uint32_t) { return s.delete_timer(a, 5); },
         ERROR_INVALID_UID},
        {"unknown shared-memory block",
         [](scene_model &s, uint32_t, uint32_t a, uint32_t) {
             return s.destroy_sharemem(a, 0x40000009);
         },
         ERROR_INVALID_SHAREMEM_UID},
        {"drawable from an unknown block",
         [&](scene_model &s, uint32_t, uint32_t a, uint32_t) {
             return s.new_drawable(a, wire(tab), 0, 0, 0, 0, 0x40000009, 0, 0);
         },
         ERROR_INVALID_SHAREMEM_UID},
        {"shared memory outside /dev/shm",
         [](scene_model &s, uint32_t, uint32_t a, uint32_t) {
             return s.new_sharemem(a, 2, 2, 0, "/etc/passwd");
         },
         ERROR_CANT_SHARE_MEM},
        {"shared memory escaping /dev/shm",
         [](scene_model &s, uint32_t, uint32_t a, uint32_t) {
             // Begins with the permitted directory but resolves to /dev/x, so comparing the prefix
             // alone would let it through.
             return s.new_sharemem(a, 2, 2, 0, "/dev/shm/../x");
         },
         ERROR_CANT_SHARE_MEM},
        {"bus without a name",
         [&](scene_model &s, uint32_t, uint32_t a, uint32_t) {
             return s.register_bus(a, &empty, 0);
         },
         ZUVO_ERROR_INVALID_BUS},
        {"bus registered twice",
         [&](scene_model &s, uint32_t, uint32_t a, uint32_t) { return s.register_bus(a, &bus, 0); },
         ZUVO_ERROR_BUS_ALREADY_REGISTERED},
        {"bus notices on a port of the library",
         [&](scene_model &s, uint32_t, uint32_t a, uint32_t) {
             std::string n = "other";
             // The top bit is set, so the port is negative as an int32_t. Tab and widget notices
             // do accept such ports elsewhere in these tests, but a bus does not.
             return s.register_bus(a, &n, int32_t(0x80000003));
         },
         ZUVO_ERROR_INVALID_IPC_PORT},
        {"leaving a bus not joined",
         [&](scene_model &s, uint32_t, uint32_t a, uint32_t) {
             // The bus exists, having been registered above by the other application. The answer
             // must therefore be that the caller has not joined, and not that the bus is unknown.
             return s.unsubscribe_to_bus(a, &bus);
         },
         ZUVO_ERROR_NOT_SUBSCRIBED},
        {"unregistering a bus of another client",
         [&](scene_model &s, uint32_t, uint32_t a, uint32_t) { return s.unregister_bus(a, &bus); },
         ZUVO_ERROR_NO_OWNER},
        {"joining an unknown bus",
         [](scene_model &s, uint32_t, uint32_t a, uint32_t) {
             std::string n = "nobody";
             return s.subscribe_to_bus(a, &n);
         },
         ZUVO_ERROR_INVALID_BUS},
        {"timer without an interval",
         [](scene_model &s, uint32_t, uint32_t a, uint32_t) { return s.create_timer(a, 1, 0, 1); },
         ERROR_INCORRECT_FORMAT},
    };
    // EXPECT lets the remaining rows run after one fails, and the trace names the row in the
    // output.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(scene, manager, app, other), reply_error(c.code));
    }
    // Nothing refused changed the label.
    EXPECT_EQ(scene.find_widget(label)->text, "x");
}

// The top four bits of a uid give its class, and the low 16 must tell objects apart by themselves,
// since requests for tabs and timers carry nothing more.
TEST_F(SceneTest, UidsHaveTheirClassAndUniqueLowBits)
{
    uint32_t app = scene.add_client(0, "a");
    uint32_t t1 = created(scene.new_tab(app));
    uint32_t t2 = created(scene.new_tab(app));
    // The arguments after the client are the value reported back, the interval, and whether to
    // repeat.
    uint32_t timer = created(scene.create_timer(app, 7, 500, 1));
    uint32_t w = created(scene.new_color_area(app, wire(t1), 0, 0, 1, 1, 0, 0, {}));
    EXPECT_EQ(t1 >> 28, ZUVO_UID_TAB);
    EXPECT_EQ(timer >> 28, ZUVO_UID_TIMER);
    EXPECT_EQ(w >> 28, ZUVO_UID_WIDGET);
    EXPECT_NE(wire(t1), wire(t2));
    // Looking up the shortened form must lead back to the full uid, class bits included.
    EXPECT_EQ(scene.find_tab_by_wire(wire(t2))->uid, t2);
}

// One client cannot lock the others out of tabs: it has a limit of its own,
// and a tab it destroys frees its place again.
TEST_F(SceneTest, EachClientHasATabLimit)
{
    uint32_t greedy = scene.add_client(0, "greedy");
    uint32_t other = scene.add_client(0, "other");
    uint32_t last = 0;
    // Fills the limit exactly. The last tab's uid is kept so that one place can be freed further
    // down.
    for (size_t i = 0; i < k_max_tabs_per_client; ++i)
        last = created(scene.new_tab(greedy));
    EXPECT_EQ(scene.new_tab(greedy), reply_error(ERROR_CANT_CREATE_TAB));
    created(scene.new_tab(other));
    // Flags 0 destroys the tab at once, so its place is free for the very next request.
    ASSERT_EQ(scene.destroy_tab(greedy, wire(last), 0), reply_ok());
    created(scene.new_tab(greedy));
}

// A /dev/shm file of the given size, sparse, removed at the end.
struct shm_file {
    // Declared first and set in the initializer list, because both the constructor's body and the
    // destructor work from it.
    std::string path;
    // The process id keeps test programs running side by side apart, and the tag keeps apart
    // several files alive in one process. Truncating first clears anything an earlier run left
    // under the same name, and ftruncate then sets the size without writing data.
    explicit shm_file(off_t size, const char *tag = "")
        : path("/dev/shm/sim_test_" + std::to_string(::getpid()) + tag)
    {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }
    // Removes only the name. Under POSIX a mapping made earlier stays valid, so the scene may
    // still hold a block when this runs.
    ~shm_file() { ::unlink(path.c_str()); }
};

// No client can take what all share: past each of its limits a request is
// refused with that request's usual failure, and another client is still
// served. Each filler is cheap, so the real limits are filled.
TEST_F(SceneTest, EachClientHasLimitsOnWhatItHolds)
{
    // Two bytes back a 1 by 1 block without alpha, at two bytes a pixel. The same file serves each
    // block request in the test.
    shm_file file(2);
    // The longest length that fits in 16 bits, so few requests are needed to reach the limit on
    // texts.
    const std::string text(65535, 'x');
    // A client together with the tab it is currently filling, so that a row can keep adding
    // widgets without handling tabs itself.
    struct holder {
        scene_model &scene;
        uint32_t client;
        uint32_t tab = 0;
        size_t on_tab = 0;
        // A tab of the client's with room left, the 4,096 a tab allows
        // being below the client's limit.
        uint16_t room()
        {
            // Opens a tab on the first call and again after each 4,096 widgets. Without this, a
            // full tab would refuse the widget before the client's own limit was reached.
            if (tab == 0 || on_tab == 4096) {
                tab = scene.new_tab(client).value;
                on_tab = 0;
            }
            // Counted before the widget is made, so this must be called exactly once for each
            // widget request.
            ++on_tab;
            return static_cast<uint16_t>(tab);
        }
    };
    // Each row gives the number of requests that must succeed and the refusal expected for the
    // next one. The callback also gets the request's index, for rows whose objects need distinct
    // names.
    const struct {
        const char *what;
        size_t limit;
        uint32_t refusal;
        std::function<reply(holder &, size_t)> make;
    } cases[] = {
        {"widgets over all its tabs", k_max_widgets_per_client, ERROR_TOO_MANY_WIDGETS,
         [](holder &h, size_t) {
             return h.scene.new_color_area(h.client, h.room(), 0, 0, 1, 1, 0, 0, {});
         }},
        {"drawables", k_max_drawables_per_client, ERROR_TOO_MANY_WIDGETS,
         [](holder &h, size_t) {
             return h.scene.new_drawable(h.client, h.room(), 0, 0, 1, 1, 0, 0, 0);
         }},
        {"shared-memory blocks", sharemem_table::k_max_blocks_per_client, ERROR_CANT_SHARE_MEM,
         [&](holder &h, size_t) { return h.scene.new_sharemem(h.client, 1, 1, 0, file.path); }},
        {"buses", bus_registry::k_max_buses_per_client, ZUVO_ERROR_CANT_RESERVE_UID,
         [](holder &h, size_t i) {
             // Names are unique across the whole scene, so the client's uid goes in front.
             // Otherwise the second client's first bus would clash with the greedy client's.
             std::string name = std::to_string(h.client) + "." + std::to_string(i);
             return h.scene.register_bus(h.client, &name, 0);
         }},
        {"bytes of texts", k_max_text_bytes_per_client / 65536, ERROR_NO_MEMORY,
         [&](holder &h, size_t) {
             // 65,535 bytes and a one-byte picture name: 64 KiB a button.
             return h.scene.new_button(h.client, h.room(), 0, 0, 1, 1, 0, 0, "p", text, {}, {});
         }},
        {"distinct pictures, each decoded afresh", k_max_picture_bytes_per_client >> 22,
         ERROR_CANT_LOAD_PICTURE,
         [](holder &h, size_t) {
             // The name repeats but each load returns a new image, so each request counts another
             // 4 MiB. With "kept.tga" the limit would never be reached.
             return h.scene.new_picture(h.client, h.room(), 0, 0, 0, 0, "big.tga");
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // New clients for each row, so nothing counted in an earlier row weighs on this one.
        holder greedy{scene, scene.add_client(0, "greedy")};
        holder other{scene, scene.add_client(0, "other")};
        // Success comes in two forms: a reply carrying a new uid, or a plain ok, as from
        // registering a bus.
        auto served = [](reply r) { return r.kind == ZUVO_SR_NEW_WIDGET || r == reply_ok(); };
        for (size_t i = 0; i < c.limit; ++i)
            ASSERT_TRUE(served(c.make(greedy, i))) << i;
        // The request just past the limit. The other client's identical request right after it
        // shows that the limit belongs to the client and not to the scene.
        EXPECT_EQ(c.make(greedy, c.limit), reply_error(c.refusal));
        EXPECT_TRUE(served(c.make(other, 0))) << "another client";
        // Leaving releases what both clients held, so the rows cannot add up to a limit that all
        // clients share.
        scene.remove_client(greedy.client);
        scene.remove_client(other.client);
    }
}

// The texts and pictures a client's widgets hold are counted as they
// change too: a longer text needs room, a shorter one gives it back, and
// the same picture held twice counts once.
TEST_F(SceneTest, ChangedTextsAndPicturesStayWithinTheClientsLimits)
{
    uint32_t app = scene.add_client(0, "a");
    uint16_t tab = wire(created(scene.new_tab(app)));
    const std::string text(65535, 'x');
    std::vector<uint32_t> labels;
    // Whole texts of 65,535 bytes until less than one more fits. The remainder of this division
    // stays free and is needed further down.
    for (size_t i = 0; i < k_max_text_bytes_per_client / 65535; ++i)
        labels.push_back(created(scene.new_label(app, tab, 0, 0, 1, 1, 0, 0, text, {})));
    uint32_t last = created(scene.new_label(app, tab, 0, 0, 1, 1, 0, 0, "", {}));
    EXPECT_EQ(scene.set_label_text(app, last, 0, text), reply_error(ERROR_NO_MEMORY));
    // Shrinking to five bytes gives back 65,530. The long text accepted next needs 65,535, so it
    // also draws on the remainder left by the loop above.
    ASSERT_EQ(scene.set_label_text(app, labels[0], 0, "short"), reply_ok());
    EXPECT_EQ(scene.set_label_text(app, last, 0, text), reply_ok());

    // Pictures of 4 MiB, each load a fresh decode: all but one fill the
    // limit, the last goes to a button that had none.
    app = scene.add_client(0, "b");
    tab = wire(created(scene.new_tab(app)));
    // Counting from 1 leaves room for exactly one more picture of 4 MiB.
    for (size_t i = 1; i < k_max_picture_bytes_per_client >> 22; ++i)
        created(scene.new_picture(app, tab, 0, 0, 0, 0, "big.tga"));
    uint32_t full = created(scene.new_button(app, tab, 0, 0, 1, 1, 0, 0, "", "", {}, {}));
    uint32_t empty = created(scene.new_button(app, tab, 0, 0, 1, 1, 0, 0, "", "", {}, {}));
    ASSERT_EQ(scene.set_picture(app, full, "big.tga"), reply_ok());
    // The client is at its limit here, so this works only if the old picture's bytes are taken off
    // before the new one is checked. Adding first would refuse each replacement at the limit.
    EXPECT_EQ(scene.set_picture(app, full, "big.tga"), reply_ok())
        << "the picture replaced makes room for its successor";
    EXPECT_EQ(scene.set_picture(app, empty, "big.tga"), reply_error(ERROR_CANT_LOAD_PICTURE));
    // Taking the picture off the full button gives back its 4 MiB, so the request refused just
    // before now succeeds.
    ASSERT_EQ(scene.set_picture(app, full, ""), reply_ok());
    EXPECT_EQ(scene.set_picture(app, empty, "big.tga"), reply_ok());

    // The names of a client's buses are among its texts.
    app = scene.add_client(0, "c");
    tab = wire(created(scene.new_tab(app)));
    // The division is by 65,536 but each text has 65,535 bytes, so at least one byte is left over
    // for each label. That is enough for the 16-byte name below but not for the 64-byte one.
    for (size_t i = 0; i < k_max_text_bytes_per_client / 65536; ++i)
        created(scene.new_label(app, tab, 0, 0, 1, 1, 0, 0, text, {}));
    const std::string name(64, 'n');
    EXPECT_EQ(scene.register_bus(app, &name, 0), reply_error(ZUVO_ERROR_CANT_RESERVE_UID));
    const std::string shorter(16, 'n');
    ASSERT_EQ(scene.register_bus(app, &shorter, 0), reply_ok());
    ASSERT_EQ(scene.unregister_bus(app, &shorter), reply_ok());
    EXPECT_EQ(scene.register_bus(app, &shorter, 0), reply_ok()) << "given back";
}

// Pictures that the widgets of every client hold have a limit in all,
// each picture counted once however many widgets of whichever clients show
// it.
TEST_F(SceneTest, PicturesHaveALimitInAll)
{
    // How many 4 MiB pictures one client may hold by its own limit.
    const size_t per_client = k_max_picture_bytes_per_client >> 22;
    std::vector<uint32_t> clients;
    // Enough clients, each filled to its own limit, to reach the limit for all together exactly.
    // The first holds the kept picture as one of its share.
    for (size_t n = 0; n < k_max_picture_bytes / k_max_picture_bytes_per_client; ++n) {
        uint32_t c = scene.add_client(0, "c");
        uint16_t tab = wire(created(scene.new_tab(c)));
        created(scene.new_picture(c, tab, 0, 0, 0, 0, n == 0 ? "kept.tga" : "big.tga"));
        for (size_t i = 1; i < per_client; ++i)
            created(scene.new_picture(c, tab, 0, 0, 0, 0, "big.tga"));
        clients.push_back(c);
    }
    uint32_t late = scene.add_client(0, "late");
    uint16_t tab = wire(created(scene.new_tab(late)));
    // This client holds no picture yet, so its own limit cannot be the reason. Only the total can
    // refuse it.
    EXPECT_EQ(scene.new_picture(late, tab, 0, 0, 0, 0, "big.tga"),
              reply_error(ERROR_CANT_LOAD_PICTURE));
    // The first client's widget already had this picture counted, so the total does not grow and
    // the request passes although the total is full.
    EXPECT_EQ(scene.new_picture(late, tab, 0, 0, 0, 0, "kept.tga").kind, ZUVO_SR_NEW_WIDGET)
        << "a picture that another client holds costs nothing more in all";
    // Not the first client, whose departure would also affect the kept picture. This one held only
    // fresh decodes, so its whole share comes free.
    scene.remove_client(clients[2]);
    created(scene.new_picture(late, tab, 0, 0, 0, 0, "big.tga"));
}

// Drawables and shared-memory blocks cost the server their pixels (a
// block is copied at every draw): each client has a budget, and all
// together another, whatever sparse files a client brings.
// What all clients share is divided by the peers' users too, since one
// user may open any number of connections: a user other than root and the
// server's own holds a quarter of each pool, all such users together half,
// and root keeps the rest. Small pools here, so that each is filled.
TEST(UserShares, EachUserHoldsAShareOfWhatAllShare)
{
    // Three ordinary users and root. The third is needed to show that the half for ordinary users
    // can run out before a user's own quarter does.
    constexpr uint32_t k_first = 1000, k_second = 1001, k_third = 1002, k_root = 0;
    // A block file of each user's own (a block is taken only from those).
    std::vector<std::unique_ptr<shm_file>> files;
    // Stays true only if each file could be handed to its user, which needs privileges. After one
    // failure the remaining chown calls are skipped, since the flag is tested first.
    bool owned_files = true;
    for (uint32_t user : {k_first, k_second, k_third, k_root}) {
        // Eight bytes back a 2 by 2 block without alpha. The user id in the tag gives each user a
        // separate file.
        files.push_back(std::make_unique<shm_file>(8, ("_shares" + std::to_string(user)).c_str()));
        owned_files = owned_files && ::chown(files.back()->path.c_str(), user, 0) == 0;
    }
    // One pool under test: how to shrink it, a request that takes one unit of it, and the reply
    // once it is used up. Plain function pointers suffice because the lambdas capture nothing.
    struct share_case {
        const char *name;
        void (*shrink)(share_pools &);
        reply (*make)(scene_model &, uint32_t client, uint16_t tab, const std::string &file);
        reply refusal;
    };
    // Each pool is cut to 40 units, so a quarter is 10 and a half is 20, and the same counts hold
    // for all rows. The other pools keep their usual sizes.
    const share_case cases[] = {
        {"tab uids", [](share_pools &p) { p.tab_uids = 40; },
         [](scene_model &s, uint32_t c, uint16_t, const std::string &) { return s.new_tab(c); },
         reply_error(ERROR_CANT_CREATE_TAB)},
        {"timers", [](share_pools &p) { p.timers = 40; },
         [](scene_model &s, uint32_t c, uint16_t, const std::string &) {
             return s.create_timer(c, 0, 1000, 1);
         },
         reply_error(ZUVO_ERROR_CANT_RESERVE_UID)},
        {"pixels", [](share_pools &p) { p.pixel_bytes = 40 * 64; },
         [](scene_model &s, uint32_t c, uint16_t tab, const std::string &) {
             // 4 x 4 pixels of four bytes is 64 bytes, one of the 40 units set for this pool.
             return s.new_drawable(c, tab, 0, 0, 4, 4, 0, 0, 0);
         },
         reply_error(ERROR_NO_MEMORY)},
        {"texts", [](share_pools &p) { p.text_bytes = 40 * 16; },
         [](scene_model &s, uint32_t c, uint16_t tab, const std::string &) {
             // The text is 16 bytes long, so each label takes one of the 40 units.
             return s.new_label(c, tab, 0, 0, 10, 10, 0, 0, "sixteen letters.", {});
         },
         reply_error(ERROR_NO_MEMORY)},
        {"blocks' descriptors", [](share_pools &p) { p.descriptors = 40; },
         [](scene_model &s, uint32_t c, uint16_t, const std::string &path) {
             return s.new_sharemem(c, 2, 2, 0, path);
         },
         reply_error(ERROR_CANT_SHARE_MEM)},
    };
    for (const auto &sc : cases) {
        SCOPED_TRACE(sc.name);
        // Two rows need special care: the one counting tabs must not spend tabs on setup, and the
        // one with blocks needs files owned by the users.
        const bool tabs = std::string(sc.name) == "tab uids";
        const bool blocks = std::string(sc.name) == "blocks' descriptors";
        if (blocks && !owned_files)
            continue; // files of other users need root
        scene_options options{320, 240, 0};
        sc.shrink(options.pools);
        // A new scene for each row, since the pools are set through the options. No row loads a
        // picture, so none are provided, and the clock stands still.
        scene_model scene(options, nullptr, [] { return int64_t{0}; });
        struct member {
            uint32_t uid;
            uint16_t tab;
            std::string file;
        };
        // Each client with a tab for its widgets (but where tabs are counted).
        auto client_of = [&](uint32_t user, size_t index) {
            uint32_t c = scene.add_client(0, "", user);
            uint16_t tab = tabs ? 0 : uint16_t(scene.new_tab(c).value & 0xFFFF);
            return member{c, tab, files[index]->path};
        };
        // Repeats the row's request until it meets the expected refusal, and returns how many
        // succeeded. Any other failure gives -1, which no expected count equals, so a wrong error
        // cannot pass for a full pool.
        auto fill = [&](const member &m) {
            int made = 0;
            for (reply r; (r = sc.make(scene, m.uid, m.tab, m.file)) != sc.refusal; ++made)
                if (r.kind != ZUVO_SR_NEW_WIDGET && r != reply_ok())
                    return -1;
            return made;
        };
        // All five connect before anything is filled, so tabs made during setup do not depend on
        // how full the pool is.
        member a1 = client_of(k_first, 0), a2 = client_of(k_first, 0), b = client_of(k_second, 1),
               c = client_of(k_third, 2), root = client_of(k_root, 3);
        // Traced through the 40 units: a1 takes its user's 10 and a2 finds none left. b takes
        // another 10, which brings ordinary users to 20, so c gets none despite an unused quarter.
        // Root then takes the remaining 20.
        EXPECT_EQ(fill(a1), 10) << "a quarter of the pool";
        EXPECT_EQ(fill(a2), 0) << "another connection of the same user";
        EXPECT_EQ(fill(b), 10) << "a second user: its own quarter";
        EXPECT_EQ(fill(c), 0) << "every other user together: half of the pool";
        EXPECT_EQ(fill(root), 20) << "root keeps the rest";
        // What a user's clients give back is free for the other users again.
        scene.remove_client(a1.uid);
        // Both connections of the first user are gone, so ordinary users hold only b's 10. The
        // third user can now take 10 more, even with root still holding 20.
        scene.remove_client(a2.uid);
        EXPECT_EQ(fill(c), 10);
        // A user with no connections left must hold nothing in these pools, including the tabs
        // made for its widgets during setup.
        EXPECT_EQ(scene.shares().held(k_first, share::tab_uids) +
                      scene.shares().held(k_first, share::pixel_bytes) +
                      scene.shares().held(k_first, share::text_bytes),
                  0u);
    }
}

TEST_F(SceneTest, PixelsHaveALimitPerClientAndInAll)
{
    // 4096 x 4096 pixels at two bytes each is 32 MiB. The file is sparse, and one file can back
    // all the blocks because each block is counted separately.
    shm_file file(off_t(4096) * 4096 * 2);
    uint32_t a = scene.add_client(0, "a"), b = scene.add_client(0, "b");
    uint32_t c = scene.add_client(0, "c");
    uint16_t a_tab = wire(created(scene.new_tab(a)));
    uint16_t c_tab = wire(created(scene.new_tab(c)));
    const size_t mib = size_t(1) << 20;

    // a: a 16 MiB drawable and three 32 MiB blocks, then one more of each.
    created(scene.new_drawable(a, a_tab, 0, 0, 2048, 2048, 0, 0, 0));
    for (int i = 0; i < 3; ++i)
        created(scene.new_sharemem(a, 4096, 4096, 0, file.path));
    // Another 32 MiB would make 144 MiB and is refused, while the 16 MiB drawable after it lands
    // exactly on 128 MiB. A limit may be reached but not passed, and a refused request must count
    // for nothing.
    EXPECT_EQ(scene.new_sharemem(a, 4096, 4096, 0, file.path), reply_error(ERROR_CANT_SHARE_MEM));
    created(scene.new_drawable(a, a_tab, 0, 0, 2048, 2048, 0, 0, 0));
    EXPECT_EQ(scene.pixel_bytes(), k_max_pixel_bytes_per_client);
    EXPECT_EQ(scene.new_drawable(a, a_tab, 0, 0, 1, 1, 0, 0, 0), reply_error(ERROR_NO_MEMORY));

    // b fills the rest of what all share; c, far from its own budget, is
    // refused both ways.
    for (int i = 0; i < 4; ++i)
        created(scene.new_sharemem(b, 4096, 4096, 0, file.path));
    EXPECT_EQ(scene.pixel_bytes(), k_max_pixel_bytes);
    EXPECT_EQ(scene.new_drawable(c, c_tab, 0, 0, 1, 1, 0, 0, 0), reply_error(ERROR_NO_MEMORY));
    EXPECT_EQ(scene.new_sharemem(c, 1, 1, 0, file.path), reply_error(ERROR_CANT_SHARE_MEM));

    // What a destroyed tab and a client that left held is free again.
    ASSERT_EQ(scene.destroy_tab(a, a_tab, 0), reply_ok());
    // The tab held two drawables of 16 MiB. Blocks belong to the client and not to a tab, so the
    // three blocks stay counted.
    EXPECT_EQ(scene.pixel_bytes(), k_max_pixel_bytes - 32 * mib);
    created(scene.new_drawable(c, c_tab, 0, 0, 1, 1, 0, 0, 0));
    scene.remove_client(b);
    // The three blocks of a, 96 MiB, plus the single pixel of c at four bytes.
    EXPECT_EQ(scene.pixel_bytes(), 96 * mib + 4);
    uint32_t block = created(scene.new_sharemem(c, 4096, 4096, 0, file.path));
    ASSERT_EQ(scene.destroy_sharemem(c, block), reply_ok());
    EXPECT_EQ(scene.pixel_bytes(), 96 * mib + 4);
}

// Flag 8 puts off the destruction of a tab that is on screen until another one takes its place, so
// an application can drop a dialog before it has shown what comes next.
TEST_F(SceneTest, DeferredDestroyWaitsUntilAnotherTabIsShown)
{
    uint32_t app = scene.add_client(0, "a");
    uint32_t dialog = created(scene.new_tab(app));
    uint32_t button =
        created(scene.new_button(app, wire(dialog), 0, 0, 10, 10, 4, 3, "", "OK", {}, {}));
    ASSERT_EQ(scene.set_visible_tab(app, wire(dialog), 0, 0), reply_ok());
    ASSERT_EQ(scene.destroy_tab(app, wire(dialog), 8), reply_ok());
    // Still usable while shown: presses still reach its buttons.
    ASSERT_NE(scene.find_tab(dialog), nullptr);
    EXPECT_EQ(scene.widget_at(5, 5).target, scene.find_widget(button));
    // Shown again while its destruction is pending: said so.
    EXPECT_EQ(scene.set_visible_tab(app, wire(dialog), 0, 0), reply_error(ERROR_DESTROY_DELAYED));

    uint32_t main_tab = created(scene.new_tab(app));
    // An instant swap, so the pending destruction is carried out within this call, with no
    // advance() needed. The button goes together with its tab.
    ASSERT_EQ(scene.set_visible_tab(app, wire(main_tab), 0, 0), reply_ok());
    EXPECT_EQ(scene.find_tab(dialog), nullptr);
    EXPECT_EQ(scene.find_widget(button), nullptr);

    // Flags 8 on a tab that is not shown destroys it at once; flags 0 on the
    // shown tab too.
    uint32_t hidden = created(scene.new_tab(app));
    ASSERT_EQ(scene.destroy_tab(app, wire(hidden), 8), reply_ok());
    EXPECT_EQ(scene.find_tab(hidden), nullptr);
    ASSERT_EQ(scene.destroy_tab(app, wire(main_tab), 0), reply_ok());
    // Zero stands for no visible tab inside the scene, while a client that asks gets an error and
    // not a zero uid.
    EXPECT_EQ(scene.find_client(app)->visible_tab, 0u);
    EXPECT_EQ(scene.get_visible_tab(app), reply_error(ERROR_NO_VISIBLE_TAB));
}

TEST_F(SceneTest, AnimatedSwapKeepsTheOldTabUntilItEndsThenNotifies)
{
    uint32_t app = scene.add_client(0, "a");
    uint32_t first = created(scene.new_tab(app));
    ASSERT_EQ(scene.set_visible_tab(app, wire(first), 0, 0x80000001), reply_ok());
    // A notice is sent even though nothing was animated, so a client may wait for it whatever mode
    // it chose.
    EXPECT_EQ(to(app, int32_t(0x80000001)).size(), 1u) << "an instant swap notifies at once";
    // The tab is shown, so this only marks it. It must survive the whole animation below, because
    // it is still being drawn.
    ASSERT_EQ(scene.destroy_tab(app, wire(first), 8), reply_ok());

    uint32_t second = created(scene.new_tab(app));
    ASSERT_EQ(scene.set_visible_tab(app, wire(second), 2, 0x80000004), reply_ok());
    clock += 50;
    scene.advance();
    EXPECT_TRUE(to(app, int32_t(0x80000004)).empty());
    // Both tabs are placed while the swap runs. At 50 of 100 units each has covered half of the
    // 320 pixels, which gives -160 and +160.
    auto halfway = scene.placements(0);
    ASSERT_EQ(halfway.size(), 2u);
    EXPECT_EQ(halfway[0].dx, -160); // the old tab leaves to the left
    EXPECT_EQ(halfway[1].dx, 160);  // the new one comes from the right
    EXPECT_NE(scene.find_tab(first), nullptr);
    // The swap still has 50 units to go, and its end is what the loop must wake up for.
    EXPECT_EQ(scene.next_timeout(), 50);

    clock += 50;
    scene.advance();
    auto done = to(app, int32_t(0x80000004));
    ASSERT_EQ(done.size(), 1u);
    // The notice names the tab that came in, not the one that left.
    EXPECT_EQ(number_of<protocol::k_scroll_notification>(done[0].values, "tab"), second);
    EXPECT_EQ(scene.find_tab(first), nullptr);
    EXPECT_EQ(scene.placements(0).size(), 1u);
}

// A move takes the target offset, a port and a value. The value is handed back in the notice, so
// the client can tell which of its moves ended.
TEST_F(SceneTest, TabMovesAreAnimatedAndReportedWithTheirValue)
{
    uint32_t manager = scene.add_client(1, "m");
    uint32_t tab = created(scene.new_tab(manager));
    // Placed at once without a port, as the manager does before sliding in.
    ASSERT_EQ(scene.set_tab_offset(manager, wire(tab), -320, 0, 0, 0), reply_ok());
    ASSERT_EQ(scene.set_visible_tab(manager, wire(tab), 0, 0), reply_ok());
    EXPECT_EQ(scene.placements(0)[0].dx, -320);
    ASSERT_EQ(scene.set_tab_offset(manager, wire(tab), 0, 0, 11, 80), reply_ok());
    clock += 25;
    // A quarter of the time has passed: -320 + 320 x 25 / 100 is -240. It is read before
    // advance(), so placements follow the clock directly.
    EXPECT_EQ(scene.placements(0)[0].dx, -240);
    scene.advance();
    EXPECT_TRUE(to(manager, 11).empty());
    clock += 75;
    scene.advance();
    auto notice = to(manager, 11);
    ASSERT_EQ(notice.size(), 1u);
    ASSERT_TRUE(is_message<protocol::k_scroll_notification>(notice[0].values));
    EXPECT_EQ(number_of<protocol::k_scroll_notification>(notice[0].values, "tab"), tab);
    EXPECT_EQ(number_of<protocol::k_scroll_notification>(notice[0].values, "value"), 80u);
    EXPECT_EQ(scene.placements(0)[0].dx, 0);

    // A move interrupted by another one is reported as ended, so every
    // move asked for with a port gets its one message.
    ASSERT_EQ(scene.set_tab_offset(manager, wire(tab), -320, 0, 11, 80), reply_ok());
    clock += 50;
    ASSERT_EQ(scene.set_tab_offset(manager, wire(tab), 0, 0, 11, 81), reply_ok());
    // The count includes the notice already received. The second one belongs to the interrupted
    // move and is sent at once, without advance().
    EXPECT_EQ(to(manager, 11).size(), 2u);
    clock += 100;
    scene.advance();
    EXPECT_EQ(to(manager, 11).size(), 3u);
}

// A loop pass (advance, then next_timeout) looks only at what is due: a
// thousand idle clients with still tabs and timers far ahead cost it
// nothing, and a move or a timer coming due is looked at once.
TEST_F(SceneTest, APassLooksOnlyAtWhatIsDue)
{
    // Each idle client has a shown tab, a hidden one and a distant timer, so a pass that walked
    // over clients, tabs or timers would show up as a thousand visits or more.
    for (int i = 0; i < 1000; ++i) {
        uint32_t idle = scene.add_client(0, "idle");
        shown_tab(0, idle);
        created(scene.new_tab(idle));
        created(scene.create_timer(idle, i, 60000, 1));
    }
    uint32_t busy = scene.add_client(0, "busy");
    uint16_t tab = wire(shown_tab(0, busy));
    uint16_t other = wire(created(scene.new_tab(busy)));
    scene.take_outbox();

    // Measures one loop pass as the growth of the scene's visit counter, so earlier passes and
    // setup do not matter.
    auto pass = [&] {
        uint64_t before = scene.pass_visits();
        scene.advance();
        (void)scene.next_timeout();
        return scene.pass_visits() - before;
    };
    EXPECT_LE(pass(), 2u) << "idle clients and still tabs were visited";
    EXPECT_EQ(scene.next_timeout(), 60000);

    // A move, a swap and a short timer: each is looked at when it is due.
    ASSERT_EQ(scene.set_tab_offset(busy, tab, 10, 0, 77, 5), reply_ok());
    ASSERT_EQ(scene.set_visible_tab(busy, other, 1, 78), reply_ok());
    created(scene.create_timer(busy, 9, 50, 0));
    // The timer at 50 comes before the end of the move and the swap at 100, so it sets the wait.
    EXPECT_EQ(scene.next_timeout(), 50);
    clock += 50;
    EXPECT_LE(pass(), 3u);
    clock += 50;
    EXPECT_LE(pass(), 5u) << "the move and the swap end";
    EXPECT_EQ(to(busy, 77).size(), 1u);
    EXPECT_EQ(to(busy, 78).size(), 1u);
    EXPECT_LE(pass(), 2u);
    // The idle clients' timers were set before the clock moved by 100 in all, so that much less
    // remains.
    EXPECT_EQ(scene.next_timeout(), 60000 - 100);
}

// With intervals of 100 and 40, the repeating timer fires at 40 and 80 and the single one at 100.
// The next repeat would come at 120, after the last check.
TEST_F(SceneTest, TimersFireOnceOrRepeatWithTheirValue)
{
    uint32_t app = scene.add_client(0, "a");
    uint32_t once = created(scene.create_timer(app, 7, 100, 0));
    uint32_t every = created(scene.create_timer(app, 9, 40, 1));
    // Filters by message shape, because the event port carries other kinds of event too. The
    // result covers the whole test so far, not just the last step.
    auto timer_events = [&] {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (auto &m : to(app, int32_t(ZUVO_PORT_EVENT)))
            if (is_message<protocol::k_timer_event>(m.values))
                out.emplace_back(number_of<protocol::k_timer_event>(m.values, "timer"),
                                 number_of<protocol::k_timer_event>(m.values, "value"));
        return out;
    };
    EXPECT_EQ(scene.next_timeout(), 40);
    clock += 40;
    scene.advance();
    clock += 40;
    scene.advance();
    EXPECT_EQ(timer_events().size(), 2u);
    clock += 20;
    scene.advance();
    auto all = timer_events();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], std::make_pair(every, 9u));
    EXPECT_EQ(all[2], std::make_pair(once, 7u));
    // A timer that fires once is removed as it fires, so its uid no longer resolves.
    EXPECT_EQ(scene.find_timer_by_wire(wire(once)), nullptr);
    ASSERT_EQ(scene.delete_timer(app, wire(every)), reply_ok());
    clock += 1000;
    scene.advance();
    EXPECT_EQ(timer_events().size(), 3u);
    // -1 means that nothing is pending and the loop may wait without a limit.
    EXPECT_EQ(scene.next_timeout(), -1);
}

TEST_F(SceneTest, BusesTellTheirOwnerWhoJoinsAndLeaves)
{
    uint32_t owner = scene.add_client(0, "o");
    uint32_t member = scene.add_client(0, "m");
    std::string name = "music";
    ASSERT_EQ(scene.register_bus(owner, &name, 40), reply_ok());
    ASSERT_EQ(scene.subscribe_to_bus(member, &name), reply_ok());
    // Joining twice is refused and must not send the owner a second notice, or the count of two
    // below would fail.
    EXPECT_EQ(scene.subscribe_to_bus(member, &name), reply_error(ZUVO_ERROR_ALREADY_SUBSCRIBED));
    scene.remove_client(member); // leaving the server leaves the bus
    auto notices = to(owner, 40);
    ASSERT_EQ(notices.size(), 2u);
    constexpr const auto &notice = protocol::k_bus_notice;
    EXPECT_EQ(number_of<notice>(notices[0].values, "request"), ZUVO_REQUEST_SUBSCRIBE_TO_BUS);
    EXPECT_EQ(number_of<notice>(notices[0].values, "client_uid"), member);
    EXPECT_EQ(text_of<notice>(notices[0].values, "name"), "music");
    EXPECT_EQ(number_of<notice>(notices[1].values, "request"), ZUVO_REQUEST_UNSUBSCRIBE_TO_BUS);
    EXPECT_TRUE(scene.find_bus("music")->subscribers.empty());
    ASSERT_EQ(scene.unregister_bus(owner, &name), reply_ok());
    EXPECT_EQ(scene.find_bus("music"), nullptr);
    EXPECT_EQ(scene.register_bus(owner, nullptr, 0), reply_error(ZUVO_ERROR_INVALID_BUS));
}

TEST_F(SceneTest, PressGoesToTopmostWidgetWithPortElseToucheventToManager)
{
    uint32_t manager = scene.add_client(1, "m");
    uint32_t app = scene.add_client(0, "a");
    // Two windows that both cover the screen. The second, meant for the manager, starts hidden, so
    // it takes no presses until it is shown further down.
    ASSERT_EQ(scene.define_windows(manager, {{0, 0, 320, 240, 1}, {0, 0, 320, 240, 0}}),
              reply_ok());
    ASSERT_EQ(scene.set_client_window(manager, manager, 1), reply_ok());
    uint32_t app_tab = shown_tab(0, app);
    uint32_t button = created(
        scene.new_button(app, wire(app_tab), 10, 20, 50, 30, 4, 0x80000002, "", "Go", {}, {}));
    // A label without a port lies over the button: it lets the press through.
    created(scene.new_label(app, wire(app_tab), 0, 0, 320, 240, 0, 0, "cover", {}));
    take();
    taken.clear();

    // The button begins at 10, 20, so a press at 15, 30 is reported as 5, 10 inside the widget
    // along with the unchanged screen position.
    scene.press(15, 30, 1);
    auto events = to(app, int32_t(0x80000002));
    ASSERT_EQ(events.size(), 1u);
    const auto &v = events[0].values;
    constexpr const auto &pressed = protocol::k_widget_event;
    ASSERT_TRUE(is_message<pressed>(v));
    EXPECT_EQ(number_of<pressed>(v, "widget"), button);
    EXPECT_EQ(number_of<pressed>(v, "x"), 5u); // inside the widget
    EXPECT_EQ(number_of<pressed>(v, "y"), 10u);
    EXPECT_EQ(number_of<pressed>(v, "screen_x"), 15u);
    EXPECT_EQ(number_of<pressed>(v, "screen_y"), 30u);

    // Nowhere to go: the manager hears of it.
    scene.press(300, 200, 1);
    auto touches = to(manager, int32_t(ZUVO_PORT_EVENT));
    ASSERT_EQ(touches.size(), 1u);
    ASSERT_TRUE(is_message<protocol::k_touch_event>(touches[0].values));
    EXPECT_EQ(number_of<protocol::k_touch_event>(touches[0].values, "x"), 300u);

    // A point beyond the screen's edges, which a pointer record can name
    // and a touch screen cannot, reaches no one.
    taken.clear();
    // Valid points run from 0 to 319 across and 0 to 239 down. The first four points miss by one
    // pixel, one at each edge, and the last is far outside. Writing the first as a std::pair fixes
    // the type of the list.
    for (auto [x, y] : {std::pair{-1, 30}, {15, -1}, {320, 30}, {15, 240}, {-32768, 100000}})
        scene.press(x, y, 1);
    take();
    EXPECT_TRUE(taken.empty());

    // The manager's shown window lies above: its background takes the press.
    uint32_t manager_tab = shown_tab(0, manager);
    uint32_t background = created(scene.new_color_area(manager, wire(manager_tab), 0, 0, 320, 240,
                                                       {}, 20, {63, 63, 63, 192}));
    ASSERT_EQ(scene.set_window_visibility(manager, 1, 1), reply_ok());
    scene.press(15, 30, 1);
    auto on_manager = to(manager, 20);
    ASSERT_EQ(on_manager.size(), 1u);
    EXPECT_EQ(number_of<protocol::k_widget_event>(on_manager[0].values, "widget"), background);
    // A hidden widget takes nothing.
    ASSERT_EQ(scene.set_visibility(manager, background, 0), reply_ok());
    // With its only widget hidden, the manager's window does not block presses even though it is
    // shown and on top. The press falls through to the window below.
    EXPECT_EQ(scene.widget_at(15, 30).target, scene.find_widget(button));
}

TEST_F(SceneTest, WindowsRedefinedMoveOrphanedClientsToWindowZero)
{
    uint32_t manager = scene.add_client(1, "m");
    uint32_t app = scene.add_client(0, "a");
    ASSERT_EQ(scene.define_windows(manager,
                                   {{0, 0, 320, 240, 1}, {0, 0, 320, 240, 1}, {0, 0, 10, 10, 1}}),
              reply_ok());
    ASSERT_EQ(scene.set_client_window(manager, app, 2), reply_ok());
    // Leaves only window 0, so the window the application was in no longer exists.
    ASSERT_EQ(scene.define_windows(manager, {{0, 0, 320, 240, 1}}), reply_ok());
    EXPECT_EQ(scene.find_client(app)->window, 0);
    // The client's window number and the window's list of clients have to agree, so both sides are
    // checked.
    auto &clients = scene.windows()[0].clients;
    EXPECT_NE(std::find(clients.begin(), clients.end(), app), clients.end());
}

TEST_F(SceneTest, DrawableUpdatesCheckTheirBlobAndStayInside)
{
    uint32_t app = scene.add_client(0, "a");
    uint32_t tab = created(scene.new_tab(app));
    uint32_t d = created(scene.new_drawable(app, wire(tab), 0, 0, 2, 2, 0, 0, 0));
    const uint8_t rgb[] = {1, 2, 3, 4, 5, 6};
    const uint8_t rgba[] = {9, 8, 7, 128};
    // The offset counts pixels, not bytes: pixel 2 begins at byte 8 of the stored RGBA. Data
    // without alpha is stored with alpha 255.
    EXPECT_EQ(scene.update_drawable(app, d, 2, 0, rgb), reply_ok());
    EXPECT_EQ(scene.update_drawable(app, d, 0, ZUVO_PIXELS_RGBA, rgba), reply_ok());
    const auto &px = scene.find_widget(d)->pixels;
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4),
              (std::vector<uint8_t>{9, 8, 7, 128}));
    EXPECT_EQ(std::vector<uint8_t>(px.begin() + 8, px.end()),
              (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
    // The drawable has four pixels. Five bytes do not divide into three-byte pixels, two pixels
    // from offset 3 would end at 5, and -1 lies before the start.
    const struct {
        const char *name;
        int32_t first;
        size_t bytes;
    } bad[] = {{"not whole pixels", 0, 5}, {"beyond the end", 3, 6}, {"negative start", -1, 3}};
    std::vector<uint8_t> data(6, 0);
    for (const auto &b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(scene.update_drawable(app, d, b.first, 0, {data.data(), b.bytes}),
                  reply_error(ZUVO_ERROR_INCORRECT_BLOB_SIZE));
    }
    // Offset 4 is exactly the end. With no data nothing is written, so the request passes.
    EXPECT_EQ(scene.update_drawable(app, d, 4, 0, {}), reply_ok()) << "an empty last chunk";
}

// Sizes whose byte counts pass 4 GiB wrap to a few bytes in a 32-bit
// size_t (the device's): each must be refused as too large, on every
// architecture, before anything is kept for it, and an update at an offset
// of the client's choosing must find nothing to write into.
TEST_F(SceneTest, SizesPastFourGibibytesAreRefusedNotWrapped)
{
    uint32_t app = scene.add_client(0, "a");
    uint16_t tab = wire(created(scene.new_tab(app)));
    // The last size is not about wrapping: 4096 x 4097 x 4 is 64 MiB and 16 KiB, still within the
    // client's 128 MiB, so a limit on a single drawable must refuse it.
    const struct {
        const char *name;
        uint16_t width, height;
    } drawables[] = {
        {"4 GiB exactly: wraps to 0", 32768, 32768},
        {"4 GiB and 4 bytes: wraps to 4", 65535, 16385},
        {"the largest", 65535, 65535},
        {"just past the limit of one", 4096, 4097},
    };
    for (const auto &d : drawables) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(scene.new_drawable(app, tab, 0, 0, d.width, d.height, 0, 0, 0),
                  reply_error(ERROR_NO_MEMORY));
    }
    EXPECT_EQ(scene.find_tab_by_wire(tab)->widgets.size(), 0u);

    // A small file and blocks whose size wraps to what it holds.
    shm_file file(65534);
    // Blocks take two bytes a pixel, three with alpha. 65535 x 32769 x 2 and 65535 x 21846 x 3 are
    // both 2^32 + 65534, which would match the file's size if cut to 32 bits.
    const struct {
        const char *name;
        uint16_t width, height;
        uint8_t alpha;
    } blocks[] = {
        {"wraps to the file's 65534 bytes", 65535, 32769, 0},
        {"with an alpha plane, wraps to 65534", 65535, 21846, 1},
        {"4 GiB exactly: wraps to 0", 32768, 65535, 0},
        {"the largest", 65535, 65535, 1},
    };
    for (const auto &b : blocks) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(scene.new_sharemem(app, b.width, b.height, b.alpha, file.path),
                  reply_error(ERROR_CANT_SHARE_MEM));
    }
    // No entry may remain and no bytes stay counted, so the refusals left no trace.
    EXPECT_TRUE(scene.sharemems().all().empty());
    EXPECT_EQ(scene.pixel_bytes(), 0u);

    // A drawable in bounds: offsets and counts whose products wrap are
    // refused, and the pixels are untouched.
    uint32_t d = created(scene.new_drawable(app, tab, 0, 0, 16, 16, 0, 0, 0));
    std::vector<uint8_t> data(12, 0xAB);
    // The drawable has 256 pixels and the data three. 256 is just past the end, 0x40000000 x 4
    // wraps to 0 in 32 bits, and 0x3FFFFFFF x 4 + 12 wraps to 8. The last two pass the largest
    // int32_t once the three pixels are added.
    for (int32_t first : {256, 0x40000000, 0x3FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFE - 1}) {
        SCOPED_TRACE(first);
        EXPECT_EQ(scene.update_drawable(app, d, first, ZUVO_PIXELS_RGBA, data),
                  reply_error(ZUVO_ERROR_INCORRECT_BLOB_SIZE));
    }
    const auto &px = scene.find_widget(d)->pixels;
    // A new drawable starts as all zeros and the data is 0xAB throughout, so even one stray byte
    // written would lower this count.
    EXPECT_EQ(std::count(px.begin(), px.end(), 0), std::ptrdiff_t(px.size()));
}

TEST_F(SceneTest, SharedMemoryBlocksAreMappedAndKeptWhileShown)
{
    uint32_t app = scene.add_client(0, "a");
    std::string path = "/dev/shm/sim_test_" + std::to_string(::getpid());
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Sized for exactly 4 x 2 pixels at two bytes, 16 in all. With alpha the same block would need
    // 24, which is why the first request fails.
    ASSERT_EQ(::ftruncate(fd, 4 * 2 * 2), 0);
    ::close(fd);
    EXPECT_EQ(scene.new_sharemem(app, 4, 2, 1, path), reply_error(ERROR_CANT_SHARE_MEM))
        << "the file is too small for an alpha plane";
    uint32_t block = created(scene.new_sharemem(app, 4, 2, 0, path));
    uint32_t tab = created(scene.new_tab(app));
    EXPECT_EQ(scene.new_drawable(app, wire(tab), 0, 0, 0, 0, block, ZUVO_PIXELS_RGBA, 0),
              reply_error(ERROR_SHAREMEM_HAS_NO_ALPHA));
    // A size of 0 by 0 takes the block's own, hence the width of 4 below.
    uint32_t d = created(scene.new_drawable(app, wire(tab), 0, 0, 0, 0, block, 0, 0));
    EXPECT_EQ(scene.find_widget(d)->width, 4);
    // A drawable still shows the block, so it cannot go yet. Destroying the tab removes the
    // drawable, and the same request then succeeds.
    EXPECT_EQ(scene.destroy_sharemem(app, block), reply_error(ERROR_SHMEM_IN_USE));
    ASSERT_EQ(scene.destroy_tab(app, wire(tab), 0), reply_ok());
    EXPECT_EQ(scene.destroy_sharemem(app, block), reply_ok());
    ::unlink(path.c_str());
}

TEST_F(SceneTest, CloseClientSendsExitOnTheLibraryPort)
{
    uint32_t manager = scene.add_client(1, "m");
    uint32_t app = scene.add_client(0, "a");
    // Clears away what connecting caused, so that only the messages from closing are counted.
    take();
    taken.clear();
    ASSERT_EQ(scene.close_client(manager, app), reply_ok());
    auto exits = to(app, 0);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_TRUE(is_message<protocol::k_exit_event>(exits[0].values));
}

TEST_F(SceneTest, LeavingClientTakesItsObjectsAlong)
{
    uint32_t app = scene.add_client(0, "a");
    uint32_t tab = shown_tab(0, app);
    uint32_t w = created(scene.new_color_area(app, wire(tab), 0, 0, 1, 1, 0, 0, {}));
    // A short repeating timer, so that if it outlived its client it would be due when the clock
    // moves on below.
    uint32_t timer = created(scene.create_timer(app, 1, 10, 1));
    scene.remove_client(app);
    EXPECT_EQ(scene.find_tab(tab), nullptr);
    EXPECT_EQ(scene.find_widget(w), nullptr);
    EXPECT_EQ(scene.find_timer_by_wire(wire(timer)), nullptr);
    EXPECT_TRUE(scene.windows()[0].clients.empty());
    clock += 100;
    scene.advance();
    // The outbox was not drained earlier in this test, so this also shows that nothing is left
    // waiting for a client that is gone.
    EXPECT_TRUE(scene.take_outbox().empty());
}

} // namespace
} // namespace sim
