# Cross-compiling for Windows x86-64 with Debian's mingw-w64 g++ (the posix
# threads variant, the same GCC and libstdc++ as the Linux build). Programs are
# linked -static, so they need no libstdc++, libgcc or winpthread DLL beside
# them. Libraries and headers are taken only from the prefix of cross-built
# dependencies (scripts/windows_libraries.sh) and the mingw-w64 sysroot; tools
# (Python, the registry generator) from the build machine. Tests run through
# Wine (scripts/windows_check.sh sets up its prefix and server).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake [-DQLM_WINDOWS_PREFIX=<prefix>] ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QLM_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QLM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QLM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QLM_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QLM_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QLM_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# The dependency prefix: given, or the one the project's scripts build.
if(NOT QLM_WINDOWS_PREFIX)
  get_filename_component(QLM_WINDOWS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build/win/prefix" ABSOLUTE)
endif()
set(CMAKE_FIND_ROOT_PATH "${QLM_WINDOWS_PREFIX}" /usr/${QLM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: the sysroot also holds import libraries (libz.dll.a).
set(OPENSSL_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)
# pkg-config reads the prefix's .pc files alone.
set(ENV{PKG_CONFIG_LIBDIR} "${QLM_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine (64-bit).
find_program(QLM_WINE NAMES wine)
if(QLM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QLM_WINE}")
endif()
