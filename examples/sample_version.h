/* `PROGRAM --version` for the samples.
 *
 * Answered first thing in main, before the sample connects to the display
 * server, so that a packager or a user can ask any program which release it
 * is without a server running. The build names the release in ZUVO_VERSION;
 * a sample copied into another project without it still answers.
 */
#ifndef SAMPLE_VERSION_H
#define SAMPLE_VERSION_H

#include <stdio.h>
#include <string.h>

#ifndef ZUVO_VERSION
#define ZUVO_VERSION "unknown"
#endif

/* Prints "NAME VERSION" and returns 1 when the only argument is --version;
 * the caller then exits 0. */
static inline int sample_answers_version(int argc, char **argv, const char *name)
{
    if (argc != 2 || strcmp(argv[1], "--version") != 0)
        return 0;
    printf("%s %s\n", name, ZUVO_VERSION);
    return 1;
}

#endif
