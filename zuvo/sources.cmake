# The client library's sources, the client core and the toolkit: the one list
# that the library, the tests that link the sources themselves and the fuzz
# targets all build from. Every source file of src/ and src/toolkit/ belongs
# to it, so new pieces need no edit here.
file(GLOB ZUVO_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/*.cpp
     ${CMAKE_CURRENT_LIST_DIR}/src/toolkit/*.cpp)
# The pixel conversion kernels, built as a library of their own and taken
# into libzuvo whole.
file(GLOB ZUVO_PIXEL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/src/pixels/*.cpp)
set(ZUVO_PRIVATE_INCLUDES ${CMAKE_CURRENT_LIST_DIR}/src)
