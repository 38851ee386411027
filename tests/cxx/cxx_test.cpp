// The C++ interface against the scripted display server: what each object
// sends and gives back, callbacks by widget, the repaint done for the
// application, results, layouts, the widgets built from others, the modal
// pieces and the registry.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "leak_check.hpp"
#include "scripted_server.hpp"
#include "zuvo.hpp"

namespace {

using zuvo::rect;
using zuvo::server::request;
using zuvo::testing::long_value;
using zuvo::testing::scripted_server;
using zuvo::testing::session;
using zuvo::testing::startup_options;

// The apps in these tests are built without options, so they listen on the port that a default
// app_options carries. Requests are expected to name this port, and the scripted presses are sent
// to it.
constexpr uint32_t k_port = zuvo::app_options{}.port;

// argv elements are plain char pointers, which a string literal does not convert to, so the name
// lives in a writable array. The null entry ends the list as it does for main().
char g_name[] = "cxx";
char *g_argv[] = {g_name, nullptr};

// A value of a recorded request by its name in the protocol's table.
uint32_t number(const request &r, const char *name)
{
    // The table gives each value's position within its request, and the request is then read by
    // that position. A code that the table does not know reads as 0, or as an empty string in
    // text().
    const auto *entry = zuvo::protocol::find_request(r.code);
    return entry ? r.number(zuvo::protocol::index_of(entry->values, name)) : 0;
}
std::string text(const request &r, const char *name)
{
    const auto *entry = zuvo::protocol::find_request(r.code);
    return entry ? r.text(zuvo::protocol::index_of(entry->values, name)) : std::string();
}

// Keeps just the order of the codes, for comparing whole sequences and for showing what arrived
// when the number of requests is wrong.
std::vector<uint32_t> codes_of(const std::vector<request> &requests, size_t from = 0)
{
    std::vector<uint32_t> codes;
    for (size_t i = from; i < requests.size(); ++i)
        codes.push_back(requests[i].code);
    return codes;
}

startup_options screen(uint16_t width, uint16_t height)
{
    startup_options options;
    options.width = width;
    options.height = height;
    return options;
}

// Runs act(session, n) after the n-th repaint (from 0): the application
// waits for input then, so a press sent there reaches its loop.
void at_each_repaint(scripted_server &server, std::function<void(session &, int)> act)
{
    // The callback is copied into the server and outlives this call, so the count is shared on the
    // heap; a local captured by reference would dangle. act gets the value from before the
    // increment, hence 0 at the first repaint.
    auto count = std::make_shared<int>(0);
    server.on(ZUVO_REQUEST_REPAINT_SCREEN).then([=](session &s, const request &) {
        act(s, (*count)++);
    });
}

// One value a request must carry, a number or a text.
struct expected_value {
    // A text that is not null decides that the value is compared as text, and number is then
    // ignored. That is why {"text", 0, "Hi"} carries a 0 that means nothing.
    const char *name;
    uint32_t number = 0;
    const char *text = nullptr;
};
// Values left out of the list are not compared, so a case names just what matters to it.
struct expected_request {
    uint32_t code;
    std::vector<expected_value> values;
};

void expect_requests(const std::vector<request> &got, const std::vector<expected_request> &want)
{
    // Stops here on a different count, since the loop below indexes got by the positions of want.
    // ASSERT leaves this function but not the test that called it, so a caller's loop goes on with
    // its next case.
    ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(codes_of(got));
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "request " << i);
        EXPECT_EQ(got[i].code, want[i].code);
        for (const expected_value &v : want[i].values) {
            SCOPED_TRACE(v.name);
            if (v.text != nullptr)
                EXPECT_EQ(text(got[i], v.name), v.text);
            else
                EXPECT_EQ(number(got[i], v.name), v.number);
        }
    }
}

