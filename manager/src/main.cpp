// zuvo_manager: the first client of the display server and the launcher of
// every other application.

#include "manager.hpp"

#include <locale.h>

int main(int argc, char **argv)
{
    // The program, not the libraries, takes the user's locale from the
    // environment; without it the C library ignores LANGUAGE and the
    // catalogues, and the manager's texts could never be translated.
    setlocale(LC_ALL, "");
    return manager_main(argc, argv);
}
