# Installation and packaging of every shipped piece. The targets are defined
# in their own folders; this file only says where they go and in which
# package, so that the parts need not know how the device image is cut.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# ZUVO_PLUGIN_DIR and ZUVO_PICTURE_DIR come from ZuvoTargets.cmake: the
# stand-in server needs them at build time too.
set(ZUVO_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/zuvo")

# Runtime: the two libraries with their SONAME links, the pictures the
# library and the manager name, and the translations of their texts.
foreach(lib wirelet zuvo)
  if(TARGET ${lib})
    install(TARGETS ${lib}
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
    install(TARGETS ${lib}
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development NAMELINK_ONLY)
  endif()
endforeach()

if(TARGET pictures)
  install(DIRECTORY ${ZUVO_PICTURES_DIR}/ DESTINATION ${ZUVO_PICTURE_DIR}
          COMPONENT runtime FILES_MATCHING PATTERN "*.tga")
endif()

# Development: the headers, pkg-config files and the CMake package.
install(FILES wirelet/include/wirelet.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
if(TARGET zuvo)
  install(FILES zuvo/include/zuvo.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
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
        DESTINATION ${ZUVO_CMAKE_DIR} COMPONENT development)

# The manager and the pointer plug-in the display server loads.
if(TARGET zuvo_manager)
  install(TARGETS zuvo_manager RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT manager)
endif()
if(TARGET qvfb)
  install(TARGETS qvfb LIBRARY DESTINATION ${ZUVO_PLUGIN_DIR} COMPONENT manager)
endif()

# The stand-in display server and its pointer feeder: development tools.
foreach(tool zuvo_sim qvfb_send)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  endif()
endforeach()

if(EXISTS ${CMAKE_SOURCE_DIR}/po/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/po ${CMAKE_BINARY_DIR}/po)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/doc/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/doc ${CMAKE_BINARY_DIR}/doc)
endif()

include(ZuvoPackage)
