# Debian packages as the distribution cuts them: one package per shared
# library named after its SONAME, the development files, the
# architecture-independent data, the manager with the pointer plug-in, and
# the stand-in display server's desktop tools (they never belong on the
# device). cpack -G DEB in a tree configured with the prefix /usr.
set(ZUVO_MAINTAINER "Zuvo developers <maintainers@zuvo.example.org>")
set(ZUVO_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
set(ZUVO_CONTROL_DIR ${CMAKE_BINARY_DIR}/debian)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zuvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZUVO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZUVO_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The install rules see the real prefix /usr (the staging folder comes in as
# DESTDIR), which is how they know to leave run paths out.
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Dependencies on the C library and the tools' libraries come from the
# binaries themselves, so they follow whatever the build linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries, needed by the programs, are found in the build tree;
# the same-version dependencies below stand for them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/wirelet ${CMAKE_BINARY_DIR}/zuvo)
set(CPACK_STRIP_FILES ON)

if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  endif()
endif()

set(CPACK_COMPONENTS_ALL libwirelet libzuvo development data manager tools)
set(CPACK_DEBIAN_LIBWIRELET_PACKAGE_NAME libwirelet1)
set(CPACK_DEBIAN_LIBZUVO_PACKAGE_NAME libzuvo1)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzuvo-dev)
set(CPACK_DEBIAN_DATA_PACKAGE_NAME zuvo-data)
set(CPACK_DEBIAN_MANAGER_PACKAGE_NAME zuvo-manager)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zuvo-sim)
set(CPACK_DEBIAN_LIBWIRELET_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBZUVO_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DATA_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_MANAGER_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_DATA_PACKAGE_ARCHITECTURE all)
# Libraries and headers of several architectures install side by side; the
# data serves every architecture.
set(CPACK_DEBIAN_LIBWIRELET_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_LIBZUVO_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_DATA_PACKAGE_MULTIARCH foreign)

# The first line is the synopsis, the rest the extended description (with no
# project-wide summary set, CPack puts none in front of them).
set(CPACK_COMPONENT_LIBWIRELET_DESCRIPTION "message bus of the zuvo touch-screen environment
The wirelet library carries typed messages between the programs of a
touch-screen device over local sockets: lists and strings, typed values
and their framing, endpoints, a poll loop and waits with time limits.")
set(CPACK_COMPONENT_LIBZUVO_DESCRIPTION "display server client library and toolkit of zuvo
The zuvo library connects an application to the display server of a
touch-screen device: start-up and events, windows, widgets and drawables,
shared memory, launching other programs, a toolkit of dialogs, button
grids, a file selector, an on-screen keyboard and digit entry, and a
registry of settings.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "development files of the zuvo libraries
Headers, linker links, pkg-config files and the CMake package of the
wirelet message bus and the zuvo client library, with the template and
sources of the translations for applications that merge them into a text
domain of their own.")
set(CPACK_COMPONENT_DATA_DESCRIPTION "pictures and translations of the zuvo environment
The pictures the zuvo client library and the application manager name
(stock buttons, file selector, digits, the manager's screens) and the
German and French translations of the texts users see.")
set(CPACK_COMPONENT_MANAGER_DESCRIPTION "application manager of the zuvo touch-screen environment
The first client of the display server: it shows the catalogue of
installed applications, launches and raises them, and offers the shutdown
dialog. The package also holds the display server's pointer plug-in for
the virtual framebuffer's pointer pipe.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "stand-in display server for zuvo application development
A display server for desktops and tests that speaks the protocol of the
device's server, draws its scene headless or into screenshots, and takes
commands on a control channel, with qvfb_send, which feeds presses into
the pointer pipe. Not meant for the device itself.")

# Same-version dependencies between the packages of one build.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_LIBZUVO_DEPENDS libwirelet)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS libwirelet libzuvo)
set(CPACK_COMPONENT_MANAGER_DEPENDS libwirelet libzuvo)
set(CPACK_COMPONENT_TOOLS_DEPENDS libwirelet)
# The library and the manager name the pictures; the catalogues are welcome.
set(CPACK_DEBIAN_LIBZUVO_PACKAGE_RECOMMENDS zuvo-data)
set(CPACK_DEBIAN_MANAGER_PACKAGE_DEPENDS "zuvo-data (= ${PROJECT_VERSION})")
# The fonts of the texts it draws: the alphabets, and Chinese and Japanese.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-wqy-zenhei")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS zuvo-manager)

# Every package's copyright (the licence of LICENSE) and changelog.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" license "${license}")
string(REGEX REPLACE "\n+$" "" license "${license}")
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
set(ZUVO_LICENSE_TEXT " ${license}")
configure_file(${ZUVO_DEBIAN_DIR}/copyright.in ${ZUVO_CONTROL_DIR}/copyright @ONLY)
find_program(ZUVO_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${ZUVO_CONTROL_DIR}/changelog.gz
  COMMAND ${ZUVO_GZIP} -9nc ${ZUVO_DEBIAN_DIR}/changelog > ${ZUVO_CONTROL_DIR}/changelog.gz
  DEPENDS ${ZUVO_DEBIAN_DIR}/changelog)
set(control_outputs ${ZUVO_CONTROL_DIR}/changelog.gz)

foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${ZUVO_CONTROL_DIR}/copyright ${ZUVO_CONTROL_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

# The libraries' packages: shlibs and symbols files made from the built
# library, and the ldconfig trigger (no maintainer scripts).
foreach(lib wirelet zuvo)
  if(TARGET ${lib})
    string(TOUPPER ${lib} upper)
    set(package ${CPACK_DEBIAN_LIB${upper}_PACKAGE_NAME})
    set(out ${ZUVO_CONTROL_DIR}/${package})
    add_custom_command(OUTPUT ${out}/symbols ${out}/shlibs
      COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DLIBRARY=$<TARGET_FILE:${lib}>
              -DSONAME=$<TARGET_SONAME_FILE_NAME:${lib}> -DPACKAGE=${package}
              -DVERSION=${PROJECT_VERSION} -DOUTPUT=${out}
              -DDEV_PACKAGE=${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME} -P ${ZUVO_DEBIAN_DIR}/control_files.cmake
      DEPENDS ${lib} ${ZUVO_DEBIAN_DIR}/control_files.cmake)
    list(APPEND control_outputs ${out}/symbols ${out}/shlibs)
    set(CPACK_DEBIAN_LIB${upper}_PACKAGE_CONTROL_EXTRA
        ${out}/shlibs ${out}/symbols ${ZUVO_DEBIAN_DIR}/triggers)
  endif()
endforeach()
add_custom_target(debian_control ALL DEPENDS ${control_outputs})

# CPack adds maintainer scripts that call ldconfig to every package with a
# shared library; the trigger above does that job, so they are taken out.
find_program(ZUVO_DPKG_DEB dpkg-deb)
if(ZUVO_DPKG_DEB)
  # Only CPACK_ variables reach the scripts CPack runs.
  set(CPACK_ZUVO_DPKG_DEB ${ZUVO_DPKG_DEB})
  set(CPACK_POST_BUILD_SCRIPTS ${ZUVO_DEBIAN_DIR}/drop_ldconfig_scripts.cmake)
endif()

include(CPack)
