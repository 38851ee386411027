// zuvo_pictures FOLDER: writes every picture the system names into FOLDER
// (created when missing), for the stand-in display server to load.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "picture_set.hpp"

#ifndef ZUVO_VERSION
#define ZUVO_VERSION "unknown"
#endif

int main(int argc, char **argv)
{
    // Asked first: a folder of that name is never what was meant.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("zuvo_pictures %s\n", ZUVO_VERSION);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: zuvo_pictures FOLDER | --version\n");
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
