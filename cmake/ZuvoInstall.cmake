# Installation and packaging of every shipped piece. The targets are defined
# in their own folders; this file only says where they go and in which
# package, so that the parts need not know how the device image is cut.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# ZUVO_PLUGIN_DIR and ZUVO_PICTURE_DIR come from ZuvoTargets.cmake: the
# stand-in server needs them at build time too.
set(ZUVO_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/zuvo")

# One package per shared library, named after its SONAME, so that a later
# libzuvo2 can be installed beside libzuvo1. Shared objects are not programs:
# they are installed without execute bits.
set(ZUVO_LIBRARY_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(lib wirelet zuvo)
  if(TARGET ${lib})
    install(TARGETS ${lib}
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib${lib} NAMELINK_SKIP
            PERMISSIONS ${ZUVO_LIBRARY_PERMISSIONS})
    install(TARGETS ${lib}
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development NAMELINK_ONLY)
  endif()
endforeach()

# The debug trace's printer goes into zuvo/<SONAME version>/ beside libzuvo,
# where the library looks for it.
if(TARGET zuvo_debug)
  install(TARGETS zuvo_debug LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/${ZUVO_DEBUG_MODULE_DIR}
          COMPONENT libzuvo PERMISSIONS ${ZUVO_LIBRARY_PERMISSIONS})
endif()

# Architecture-independent data: the pictures the libraries and the manager
# name, and (from po/) the translations of their texts.
if(TARGET pictures)
  install(DIRECTORY ${ZUVO_PICTURES_DIR}/ DESTINATION ${ZUVO_PICTURE_DIR}
          COMPONENT data FILES_MATCHING PATTERN "*.tga")
endif()

# Development: the headers, pkg-config files and the CMake package.
install(FILES wirelet/include/wirelet.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
if(TARGET zuvo)
  install(FILES zuvo/include/zuvo.h zuvo/include/zuvo.hpp protocol/include/zuvo_codes.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          COMPONENT development)
endif()
if(TARGET qvfb)
  install(FILES qvfb/include/qvfb.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          COMPONENT development)
endif()

# pkg-config files name the prefix the tree is installed to, which is known
# only at install time (cmake --install --prefix, or the packages' /usr).
set(ZUVO_PC_PREFIX "@ZUVO_INSTALL_PREFIX@")
set(ZUVO_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(ZUVO_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
foreach(pc wirelet zuvo)
  set(pc_in ${CMAKE_BINARY_DIR}/install/${pc}.pc.in)
  set(pc_out ${CMAKE_BINARY_DIR}/install/${pc}.pc)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/install/${pc}.pc.in ${pc_in} @ONLY)
  install(CODE "
    file(READ \"${pc_in}\" text)
    string(REPLACE \"@ZUVO_INSTALL_PREFIX@\" \"\${CMAKE_INSTALL_PREFIX}\" text \"\${text}\")
    file(WRITE \"${pc_out}\" \"\${text}\")" COMPONENT development)
  install(FILES ${pc_out} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endforeach()

# The package configuration finds everything relative to its own folder,
# so the installed tree may be moved or used as a sysroot.
file(RELATIVE_PATH ZUVO_CONFIG_TO_PREFIX "/${ZUVO_CMAKE_DIR}" "/")
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/zuvoConfig.cmake.in
               ${CMAKE_BINARY_DIR}/install/zuvoConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/zuvoConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/zuvoConfig.cmake
              ${CMAKE_BINARY_DIR}/install/zuvoConfigVersion.cmake
              ${CMAKE_CURRENT_LIST_DIR}/install/zuvoTesting.cmake
        DESTINATION ${ZUVO_CMAKE_DIR} COMPONENT development)

# The manager and the pointer plug-in the display server loads.
if(TARGET zuvo_manager)
  install(TARGETS zuvo_manager RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT manager)
endif()
if(TARGET qvfb)
  install(TARGETS qvfb LIBRARY DESTINATION ${ZUVO_PLUGIN_DIR} COMPONENT manager
          PERMISSIONS ${ZUVO_LIBRARY_PERMISSIONS})
endif()

# The stand-in display server and its pointer feeder: development tools.
foreach(tool zuvo_sim qvfb_send)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()

# The sample applications with their description files, in a folder that
# can serve as the manager's programs folder. Not packaged: they are for
# trying the system out and for copying.
set(ZUVO_EXAMPLES_DIR "${CMAKE_INSTALL_LIBEXECDIR}/zuvo/examples")
foreach(sample ${ZUVO_EXAMPLES})
  if(TARGET ${sample})
    install(TARGETS ${sample} RUNTIME DESTINATION ${ZUVO_EXAMPLES_DIR} COMPONENT examples)
    install(FILES ${CMAKE_SOURCE_DIR}/examples/${sample}/${sample}.app
            DESTINATION ${ZUVO_EXAMPLES_DIR} COMPONENT examples)
  endif()
endforeach()

# Installed programs find the project's libraries through a run path
# relative to their own folder, so that a tree installed anywhere (or moved)
# runs without LD_LIBRARY_PATH. Under the system's prefix the loader finds
# them anyway and a run path would only shadow its configuration, so there
# it is removed again; the prefix is known only at install time.
set(ZUVO_RUN_PATH_PROGRAMS)
macro(zuvo_relative_run_path target folder)
  if(TARGET ${target})
    file(RELATIVE_PATH rel "/${folder}" "/${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${rel}")
    list(APPEND ZUVO_RUN_PATH_PROGRAMS "${folder}/$<TARGET_FILE_NAME:${target}>")
  endif()
endmacro()
foreach(program zuvo_manager zuvo_sim qvfb_send)
  zuvo_relative_run_path(${program} ${CMAKE_INSTALL_BINDIR})
endforeach()
foreach(sample ${ZUVO_EXAMPLES})
  zuvo_relative_run_path(${sample} ${ZUVO_EXAMPLES_DIR})
endforeach()
# The manager and the samples find the catalogues of the prefix they were
# installed to from their own folder, in the same way.
macro(zuvo_relative_locale target folder)
  if(TARGET ${target})
    file(RELATIVE_PATH rel "/${folder}" "/${CMAKE_INSTALL_LOCALEDIR}")
    target_compile_definitions(${target} PRIVATE ZUVO_LOCALE_FROM_PROGRAM="${rel}")
  endif()
endmacro()
zuvo_relative_locale(zuvo_manager ${CMAKE_INSTALL_BINDIR})
foreach(sample ${ZUVO_EXAMPLES})
  zuvo_relative_locale(${sample} ${ZUVO_EXAMPLES_DIR})
endforeach()

foreach(program ${ZUVO_RUN_PATH_PROGRAMS})
  install(CODE "
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/(usr/?)?$\")
      set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${program}\")
      if(EXISTS \"\${file}\")
        file(RPATH_REMOVE FILE \"\${file}\")
      endif()
    endif()" ALL_COMPONENTS)
endforeach()

if(EXISTS ${CMAKE_SOURCE_DIR}/po/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/po ${CMAKE_BINARY_DIR}/po)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/doc/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/doc ${CMAKE_BINARY_DIR}/doc)
endif()

include(ZuvoPackage)
