# Install rules: the header, the library, the velnor program, the simulator
# velnor-sim (with their manual pages, bash completion and the simulator's
# README), a CMake package (find_package(velnor) gives the imported target
# velnor::velnor) and a pkg-config file. The Windows builds also make the
# product archives velnor-<version>-win32.zip and -win64.zip.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELNOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/velnor)

install(TARGETS velnor EXPORT velnorTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/velnor.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET velnor_cli)
  install(TARGETS velnor_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET velnor-sim)
  install(TARGETS velnor-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/cli/velnor.1 ${PROJECT_SOURCE_DIR}/tools/sim/velnor-sim.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # One script completes both programs; bash-completion loads it by the
  # command's name.
  foreach(program velnor velnor-sim)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/cli/completion/velnor.bash
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/tools/sim/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME SIMULATOR.md)
endif()
if(WIN32 AND VELNOR_DEF_FILE)
  install(FILES ${VELNOR_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME velnor.def)
endif()

install(EXPORT velnorTargets NAMESPACE velnor:: FILE velnorTargets.cmake DESTINATION ${VELNOR_CMAKE_DIR})
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/velnorConfig.cmake.in [=[
# velnor: the VELNOR reader library. Imported target velnor::velnor (the
# shared library with its include directory).
@PACKAGE_INIT@
include("${CMAKE_CURRENT_LIST_DIR}/velnorTargets.cmake")
check_required_components(velnor)
]=])
configure_package_config_file(${CMAKE_CURRENT_BINARY_DIR}/velnorConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/velnorConfig.cmake
  INSTALL_DESTINATION ${VELNOR_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/velnorConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velnorConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/velnorConfigVersion.cmake
  DESTINATION ${VELNOR_CMAKE_DIR})

# pkg-config: the prefix is found from the .pc file's own place, so the tree
# can be installed anywhere (cmake --install --prefix).
file(RELATIVE_PATH VELNOR_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
set(VELNOR_PC_PREFIX "\${pcfiledir}/${VELNOR_PC_TO_PREFIX}")
string(REGEX REPLACE "/$" "" VELNOR_PC_PREFIX "${VELNOR_PC_PREFIX}")
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(VELNOR_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
endif()
# -l names the import library libVELNOR.dll.a on Windows.
if(WIN32)
  set(VELNOR_PC_LIBNAME VELNOR)
else()
  set(VELNOR_PC_LIBNAME velnor)
endif()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/velnor.pc @ONLY CONTENT [=[
prefix=@VELNOR_PC_PREFIX@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: velnor
Description: VELNOR tag reader library
Version: @PROJECT_VERSION@
Libs: -L${libdir} -l@VELNOR_PC_LIBNAME@
Cflags: -I${includedir}
]=])
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velnor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Windows builds pack the product kit: velnor-<version>-win32.zip / -win64.zip.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_kit.cmake)
endif()
