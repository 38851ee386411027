# The bus library's sources: the one list that the library, the tests that
# link the sources themselves (with the allocation seam) and the fuzz targets
# all build from.
set(WIRELET_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/guards.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/list.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/dstring.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/value.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/endpoints.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sending.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/send_queue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/receiving.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/callbacks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/pass.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/poll.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/epoll.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/waits.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/loop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/state.cpp)
set(WIRELET_PRIVATE_INCLUDES ${CMAKE_CURRENT_LIST_DIR}/src)