TEST(CxxObjects, WhatEachKindSendsAndGivesBack)
{
    // use makes its objects as locals, so they are destroyed before it returns. What their
    // destructors send therefore belongs to the sent list, and a list without such a request
    // proves that destruction was silent.
    struct kind_case {
        const char *name;
        std::function<void(zuvo::app &, zuvo::tab &)> use;
        std::vector<expected_request> sent;
    };
    const std::vector<kind_case> cases = {
        {"label: made, text changed, nothing sent when it goes",
         [](zuvo::app &, zuvo::tab &t) {
             // No press option is given, so the label is expected with event_port 0. Changing the
             // text sends the flags again along with it, and the list ends there because the label
             // sends nothing when it goes.
             zuvo::label l = t.label({10, 20, 100, 30}, "Hi", {ZUVO_LABEL_LEFT, {1, 2, 3}});
             l.set_text("Ho");
         },
         {{ZUVO_REQUEST_NEW_LABEL,
           {{"x", 10},
            {"y", 20},
            {"width", 100},
            {"height", 30},
            {"text", 0, "Hi"},
            {"flags", ZUVO_LABEL_LEFT},
            {"event_port", 0},
            {"red", 1},
            {"green", 2},
            {"blue", 3}}},
          {ZUVO_REQUEST_SET_LABEL_TEXT, {{"text", 0, "Ho"}, {"flags", ZUVO_LABEL_LEFT}}}}},
        {"button and stock button on the application's port",
         [](zuvo::app &, zuvo::tab &t) {
             // The background alpha of 192 is not passed here, so the case also pins a default.
             // The stock button is given no file name, yet must arrive with the picture that
             // belongs to ZUVO_STOCK_EXIT.
             zuvo::button b = t.button({1, 2, 60, 40}, "Go", "go.tga");
             zuvo::button e = t.stock_button({70, 2, 60, 40}, ZUVO_STOCK_EXIT);
         },
         {{ZUVO_REQUEST_NEW_BUTTON,
           {{"x", 1},
            {"width", 60},
            {"text", 0, "Go"},
            {"picture", 0, "go.tga"},
            {"flags", ZUVO_BUTTON_TEXT | ZUVO_BUTTON_ALWAYS},
            {"event_port", k_port},
            {"bg_alpha", 192}}},
          {ZUVO_REQUEST_NEW_BUTTON,
           {{"x", 70}, {"picture", 0, "exit.tga"}, {"event_port", k_port}}}}},
        {"picture: made at its corner, then another file",
         [](zuvo::app &, zuvo::tab &t) {
             // The size is left at 0 by 0, and the case checks the corner alone.
             zuvo::picture p = t.picture({5, 6, 0, 0}, "a.tga");
             p.set("b.tga");
         },
         {{ZUVO_REQUEST_NEW_PICTURE,
           {{"x", 5}, {"y", 6}, {"picture", 0, "a.tga"}, {"event_port", k_port}}},
          {ZUVO_REQUEST_SET_PICTURE, {{"picture", 0, "b.tga"}}}}},
        {"colour area: hidden and moved",
         [](zuvo::app &, zuvo::tab &t) {
             zuvo::color_area a = t.color_area({0, 0, 8, 9}, {10, 20, 30, 40});
             a.hide();
             a.move_to(7, 8);
         },
         {{ZUVO_REQUEST_NEW_COLOR_AREA,
           {{"width", 8}, {"height", 9}, {"red", 10}, {"alpha", 40}, {"event_port", k_port}}},
          {ZUVO_REQUEST_SET_VISIBILITY, {{"visible", 0}}},
          {ZUVO_REQUEST_SET_WIDGET_POSITION, {{"x", 7}, {"y", 8}}}}},
        {"drawable: pixels sent",
         [](zuvo::app &, zuvo::tab &t) {
             // Two pixels of three bytes each make the six bytes; update() takes the first pixel
             // and the number of pixels, not of bytes.
             zuvo::drawable d = t.drawable({0, 0, 2, 1});
             const uint8_t pixels[6] = {1, 2, 3, 4, 5, 6};
             d.update(0, 2, pixels);
         },
         {{ZUVO_REQUEST_NEW_DRAWABLE, {{"width", 2}, {"height", 1}, {"event_port", k_port}}},
          {ZUVO_REQUEST_UPDATE_DRAWABLE, {{"first", 0}}}}},
        {"repeating timer: deleted when it goes, once however often moved",
         [](zuvo::app &a, zuvo::tab &) {
             // Covers both move construction and move assignment. Three timer objects are
             // destroyed at the end, but two have been emptied by the moves, so a single delete
             // request may follow.
             zuvo::timer first = a.every(250, [] {});
             zuvo::timer second = std::move(first);
             zuvo::timer third;
             third = std::move(second);
         },
         {{ZUVO_REQUEST_CREATE_TIMER, {{"interval", 250}, {"repeat", 1}}},
          {ZUVO_REQUEST_DELETE_TIMER, {}}}},
        {"one-shot timer not yet expired: deleted",
         [](zuvo::app &a, zuvo::tab &) { zuvo::timer once = a.after(100, [] {}); },
         {{ZUVO_REQUEST_CREATE_TIMER, {{"interval", 100}, {"repeat", 0}}},
          {ZUVO_REQUEST_DELETE_TIMER, {}}}},
        {"tab: background, destroyed at once when never shown",
         [](zuvo::app &a, zuvo::tab &) {
             // The tab is never shown, so nothing on screen depends on it and its destructor asks
             // for destruction at once, unlike the shown tab in the next case.
             zuvo::tab other = a.new_tab(zuvo::color{9, 8, 7, 6});
         },
         {{ZUVO_REQUEST_NEW_TAB, {}},
          {ZUVO_REQUEST_SET_TAB_BG, {{"red", 9}, {"green", 8}, {"blue", 7}, {"alpha", 6}}},
          {ZUVO_REQUEST_DESTROY_TAB, {{"destroy_flags", ZUVO_DESTROY_AT_ONCE}}}}},
        {"tab on screen: goes once replaced; a tab moved over another destroys that one",
         [](zuvo::app &a, zuvo::tab &) {
             // The move assignment first destroys the tab that spare held, at once because it was
             // never shown. At the end of the scope spare holds the tab on screen, which must wait
             // until it is replaced. The emptied shown sends nothing, so there are two destroy
             // requests for two tabs.
             zuvo::tab shown = a.new_tab();
             shown.show(ZUVO_SWAP_FROM_LEFT);
             zuvo::tab spare = a.new_tab();
             spare = std::move(shown);
         },
         {{ZUVO_REQUEST_NEW_TAB, {}},
          {ZUVO_REQUEST_SET_VISIBLE_TAB, {{"mode", ZUVO_SWAP_FROM_LEFT}, {"notify_port", 0}}},
          {ZUVO_REQUEST_NEW_TAB, {}},
          {ZUVO_REQUEST_DESTROY_TAB, {{"destroy_flags", ZUVO_DESTROY_AT_ONCE}}},
          {ZUVO_REQUEST_DESTROY_TAB, {{"destroy_flags", ZUVO_DESTROY_WHEN_REPLACED}}}}},
    };
    for (const kind_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and app for each case keep uids and recorded requests from carrying over.
        // The requests are cleared after the tab is made, and compared before t and app are
        // destroyed, so neither the setup nor the teardown appears in the list.
        scripted_server server;
        zuvo::app app(1, g_argv);
        ASSERT_TRUE(app);
        zuvo::tab t = app.new_tab();
        server.clear_requests();
        c.use(app, t);
        expect_requests(server.requests(), c.sent);
    }
}

