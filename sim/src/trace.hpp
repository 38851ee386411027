// --trace: every message in both directions, decoded, one line each.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/resource.hpp"
#include "message.hpp"

namespace sim {

class trace_log {
public:
    // Null when the file cannot be opened.
    static std::unique_ptr<trace_log> open(const std::string &path);
    ~trace_log();

    // A client's connection as it is admitted (or refused, uid 0) and as it
    // hangs up.
    void connected(uint32_t client, const std::string &name);
    void hung_up(uint32_t client, const std::string &name);
    // What a client sent, as it is received.
    void handshake(uint32_t client, const zuvo::server::hello &hello);
    void request(uint32_t client, const std::string &name, const zuvo::server::request &request);
    // Everything the server sends, replies included, as it is sent.
    void outgoing(uint32_t client, const std::string &name, const message &message);

    // The line for one request, without the client part (for the tests).
    static std::string describe_request(const zuvo::server::request &request);
    static std::string describe_outgoing(const message &message);

private:
    explicit trace_log(common::unique_file file)
        : m_file(std::move(file)), m_start(std::chrono::steady_clock::now())
    {
    }
    void line(uint32_t client, const std::string &name, const char *arrow, const std::string &text);
    common::unique_file m_file;
    std::chrono::steady_clock::time_point m_start;
};

const char *event_name(uint32_t code);
const char *error_name(uint32_t code);

} // namespace sim
