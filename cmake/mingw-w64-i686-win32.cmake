# 32-bit Windows with mingw-w64, the -win32 thread-model compilers: no
# libwinpthread, so nothing that Windows XP's system DLLs lack comes in with
# the C++ runtime. The files that ship are built with these.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-i686.cmake)
set(CMAKE_C_COMPILER   i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
