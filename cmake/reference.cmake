# The HTML reference, made by doxygen from the comments of include/velnor.h
# (settings: docs/Doxyfile.in) into reference/html of the build tree; the
# Windows kits ship it. Where warnings are errors (VELNOR_WARNINGS_AS_ERRORS),
# a doxygen warning fails the build as a compiler warning does: a declaration,
# parameter or result code without its comment, or a link to nothing.

find_program(VELNOR_DOXYGEN doxygen DOC "doxygen: makes the HTML reference from velnor.h")
if(NOT VELNOR_DOXYGEN)
  if(WIN32)
    message(FATAL_ERROR "doxygen was not found; it makes the HTML reference of the Windows kit "
                        "(Debian package doxygen: scripts/install-deps.sh)")
  endif()
  message(STATUS "doxygen not found: no HTML reference (Debian package doxygen)")
  return()
endif()

set(VELNOR_REFERENCE_DIR ${CMAKE_BINARY_DIR}/reference)
set(VELNOR_REFERENCE_HTML ${VELNOR_REFERENCE_DIR}/html)
if(VELNOR_WARNINGS_AS_ERRORS)
  set(VELNOR_DOXYGEN_WARN_AS_ERROR FAIL_ON_WARNINGS)
else()
  set(VELNOR_DOXYGEN_WARN_AS_ERROR NO)
endif()
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${VELNOR_REFERENCE_DIR}/Doxyfile @ONLY)

add_custom_command(OUTPUT ${VELNOR_REFERENCE_HTML}/index.html
  # A fresh folder, so that no page of an older header stays behind.
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VELNOR_REFERENCE_HTML}
  COMMAND ${VELNOR_DOXYGEN} ${VELNOR_REFERENCE_DIR}/Doxyfile
  DEPENDS ${PROJECT_SOURCE_DIR}/include/velnor.h ${VELNOR_REFERENCE_DIR}/Doxyfile
  COMMENT "Making the HTML reference from velnor.h with doxygen"
  VERBATIM)
add_custom_target(velnor_reference ALL DEPENDS ${VELNOR_REFERENCE_HTML}/index.html)
