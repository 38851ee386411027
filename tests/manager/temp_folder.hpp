// A temporary working directory for manager tests: the manager reads its
// catalogue from "programs" relative to the working directory.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "kit.hpp"

class temp_folder {
public:
    temp_folder()
    {
        char *cwd = getcwd(nullptr, 0);
        if (cwd) {
            m_old_cwd = cwd;
            free(cwd);
        }
        if (m_folder.ok() && chdir(m_folder.path().c_str()) == 0)
            m_entered = true;
    }
    ~temp_folder()
    {
        if (m_entered && !m_old_cwd.empty() && chdir(m_old_cwd.c_str()) != 0)
            m_entered = false;
    }
    temp_folder(const temp_folder &) = delete;
    temp_folder &operator=(const temp_folder &) = delete;

    bool ok() const { return m_entered; }
    const std::string &path() const { return m_folder.path(); }

    // Writes a file below the folder, creating its parent folders.
    void write(const std::string &relative, std::string_view content, bool executable = false) const
    {
        m_folder.write(relative, content, executable);
    }

    // A description file in "programs".
    void app(const std::string &name, const std::string &program, const std::string &icon) const
    {
        write("programs/" + name, "program=" + program + "\nicon=" + icon + "\n");
    }

private:
    zuvo::testing::temp_folder m_folder{"zuvo_manager"};
    std::string m_old_cwd;
    bool m_entered = false;
};
