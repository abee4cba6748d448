# The Python binding as a platform wheel that carries the library: the
# Windows kits' (win32 with the 32-bit VELNOR.dll, win_amd64 with the 64-bit
# one) and the Linux build's (linux_<machine> with libvelnor.so.1). The
# package loads the library beside it first, so the wheel works as installed,
# with no variable set; the platform tag makes pip refuse it elsewhere.
#
# Built offline from a copy of the sources (pip builds in the folder it is
# given) with VELNOR_PACKAGING_PYTHON, the machine's setuptools and wheel.
#
#   velnor_python_wheel(<variable> LIBRARY <file> NAME <name in the package>
#                       PLATFORM <tag> [DEPENDS <target or file>...])
# sets <variable> to the wheel's path, which a custom target must depend on.

function(velnor_python_wheel variable)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LIBRARY;NAME;PLATFORM" "DEPENDS")
  set(folder ${CMAKE_BINARY_DIR}/python_wheel)
  set(source ${folder}/source)
  set(wheel ${folder}/velnor-${PROJECT_VERSION}-py3-none-${arg_PLATFORM}.whl)
  set(binding ${PROJECT_SOURCE_DIR}/bindings/python)
  add_custom_command(
    OUTPUT ${wheel}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${source} ${wheel}
    COMMAND ${CMAKE_COMMAND} -E copy ${binding}/pyproject.toml ${source}/pyproject.toml
    COMMAND ${CMAKE_COMMAND} -E copy ${binding}/velnor/__init__.py ${source}/velnor/__init__.py
    COMMAND ${CMAKE_COMMAND} -E copy ${arg_LIBRARY} ${source}/velnor/${arg_NAME}
    COMMAND ${VELNOR_PACKAGING_PYTHON} -m pip wheel --quiet --disable-pip-version-check --no-build-isolation
            --no-index --no-deps --no-cache-dir --config-settings=--build-option=--plat-name=${arg_PLATFORM}
            --wheel-dir ${folder} ${source}
    DEPENDS ${binding}/pyproject.toml ${binding}/velnor/__init__.py ${arg_LIBRARY} ${arg_DEPENDS}
    COMMENT "Building the Python wheel velnor-${PROJECT_VERSION}-py3-none-${arg_PLATFORM}.whl"
    VERBATIM)
  set(${variable} ${wheel} PARENT_SCOPE)
endfunction()
