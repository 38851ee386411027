# The stand-in server's model, transport and drawing (everything but main
# and the desktop window): the one list that the server's core library and
# the fuzz targets build from.
set(ZUVO_SIM_CORE_SOURCES)
foreach(name buses commands compositor control display dump input pictures requests scene screen shares shown_scene sharemem
             tabs screenshot server text timers trace widgets)
  list(APPEND ZUVO_SIM_CORE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/${name}.cpp)
endforeach()
