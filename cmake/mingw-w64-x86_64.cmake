# Cross-builds for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which gives
# std::thread and std::mutex). tools/windows-build.sh passes QUELLBROOK_WINDOWS_DEPS, the prefix
# holding the static libcurl, PCRE2, libpng and zlib built for Windows; nothing of the build
# machine's own libraries may be found.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)
set(CMAKE_AR ${mingw_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw_triple}-ranlib CACHE FILEPATH "")

# try_compile projects read this file again; hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUELLBROOK_WINDOWS_DEPS)
if(QUELLBROOK_WINDOWS_DEPS)
  set(CMAKE_FIND_ROOT_PATH ${QUELLBROOK_WINDOWS_DEPS})
  # pkg-config sees only the Windows prefix's .pc files, never the build machine's.
  set(ENV{PKG_CONFIG_LIBDIR} ${QUELLBROOK_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe each: the C and C++ runtimes and winpthreads linked in, so the programs
# run on a bare Windows (and under Wine) without MinGW's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Lets ctest and gtest_discover_tests run the test programs on this machine.
find_program(QUELLBROOK_WINE NAMES wine wine64)
if(QUELLBROOK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUELLBROOK_WINE})
endif()
