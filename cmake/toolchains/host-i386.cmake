# Linux i386 (gcc -m32): the host build of the same sources.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Where the kernel runs no i386 programs of its own, VLM_I386_RUNNER names the
# emulator (e.g. /usr/bin/qemu-i386-static) through which the build and CTest
# run this build's programs; the programs those start run as the machine runs
# i386 programs (binfmt_misc).
if(VLM_I386_RUNNER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VLM_I386_RUNNER})
endif()