TEST(CxxObjects, RequestsNameTheObjectsOwnUids)
{
    scripted_server server;
    zuvo::app app(1, g_argv);
    ASSERT_TRUE(app);
    zuvo::tab t = app.new_tab();
    zuvo::label l = t.label({0, 0, 10, 10}, "a");
    l.set_text("b");
    // Copied now because the tab is given up below, while its uid is still needed for the
    // comparison with the destroy request.
    uint32_t tab_uid = t.uid(), label_uid = l.uid();
    {
        // The inner scope ends the timer here, so that its delete request has been sent before the
        // checks below.
        zuvo::timer tick = app.every(10, [] {});
        EXPECT_EQ(ZUVO_UID_CLASS(tick.uid()), ZUVO_UID_TIMER);
    }
    // Assigning an empty tab destroys the held one, which sends the destroy request while the app
    // is still connected.
    t = zuvo::tab();
    EXPECT_EQ(ZUVO_UID_CLASS(tab_uid), ZUVO_UID_TAB);
    // Tabs and timers are named in requests by the low 16 bits of their uid, widgets by the whole
    // uid; hence the mask here and below, and none for the label.
    EXPECT_EQ(number(server.requests_of(ZUVO_REQUEST_NEW_LABEL).at(0), "tab"), tab_uid & 0xFFFF);
    EXPECT_EQ(number(server.requests_of(ZUVO_REQUEST_SET_LABEL_TEXT).at(0), "widget"), label_uid);
    EXPECT_EQ(number(server.requests_of(ZUVO_REQUEST_DELETE_TIMER).at(0), "timer"),
              server.created(ZUVO_REQUEST_CREATE_TIMER, 0) & 0xFFFF);
    EXPECT_EQ(number(server.requests_of(ZUVO_REQUEST_DESTROY_TAB).at(0), "tab"), tab_uid & 0xFFFF);
}

TEST(CxxObjects, TheAppGivesBackItsConnectionAndLaterObjectsSendNothing)
{
    // Counted around the whole server, whose loop opens a descriptor of
    // its own when it first runs.
    const std::set<int> before = zuvo::testing::open_descriptor_numbers();
    {
        scripted_server server;
        // Declared outside the app's scope so that both outlive the app that made them.
        zuvo::tab survivor;
        zuvo::timer tick;
        {
            zuvo::app app(1, g_argv);
            ASSERT_TRUE(app);
            survivor = app.new_tab();
            tick = app.every(10, [] {});
            // The connection moves along, so app turns false and its destructor must leave the
            // connection alone; moved closes it at the end of this scope.
            zuvo::app moved = std::move(app);
            EXPECT_FALSE(app);
            EXPECT_TRUE(moved);
        }
        // The server notices the closed connection on its own time. Waiting for that before
        // clearing keeps late requests of the app from being counted against the two objects
        // below.
        ASSERT_TRUE(server.wait_for_no_clients());
        server.clear_requests();
        // Both objects still hold uids from a connection that is gone. Destroying the tab and
        // stopping the timer must notice this and send nothing.
        survivor = zuvo::tab();
        tick.stop();
        EXPECT_TRUE(server.requests().empty());
    }
    // The sets of numbers are compared rather than their sizes, so one descriptor leaked and
    // another wrongly closed would not cancel out.
    EXPECT_EQ(zuvo::testing::open_descriptor_numbers(), before);
}

TEST(CxxObjects, AfterAReconnectTheObjectsOfBeforeAreVoid)
{
    // Held by pointer so that the server can be taken away in the middle of the test while the app
    // lives on.
    auto first = std::make_unique<scripted_server>();
    zuvo::app app(1, g_argv);
    ASSERT_TRUE(app);
    zuvo::tab old_tab = app.new_tab();
    zuvo::button old_button = old_tab.button({0, 0, 9, 9}, "old");
    int old_presses = 0;
    old_button.on_press([&] { ++old_presses; });
    // With the server gone, run() has no connection to wait on and must return server_lost instead
    // of hanging.
    first.reset();
    EXPECT_EQ(app.run(), zuvo::ended::server_lost);

    scripted_server second;
    ASSERT_TRUE(app.reconnect());
    zuvo::tab new_tab = app.new_tab();
    zuvo::button new_button = new_tab.button({0, 0, 9, 9}, "new");
    // The new server hands out the same uids again.
    ASSERT_EQ(new_button.uid(), old_button.uid());
    int new_presses = 0;
    new_button.on_press([&] {
        ++new_presses;
        app.stop();
    });
    // Registering on a void button must have no effect. If callbacks were kept by uid alone, this
    // would replace the new button's handler and the press would raise old_presses.
    old_button.on_press([&] { ++old_presses; }); // nor take its presses
    // Counted before the old button and tab are given up, so a request sent by either of them
    // shows as a difference.
    size_t sent = second.requests().size();
    old_button = zuvo::button(); // must not take the new button's callback along
    old_tab = zuvo::tab();       // nor destroy a tab of the new server's
    EXPECT_EQ(second.requests().size(), sent);
    at_each_repaint(second, [&](session &s, int) { s.press(new_button.uid(), k_port); });
    // Asks for a repaint before the loop waits; the scripted press is sent in answer to that
    // repaint.
    app.changed();
    EXPECT_EQ(app.run(), zuvo::ended::stopped);
    EXPECT_EQ(new_presses, 1);
    EXPECT_EQ(old_presses, 0);
}

