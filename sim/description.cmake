# toml++ for the description reader, used header-only.  Debian's libtomlplusplus-dev
# installs the headers; they are copied into the build so that a cross-build sees them
# without seeing the rest of the host's /usr/include.
find_path(TELMOR_TOMLPP_DIR toml++/toml.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT TELMOR_TOMLPP_DIR)
  message(FATAL_ERROR "toml++ is missing: install libtomlplusplus-dev (scripts/deps does)")
endif()
file(COPY ${TELMOR_TOMLPP_DIR}/toml++ DESTINATION ${CMAKE_BINARY_DIR}/toml)
target_include_directories(telmor_sim SYSTEM PRIVATE ${CMAKE_BINARY_DIR}/toml)
target_compile_definitions(telmor_sim PRIVATE TOML_HEADER_ONLY=1 TOML_ENABLE_FORMATTERS=0)
