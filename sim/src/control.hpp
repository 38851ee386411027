// The control channel: text commands, one a line, from a Unix socket and/or
// standard input. Every command's answer ends with a line "ok" or a line
// beginning with "error".
//   tap X Y           press and release the pointer at X, Y
//   screenshot FILE   write the screen as PNG
//   dump              the scene as text
//   quit              end the server
#pragma once

#include <map>
#include <set>
#include <string>

#include "compositor.hpp"
#include "common/io.hpp"
#include "scene.hpp"
#include "server.hpp"

namespace sim
{

class control
{
  public:
    control(transport &server, scene_model &scene, compositor &compositor)
        : m_server(server), m_scene(scene), m_compositor(compositor)
    {
    }
    ~control();

    // An empty string on success, else what went wrong.
    std::string listen(const std::string &path);
    void watch_stdin();
    // The answer to one command line, its final line included.
    std::string execute(const std::string &line);

  private:
    struct peer {
        std::string pending;
        int out_fd;
    };
    static void ready(int fd, int revents, void *self);
    void accept_peer();
    void read_peer(int fd);
    void drop(int fd);
    void remove_dropped();

    transport &m_server;
    scene_model &m_scene;
    compositor &m_compositor;
    common::unique_fd m_listen;
    std::string m_path;
    std::map<int, peer> m_peers;
    std::set<int> m_dropped;
    bool m_idle_installed = false;
};

} // namespace sim
