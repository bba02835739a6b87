# Shared part of the mingw-w64 toolchain files: set TELMOR_MINGW_TRIPLET, then include this.
# Uses the posix-thread compilers (std::thread and std::mutex need them) and links the
# GCC runtime, libstdc++ and winpthread statically, so that every DLL and program imports
# only system DLLs besides visa32.dll.  Programs run under wine through windows/wine-run.
set(CMAKE_SYSTEM_NAME Windows)
if(TELMOR_MINGW_TRIPLET MATCHES "^x86_64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86)
endif()

set(CMAKE_C_COMPILER ${TELMOR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TELMOR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TELMOR_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${TELMOR_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TELMOR_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_NM ${TELMOR_MINGW_TRIPLET}-nm CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${TELMOR_MINGW_TRIPLET}-objdump CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${TELMOR_MINGW_TRIPLET}-dlltool CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${TELMOR_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Tests run under wine, in a prefix of this build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${CMAKE_BINARY_DIR}/wineprefix)
# List a gtest program's tests when ctest runs, not after every link, so that a build does
# not start a wine program per test program.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
# GoogleTest is built from Debian's sources with the cross compiler (windows/gtest).
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/gtest CACHE PATH "GoogleTest built from source for the cross build")
