# cmake -DREADELF=... -DLIBRARY=... -DSONAME=... -DPACKAGE=... -DVERSION=...
#       -DOUTPUT=folder -P control_files.cmake
# Writes the shlibs and symbols control files of a library package from the
# symbols the built library really exports, so that packages built against
# it depend on the version that brought each symbol they use.
execute_process(COMMAND ${READELF} --dyn-syms --wide ${LIBRARY}
                OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} cannot read ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(names)
foreach(line IN LISTS lines)
  # Num: Value Size Type Bind Vis Ndx Name: defined global functions and data.
  if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +(FUNC|OBJECT) +(GLOBAL|WEAK) +DEFAULT +[0-9]+ +([A-Za-z_][A-Za-z0-9_]*)$")
    list(APPEND names ${CMAKE_MATCH_3})
  endif()
endforeach()
if(NOT names)
  message(FATAL_ERROR "${LIBRARY} exports nothing")
endif()
list(SORT names)
list(REMOVE_DUPLICATES names)

string(REGEX REPLACE "^(.*)\\.so\\.([0-9]+)$" "\\1" base ${SONAME})
string(REGEX REPLACE "^(.*)\\.so\\.([0-9]+)$" "\\2" major ${SONAME})
set(symbols "${SONAME} ${PACKAGE} #MINVER#\n* Build-Depends-Package: ${DEV_PACKAGE}\n")
foreach(name IN LISTS names)
  string(APPEND symbols " ${name}@Base ${VERSION}\n")
endforeach()
file(MAKE_DIRECTORY ${OUTPUT})
file(WRITE ${OUTPUT}/symbols "${symbols}")
file(WRITE ${OUTPUT}/shlibs "${base} ${major} ${PACKAGE} (>= ${VERSION})\n")
