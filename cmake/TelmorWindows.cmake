# Windows build of the component and the VISA stand-in: export tables, version record,
# import libraries.  Included by the WIN32 branches of src/ and visa/.

set(TELMOR_WINDOWS_DIR ${PROJECT_SOURCE_DIR}/windows)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TELMOR_WINDOWS_BITS 32)
else()
  set(TELMOR_WINDOWS_BITS 64)
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${TELMOR_WINDOWS_DIR}/visa32.def)

# On 32-bit Windows, replaces the import library that ld writes for a DLL with plain-named
# stdcall exports by one whose symbols carry the @N that callers refer to.
function(telmor_windows_stdcall_import_library target)
  if(TELMOR_WINDOWS_BITS EQUAL 32)
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.def)
    target_link_options(${target} PRIVATE -Wl,--output-def,${def})
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -DDLLTOOL=${CMAKE_DLLTOOL} -DDEF=${def}
                               -DDLL=$<TARGET_FILE_NAME:${target}> -DOUTPUT=$<TARGET_LINKER_FILE:${target}>
                               -P ${TELMOR_WINDOWS_DIR}/import-library.cmake
                       VERBATIM)
  endif()
endfunction()

# The import library for visa32.dll that the component links with: any VISA library's
# visa32.dll serves it, ours included.  Creates the target telmor_visa32_import.
function(telmor_windows_visa32_import)
  if(TARGET telmor_visa32_import)
    return()
  endif()
  file(READ ${TELMOR_WINDOWS_DIR}/visa32.def def)
  if(TELMOR_WINDOWS_BITS EQUAL 64)
    string(REGEX REPLACE "@[0-9]+" "" def "${def}")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/windows)
  file(GENERATE OUTPUT ${dir}/visa32.def CONTENT "${def}")
  set(lib ${dir}/libvisa32-import.a)
  add_custom_command(OUTPUT ${lib}
                     COMMAND ${CMAKE_DLLTOOL} -d ${dir}/visa32.def -D visa32.dll -k -l ${lib}
                     DEPENDS ${dir}/visa32.def VERBATIM)
  add_custom_target(telmor_visa32_import_lib DEPENDS ${lib})
  add_library(telmor_visa32_import INTERFACE)
  add_dependencies(telmor_visa32_import telmor_visa32_import_lib)
  target_link_libraries(telmor_visa32_import INTERFACE ${lib})
endfunction()

# windows/TELMOR32.rc with the file version of the component's revision, read from its
# header: TELMOR_IMPL_VERSION holds major << 20 | minor << 8 | patch.
function(telmor_windows_version_record output)
  set(header ${PROJECT_SOURCE_DIR}/include/telmor/TELMOR32.h)
  file(STRINGS ${header} impl REGEX "^#define TELMOR_IMPL_VERSION \\(0x[0-9A-Fa-f]+UL\\)$")
  file(STRINGS ${header} build REGEX "^#define TELMOR_IMPL_BUILD [0-9]+$")
  if(NOT impl OR NOT build)
    message(FATAL_ERROR "TELMOR_IMPL_VERSION or TELMOR_IMPL_BUILD not found in ${header}")
  endif()
  string(REGEX REPLACE ".*\\((0x[0-9A-Fa-f]+)UL\\)$" "\\1" impl "${impl}")
  string(REGEX REPLACE ".* ([0-9]+)$" "\\1" TELMOR_REVISION_BUILD "${build}")
  math(EXPR TELMOR_REVISION_MAJOR "(${impl} >> 20) & 0xFFF")
  math(EXPR TELMOR_REVISION_MINOR "(${impl} >> 8) & 0xFFF")
  math(EXPR TELMOR_REVISION_PATCH "${impl} & 0xFF")
  configure_file(${TELMOR_WINDOWS_DIR}/TELMOR32.rc.in ${output} @ONLY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
endfunction()

# TELMOR32.dll: exports by plain name and ordinal from windows/TELMOR32.def, the version
# record from windows/TELMOR32.rc.in, the vi* functions imported from visa32.dll.
function(telmor_windows_component target objects)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  set(list ${CMAKE_CURRENT_BINARY_DIR}/${target}.objects.txt)
  file(GENERATE OUTPUT ${list} CONTENT "$<JOIN:$<TARGET_OBJECTS:${objects}>,\n>\n")
  add_custom_command(OUTPUT ${def}
                     COMMAND ${CMAKE_COMMAND} -DSOURCE_DEF=${TELMOR_WINDOWS_DIR}/TELMOR32.def
                             -DOBJECTS_FILE=${list} -DNM=${CMAKE_NM} -DBITS=${TELMOR_WINDOWS_BITS}
                             -DOUTPUT=${def} -P ${TELMOR_WINDOWS_DIR}/exports-def.cmake
                     DEPENDS ${TELMOR_WINDOWS_DIR}/TELMOR32.def ${TELMOR_WINDOWS_DIR}/exports-def.cmake
                             ${list} $<TARGET_OBJECTS:${objects}>
                     VERBATIM)
  telmor_windows_version_record(${CMAKE_CURRENT_BINARY_DIR}/TELMOR32.rc)
  target_sources(${target} PRIVATE ${def} ${CMAKE_CURRENT_BINARY_DIR}/TELMOR32.rc)
  set_target_properties(${target} PROPERTIES PREFIX "")
  telmor_windows_visa32_import()
  target_link_libraries(${target} PRIVATE telmor_visa32_import)
  telmor_windows_stdcall_import_library(${target})
endfunction()

# visa32.dll, the stand-in: its stdcall vi* exports under their plain names.
function(telmor_windows_visa_standin target)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME visa32)
  if(TELMOR_WINDOWS_BITS EQUAL 32)
    target_link_options(${target} PRIVATE -Wl,--kill-at)
  endif()
  telmor_windows_stdcall_import_library(${target})
endfunction()
