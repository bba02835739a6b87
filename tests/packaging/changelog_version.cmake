# Fails unless the newest entry of debian/changelog (CHANGELOG) carries VERSION, the
# project's version, as its upstream part: no epoch, an optional Debian revision.
file(STRINGS ${CHANGELOG} first LIMIT_COUNT 1)
if(NOT first MATCHES "^[a-z0-9][a-z0-9.+-]* \\(([^)]+)\\) ")
  message(FATAL_ERROR "${CHANGELOG}: the first line is not a changelog entry: ${first}")
endif()
set(entry ${CMAKE_MATCH_1})
string(REGEX REPLACE "-[^-]+$" "" upstream "${entry}")
if(NOT upstream STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG} is at ${entry}, the project (CMakeLists.txt) at ${VERSION}")
endif()
message(STATUS "debian/changelog and the project are both at ${VERSION}")