TEST(CxxCallbacks, EachWidgetsCallbackIsReachedByItsOwnPressOnly)
{
    scripted_server server;
    zuvo::app app(1, g_argv);
    ASSERT_TRUE(app);
    zuvo::tab t = app.new_tab();
    // The widgets may share one rectangle because the scripted presses name a widget by its uid,
    // not by a position.
    rect r{0, 0, 20, 20};
    // The last option makes the label pressable; a label made without it takes no events, as the
    // first test of this file shows with event_port 0.
    zuvo::label label = t.label(r, "pressable", {ZUVO_LABEL_LEFT, {}, true});
    zuvo::button button = t.button(r, "b");
    zuvo::picture picture = t.picture(r, "p.tga");
    zuvo::color_area area = t.color_area(r, {});
    zuvo::drawable canvas = t.drawable(r);
    zuvo::button gone = t.button(r, "gone");
    zuvo::button stop = t.button(r, "stop");
    std::vector<int> count(6, 0);
    label.on_press([&] { ++count[0]; });
    button.on_press([&] { ++count[1]; });
    picture.on_press([&] { ++count[2]; });
    area.on_press([&] { ++count[3]; });
    // A drawable's handler receives the press itself, unlike those of the other widgets.
    canvas.on_press([&](const zuvo::press &) { ++count[4]; });
    gone.on_press([&] { ++count[5]; });
    stop.on_press([&] { app.stop(); });
    // Read before the button is replaced, so that a press can still name the widget after its
    // object has gone.
    uint32_t gone_uid = gone.uid();
    gone = zuvo::button(); // its callback goes with it
    // In an order of their own, each once; then one of no widget, and the
    // widget whose object is gone.
    std::vector<uint32_t> order{area.uid(),    label.uid(), canvas.uid(), button.uid(),
                                picture.uid(), 0x10000FFFu, gone_uid,     stop.uid()};
    at_each_repaint(server, [&](session &s, int n) {
        if (n == 0)
            for (uint32_t uid : order)
                s.press(uid, k_port);
    });
    EXPECT_EQ(app.run(), zuvo::ended::stopped);
    // One press each for the five live widgets, and 0 for the one whose object was given up. The
    // press on an unknown uid reached no handler, or one of the counts would be 2.
    EXPECT_EQ(count, (std::vector<int>{1, 1, 1, 1, 1, 0}));
}

TEST(CxxCallbacks, AHandlerMayDestroyItsOwnWidget)
{
    scripted_server server;
    zuvo::app app(1, g_argv);
    ASSERT_TRUE(app);
    zuvo::tab t = app.new_tab();
    // On the heap, so that the handler can destroy the button through reset() while the press is
    // still being handled.
    auto once = std::make_unique<zuvo::button>(t.button({0, 0, 9, 9}, "once"));
    int presses = 0;
    // The handler goes on using its captures after destroying the button that holds it. The
    // library must therefore keep the callable alive until the call returns; freeing it along with
    // the button would make the two lines after reset() read freed memory.
    once->on_press([&] {
        once.reset();
        ++presses;
        app.stop();
    });
    // Taken beforehand because the pointer is null once the press has been handled.
    uint32_t uid = once->uid();
    at_each_repaint(server, [&](session &s, int) { s.press(uid, k_port); });
    app.run();
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(once, nullptr);
}

TEST(CxxRepaint, OnceAfterABurstOfChangesAndBeforeTheNextWait)
{
    scripted_server server;
    zuvo::app app(1, g_argv);
    ASSERT_TRUE(app);
    zuvo::tab t = app.new_tab();
    zuvo::label shown = t.label({0, 0, 50, 20}, "0");
    zuvo::button burst = t.button({0, 30, 50, 20}, "burst");
    zuvo::button idle = t.button({0, 60, 50, 20}, "idle");
    zuvo::button explicit_repaint = t.button({0, 90, 50, 20}, "now");
    t.show();
    // Four changes within one handler: three texts and a visibility. They must lead to a single
    // repaint after the handler, not to one for each change.
    burst.on_press([&] {
        shown.set_text("1");
        shown.set_text("2");
        shown.set_text("3");
        idle.hide();
    });
    // Changes nothing: no repaint follows it.
    idle.on_press([&] {});
    // Repaints and stops in the same handler, so the request must go out at once; the loop does
    // not come round again to do it.
    explicit_repaint.on_press([&] {
        app.repaint();
        app.stop();
    });
    // Timer ticks count as changes as well.
    int ticks = 0;
    zuvo::timer tick = app.every(1000, [&] {
        ++ticks;
        shown.set_text("tick");
    });
    uint32_t tick_uid = tick.uid();
    // Each step waits for the repaint caused by the one before: repaint 0 shows the first screen
    // and triggers the burst, repaint 1 follows the burst and triggers the tick, repaint 2 follows
    // the tick and triggers the last two presses. The idle press causes no repaint, so the
    // explicit one has to be queued together with it.
    at_each_repaint(server, [&](session &s, int n) {
        if (n == 0)
            s.press(burst.uid(), k_port);
        // The tick is sent by hand as the event a timer causes, so the test need not wait for the
        // interval of 1000.
        if (n == 1)
            s.send_event(ZUVO_SR_TIMER, {long_value(tick_uid), long_value(0)});
        if (n == 2) {
            s.press(idle.uid(), k_port);
            s.press(explicit_repaint.uid(), k_port);
        }
    });
    // Drops the requests that built the screen, so that the expected list starts with the loop's
    // first repaint.
    server.clear_requests();
    EXPECT_EQ(app.run(), zuvo::ended::stopped);
    EXPECT_EQ(ticks, 1);
    const uint32_t text = ZUVO_REQUEST_SET_LABEL_TEXT, repaint = ZUVO_REQUEST_REPAINT_SCREEN;
    // The screen built before the loop, then the burst, the tick, and the
    // explicit repaint: no repaint for the press that changed nothing.
    EXPECT_EQ(codes_of(server.requests()),
              (std::vector<uint32_t>{repaint, text, text, text, ZUVO_REQUEST_SET_VISIBILITY,
                                     repaint, text, repaint, repaint}));
}

TEST(CxxResults, NamesOfResults)
{
    // A result is one number that holds either a uid or a status. A uid counts as success and is
    // given back; the other values give uid 0. ERROR_ASYNC_RESPONSE and ERROR_DESTROY_DELAYED
    // count as success despite their names.
    struct name_case {
        uint32_t value;
        bool ok;
        uint32_t uid;
        const char *name;
    } const cases[] = {
        {0x10000005u, true, 0x10000005u, "No error"},
        {ZUVO_NO_ERROR, true, 0, "No error"},
        {ERROR_ASYNC_RESPONSE, true, 0, "No error"},
        {ERROR_DESTROY_DELAYED, true, 0, "No error"},
        {ERROR_INVALID_UID, false, 0, "ERROR_INVALID_UID"},
        {ERROR_TIMED_OUT, false, 0, "ERROR_TIMED_OUT"},
        {ZUVO_ERROR_NOT_SUBSCRIBED, false, 0, "ZUVO_ERROR_NOT_SUBSCRIBED"},
        {0xC00000FFu, false, 0, "unknown error"},
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.value);
        zuvo::result r(c.value);
        EXPECT_EQ(r.ok(), c.ok);
        EXPECT_EQ(static_cast<bool>(r), c.ok);
        EXPECT_EQ(r.uid(), c.uid);
        // Successes are folded into ZUVO_NO_ERROR, so callers comparing error() need not know the
        // delayed and asynchronous codes. A failure comes back unchanged.
        EXPECT_EQ(r.error(), c.ok ? ZUVO_NO_ERROR : c.value);
        EXPECT_STREQ(r.name(), c.name);
    }
}

