# The display server's side of the protocol: the one list that its library
# and the fuzz targets build from.
set(ZUVO_SERVER_PROTOCOL_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/values.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/requests.cpp ${CMAKE_CURRENT_LIST_DIR}/src/endpoint.cpp)
