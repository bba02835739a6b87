# Cross-build for 32-bit Windows with Debian's mingw-w64: cmake -DCMAKE_TOOLCHAIN_FILE=windows/toolchain-i686.cmake
set(TELMOR_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
