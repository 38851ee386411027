// A client connected to the scripted display server, and stdout capture.
#pragma once

#include "leak_check.hpp"
#include "scripted_server.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace zuvo_test {

using namespace zuvo::testing;

// Fails a test that leaves a descriptor open once the client and the
// server are gone.
class connected_client : public descriptor_leak_check {
protected:
    void start(startup_options options = {})
    {
        server = std::make_unique<scripted_server>(std::move(options));
        system = server->connect();
        ASSERT_NE(system, nullptr);
        server->clear_requests();
    }
    void TearDown() override
    {
        zuvo_destroy_system(system);
        system = nullptr;
        server.reset();
        descriptor_leak_check::TearDown();
    }

    // The requests sent since the last call, made visible by a synchronous
    // request that the server must have seen after them.
    std::vector<request> sent_since_last()
    {
        EXPECT_EQ(zuvo_repaint_screen(system, 0), ZUVO_NO_ERROR);
        auto all = server->requests();
        server->clear_requests();
        EXPECT_FALSE(all.empty());
        if (!all.empty())
            all.pop_back(); // the repaint itself
        return all;
    }

    std::unique_ptr<scripted_server> server;
    zuvo_system *system = nullptr;
};

// What fn prints on standard output.
template <typename Fn> std::string captured_stdout(Fn fn)
{
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

} // namespace zuvo_test
