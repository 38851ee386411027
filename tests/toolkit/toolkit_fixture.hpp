// A client connected to the scripted display server, and readers for the
// wire values of the requests that the toolkit pieces make.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "leak_check.hpp"
#include "scripted_server.hpp"
#include "zuvo.h"

namespace toolkit_test {

using zuvo::server::request;
using zuvo::testing::scripted_server;
using zuvo::testing::session;
using zuvo::testing::startup_options;

// A widget that the toolkit created, as the server received it.
struct widget {
    int x = 0, y = 0, width = 0, height = 0;
    uint32_t flags = 0, event_port = 0, kind_or_uid = 0;
    std::string picture, text;
};

// Where a request's value stands, by its name in the protocol's table.
template <uint32_t Code> consteval size_t at(const char *name)
{
    return zuvo::server::request_index<Code>(name);
}

// Position, size, flags and event port of a new button or label.
template <uint32_t Code> widget placed(const request &r)
{
    return {static_cast<int16_t>(r.number(at<Code>("x"))),
            static_cast<int16_t>(r.number(at<Code>("y"))),
            static_cast<int>(r.number(at<Code>("width"))),
            static_cast<int>(r.number(at<Code>("height"))),
            r.number(at<Code>("flags")),
            r.number(at<Code>("event_port")),
            0,
            {},
            {}};
}

inline widget button_of(const request &r)
{
    constexpr uint32_t k = ZUVO_REQUEST_NEW_BUTTON;
    widget w = placed<k>(r);
    w.picture = r.text(at<k>("picture"));
    w.text = r.text(at<k>("text"));
    return w;
}

inline widget label_of(const request &r)
{
    constexpr uint32_t k = ZUVO_REQUEST_NEW_LABEL;
    widget w = placed<k>(r);
    w.text = r.text(at<k>("text"));
    return w;
}

inline std::vector<widget> buttons_of(const std::vector<request> &requests)
{
    std::vector<widget> result;
    for (const request &r : requests)
        result.push_back(button_of(r));
    return result;
}

inline std::vector<uint32_t> codes_of(const std::vector<request> &requests)
{
    std::vector<uint32_t> codes;
    for (const request &r : requests)
        codes.push_back(r.code);
    return codes;
}

// The uid of the latest button whose text or picture is name; 0 when none.
inline uint32_t button_named(session &s, const std::string &name)
{
    int index = -1, count = 0;
    for (const request &r : s.requests()) {
        if (r.code != ZUVO_REQUEST_NEW_BUTTON)
            continue;
        constexpr uint32_t k = ZUVO_REQUEST_NEW_BUTTON;
        if (r.text(at<k>("text")) == name || r.text(at<k>("picture")) == name)
            index = count;
        ++count;
    }
    return index < 0 ? 0 : s.created(ZUVO_REQUEST_NEW_BUTTON, index);
}

// Runs act(session, n) for the n-th time (from 0) whenever a repaint comes
// right after one of the codes in after, so that each press comes once the
// piece has handled the one before.
inline void at_each_wait(scripted_server &server, std::vector<uint32_t> after,
                         std::function<void(session &, int)> act)
{
    auto count = std::make_shared<int>(0);
    server.on(ZUVO_REQUEST_REPAINT_SCREEN).then([=](session &s, const request &) {
        const std::vector<request> &all = s.requests();
        if (all.size() < 2)
            return;
        uint32_t previous = all[all.size() - 2].code;
        if (std::find(after.begin(), after.end(), previous) != after.end())
            act(s, (*count)++);
    });
}

class connected {
public:
    explicit connected(startup_options options = {}) : server(std::move(options))
    {
        system = server.connect();
    }
    ~connected() { zuvo_destroy_system(system); }
    scripted_server server;
    zuvo_system *system = nullptr;
};

inline startup_options screen(uint16_t width, uint16_t height)
{
    startup_options options;
    options.width = width;
    options.height = height;
    return options;
}

} // namespace toolkit_test
