# Run by CPack after it made the packages (CPACK_POST_BUILD_SCRIPTS): takes
# the postinst and postrm scripts that only call ldconfig out of each
# package and builds it again. The libraries' packages carry an ldconfig
# trigger instead, as Debian's own library packages do.
foreach(deb ${CPACK_PACKAGE_FILES})
  get_filename_component(dir "${deb}" DIRECTORY)
  set(tree "${dir}/_repack")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${CPACK_ZUVO_DPKG_DEB} -R "${deb}" "${tree}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${deb}")
  endif()
  set(changed FALSE)
  foreach(script postinst postrm)
    set(file "${tree}/DEBIAN/${script}")
    if(EXISTS "${file}")
      file(READ "${file}" text)
      # What remains without the shell line, set -e, the ldconfig call and
      # its condition: anything else keeps the script.
      string(REGEX REPLACE "#![^\n]*\n|set -e\n|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n|[ \t]*ldconfig\n|fi\n|[ \t\n]" "" rest "${text}")
      if(rest STREQUAL "")
        file(REMOVE "${file}")
        set(changed TRUE)
      endif()
    endif()
  endforeach()
  if(changed)
    execute_process(COMMAND ${CPACK_ZUVO_DPKG_DEB} --root-owner-group -Zxz -b "${tree}" "${deb}"
                    OUTPUT_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "cannot pack ${deb} again")
    endif()
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
