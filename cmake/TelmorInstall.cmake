# Install rules (Linux): the component and the mainframe plug-in in the private plug-in
# folder, our VISA library in the library folder, the command line, the public headers,
# the interpreter image in the framework folder, the example description, the man page,
# and the pkg-config and CMake package files for the headers and the VISA library.
if(WIN32)
  return()
endif()
include(CMakePackageConfigHelpers)

# Installed libraries and programs find our VISA library in the library folder; a run path
# is written only where the system does not search that folder anyway.
set(TELMOR_INSTALL_RPATH "")
if(NOT "${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
  set(TELMOR_INSTALL_RPATH "${CMAKE_INSTALL_FULL_LIBDIR}")
endif()

# The component is loaded by name as a plug-in, so its name has no version: it lives in the
# plug-in folder, not in the library folder.
install(TARGETS TELMOR32 LIBRARY DESTINATION ${TELMOR_PLUGIN_DIR} COMPONENT component)
install(FILES ${TELMOR_VXIPNP_DIR}/winnt/bin/TELMOR.mem DESTINATION ${TELMOR_FRAMEWORK_DIR}/winnt/bin
        COMPONENT component)

# Our VISA library, versioned by the project (visa/CMakeLists.txt).
install(TARGETS visa LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT visa NAMELINK_COMPONENT dev)

# The command line and the simulated mainframe it loads.
set_target_properties(telmor_mainframe PROPERTIES INSTALL_RPATH "${TELMOR_INSTALL_RPATH}")
install(TARGETS telmor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(TARGETS telmor_mainframe LIBRARY DESTINATION ${TELMOR_PLUGIN_DIR} COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/examples/mainframe.toml DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        COMPONENT tools)
include(${CMAKE_CURRENT_LIST_DIR}/TelmorManPages.cmake)
telmor_man_page(telmor "command line of the TELMOR32 VISA component for GPIB-VXI")

# The public headers under a folder of their own, so that visa/visa.h does not claim the
# system's include folder: -I<includedir>/telmor, then <telmor/TELMOR32.h>, <visa/visa.h>.
set(TELMOR_INCLUDE_ROOT ${CMAKE_INSTALL_INCLUDEDIR}/telmor)
install(FILES ${PROJECT_SOURCE_DIR}/include/telmor/TELMOR32.h ${TELMOR_GENERATED_INCLUDE_DIR}/telmor/version.h
        DESTINATION ${TELMOR_INCLUDE_ROOT}/telmor COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/visa/visa.h DESTINATION ${TELMOR_INCLUDE_ROOT}/visa COMPONENT dev)

# pkg-config and find_package(telmor): the headers and the VISA library.  Both files name
# the library's files through the target, so they follow its name.
set(package_dir ${CMAKE_BINARY_DIR}/package)
configure_file(${CMAKE_CURRENT_LIST_DIR}/telmorvisa.pc.in ${package_dir}/telmorvisa.pc.in @ONLY)
file(GENERATE OUTPUT ${package_dir}/telmorvisa.pc INPUT ${package_dir}/telmorvisa.pc.in)
install(FILES ${package_dir}/telmorvisa.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

set(TELMOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/telmor)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/telmorConfig.cmake.in ${package_dir}/telmorConfig.cmake.in
                              INSTALL_DESTINATION ${TELMOR_CMAKE_DIR}
                              PATH_VARS TELMOR_INCLUDE_ROOT CMAKE_INSTALL_LIBDIR)
file(GENERATE OUTPUT ${package_dir}/telmorConfig.cmake INPUT ${package_dir}/telmorConfig.cmake.in)
write_basic_package_version_file(${package_dir}/telmorConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${package_dir}/telmorConfig.cmake ${package_dir}/telmorConfigVersion.cmake
        DESTINATION ${TELMOR_CMAKE_DIR} COMPONENT dev)

# The VXI-11 gateway, in builds that have it.
if(TARGET telmor_gateway)
  set_target_properties(telmor_gateway PROPERTIES INSTALL_RPATH "${TELMOR_INSTALL_RPATH}")
  install(TARGETS telmor_gateway RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gateway)
  telmor_man_page(telmor_gateway "VXI-11 gateway for the GPIB boards of the telmor VISA library")
endif()

# The Python module for PyVISA users.  Installed without the note of a build's paths, it
# loads the library by its SONAME from the system's search path.
if(EXISTS ${PROJECT_SOURCE_DIR}/python/telmorvisa)
  set(TELMOR_PYTHON_INSTALL_DIR "lib/python3/dist-packages" CACHE STRING
      "Folder, relative to the install prefix, of the Python module")
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/telmorvisa DESTINATION ${TELMOR_PYTHON_INSTALL_DIR}
          COMPONENT python FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
endif()
