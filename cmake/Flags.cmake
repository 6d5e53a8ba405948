# Compiler and linker settings shared by every target of a build.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(VLM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VLM_THREAD_SANITIZE)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    message(FATAL_ERROR "ThreadSanitizer has no 32-bit x86 runtime: use the host64-tsan preset")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(WIN32)
  # Programs and the DLL carry their C++ runtime: the DLL imports only KERNEL32
  # and msvcrt, and test programs need no DLLs beside them under Wine.
  add_link_options(-static-libgcc -static-libstdc++)
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -static")
endif()

# Library code: no exceptions (a probe is left by a jump that skips
# destructors, and nothing may cross the C interface), no RTTI, and no
# thread-safe statics (which would pull a thread library into the DLL).
set(VLM_LIBRARY_OPTIONS -fno-exceptions -fno-rtti -fno-threadsafe-statics -fvisibility=hidden
                        -fvisibility-inlines-hidden)
# The query copies and clears small fixed blocks (the query area, Head) on
# every call; gcc's default "rep movs/stos" for them costs more than the rest
# of a typical probe (measured: 160 against 72 ns for a PNG query).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VLM_LIBRARY_OPTIONS -mstringop-strategy=unrolled_loop)
endif()

# Every clang build checks the lock annotations (platform/thread_annotations.h):
# a field read without the lock that guards it, a lock taken out of order or
# left held, fails the build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(VLM_LOCK_ANALYSIS_OPTIONS -Wthread-safety -Wthread-safety-beta -Werror=thread-safety)
  add_compile_options(${VLM_LOCK_ANALYSIS_OPTIONS})
endif()
