# Writes the .def that TELMOR32.dll links with, from windows/TELMOR32.def and the symbols
# that the component's object files define.  32-bit: the lines as they are; 64-bit: plain
# "name @ordinal".  A 32-bit export whose stdcall symbol has another argument size than
# the .def says fails the build.  Exports that no object defines yet are left out and
# listed, so that the DLL links while the component is incomplete; the export-table test
# fails until all are there.
# Arguments: SOURCE_DEF, OBJECTS_FILE (one object per line), NM, BITS (32 or 64), OUTPUT.
file(STRINGS ${OBJECTS_FILE} objects)
execute_process(COMMAND ${NM} -g --defined-only ${objects}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on the component's objects")
endif()
string(APPEND symbols "\n")

file(STRINGS ${SOURCE_DEF} lines)
set(out "LIBRARY TELMOR32.dll\nEXPORTS\n")
set(missing "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^ *([A-Za-z_0-9]+)=([A-Za-z_0-9]+)@([0-9]+) +@([0-9]+) *$")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(bytes ${CMAKE_MATCH_3})
  set(ordinal ${CMAKE_MATCH_4})
  if(BITS EQUAL 32)
    string(FIND "${symbols}" " _${name}@${bytes}\n" at)
    if(at EQUAL -1 AND symbols MATCHES " _${name}@([0-9]+)\n")
      message(FATAL_ERROR "${name} takes ${CMAKE_MATCH_1} bytes of arguments, the export table says ${bytes}")
    endif()
    set(entry "  ${name}=${name}@${bytes} @${ordinal}\n")
  else()
    string(FIND "${symbols}" " ${name}\n" at)
    set(entry "  ${name} @${ordinal}\n")
  endif()
  if(at EQUAL -1)
    list(APPEND missing ${name})
  else()
    string(APPEND out "${entry}")
  endif()
endforeach()

if(missing)
  list(LENGTH missing count)
  list(JOIN missing " " names)
  message(NOTICE "TELMOR32.dll: ${count} exports not defined yet: ${names}")
endif()
file(WRITE ${OUTPUT}.tmp "${out}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
