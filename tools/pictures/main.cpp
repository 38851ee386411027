// zuvo_pictures FOLDER: writes every picture the system names into FOLDER
// (created when missing), for the stand-in display server to load.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "picture_set.hpp"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zuvo_pictures FOLDER\n");
        return 2;
    }
    if (::mkdir(argv[1], 0755) != 0 && errno != EEXIST) {
        std::perror(argv[1]);
        return 1;
    }
    std::string problem = pictures::write_pictures(argv[1]);
    if (!problem.empty()) {
        std::fprintf(stderr, "zuvo_pictures: %s\n", problem.c_str());
        return 1;
    }
    return 0;
}
