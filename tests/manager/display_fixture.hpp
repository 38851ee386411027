// The manager's logic run in-process against the scripted display server:
// the test thread is the manager's thread, and it runs the bus loop until a
// stop message that the server sends after the events under test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "leak_check.hpp"
#include "manager.hpp"
#include "scripted_server.hpp"
#include "temp_folder.hpp"

namespace manager_test {

using zuvo::testing::byte_value;
using zuvo::testing::long_value;
using zuvo::testing::request;
using zuvo::testing::scripted_server;
using zuvo::testing::startup_options;
using zuvo::testing::string_value;

// A port of the test's own: its message ends the loop after everything sent
// before it has been handled.
constexpr int k_stop_port = 99;
constexpr uint32_t k_client_uid = 5;

// "new_button 1 6 4 52 52 4 10 'p.tga' '' 255 255 255 15 15 15 192": the
// request's function without its prefix, then its values in wire order.
inline std::string wire(const request &r)
{
    const char *name = zuvo::server::request_name(r.code);
    std::string text = name ? name + 5 : "?";
    for (const auto &v : r.values) {
        text += ' ';
        if (v.type == zuvo::server::value_type::string)
            text += "'" + v.bytes + "'";
        else
            text += std::to_string(v.number);
    }
    return text;
}

inline std::vector<std::string> wires(const std::vector<request> &requests, size_t from = 0)
{
    std::vector<std::string> texts;
    for (size_t i = from; i < requests.size(); ++i)
        texts.push_back(wire(requests[i]));
    return texts;
}

// A negative offset as it travels in a short.
inline std::string neg(int value) { return std::to_string(static_cast<uint16_t>(-value)); }

// Fails a test that leaves a descriptor open once the manager, its record
// and the server are gone.
class Display : public zuvo::testing::descriptor_leak_check {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.ok()); }
    void TearDown() override
    {
        stop();
        descriptor_leak_check::TearDown();
    }

    // Starts a server of this size, joins it and runs the manager's start-up.
    // With hold_slides the server sends no slide notices of its own: tests
    // send them on port 11 when they want the slide to end.
    void start(uint16_t width, uint16_t height, bool hold_slides = true)
    {
        startup_options options;
        options.width = width;
        options.height = height;
        options.client_uid = k_client_uid;
        m_server = std::make_unique<scripted_server>(options);
        if (hold_slides)
            m_server->on(ZUVO_REQUEST_SET_TAB_OFFSET).reply_error(ZUVO_NO_ERROR);
        prepare(*m_server);
        m_record = m_server->connect(1);
        ASSERT_NE(m_record, nullptr);
        manager_reset();
        wirelet_add_callback(
            m_record->queue, k_stop_port,
            [](int, int, wirelet_connection *connection, void *) {
                wirelet_exit_loop(connection->queue);
            },
            nullptr);
        manager_start(m_record);
    }

    // Rules that must be in place before the start-up.
    virtual void prepare(scripted_server &) {}

    void stop()
    {
        if (m_record)
            zuvo_destroy_system(m_record);
        m_record = nullptr;
        manager_reset();
        m_server.reset();
    }

    // Runs the manager's loop until everything sent so far has been handled.
    void settle()
    {
        m_server->send(k_stop_port, 0, {});
        wirelet_run_loop(m_record->queue);
    }

    // A press that no widget took, at the screen's corner.
    void touch()
    {
        m_server->send_event(zuvo::server::touch_event(0, 0));
        settle();
    }
    void announce(uint32_t client, const std::string &name)
    {
        m_server->send_event(zuvo::server::new_client_event(client, name));
        settle();
    }
    void gone(uint32_t client, bool flag)
    {
        m_server->send_event(zuvo::server::destroyed_client_event(client, flag ? 1 : 0, 0));
        settle();
    }
    void slide_ended()
    {
        m_server->send(manager_port_scroll, 0, {long_value(0)});
        settle();
    }
    void press(uint32_t widget, uint32_t port)
    {
        m_server->press(widget, port);
        settle();
    }

    // Requests recorded since the last call.
    std::vector<std::string> new_requests()
    {
        std::vector<request> all = m_server->requests();
        std::vector<std::string> texts = wires(all, m_seen);
        m_seen = all.size();
        return texts;
    }

    // The short that the index-th created tab travels as.
    std::string tab(int index) const
    {
        return std::to_string(m_server->created(ZUVO_REQUEST_NEW_TAB, index) & 0xFFFF);
    }

    manager_app *app_named(const std::string &program) const
    {
        for (wirelet_list_node *node = app_list.first; node; node = node->next) {
            auto *app = static_cast<manager_app *>(node->data);
            if (program == app->program)
                return app;
        }
        return nullptr;
    }

    temp_folder m_folder;
    std::unique_ptr<scripted_server> m_server;
    zuvo_system *m_record = nullptr;
    size_t m_seen = 0;
};

} // namespace manager_test
