/* The samples' texts in the user's language.
 *
 * A sample keeps the default text domain, in which the client library looks
 * up its stock texts, and looks its own texts up in a domain of its own,
 * SAMPLE_TEXT_DOMAIN, through _(). The catalogues of both lie under the
 * prefix the sample was installed to, which need not be the C library's:
 * they are found from the program's own folder. Copy this header, name a
 * domain of your own, and install your catalogues beside the system's.
 */
#ifndef SAMPLE_TEXT_H
#define SAMPLE_TEXT_H

#include <libintl.h>
#include <limits.h>
#include <locale.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define SAMPLE_TEXT_DOMAIN "zuvo-examples"
#define _(text) dgettext(SAMPLE_TEXT_DOMAIN, text)

/* Takes the user's locale and binds both text domains to the installed
 * catalogues; where the program's folder has none (the build tree), the C
 * library's folder stays. */
static inline void sample_use_locale(void)
{
    setlocale(LC_ALL, "");
#ifdef ZUVO_LOCALE_FROM_PROGRAM
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return;
    path[length] = '\0';
    char *slash = strrchr(path, '/');
    const char *relative = ZUVO_LOCALE_FROM_PROGRAM;
    if (slash == NULL || (size_t)(slash + 1 - path) + strlen(relative) >= sizeof path)
        return;
    strcpy(slash + 1, relative);
    struct stat folder;
    if (stat(path, &folder) != 0 || !S_ISDIR(folder.st_mode))
        return;
    bindtextdomain("messages", path);
    bindtextdomain(SAMPLE_TEXT_DOMAIN, path);
#endif
}

#endif