TEST(CxxResults, ARefusedWidgetCarriesTheServersErrorAndSendsNothingMore)
{
    scripted_server server;
    // Set before the app connects; the refusal affects new buttons alone, so the tab is still
    // made.
    server.on(ZUVO_REQUEST_NEW_BUTTON).reply_error(ERROR_TOO_MANY_WIDGETS);
    zuvo::app app(1, g_argv);
    ASSERT_TRUE(app);
    zuvo::tab t = app.new_tab();
    zuvo::button refused = t.button({0, 0, 9, 9}, "x");
    EXPECT_FALSE(refused);
    EXPECT_STREQ(refused.made().name(), "ERROR_TOO_MANY_WIDGETS");
    server.clear_requests();
    // The refused button has no uid to send, so show() fails on the client's side with an error of
    // its own, while made() keeps the server's reason. The empty request list below confirms that
    // nothing went out.
    EXPECT_EQ(refused.show().error(), ERROR_CANT_SEND_DATA);
    refused.on_press([] {});
    EXPECT_TRUE(server.requests().empty());
}

TEST(CxxLayout, RectanglesFollowTheResolution)
{
    struct layout_case {
        int width, height;
        // For 240x320 the inset leaves {8, 8, 224, 304}. Two gaps of 4 leave 296 for five shares:
        // 59 for the first, 177 for the second, and the last takes the remaining 60, ending at
        // 312, which is 320 - 8.
        std::array<rect, 3> rows;    // screen.inset(8).rows<3>({1, 3, 1}, 4)
        std::array<rect, 2> columns; // rows[2].columns<2>(4)
        // Column 2, row 1 of a grid of 3 by 2 with gaps of 2. At 640 wide, 624 - 4 leaves 620; two
        // thirds of that is 413, so x is 8 + 413 + 4 = 425 and the width is 620 - 413 = 207.
        // Rounding each width down by itself would give x = 424 instead.
        rect cell;                   // rows[1].cell(2, 1, 3, 2, 2)
    } const cases[] = {
        {240,
         320,
         {{{8, 8, 224, 59}, {8, 71, 224, 177}, {8, 252, 224, 60}}},
         {{{8, 252, 110, 60}, {122, 252, 110, 60}}},
         {158, 160, 74, 88}},
        {320,
         240,
         {{{8, 8, 304, 43}, {8, 55, 304, 129}, {8, 188, 304, 44}}},
         {{{8, 188, 150, 44}, {162, 188, 150, 44}}},
         {212, 120, 100, 64}},
        {640,
         480,
         {{{8, 8, 624, 91}, {8, 103, 624, 273}, {8, 380, 624, 92}}},
         {{{8, 380, 310, 92}, {322, 380, 310, 92}}},
         {425, 240, 207, 136}},
    };
    for (const layout_case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        rect screen{0, 0, c.width, c.height};
        auto rows = screen.inset(8).rows<3>({1, 3, 1}, 4);
        EXPECT_EQ(rows, c.rows);
        auto columns = rows[2].columns<2>(4);
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(rows[1].cell(2, 1, 3, 2, 2), c.cell);
        // The parts tile what they cut, gaps and all, whatever the rounding.
        EXPECT_EQ(rows[2].y + rows[2].height, c.height - 8);
        EXPECT_EQ(columns[1].x + columns[1].width, c.width - 8);
        // The grid runs row by row, so index 5 is the last column of the second row, the same cell
        // as asked for one by one above.
        std::vector<rect> grid = rows[1].grid(3, 2, 2);
        ASSERT_EQ(grid.size(), 6u);
        EXPECT_EQ(grid[5], c.cell);
        for (size_t i = 1; i < 3; ++i)
            EXPECT_EQ(grid[i].x, grid[i - 1].x + grid[i - 1].width + 2);
        EXPECT_EQ(grid[2].x + grid[2].width, rows[1].x + rows[1].width);
    }
    // Margins larger than the rectangle leave nothing, never a negative size.
    EXPECT_EQ((rect{0, 0, 10, 10}.inset(6)), (rect{6, 6, 0, 0}));
}

TEST(CxxLayout, TheAppsScreenIsTheServersResolution)
{
    scripted_server server(screen(320, 240));
    zuvo::app app(1, g_argv);
    ASSERT_TRUE(app);
    EXPECT_EQ(app.screen(), (rect{0, 0, 320, 240}));
    // The C functions must agree with the C++ object for the same system, and answer 0 when given
    // none.
    EXPECT_EQ(zuvo_screen_width(app.system()), 320);
    EXPECT_EQ(zuvo_screen_height(app.system()), 240);
    EXPECT_EQ(zuvo_screen_width(nullptr), 0);
}

// Which widgets of code are visible after every SET_VISIBILITY so far, by uid.
std::vector<bool> visible(const scripted_server &server, const std::vector<uint32_t> &uids)
{
    // Widgets start as visible, so one that no request mentions counts as shown. The requests are
    // read in the order sent, and the last one for a widget decides.
    std::vector<bool> shown(uids.size(), true);
    for (const request &r : server.requests_of(ZUVO_REQUEST_SET_VISIBILITY))
        for (size_t i = 0; i < uids.size(); ++i)
            if (number(r, "widget") == uids[i])
                shown[i] = number(r, "visible") != 0;
    return shown;
}

