# zuvo_add_ui_test(NAME SCRIPT PROGRAM [ARGS...] [SERVER_OPTIONS OPTION...])
#
# A test that runs PROGRAM (a target of the project, or a path) with ARGS
# under the stand-in display server zuvo::sim, which then runs the control
# commands of SCRIPT (relative to the current source folder) against it: the
# test passes when every command answers ok. Each test's server listens on a
# socket of its own, which the program joins through ZUVO_SOCKET, so any
# number of them run at once (ctest -j). A cross-built program runs under
# CMAKE_CROSSCOMPILING_EMULATOR. SERVER_OPTIONS go to the server
# (--strict-repaint, --pictures DIR, --size WxH, ...).
function(zuvo_add_ui_test name script program)
  if(NOT TARGET zuvo::sim)
    message(FATAL_ERROR "zuvo_add_ui_test(${name}): no stand-in display server zuvo_sim was found "
                        "(Debian package zuvo-sim); set ZUVO_SIM_PROGRAM to the one of this machine")
  endif()
  cmake_parse_arguments(PARSE_ARGV 3 _zuvo_ui "" "" "SERVER_OPTIONS")
  get_filename_component(script "${script}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(TARGET ${program})
    set(program "$<TARGET_FILE:${program}>")
  endif()
  set(emulator)
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  # The server is named by its file, not as a target: CMake would put the
  # emulator in front of an executable target, and the server is no program
  # of the target.
  add_test(NAME ${name}
           COMMAND $<TARGET_FILE:zuvo::sim> ${_zuvo_ui_SERVER_OPTIONS} --own-socket --script "${script}"
                   -- ${emulator} "${program}" ${_zuvo_ui_UNPARSED_ARGUMENTS})
endfunction()
