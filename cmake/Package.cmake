# The release archive: `cpack` in a build directory writes
# package/zuzu20-VERSION-PLATFORM.zip, the install tree (cmake/Install.cmake)
# under one top folder of the same name. Programs and the DLL are stripped in
# the archive; an unstripped tree comes from `cmake --install`.

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zuzu20)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ZUZU20.dll, the dispatcher library of an imaging toolkit")
set(CPACK_PACKAGE_FILE_NAME zuzu20-${PROJECT_VERSION}-${VLM_PACKAGE_PLATFORM})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
