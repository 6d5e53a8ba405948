# What `cmake --install` lays out, the same for every build apart from the
# library files (the 64-bit builds, win64 and linux-x86_64, hold the query
# library zuzu20query in place of ZUZU20, and no example module):
#
#   bin/                     ZUZU20.dll (win32), zuzu20query.dll (win64), vlmquery, ssmpack
#   lib/                     win32: libzuzu20.dll.a (mingw) and ZUZU20.lib (MSVC),
#                            the import libraries of ZUZU20.dll, and
#                            libzuzu20.delay.a (mingw, loading the DLL at its
#                            first call); host: libzuzu20.so; win64:
#                            libzuzu20query.dll.a (mingw) and zuzu20query.lib
#                            (MSVC); linux-x86_64: libzuzu20query.so
#   include/                 zuzu20.h, zuzu20_module.h
#   lib/cmake/ZUZU20/        find_package(ZUZU20): the imported target ZUZU20::ZUZU20
#   lib/pkgconfig/zuzu20.pc
#   share/doc/zuzu20/        README.md, and docs/*.md in docs/ as in the source
#                            tree, so that the README's links hold
#   share/zuzu20/examples/   the example module and application: sources, the
#                            packed module, a sample image (32-bit builds);
#                            the consumer project (every build)
#   share/zuzu20/toolchains/ win32: mingw-i686.cmake, for cross-building
#                            applications on Linux
#   share/zuzu20/            vlmquery-record.schema.json, the schema of
#                            vlmquery's JSON records
#   share/man/man1/          vlmquery.1
#   share/bash-completion/completions/
#                            vlmquery, its completion (bash-completion finds it
#                            there for a prefix it searches, e.g. /usr/local)
#
# Every path in the package files is relative to the file itself, so an
# installed tree (or the release archive) may be moved anywhere.

if(VLM_FULL_LIBRARY AND WIN32)
  set(VLM_PACKAGE_PLATFORM win32)
  set(VLM_PACKAGE_LIBRARY bin/ZUZU20.dll)
elseif(VLM_FULL_LIBRARY)
  set(VLM_PACKAGE_PLATFORM linux-i386)
  set(VLM_PACKAGE_LIBRARY lib/libzuzu20.so)
elseif(WIN32)
  set(VLM_PACKAGE_PLATFORM win64)
  set(VLM_PACKAGE_LIBRARY bin/zuzu20query.dll)
else()
  set(VLM_PACKAGE_PLATFORM linux-x86_64)
  set(VLM_PACKAGE_LIBRARY lib/libzuzu20query.so)
endif()
if(VLM_FULL_LIBRARY)
  set(VLM_PACKAGE_LINK_NAME zuzu20)
  set(VLM_PACKAGE_DESCRIPTION "Dispatcher library of the imaging toolkit (ZUZU20.dll): image query and opcode modules, 32-bit x86")
else()
  set(VLM_PACKAGE_LINK_NAME zuzu20query)
  set(VLM_PACKAGE_DESCRIPTION "Image query of the imaging toolkit (zuzu20query), x86-64")
endif()
if(WIN32)
  set(VLM_PACKAGE_WINDOWS TRUE)
else()
  set(VLM_PACKAGE_WINDOWS FALSE)
endif()
set(VLM_PACKAGE_POINTER_SIZE ${CMAKE_SIZEOF_VOID_P})
set(VLM_PACKAGE_FILES ${CMAKE_BINARY_DIR}/package-files)

# The library and the tools.
install(TARGETS ${VLM_LIBRARY} vlmquery ssmpack RUNTIME DESTINATION bin LIBRARY DESTINATION lib)
if(NOT WIN32)
  # The installed vlmquery finds the library beside it in ../lib.
  set_target_properties(vlmquery PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
endif()
install(FILES include/zuzu20.h include/zuzu20_module.h DESTINATION include)

if(WIN32 AND VLM_FULL_LIBRARY)
  include(${CMAKE_CURRENT_LIST_DIR}/ImportLibraries.cmake)
  # Built with the DLL, so that any build that has the DLL (scripts/demo
  # builds only the programs) also has everything `cmake --install` copies.
  add_dependencies(zuzu20 import_libraries)
  install(FILES ${VLM_IMPORT_LIBRARIES} DESTINATION lib)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/sdk/mingw-i686.cmake DESTINATION share/zuzu20/toolchains)
elseif(WIN32)
  # The query DLL's import libraries: mingw's from its link, MSVC's written
  # by lld-link from the same export definition (x86-64 has no decorated
  # names, so the definition serves both as it is).
  find_program(VLM_LLD_LINK lld-link REQUIRED)
  add_custom_command(OUTPUT ${VLM_PACKAGE_FILES}/zuzu20query.lib
    COMMAND ${VLM_LLD_LINK} /nologo /machine:x64 /def:${CMAKE_SOURCE_DIR}/exports/zuzu20query.def
            /implib:zuzu20query.lib
    WORKING_DIRECTORY ${VLM_PACKAGE_FILES}
    DEPENDS ${CMAKE_SOURCE_DIR}/exports/zuzu20query.def VERBATIM)
  add_custom_target(import_libraries ALL DEPENDS ${VLM_PACKAGE_FILES}/zuzu20query.lib)
  install(FILES $<TARGET_LINKER_FILE:zuzu20query> ${VLM_PACKAGE_FILES}/zuzu20query.lib DESTINATION lib)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/sdk/mingw-x86_64.cmake DESTINATION share/zuzu20/toolchains)
endif()

# find_package and pkg-config.
include(CMakePackageConfigHelpers)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ZUZU20Config.cmake.in ${VLM_PACKAGE_FILES}/ZUZU20Config.cmake @ONLY)
# The version file checks the version only: ZUZU20Config.cmake refuses a
# configuration of the wrong platform or pointer width with a message of its
# own, where a refusal by the version file would only list the file as
# "not accepted".
write_basic_package_version_file(${VLM_PACKAGE_FILES}/ZUZU20ConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zuzu20.pc.in ${VLM_PACKAGE_FILES}/zuzu20.pc @ONLY)
install(FILES ${VLM_PACKAGE_FILES}/ZUZU20Config.cmake ${VLM_PACKAGE_FILES}/ZUZU20ConfigVersion.cmake
        DESTINATION lib/cmake/ZUZU20)
install(FILES ${VLM_PACKAGE_FILES}/zuzu20.pc DESTINATION lib/pkgconfig)

# The query tool's manual page, completion and JSON schema.
install(FILES tools/vlmquery/vlmquery.1 DESTINATION share/man/man1)
install(FILES tools/vlmquery/vlmquery.bash-completion DESTINATION share/bash-completion/completions
        RENAME vlmquery)
install(FILES tools/vlmquery/vlmquery-record.schema.json DESTINATION share/zuzu20)

# Documents and examples.
install(FILES README.md DESTINATION share/doc/zuzu20)
install(DIRECTORY docs/ DESTINATION share/doc/zuzu20/docs FILES_MATCHING PATTERN "*.md")
if(VLM_FULL_LIBRARY)
  install(FILES examples/invert_app.c examples/invert_module.c examples/invert_module.def
                examples/invert_protocol.h ${VLM_EXAMPLE_DIR}/vlxn2420.SSM samples/gradient.pgm
          DESTINATION share/zuzu20/examples)
endif()
install(DIRECTORY examples/consumer DESTINATION share/zuzu20/examples)

include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