TEST(CxxWidgets, ToggleShowsTheButtonOfItsStateAndFlipsOnPress)
{
    scripted_server server;
    zuvo::app app(1, g_argv);
    ASSERT_TRUE(app);
    zuvo::tab t = app.new_tab();
    zuvo::toggle sound = t.toggle({10, 10, 100, 40}, "Sound off", "Sound on", false, "mute.tga");
    ASSERT_TRUE(sound);
    // A toggle is two buttons in the same place with one of them hidden, which is why both carry
    // the same x and width.
    std::vector<request> buttons = server.requests_of(ZUVO_REQUEST_NEW_BUTTON);
    ASSERT_EQ(buttons.size(), 2u);
    for (const request &b : buttons) {
        EXPECT_EQ(number(b, "x"), 10u);
        EXPECT_EQ(number(b, "width"), 100u);
    }
    EXPECT_EQ(text(buttons[0], "text"), "Sound off");
    EXPECT_EQ(text(buttons[0], "picture"), "mute.tga");
    EXPECT_EQ(text(buttons[1], "text"), "Sound on");
    // Index 0 is the off button and index 1 the on button; the checks of visibility and the choice
    // of presses below rely on this order.
    std::vector<uint32_t> uids{sound.off_button().uid(), sound.on_button().uid()};
    EXPECT_EQ(visible(server, uids), (std::vector<bool>{true, false}));

    std::vector<bool> changes;
    sound.on_change([&](bool on) {
        changes.push_back(on);
        if (changes.size() == 2)
            app.stop();
    });
    // Presses on the button shown: off, then on.
    at_each_repaint(server, [&](session &s, int n) { s.press(uids[n % 2], k_port); });
    app.run();
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(sound.on());
    EXPECT_EQ(visible(server, uids), (std::vector<bool>{true, false}));
    // Setting the state from code must swap the buttons just as a press does.
    sound.set(true);
    EXPECT_TRUE(sound.on());
    EXPECT_EQ(visible(server, uids), (std::vector<bool>{false, true}));
}

TEST(CxxWidgets, ProgressFillsItsStepsFromTheLeft)
{
    scripted_server server;
    zuvo::app app(1, g_argv);
    ASSERT_TRUE(app);
    zuvo::tab t = app.new_tab();
    server.clear_requests();
    // 103 does not divide by 10, so the cells cannot share one width; this is what the check for
    // gaps below is about.
    zuvo::progress bar = t.progress({10, 50, 103, 12}, {0, 200, 0, 255}, {50, 50, 50, 255}, 10);
    ASSERT_TRUE(bar);
    std::vector<request> areas = server.requests_of(ZUVO_REQUEST_NEW_COLOR_AREA);
    // The track comes first, then one area for each of the ten steps. Index 0 is therefore the
    // track, and the cells start at index 1.
    ASSERT_EQ(areas.size(), 11u);
    EXPECT_EQ(number(areas[0], "width"), 103u); // the track
    EXPECT_EQ(number(areas[0], "green"), 50u);
    // The bar takes no presses: they reach what lies beneath.
    for (const request &area : areas)
        EXPECT_EQ(number(area, "event_port"), 0u);
    // right is the edge where the next cell must start. Any gap or overlap fails at once, and the
    // final 113 = 10 + 103 shows that the cells fill the track to its end.
    int right = 10;
    std::vector<uint32_t> cells;
    for (size_t i = 1; i < areas.size(); ++i) {
        EXPECT_EQ(number(areas[i], "x"), static_cast<uint32_t>(right));
        EXPECT_EQ(number(areas[i], "green"), 200u);
        right += static_cast<int>(number(areas[i], "width"));
        cells.push_back(server.created(ZUVO_REQUEST_NEW_COLOR_AREA, static_cast<int>(i)));
    }
    EXPECT_EQ(right, 113);
    EXPECT_EQ(visible(server, cells), std::vector<bool>(10, false));

    // The steps build on each other, as requests counts the cells that change from the step
    // before: 3 to 5 shows two more, 5 again sends nothing, and -2 is held at 0 and hides five. 99
    // of 10 is held at ten cells, and 1 of 3 rounds down to three, hiding seven.
    struct step {
        long long value, total;
        size_t filled;
        size_t requests; // only the steps that change
    } const steps[] = {{3, 10, 3, 3},  {5, 10, 5, 2},    {5, 10, 5, 0},
                       {-2, 10, 0, 5}, {99, 10, 10, 10}, {1, 3, 3, 7}};
    for (const step &s : steps) {
        SCOPED_TRACE(::testing::Message() << s.value << "/" << s.total);
        size_t before = server.requests().size();
        bar.set(s.value, s.total);
        EXPECT_EQ(bar.filled(), s.filled);
        EXPECT_EQ(server.requests().size() - before, s.requests);
        std::vector<bool> want(10, false);
        for (size_t i = 0; i < s.filled; ++i)
            want[i] = true;
        EXPECT_EQ(visible(server, cells), want);
    }
    // The form with one argument takes a fraction of the whole: half of ten cells.
    bar.set(0.5);
    EXPECT_EQ(bar.filled(), 5u);
}

