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
# The library's SONAME version, and the folder beside the library where the
# debug trace's printer lies: the module decodes this version's messages, so
# its folder is named after it, and a later libzuvo.so.2 installs its own
# printer beside this one instead of in its way.
set(ZUVO_SOVERSION 1)
set(ZUVO_DEBUG_MODULE_DIR zuvo/${ZUVO_SOVERSION})
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/src/debug.cpp PROPERTIES COMPILE_DEFINITIONS
                            "ZUVO_DEBUG_MODULE=\"${ZUVO_DEBUG_MODULE_DIR}/zuvo_debug.so\"")
