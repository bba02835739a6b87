# Man pages made at build time by help2man from a program's --help and --version, when
# help2man is installed and the build runs its own programs (not in a cross-build).
find_program(TELMOR_HELP2MAN help2man)

# telmor_man_page(TARGET DESCRIPTION): <TARGET>.1 in section 1, installed with the program.
function(telmor_man_page target description)
  if(NOT TELMOR_HELP2MAN OR CMAKE_CROSSCOMPILING)
    message(STATUS "No man page for ${target}: help2man is missing or the build is a cross-build")
    return()
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${target}.1)
  add_custom_command(OUTPUT ${page}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND ${TELMOR_HELP2MAN} --no-info --section=1 --name=${description}
                             --output=${page} $<TARGET_FILE:${target}>
                     DEPENDS ${target}
                     COMMENT "Writing the man page ${target}.1"
                     VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endfunction()