TEST(CxxWidgets, ListInPagesTurnsAndChooses)
{
    scripted_server server;
    zuvo::app app(1, g_argv);
    ASSERT_TRUE(app);
    zuvo::tab t = app.new_tab();
    server.clear_requests();
    // Seven entries, four rows: three to a page, the last row turns pages.
    zuvo::paged_list list = t.list({0, 40, 240, 160}, {"a", "b", "c", "d", "e", "f", "g"}, 4);
    ASSERT_TRUE(list);
    // Seven entries at three to a page give pages of 3, 3 and 1.
    EXPECT_EQ(list.pages(), 3u);
    std::vector<request> labels = server.requests_of(ZUVO_REQUEST_NEW_LABEL);
    ASSERT_EQ(labels.size(), 5u); // four rows and the page label
    std::vector<request> nav = server.requests_of(ZUVO_REQUEST_NEW_BUTTON);
    ASSERT_EQ(nav.size(), 2u);
    EXPECT_EQ(text(nav[0], "picture"), "arrow_left.tga");
    EXPECT_EQ(text(nav[1], "picture"), "arrow_right.tga");
    EXPECT_EQ(number(nav[0], "y"), number(labels[3], "y")); // on the last row
    uint32_t previous = server.created(ZUVO_REQUEST_NEW_BUTTON, 0);
    uint32_t next = server.created(ZUVO_REQUEST_NEW_BUTTON, 1);
    std::vector<uint32_t> row_labels, row_areas;
    for (int i = 0; i < 4; ++i) {
        // Each row has a label and a colour area, and either of them may receive the press, so the
        // uids of both are collected.
        row_labels.push_back(server.created(ZUVO_REQUEST_NEW_LABEL, i));
        row_areas.push_back(server.created(ZUVO_REQUEST_NEW_COLOR_AREA, i));
    }
    uint32_t page_label = server.created(ZUVO_REQUEST_NEW_LABEL, 4);

    // The texts each label shows now.
    auto texts = [&] {
        std::vector<std::string> shown(5);
        for (const request &r : server.requests_of(ZUVO_REQUEST_SET_LABEL_TEXT))
            for (size_t i = 0; i < 5; ++i)
                if (number(r, "widget") == (i < 4 ? row_labels[i] : page_label))
                    shown[i] = text(r, "text");
        std::vector<bool> rows = visible(server, row_labels);
        for (size_t i = 0; i < 4; ++i)
            if (!rows[i])
                shown[i] = "-";
        return shown;
    };
    EXPECT_EQ(texts(), (std::vector<std::string>{"a", "b", "c", "-", "1 / 3"}));
    EXPECT_EQ(visible(server, {previous, next}), (std::vector<bool>{true, true}));

    std::vector<std::string> steps;
    std::vector<std::pair<size_t, std::string>> chosen;
    list.on_choose([&](size_t index, const std::string &item) {
        chosen.emplace_back(index, item);
        app.stop();
    });
    // Next, Previous twice (round to the last page), then the area of the
    // first row there and the label of the first row once back on page 1.
    std::vector<uint32_t> presses{next, previous, previous, row_areas[0], next, row_labels[1]};
    std::vector<std::vector<std::string>> pages;
    at_each_repaint(server, [&](session &s, int n) {
        // At repaint n the screen shows the effect of press n - 1, so repaints 1 to 3 record the
        // three page turns. Repaint 0 is the state already checked above.
        if (n > 0 && n < 4)
            pages.push_back(texts());
        if (n < static_cast<int>(presses.size()))
            s.press(presses[static_cast<size_t>(n)], k_port);
    });
    app.run(); // stopped by the first choice
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0], (std::vector<std::string>{"d", "e", "f", "-", "2 / 3"}));
    EXPECT_EQ(pages[1], (std::vector<std::string>{"a", "b", "c", "-", "1 / 3"}));
    EXPECT_EQ(pages[2], (std::vector<std::string>{"g", "-", "-", "-", "3 / 3"}));
    // The index counts through the whole list, not within the page: the first row of page 3 is
    // entry 6.
    EXPECT_EQ(chosen, (std::vector<std::pair<size_t, std::string>>{{6, "g"}}));
    app.changed(); // a repaint, after which the next press comes
    app.run();
    EXPECT_EQ(chosen.back(), (std::pair<size_t, std::string>{1, "b"}));

    // Entries that fit need no pages: the page turns go.
    list.set_items({"x", "y", "z", "w"});
    EXPECT_EQ(list.pages(), 1u);
    // The page label is hidden rather than rewritten, so its last text is still "1 / 3"; the
    // visibility check below shows that it cannot be seen.
    EXPECT_EQ(texts(), (std::vector<std::string>{"x", "y", "z", "w", "1 / 3"}));
    uint32_t page_area = server.created(ZUVO_REQUEST_NEW_COLOR_AREA, 4);
    EXPECT_EQ(visible(server, {previous, page_area, page_label, next}),
              (std::vector<bool>{false, false, false, false}));
}

TEST(CxxModal, AnAnswerShowsTheAppsTabAgainAndAnExitNone)
{
    struct modal_case {
        const char *name;
        bool exit;
        std::optional<uint16_t> answer;
    } const cases[] = {{"second button pressed", false, 7}, {"server asks to exit", true, {}}};
    for (const modal_case &c : cases) {
        SCOPED_TRACE(c.name);
        scripted_server server;
        zuvo::app app(1, g_argv);
        ASSERT_TRUE(app);
        zuvo::tab own = app.new_tab();
        own.show();
        // Done before the script below is installed, so this repaint triggers neither a press nor
        // an exit; the next one comes from the dialog.
        app.repaint();
        // The dialog's repaint: it waits for its press now.
        server.on(ZUVO_REQUEST_REPAINT_SCREEN).then([&](session &s, const request &) {
            if (c.exit)
                s.send_exit();
            else
                s.press(s.created(ZUVO_REQUEST_NEW_BUTTON, -1), 0x80000003u);
        });
        server.clear_requests();
        // The last value of each button is what ask() returns when it is pressed. An exit leaves
        // no answer, so the optional is empty.
        std::optional<uint16_t> answer =
            app.ask("Sure?", {{ZUVO_STOCK_CANCEL, nullptr, nullptr, 3}, {0, "Yes", nullptr, 7}});
        EXPECT_EQ(answer, c.answer);
        std::vector<request> shown = server.requests_of(ZUVO_REQUEST_SET_VISIBLE_TAB);
        ASSERT_FALSE(shown.empty());
        if (c.exit) {
            // On an exit the app's own tab is not brought back. The exit is not lost inside the
            // dialog either: the next run() reports it.
            EXPECT_NE(number(shown.back(), "tab"), own.uid() & 0xFFFF);
            EXPECT_EQ(app.run(), zuvo::ended::exit);
        } else {
            // Shown again, and repainted once before the loop waits.
            EXPECT_EQ(number(shown.back(), "tab"), own.uid() & 0xFFFF);
            size_t repaints = server.requests_of(ZUVO_REQUEST_REPAINT_SCREEN).size();
            // The first flush makes the one repaint that bringing back the tab has left due; the
            // second finds nothing changed and must add none.
            app.flush();
            app.flush();
            EXPECT_EQ(server.requests_of(ZUVO_REQUEST_REPAINT_SCREEN).size(), repaints + 1);
        }
    }
}

