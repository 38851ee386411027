# The bus library's sources: the one list that the library, the tests that
# link the sources themselves (with the allocation seam) and the fuzz targets
# all build from.
set(WIRELET_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/guards.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/dstring.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/value.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/connection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/callbacks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/loop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/state.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/epoll.cpp)
set(WIRELET_PRIVATE_INCLUDES ${CMAKE_CURRENT_LIST_DIR}/src)
