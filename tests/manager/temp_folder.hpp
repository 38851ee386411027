// A temporary working directory for manager tests: the manager reads its
// catalogue from "programs" relative to the working directory.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

class temp_folder {
public:
    temp_folder()
    {
        char pattern[] = "/tmp/zuvo_manager_XXXXXX";
        const char *made = mkdtemp(pattern);
        if (made)
            m_path = made;
        char *cwd = getcwd(nullptr, 0);
        if (cwd) {
            m_old_cwd = cwd;
            free(cwd);
        }
        if (!m_path.empty() && chdir(m_path.c_str()) == 0)
            m_entered = true;
    }
    ~temp_folder()
    {
        if (m_entered && !m_old_cwd.empty() && chdir(m_old_cwd.c_str()) != 0)
            m_entered = false;
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;

    bool ok() const { return m_entered; }
    const std::string& path() const { return m_path; }

    // Writes a file below the folder, creating its parent folders.
    void write(const std::string& relative, std::string_view content, bool executable = false) const
    {
        const std::filesystem::path file = std::filesystem::path(m_path) / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(content.data(),
                                                    static_cast<std::streamsize>(content.size()));
        if (executable)
            chmod(file.c_str(), 0755);
    }

    // A description file in "programs".
    void app(const std::string& name, const std::string& program, const std::string& icon) const
    {
        write("programs/" + name, "program=" + program + "\nicon=" + icon + "\n");
    }

private:
    std::string m_path;
    std::string m_old_cwd;
    bool m_entered = false;
};

// Number of open descriptors of this process, for leak checks.
inline int count_open_fds()
{
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}
