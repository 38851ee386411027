# The pointer plug-in's sources: the one list that the plug-in and the fuzz
# targets build from.
set(QVFB_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/module.cpp ${CMAKE_CURRENT_LIST_DIR}/src/reader.cpp)
