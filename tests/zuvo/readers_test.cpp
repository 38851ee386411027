// The header's readers of widget events and timer events, on messages as
// the server sends them: in a port callback, after a wait, and in the event
// callback.
#include "fixture.hpp"

namespace zuvo_test {
namespace {

constexpr uint32_t k_port = 100;
constexpr uint32_t k_widget = 0x10000042;

using values = std::vector<value>;

// A press at (-4, 7) inside the widget, (9, 204) on the screen.
values press_values(uint32_t widget)
{
    return {long_value(ZUVO_WIDGET_PRESS),
            byte_value(3),
            long_value(widget),
            long_value(static_cast<uint32_t>(-4)),
            long_value(7),
            long_value(9),
            long_value(204)};
}

void expect_press(const zuvo_widget_event &e)
{
    EXPECT_EQ(e.kind, uint32_t{ZUVO_WIDGET_PRESS});
    EXPECT_EQ(e.buttons, 3);
    EXPECT_EQ(e.widget, k_widget);
    EXPECT_EQ(e.x, -4);
    EXPECT_EQ(e.y, 7);
    EXPECT_EQ(e.screen_x, 9);
    EXPECT_EQ(e.screen_y, 204);
}

struct reading {
    zuvo_system *system;
    int result = 99;
    zuvo_widget_event event{};
};

void read_in_callback(int, int, wirelet_connection *connection, void *user_data)
{
    auto *r = static_cast<reading *>(user_data);
    r->result = zuvo_read_widget_event(connection, &r->event);
    wirelet_exit_loop(r->system->queue);
}

class Readers : public connected_client {
protected:
    void SetUp() override { start(); }

    // Sends values to k_port and reads them in a port callback.
    reading through_callback(const values &sent)
    {
        reading r{system};
        r.event.widget = 0x5EED;
        EXPECT_EQ(wirelet_add_callback(system->queue, k_port, read_in_callback, &r), 0);
        server->send(k_port, 0, sent);
        wirelet_run_loop(system->queue);
        return r;
    }
};

TEST_F(Readers, WidgetEventInAPortCallbackAndAfterAWait)
{
    reading r = through_callback(press_values(k_widget));
    ASSERT_EQ(r.result, 0);
    expect_press(r.event);

    server->send(k_port, 0, press_values(k_widget));
    ASSERT_EQ(wirelet_wait_for_port(system->connection, k_port, 0), 0);
    zuvo_widget_event waited{};
    ASSERT_EQ(zuvo_read_widget_event_after_wait(system->connection, &waited), 0);
    expect_press(waited);
}

// Messages of other shapes on the event port are refused and leave the
// caller's record as it was.
TEST_F(Readers, OtherMessagesAreNoWidgetEvent)
{
    const values shapes[] = {
        {},
        {long_value(1), byte_value(0), long_value(k_widget)},
        {long_value(1), long_value(0), long_value(k_widget), long_value(0), long_value(0),
         long_value(0), long_value(0)},
        {string_value("press"), byte_value(0), long_value(k_widget), long_value(0), long_value(0),
         long_value(0), long_value(0)},
    };
    for (const values &shape : shapes) {
        SCOPED_TRACE(shape.size());
        reading r = through_callback(shape);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.event.widget, 0x5EEDu);
    }
}

struct timer_reading {
    int calls = 0;
    int result = 99;
    zuvo_timer_event event{0xDEAD, 0};
};

void on_timer(zuvo_system *system, uint32_t code, void *user_data)
{
    auto *t = static_cast<timer_reading *>(user_data);
    if (code != ZUVO_SR_TIMER)
        return;
    ++t->calls;
    t->result = zuvo_read_timer_event(system->connection, &t->event);
    wirelet_exit_loop(system->queue);
}

TEST_F(Readers, TimerEventInTheEventCallback)
{
    timer_reading t;
    system->event_callback = on_timer;
    system->event_data = &t;
    server->send_event(ZUVO_SR_TIMER,
                       {long_value(0x30000009), long_value(static_cast<uint32_t>(-7))});
    wirelet_run_loop(system->queue);
    ASSERT_EQ(t.calls, 1);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.event.timer, 0x30000009u);
    EXPECT_EQ(t.event.value, -7);

    // An expiry without the timer's values.
    server->send_event(ZUVO_SR_TIMER, {long_value(0x30000009)});
    wirelet_run_loop(system->queue);
    EXPECT_EQ(t.calls, 2);
    EXPECT_EQ(t.result, -1);
    EXPECT_EQ(t.event.value, -7);
}

} // namespace
} // namespace zuvo_test
