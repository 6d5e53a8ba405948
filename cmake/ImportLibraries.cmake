# The import libraries of ZUZU20.dll that the package installs: libzuzu20.dll.a
# for mingw and ZUZU20.lib for MSVC, both written by binutils' dlltool from one
# import definition derived from exports/ZUZU20.def. Sets VLM_IMPORT_LIBRARIES.
#
# A C compiler turns a call of a stdcall function such as Velmora into a
# reference to "_Velmora@8" (through "__imp__Velmora@8" when it is declared
# dllimport). Each function gets exactly that symbol, bound to an export name
# the DLL has: its decorated name ("Velmora@8") where the DLL exports one,
# else the underscored one ("_VlmOp32@8"; VlmOp32 has no other decorated
# name). An import library generated from the export definition itself names
# its symbols after the exports and so has no "_VlmOp32@8".

if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)
endif()

set(exportDefinition ${CMAKE_SOURCE_DIR}/exports/ZUZU20.def)
set(importDefinition ${VLM_PACKAGE_FILES}/ZUZU20-import.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${exportDefinition})

# Export lines: "  NAME @ORDINAL" or "  NAME = FUNCTION @ORDINAL".
file(STRINGS ${exportDefinition} lines REGEX "^ +[^ ;]")
set(exportNames "")
set(exportOrdinals "")
set(functions "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^ +([^ =]+)( = ([^ ]+))? @([0-9]+)$")
    message(FATAL_ERROR "${exportDefinition}: cannot read the export line '${line}'")
  endif()
  list(APPEND exportNames ${CMAKE_MATCH_1})
  list(APPEND exportOrdinals ${CMAKE_MATCH_4})
  if(CMAKE_MATCH_3)
    list(APPEND functions ${CMAKE_MATCH_3})
  else()
    list(APPEND functions ${CMAKE_MATCH_1})
  endif()
endforeach()
list(REMOVE_DUPLICATES functions)

set(entries "")
foreach(function IN LISTS functions)
  list(FIND exportNames ${function} index)
  if(index EQUAL -1)
    list(FIND exportNames _${function} index)
  endif()
  if(index EQUAL -1)
    message(FATAL_ERROR "${exportDefinition}: ${function} has neither its decorated nor its underscored name")
  endif()
  list(GET exportNames ${index} name)
  list(GET exportOrdinals ${index} ordinal)
  if(name STREQUAL function)
    string(APPEND entries "  ${function} @${ordinal}\n")
  else()
    string(APPEND entries "  ${function} @${ordinal} == ${name}\n")
  endif()
endforeach()
# Written through a copy that changes the file only when its text changes, so
# that a reconfiguration does not rebuild the libraries.
file(WRITE ${importDefinition}.new
"; The functions of ZUZU20.dll as applications link them: symbol _NAME@BYTES,
; imported by the export name after \"==\" or else by NAME@BYTES itself.
; Written by cmake/ImportLibraries.cmake from exports/ZUZU20.def.
LIBRARY ZUZU20.dll
EXPORTS
${entries}")
configure_file(${importDefinition}.new ${importDefinition} COPYONLY)

set(VLM_IMPORT_LIBRARIES ${VLM_PACKAGE_FILES}/libzuzu20.dll.a ${VLM_PACKAGE_FILES}/ZUZU20.lib)
add_custom_command(OUTPUT ${VLM_IMPORT_LIBRARIES}
  COMMAND ${CMAKE_DLLTOOL} -m i386 -D ZUZU20.dll -d ${importDefinition} -l libzuzu20.dll.a
  COMMAND ${CMAKE_DLLTOOL} -m i386 -D ZUZU20.dll -d ${importDefinition} -l ZUZU20.lib
  WORKING_DIRECTORY ${VLM_PACKAGE_FILES}
  DEPENDS ${importDefinition} VERBATIM)
add_custom_target(import_libraries ALL DEPENDS ${VLM_IMPORT_LIBRARIES})
