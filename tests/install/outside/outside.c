/*
 * An application built outside the tree against the installed files: it
 * joins the display server, builds a tab with a label and a stock button,
 * shows it, and uses the bus library directly too. It exits 0 only when
 * every request succeeded.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zuvo.h>

static int failures;

static uint32_t expect_uid(const char *what, uint32_t result)
{
    if (result >= ZUVO_NO_ERROR) {
        fprintf(stderr, "%s: 0x%08X\n", what, (unsigned)result);
        ++failures;
    }
    return result;
}

int main(int argc, char **argv)
{
    char *joined = wirelet_path_join("programs", "outside.app");
    if (joined == NULL || strcmp(joined, "programs/outside.app") != 0) {
        fprintf(stderr, "wirelet_path_join: %s\n", joined ? joined : "(null)");
        ++failures;
    }
    free(joined);

    zuvo_system *system = zuvo_init_system(0, argc, argv);
    if (system == NULL) {
        fprintf(stderr, "zuvo_init_system failed\n");
        return 2;
    }
    uint32_t tab = expect_uid("zuvo_new_tab", zuvo_new_tab(system, 0));
    expect_uid("zuvo_new_label",
               zuvo_new_label(system, 0, tab, 0, 0, 200, 20, "outside", NULL, 0, 0));
    expect_uid("zuvo_new_button", zuvo_new_button(system, 0, tab, 0, 30, 60, 40, ZUVO_STOCK_OK,
                                                  NULL, NULL, NULL, NULL, 0, 100));
    if (zuvo_set_visible_tab(system, 0, tab, 0, 0) != ZUVO_NO_ERROR ||
        zuvo_repaint_screen(system, 0) != ZUVO_NO_ERROR) {
        fprintf(stderr, "showing the tab failed\n");
        ++failures;
    }
    zuvo_destroy_system(system);
    if (failures == 0)
        puts("outside application ran");
    return failures == 0 ? 0 : 1;
}
