# The client library's sources, the client core and the toolkit: the one list
# that the library, the tests that link the sources themselves and the fuzz
# targets all build from. Every source file of src/ and src/toolkit/ belongs
# to it, so new pieces need no edit here.
file(GLOB ZUVO_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/src/toolkit/*.cpp)
set(ZUVO_PRIVATE_INCLUDES ${CMAKE_CURRENT_LIST_DIR}/src)
