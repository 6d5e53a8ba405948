# The import libraries of ZUZU20.dll that the package installs, both derived
# from exports/ZUZU20.def. Sets VLM_IMPORT_LIBRARIES.
#
# A C compiler turns a call of a stdcall function such as Velmora into a
# reference to "_Velmora@8" (through "__imp__Velmora@8" when it is declared
# dllimport). Each library gives every function exactly that symbol, bound to
# an export name the DLL has. An import library generated from the export
# definition itself names its symbols after the exports and so has no
# "_VlmOp32@8".
#
# libzuzu20.dll.a, for mingw, is written by binutils' dlltool and imports the
# decorated name ("Velmora@8") where the DLL exports one, else the underscored
# one ("_VlmOp32@8"; VlmOp32 has no other decorated name).
#
# ZUZU20.lib, for MSVC, is written by lld-link from a definition in MSVC's
# convention, the way link.exe writes one: short import objects, from which
# the linker makes the call thunks itself, and data-only import descriptors.
# The library thus holds no code that a /SAFESEH link has to vouch for; the
# objects of binutils hold their thunks as code without the safe-exception-
# handler mark, which link.exe and lld-link refuse there. Each function is
# imported by its exact symbol name "_Name@bytes", which the DLL exports for
# every function. llvm-dlltool cannot write that library: it imports
# "_VlmOp32@8" only stripped of the underscore or of the decoration, and the
# DLL exports neither "VlmOp32@8" nor "VlmOp32".

if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)
endif()
find_program(VLM_LLD_LINK lld-link REQUIRED)

set(exportDefinition ${CMAKE_SOURCE_DIR}/exports/ZUZU20.def)
set(importDefinition ${VLM_PACKAGE_FILES}/ZUZU20-import.def)
set(msvcDefinition ${VLM_PACKAGE_FILES}/ZUZU20-msvc.def)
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

# Either library keeps the ordinal after "@" only as the loader's lookup
# hint: both import by name.
set(entries "")
set(msvcEntries "")
foreach(function IN LISTS functions)
  list(FIND exportNames _${function} underscoredIndex)
  if(underscoredIndex EQUAL -1)
    message(FATAL_ERROR "${exportDefinition}: ${function} has no underscored name _${function}")
  endif()
  list(GET exportOrdinals ${underscoredIndex} underscoredOrdinal)
  string(APPEND msvcEntries "  _${function} @${underscoredOrdinal}\n")

  list(FIND exportNames ${function} index)
  if(index EQUAL -1)
    string(APPEND entries "  ${function} @${underscoredOrdinal} == _${function}\n")
  else()
    list(GET exportOrdinals ${index} ordinal)
    string(APPEND entries "  ${function} @${ordinal}\n")
  endif()
endforeach()
# Written through copies that change the files only when their text changes,
# so that a reconfiguration does not rebuild the libraries.
file(WRITE ${importDefinition}.new
"; The functions of ZUZU20.dll as mingw applications link them: symbol
; _NAME@BYTES, imported by the export name after \"==\" or else by NAME@BYTES.
; Written by cmake/ImportLibraries.cmake from exports/ZUZU20.def.
LIBRARY ZUZU20.dll
EXPORTS
${entries}")
configure_file(${importDefinition}.new ${importDefinition} COPYONLY)
file(WRITE ${msvcDefinition}.new
"; The functions of ZUZU20.dll as MSVC applications link them: symbol and
; imported name _NAME@BYTES. Written by cmake/ImportLibraries.cmake from
; exports/ZUZU20.def.
LIBRARY ZUZU20.dll
EXPORTS
${msvcEntries}")
configure_file(${msvcDefinition}.new ${msvcDefinition} COPYONLY)

set(VLM_IMPORT_LIBRARIES ${VLM_PACKAGE_FILES}/libzuzu20.dll.a ${VLM_PACKAGE_FILES}/libzuzu20.delay.a
                         ${VLM_PACKAGE_FILES}/ZUZU20.lib)
add_custom_command(OUTPUT ${VLM_PACKAGE_FILES}/libzuzu20.dll.a
  COMMAND ${CMAKE_DLLTOOL} -m i386 -D ZUZU20.dll -d ${importDefinition} -l libzuzu20.dll.a
  WORKING_DIRECTORY ${VLM_PACKAGE_FILES}
  DEPENDS ${importDefinition} VERBATIM)
# The same symbols bound through a delay-load table: the program starts
# without the DLL and loads it at its first call, so the program itself can
# say when ZUZU20.dll is missing (mingw has no linker option for delay-loading
# a DLL, MSVC's /DELAYLOAD works with ZUZU20.lib).
add_custom_command(OUTPUT ${VLM_PACKAGE_FILES}/libzuzu20.delay.a
  COMMAND ${CMAKE_DLLTOOL} -m i386 -D ZUZU20.dll -d ${importDefinition} -y libzuzu20.delay.a
  WORKING_DIRECTORY ${VLM_PACKAGE_FILES}
  DEPENDS ${importDefinition} VERBATIM)
# Given a definition and no objects, lld-link writes only the import library.
add_custom_command(OUTPUT ${VLM_PACKAGE_FILES}/ZUZU20.lib
  COMMAND ${VLM_LLD_LINK} /nologo /machine:x86 /def:${msvcDefinition} /implib:ZUZU20.lib
  WORKING_DIRECTORY ${VLM_PACKAGE_FILES}
  DEPENDS ${msvcDefinition} VERBATIM)
add_custom_target(import_libraries ALL DEPENDS ${VLM_IMPORT_LIBRARIES})
