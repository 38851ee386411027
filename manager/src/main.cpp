// zuvo_manager: the first client of the display server and the launcher of
// every other application.

#include "manager.hpp"

int main(int argc, char **argv)
{
    return manager_main(argc, argv);
}
