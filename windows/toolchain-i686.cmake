# Cross-build for 32-bit Windows with Debian's mingw-w64: cmake -DCMAKE_TOOLCHAIN_FILE=windows/toolchain-i686.cmake
set(TELMOR_MINGW_TRIPLET i686-w64-mingw32)
# The compiler's default target is the Pentium Pro, without SSE2.  Every x86 processor of
# the last twenty years has SSE2, and Windows itself has required it since Windows 8, so it
# is the baseline here: vector code and SSE arithmetic instead of x87.  The stack is
# realigned where vector data needs it, since 32-bit Windows callers keep only 4 bytes.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
