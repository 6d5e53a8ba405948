# Toolchain file for building 64-bit Windows applications (the image query) against this
# package on Linux with mingw-w64 (installed as
# share/zuzu20/toolchains/mingw-x86_64.cmake):
#
#   cmake -S app -B build -DCMAKE_TOOLCHAIN_FILE=PREFIX/share/zuzu20/toolchains/mingw-x86_64.cmake
#
# The package's own prefix is one of the find roots, so find_package(ZUZU20)
# finds it with no CMAKE_PREFIX_PATH, while the search for packages, libraries
# and headers stays inside the mingw-w64 sysroot and this package.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

get_filename_component(_zuzu20_toolchain_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${_zuzu20_toolchain_prefix}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
unset(_zuzu20_toolchain_prefix)

# Windows programs built here (and the package's tools) run under Wine when
# it is installed; CMake uses this for try_run and for custom commands that
# name ${CMAKE_CROSSCOMPILING_EMULATOR}.
find_program(ZUZU20_WINE wine)
if(ZUZU20_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZUZU20_WINE}")
endif()
