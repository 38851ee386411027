# Shared build rules for the shipped libraries, programs and tests.

# Under the system's prefix the libraries go to Debian's multiarch folder,
# so that the packages of several architectures install side by side;
# GNUInstallDirs only picks it for native builds.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$"
   AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
      "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
set(ZUVO_PLUGIN_DIR "${CMAKE_INSTALL_LIBDIR}/zuvo/plugins" CACHE STRING
    "Folder of the display server's plug-ins, relative to the prefix")
set(ZUVO_PICTURE_DIR "${CMAKE_INSTALL_DATADIR}/zuvo/pictures" CACHE STRING
    "Folder of the pictures the display server loads, relative to the prefix")

# C++ inside, libc outside: no exceptions, no RTTI, hidden symbols, and the C
# driver for linking, so that nothing pulls in libstdc++ at run time.
set(ZUVO_RUNTIME_CXX_FLAGS
    -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fvisibility=hidden -fvisibility-inlines-hidden)

# Hardening of everything built, as distributions build their packages:
# fortified C library calls (they need optimisation, and the sanitizers do
# the same checks better), stack protection, and a read-only, fully bound
# relocation table.
add_compile_options(-fstack-protector-strong)
if(NOT ZUVO_SANITIZE)
  add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>
                      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(-Wl,-z,relro,-z,now)

function(zuvo_runtime_target target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${ZUVO_RUNTIME_CXX_FLAGS}>)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C C_VISIBILITY_PRESET hidden)
  # CMake still appends -lstdc++ -lm for the C++ objects; the compiler drops
  # --as-needed under -fsanitize, which would make them NEEDED entries.
  target_link_options(${target} PRIVATE -Wl,--as-needed)
  if(NOT ZUVO_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# zuvo_shared_library(name SOVERSION n SOURCES ...)
function(zuvo_shared_library name)
  cmake_parse_arguments(ARG "" "SOVERSION" "SOURCES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  zuvo_runtime_target(${name})
  set_target_properties(${name} PROPERTIES VERSION ${ARG_SOVERSION}.0.0 SOVERSION ${ARG_SOVERSION})
endfunction()

# Tests that use the display server's fixed socket path /tmp/zuvo_queue (and
# the shared-memory files named after the server's client numbers) cannot
# meet each other. Where the machine allows a private mount namespace, each
# runs in a /tmp and /dev/shm of its own through scripts/private_tmp.sh, side
# by side with the others; elsewhere they hold the lock zuvo_queue and take turns. Tests
# added by hand put ${ZUVO_QUEUE_TEST_LAUNCHER} before their command and
# ${ZUVO_QUEUE_TEST_PROPERTIES} among their properties. Their high COST
# starts them first in a fresh tree (no timings of an earlier run): they are
# the longest, and as a chain of turns they would otherwise run alone at
# the end.
if(NOT DEFINED ZUVO_TEST_OWN_TMP)
  execute_process(COMMAND unshare -m --propagation private true
                  RESULT_VARIABLE own_tmp_result OUTPUT_QUIET ERROR_QUIET)
  if(own_tmp_result EQUAL 0)
    set(own_tmp ON)
  else()
    set(own_tmp OFF)
  endif()
  set(ZUVO_TEST_OWN_TMP ${own_tmp} CACHE BOOL
      "Run the tests of the display server's socket path each in a private /tmp")
endif()
# The fixed socket is what they test: a ZUVO_SOCKET left in the developer's
# shell would take their clients elsewhere.
set(ZUVO_QUEUE_TEST_ENVIRONMENT ENVIRONMENT_MODIFICATION ZUVO_SOCKET=unset:)
if(ZUVO_TEST_OWN_TMP)
  # The build tree stays visible should it lie under /tmp. A machine that
  # refuses the namespace later than at configuring has the tests take turns
  # through a lock file instead.
  set(ZUVO_QUEUE_TEST_LAUNCHER bash ${CMAKE_SOURCE_DIR}/scripts/private_tmp.sh --keep ${CMAKE_BINARY_DIR}
                               --or-lock /tmp/zuvo_queue.tests.lock)
  set(ZUVO_QUEUE_TEST_PROPERTIES COST 100 ${ZUVO_QUEUE_TEST_ENVIRONMENT})
else()
  set(ZUVO_QUEUE_TEST_LAUNCHER)
  set(ZUVO_QUEUE_TEST_PROPERTIES RESOURCE_LOCK zuvo_queue COST 100 ${ZUVO_QUEUE_TEST_ENVIRONMENT})
endif()

# zuvo_gtest(name SOURCES ... LIBS ... [LOCK resource] [TIMEOUT seconds])
# One ctest entry per GoogleTest case; a LOCK serialises tests that use a
# fixed resource; LOCK zuvo_queue stands for the display server's socket
# path, as above.
function(zuvo_gtest name)
  cmake_parse_arguments(ARG "" "LOCK;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  # The stand-in server's core brings SDL2's flags, whose _REENTRANT the shared
  # header was compiled without: its tests parse their headers themselves.
  if(TARGET zuvo_test_pch AND NOT "zuvo_sim_core" IN_LIST ARG_LIBS)
    target_precompile_headers(${name} REUSE_FROM zuvo_test_pch)
    # The C sources check the public headers as plain C, on their own.
    foreach(source ${ARG_SOURCES})
      if(source MATCHES "\\.c$")
        set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LOCK STREQUAL "zuvo_queue")
    list(APPEND props ${ZUVO_QUEUE_TEST_PROPERTIES})
    if(ZUVO_QUEUE_TEST_LAUNCHER)
      # ctest and the test discovery start the program through this.
      get_target_property(emulator ${name} CROSSCOMPILING_EMULATOR)
      if(NOT emulator)
        set(emulator)
      endif()
      set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
                   ${ZUVO_QUEUE_TEST_LAUNCHER} ${emulator})
    endif()
  elseif(ARG_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                       PROPERTIES ${props})
endfunction()

# GCC before 13 reports out-of-bounds accesses and overlapping copies deep
# inside inlined standard library code (std::string, std::vector, std::copy)
# that cannot happen, mostly at -O2 and -O3. In the tests and the tools,
# which use the standard library freely, these stay warnings so that they
# do not stop a -Werror build; the shipped libraries and programs keep
# every warning an error.
set(ZUVO_FALSE_POSITIVE_WARNINGS array-bounds restrict stringop-overflow stringop-overread)

# zuvo_demote_false_positives(folder...): applies the above to every target
# defined under the given source folders (relative to the project root).
function(zuvo_demote_false_positives)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 13)
    return()
  endif()
  list(TRANSFORM ZUVO_FALSE_POSITIVE_WARNINGS PREPEND "-Wno-error=" OUTPUT_VARIABLE options)
  # Only folders the build added: a part switched off has no targets.
  get_property(added DIRECTORY "${CMAKE_SOURCE_DIR}" PROPERTY SUBDIRECTORIES)
  set(pending)
  foreach(folder ${ARGN})
    if("${CMAKE_SOURCE_DIR}/${folder}" IN_LIST added)
      list(APPEND pending "${CMAKE_SOURCE_DIR}/${folder}")
    endif()
  endforeach()
  while(pending)
    list(POP_FRONT pending dir)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
        target_compile_options(${target} PRIVATE ${options})
      endif()
    endforeach()
  endwhile()
endfunction()
