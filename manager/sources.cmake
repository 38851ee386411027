# The manager's logic, everything but main: the one list that the program's
# core library, the tests that link the sources themselves and the fuzz
# targets all build from.
set(MANAGER_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/catalogue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/clients.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/main_screen.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/shutdown.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/startup.cpp)
