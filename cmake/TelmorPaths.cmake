# Install paths that the built programs know: the plug-in folder where hosts find the
# component and the simulated mainframe, and the framework folder that holds the
# interpreter image.  Both follow the install prefix and are fixed at build time.
include(GNUInstallDirs)

set(TELMOR_PLUGIN_DIR "${CMAKE_INSTALL_LIBDIR}/telmor" CACHE STRING
    "Folder, relative to the install prefix, of the component TELMOR32 and the mainframe plug-in")
set(TELMOR_FRAMEWORK_DIR "${CMAKE_INSTALL_DATADIR}/telmor/vxipnp" CACHE STRING
    "Framework folder, relative to the install prefix, that the component uses when VXIPNPPATH is not set (not on Windows)")
set(TELMOR_PLUGIN_FULL_DIR "${CMAKE_INSTALL_PREFIX}/${TELMOR_PLUGIN_DIR}")
set(TELMOR_FRAMEWORK_FULL_DIR "${CMAKE_INSTALL_PREFIX}/${TELMOR_FRAMEWORK_DIR}")

# The project's version, apart from the component's own revision (include/telmor/TELMOR32.h).
set(TELMOR_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${TELMOR_GENERATED_INCLUDE_DIR}/telmor/version.h @ONLY)
add_library(telmor_version INTERFACE)
target_include_directories(telmor_version INTERFACE ${TELMOR_GENERATED_INCLUDE_DIR})
