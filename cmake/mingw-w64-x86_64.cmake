# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix
# thread model, for std::thread), every library linked in statically:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PM_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PM_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PM_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${PM_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PM_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Nothing to install beside the programs: the C++ runtime, libgcc and
# winpthreads go into each of them, and zlib (libz-mingw-w64-dev, found
# under the root path above) into the capture tool.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
