# Writes the import library of a 32-bit DLL whose stdcall exports have plain names.  The
# import library that ld writes defines _viOpen for an export "viOpen = viOpen@20", while
# callers refer to _viOpen@20; dlltool given "viOpen@20" and -k (kill-at) defines the
# decorated symbols and imports the plain name.
# Arguments: DLLTOOL, DEF (the .def that ld wrote with --output-def), DLL (file name), OUTPUT.
file(STRINGS ${DEF} lines)
set(out "LIBRARY ${DLL}\nEXPORTS\n")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*(LIBRARY|EXPORTS)")
    continue()
  endif()
  # "name = name@N @ord" becomes "name@N @ord"; every other line stays as it is.
  if(line MATCHES "^[ \t]*([A-Za-z_0-9]+) = ([A-Za-z_0-9]+)(@[0-9]+)(.*)$" AND CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
    set(line "  ${CMAKE_MATCH_2}${CMAKE_MATCH_3}${CMAKE_MATCH_4}")
  endif()
  string(APPEND out "${line}\n")
endforeach()
file(WRITE ${DEF}.import "${out}")
execute_process(COMMAND ${DLLTOOL} -d ${DEF}.import -D ${DLL} -k -l ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} could not write ${OUTPUT}")
endif()