// The registry finds its folder through the environment and the working folder, which belong to
// the whole process. Both are saved before each test and put back afterwards, so that tests run
// later in the same process are not affected.
class CxxRegistry : public zuvo::testing::descriptor_leak_check {
protected:
    void SetUp() override
    {
        zuvo::testing::descriptor_leak_check::SetUp();
        const char *base = getenv("ZUVO_BASE_PATH");
        // Copied into a string because the pointer from getenv() may not survive the setenv()
        // calls of the test. The optional keeps a variable that was not set apart from an empty
        // one.
        m_saved = base ? std::optional<std::string>(base) : std::nullopt;
        // With a null buffer getcwd() allocates the path itself, so TearDown() must free it.
        m_cwd = getcwd(nullptr, 0);
    }
    void TearDown() override
    {
        if (m_saved)
            setenv("ZUVO_BASE_PATH", m_saved->c_str(), 1);
        else
            unsetenv("ZUVO_BASE_PATH");
        // EXPECT rather than ASSERT, so that a failure here still lets the path be freed and the
        // base class do its check. Leaving the temporary folder also matters because m_folder is
        // destroyed after this.
        if (m_cwd != nullptr) {
            EXPECT_EQ(chdir(m_cwd), 0);
        }
        free(m_cwd);
        // The base class comes last, mirroring SetUp(), where it comes first.
        zuvo::testing::descriptor_leak_check::TearDown();
    }
    zuvo::testing::temp_folder m_folder{"zuvo-cxx-registry"};
    std::optional<std::string> m_saved;
    char *m_cwd = nullptr;
};

TEST_F(CxxRegistry, TypedValuesKeptAcrossOpeningsInTheFolderTheStoreMakes)
{
    // An empty variable and a missing one are separate cases, and both must lead to the working
    // folder. base_value is null in the last case, so base has to be tested before it is read.
    struct folder_case {
        const char *name;
        bool base; // ZUVO_BASE_PATH set to the folder, else the working folder
        const char *base_value;
    } const cases[] = {{"under ZUVO_BASE_PATH", true, "system"},
                       {"empty ZUVO_BASE_PATH: the working folder", true, ""},
                       {"no ZUVO_BASE_PATH: the working folder", false, nullptr}};
    for (const folder_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The position in the table (0, 1 or 2) names a folder of its own for each case, so that a
        // file stored by an earlier case cannot satisfy a later one.
        std::string work = m_folder.file(std::to_string(&c - cases));
        // make_folder() takes a name within the temporary folder, so the folder's path and the
        // slash after it are cut off.
        ASSERT_TRUE(m_folder.make_folder(work.substr(m_folder.path().size() + 1)));
        ASSERT_EQ(chdir(work.c_str()), 0);
        // Where the file is expected, relative to the working folder. It is not created here,
        // since making it is the store's task.
        std::string folder = "reg";
        if (c.base && c.base_value[0] != '\0') {
            mkdir(c.base_value, 0700);
            setenv("ZUVO_BASE_PATH", (work + "/" + c.base_value).c_str(), 1);
            folder = std::string(c.base_value) + "/reg";
        } else if (c.base) {
            setenv("ZUVO_BASE_PATH", "", 1);
        } else {
            unsetenv("ZUVO_BASE_PATH");
        }
        {
            // Scoped so that this registry is gone before the file is opened again; what is read
            // back below then comes from the disk.
            zuvo::registry settings("stopwatch");
            ASSERT_TRUE(settings);
            EXPECT_EQ(settings.get<std::string>("name"), std::nullopt);
            EXPECT_EQ(settings.set("name", "Ada Lovelace"), 0);
            EXPECT_EQ(settings.set("laps", int32_t{-3}), 0);
            EXPECT_EQ(settings.set("level", uint8_t{7}), 0);
            EXPECT_EQ(settings.set("gain", uint16_t{512}), 0);
            EXPECT_EQ(settings.set("raw", std::vector<uint8_t>{0, 10, 37, 255}), 0);
            // Refused values give different codes: -2 for a key with a space, -1 for a string with
            // a zero byte inside. The length of 3 is needed, as the string would otherwise end
            // before that byte. The raw bytes above may contain a zero.
            EXPECT_EQ(settings.set("bad key", 1), -2);
            EXPECT_EQ(settings.set("zero", std::string("a\0b", 3)), -1);
            EXPECT_EQ(settings.store(), 0);
        }
        struct stat made;
        // Looks for the file by path, which proves that the folder was chosen by the rule of this
        // case; reading it back through the registry alone would also succeed with a wrong but
        // consistent folder.
        ASSERT_EQ(stat((folder + "/stopwatch").c_str(), &made), 0);
        zuvo::registry again("stopwatch");
        EXPECT_EQ(again.get<std::string>("name"), "Ada Lovelace");
        EXPECT_EQ(again.get<int32_t>("laps"), -3);
        EXPECT_EQ(again.get<uint8_t>("level"), 7);
        EXPECT_EQ(again.get<uint16_t>("gain"), 512);
        EXPECT_EQ(again.get<std::vector<uint8_t>>("raw"), (std::vector<uint8_t>{0, 10, 37, 255}));
        // Another type under the key is no value of the type asked for.
        EXPECT_EQ(again.get<int32_t>("name"), std::nullopt);
        EXPECT_EQ(again.get_or<std::string>("missing", "none"), "none");
        // The result tells whether the key was there, so the second call for the same key gives
        // false.
        EXPECT_TRUE(again.remove("name"));
        EXPECT_FALSE(again.remove("name"));
    }
}

} // namespace
