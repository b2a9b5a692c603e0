# Cross-compiles the 32-bit Windows program with Debian's mingw-w64 toolchain.
# Usage: cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DBUILD_TESTING=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(BRANTEX_MINGW_PREFIX i686-w64-mingw32)
# -DBRANTEX_MINGW_THREADS=posix takes the compilers of the POSIX thread model, whose C++ library
# has std::mutex: GoogleTest needs it, the program does not.
if(BRANTEX_MINGW_THREADS STREQUAL "posix")
  set(BRANTEX_MINGW_COMPILER_SUFFIX -posix)
else()
  set(BRANTEX_MINGW_COMPILER_SUFFIX "")
endif()
set(CMAKE_C_COMPILER ${BRANTEX_MINGW_PREFIX}-gcc${BRANTEX_MINGW_COMPILER_SUFFIX})
set(CMAKE_CXX_COMPILER ${BRANTEX_MINGW_PREFIX}-g++${BRANTEX_MINGW_COMPILER_SUFFIX})
set(CMAKE_RC_COMPILER ${BRANTEX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BRANTEX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained brantex.exe: no libgcc, libstdc++ or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
