/*
 * One of two applications whose UI tests must run at the same time: it
 * shows "waiting", leaves a file named after itself in FOLDER, and shows
 * "met OTHER" once OTHER's file is there too, or "alone" when that never
 * comes. Run one after the other, the tests cannot both pass.
 *
 *   pair SELF OTHER FOLDER
 */
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <zuvo.h>

static int seen(const char *folder, const char *name)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    return access(path, F_OK) == 0;
}

static int leave_mark(const char *folder, const char *name)
{
    if (mkdir(folder, 0700) != 0 && errno != EEXIST)
        return 0;
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    FILE *file = fopen(path, "w");
    return file != NULL && fclose(file) == 0;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: pair SELF OTHER FOLDER\n");
        return 2;
    }
    zuvo_system *system = zuvo_init_system(0, argc, argv);
    if (system == NULL)
        return 1;
    uint32_t tab = zuvo_new_tab(system, 0);
    uint32_t label = zuvo_new_label(system, 0, tab, 0, 0, 320, 40, "waiting", NULL, 0, 0);
    zuvo_set_visible_tab(system, 0, tab, 0, 0);
    zuvo_repaint_screen(system, 0);
    if (!leave_mark(argv[3], argv[1]))
        return 1;
    char text[256] = "alone";
    const struct timespec pause = {0, 20 * 1000 * 1000};
    for (int tries = 0; tries < 30 * 50; ++tries) {
        if (seen(argv[3], argv[2])) {
            snprintf(text, sizeof text, "met %s", argv[2]);
            break;
        }
        nanosleep(&pause, NULL);
    }
    zuvo_set_label_text(system, 0, label, text, 0);
    zuvo_repaint_screen(system, 0);
    wirelet_run_loop(system->queue);
    zuvo_destroy_system(system);
    return 0;
}
