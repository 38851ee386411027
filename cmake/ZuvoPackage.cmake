# Debian packages, one per component: the runtime libraries, the development
# files, the manager with the pointer plug-in, and the stand-in display
# server as a tool package of its own (it never belongs on the device).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zuvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zuvo developers <zuvo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Touch-screen graphical environment, application side")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Dependencies on the C library and the tools' libraries come from the
# binaries themselves, so they follow whatever the build linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Our own libraries, needed by the programs, are found in the build tree;
# the same-version dependency on libzuvo1 below stands for them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/wirelet ${CMAKE_BINARY_DIR}/zuvo)
set(CPACK_STRIP_FILES ON)

if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
endif()

set(CPACK_COMPONENTS_ALL runtime development manager tools)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzuvo1)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzuvo-dev)
set(CPACK_DEBIAN_MANAGER_PACKAGE_NAME zuvo-manager)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zuvo-sim)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_MANAGER_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)

set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Message bus and display-server client library with its toolkit, pictures and translations")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Headers, pkg-config files and CMake package of the message bus and client library")
set(CPACK_COMPONENT_MANAGER_DESCRIPTION
    "Application manager and the display server's pointer plug-in")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "Stand-in display server and pointer feeder for development on a desktop")
# Same-version dependencies between the packages of one build.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_MANAGER_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
# The stand-in server draws its texts with this font by default.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS fonts-dejavu-core)
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS zuvo-manager)

include(CPack)
