/* The start-up every sample shares.
 *
 * Answers --version before anything else, takes the user's locale for the
 * stock texts and the sample's own, and connects to the display server as
 * an application. Copy it into an application of your own: it depends on
 * sample_version.h and sample_text.h beside it.
 */
#ifndef SAMPLE_START_H
#define SAMPLE_START_H

#include <stdio.h>
#include <stdlib.h>

#include "sample_text.h"
#include "sample_version.h"
#include "zuvo.h"

/* What comes before connecting: "NAME VERSION" and exit status 0 for
 * --version, else the user's locale. A C++ application that connects
 * through zuvo::app calls only this. */
static inline void sample_prepare(int argc, char **argv, const char *name)
{
    if (sample_answers_version(argc, argv, name))
        exit(0);
    sample_use_locale();
}

/* sample_prepare(), then the connection: the new record, or NULL after
 * "NAME: no display server" on standard error. */
static inline zuvo_system *sample_start(int argc, char **argv, const char *name)
{
    sample_prepare(argc, argv, name);
    zuvo_system *system = zuvo_init_system(ZUVO_CLIENT_APPLICATION, argc, argv);
    if (system == NULL)
        fprintf(stderr, "%s: no display server\n", name);
    return system;
}

#endif
