# The Windows product kit, velnor-<version>-win32.zip or -win64.zip: what a
# host developer unpacks, all in one folder named as the archive.
# Included by install.cmake on Windows builds.
#
#   VELNOR.dll        stripped; its debug information beside it as
#                     VELNOR.dll.debug, which the DLL names (gnu_debuglink)
#   VELNOR.lib        import library for MSVC (short import format)
#   libVELNOR.dll.a   import library for MinGW
#   velnor.h, velnor.def, velnor.exe (stripped), docs/CLI.md (the tool's
#   guide), README.md (for Windows users, with the build commands of this
#   kit's width), LICENSE, CHANGELOG.md and the host bindings under bindings/,
#   the Python one also as a wheel carrying the DLL, which pip installs
#   offline on Windows of the kit's width only
#   reference/        the HTML reference made from velnor.h (reference.cmake)
#
# The files are staged in kit/<that folder> beside the archive; the tests
# check both the staged DLL and the archive. Every program and DLL of both
# kits carries a version resource: the DLL and velnor.exe here, the
# simulator kit's velnor-sim.exe and USB stand-in (tools/sim/kit).

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VELNOR_KIT_ARCH win32)
  set(VELNOR_KIT_BITS 32)
  set(kit_dlltool_machine i386)
else()
  set(VELNOR_KIT_ARCH win64)
  set(VELNOR_KIT_BITS 64)
  set(kit_dlltool_machine i386:x86-64)
endif()

# --- version resources ----------------------------------------------------

# The copyright line has one home, LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE VELNOR_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)

function(velnor_version_resource target description file_type)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(file_type STREQUAL "VFT_DLL")
    set(suffix .dll)
  else()
    set(suffix .exe)
  endif()
  set(VELNOR_RC_DESCRIPTION ${description})
  set(VELNOR_RC_FILETYPE ${file_type})
  set(VELNOR_RC_INTERNAL_NAME ${output_name})
  set(VELNOR_RC_FILE_NAME ${output_name}${suffix})
  set(rc ${CMAKE_BINARY_DIR}/version_resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

velnor_version_resource(velnor "VELNOR tag reader library" VFT_DLL)
velnor_version_resource(velnor_cli "VELNOR command-line tool for tag readers" VFT_APP)
velnor_version_resource(velnor-sim-windows "VELNOR tag reader simulator" VFT_APP)
# The simulator kit's USB stand-in says what it is, so that it cannot pass
# for the vendor's library it is named after.
velnor_version_resource(velnor_usb_standin
  "Test stand-in for the USB library, from the VELNOR reader simulator: not the vendor's SiUSBXp.dll, never ship it"
  VFT_DLL)

# --- the kit ----------------------------------------------------------------

find_program(VELNOR_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14
  DOC "llvm-dlltool: makes VELNOR.lib, the import library for MSVC")
if(NOT VELNOR_LLVM_DLLTOOL)
  message(FATAL_ERROR "llvm-dlltool was not found; it makes VELNOR.lib for the Windows kit "
                      "(Debian package llvm: scripts/install-deps.sh all)")
endif()

set(VELNOR_KIT_NAME velnor-${PROJECT_VERSION}-${VELNOR_KIT_ARCH})
set(VELNOR_ARCHIVE ${CMAKE_BINARY_DIR}/${VELNOR_KIT_NAME}.zip)
set(kit_stage ${CMAKE_BINARY_DIR}/kit)
set(VELNOR_KIT_DIR ${kit_stage}/${VELNOR_KIT_NAME})
set(VELNOR_KIT_DEBUG ${CMAKE_BINARY_DIR}/VELNOR.dll.debug)

# The DLL that ships: without symbols or debug information, which go to
# VELNOR.dll.debug, named by the DLL so that a debugger finds it beside it.
set(VELNOR_SHIPPED_DLL ${CMAKE_BINARY_DIR}/shipped/VELNOR.dll)
add_custom_command(
  OUTPUT ${VELNOR_SHIPPED_DLL} ${VELNOR_KIT_DEBUG}
  COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:velnor> ${VELNOR_KIT_DEBUG}
  COMMAND ${CMAKE_STRIP} --strip-all -o ${VELNOR_SHIPPED_DLL} $<TARGET_FILE:velnor>
  COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${VELNOR_KIT_DEBUG} ${VELNOR_SHIPPED_DLL}
  DEPENDS velnor
  COMMENT "Stripping VELNOR.dll for the kit"
  VERBATIM)

# The Python binding as a wheel carrying that DLL, tagged for Windows of this
# width (python_wheel.cmake).
if(NOT VELNOR_PACKAGING_PYTHON)
  message(FATAL_ERROR "No Python with setuptools, wheel and venv was found; it builds the Python wheel of the "
                      "Windows kit (Debian packages python3-setuptools, python3-wheel, python3-venv: "
                      "scripts/install-deps.sh all)")
endif()
if(VELNOR_KIT_BITS EQUAL 32)
  set(VELNOR_WHEEL_PLATFORM win32)
else()
  set(VELNOR_WHEEL_PLATFORM win_amd64)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/python_wheel.cmake)
velnor_python_wheel(kit_wheel LIBRARY ${VELNOR_SHIPPED_DLL} NAME VELNOR.dll PLATFORM ${VELNOR_WHEEL_PLATFORM})
get_filename_component(kit_wheel_name ${kit_wheel} NAME)

# Files taken from the source tree as they are: name in the kit, then path.
set(kit_sources
  velnor.h include/velnor.h
  docs/CLI.md docs/CLI.md
  LICENSE LICENSE
  CHANGELOG.md CHANGELOG.md
  bindings/csharp/Velnor.cs bindings/csharp/Velnor.cs
  bindings/delphi/Velnor.pas bindings/delphi/Velnor.pas
  bindings/vb/Velnor.bas bindings/vb/Velnor.bas
  bindings/vb/Velnor.vb bindings/vb/Velnor.vb
  bindings/python/velnor/__init__.py bindings/python/velnor/__init__.py
  THIRD_PARTY_NOTICES.txt packaging/windows/THIRD_PARTY_NOTICES.txt
  examples/velnor_kit.cmake examples/velnor_kit.cmake
  examples/c/CMakeLists.txt examples/c/CMakeLists.txt
  examples/c/example.c examples/c/example.c
  examples/c/load_at_run_time.c examples/c/load_at_run_time.c
  examples/cpp/CMakeLists.txt examples/cpp/CMakeLists.txt
  examples/cpp/example.cpp examples/cpp/example.cpp
  examples/csharp/Example.cs examples/csharp/Example.cs
  examples/python/example.py examples/python/example.py
  examples/vba/Example.bas examples/vba/Example.bas
)
# Made for the kit's width from their templates: the README, whose build
# commands name Visual Studio's platform; the C# project, which runs as a
# process of that width; the Lazarus project, which targets it; and the Pascal
# program, which refuses to compile for the other.
if(VELNOR_KIT_BITS EQUAL 32)
  set(VELNOR_EXAMPLE_PLATFORM x86)
  set(VELNOR_KIT_VS_PLATFORM Win32)
  set(VELNOR_KIT_POINTER_BYTES 4)
  set(VELNOR_KIT_FPC_CPU i386)
else()
  set(VELNOR_EXAMPLE_PLATFORM x64)
  set(VELNOR_KIT_VS_PLATFORM x64)
  set(VELNOR_KIT_POINTER_BYTES 8)
  set(VELNOR_KIT_FPC_CPU x86_64)
endif()
set(VELNOR_KIT_FPC_OS ${VELNOR_KIT_ARCH})
# Name in the kit, then template.
set(kit_templates
  README.md packaging/windows/README.md
  examples/csharp/VelnorExample.csproj examples/csharp/VelnorExample.csproj.in
  examples/delphi/VelnorExample.dpr examples/delphi/VelnorExample.dpr.in
  examples/delphi/VelnorExample.lpi examples/delphi/VelnorExample.lpi.in)
set(kit_made_files)
set(kit_made_names)
set(kit_made_commands)
while(kit_templates)
  list(POP_FRONT kit_templates name template)
  set(made ${CMAKE_BINARY_DIR}/kit_made/${name})
  configure_file(${PROJECT_SOURCE_DIR}/${template} ${made} @ONLY)
  list(APPEND kit_made_files ${made})
  list(APPEND kit_made_names ${name})
  list(APPEND kit_made_commands COMMAND ${CMAKE_COMMAND} -E copy ${made} ${VELNOR_KIT_DIR}/${name})
endwhile()
set(kit_copy_commands)
set(kit_source_files)
set(kit_source_names)
while(kit_sources)
  list(POP_FRONT kit_sources name path)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${path})
    # The archive test names what is missing.
    message(WARNING "${path} does not exist: the ${VELNOR_KIT_ARCH} kit goes without it")
    continue()
  endif()
  list(APPEND kit_copy_commands COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${path} ${VELNOR_KIT_DIR}/${name})
  list(APPEND kit_source_files ${PROJECT_SOURCE_DIR}/${path})
  list(APPEND kit_source_names ${name})
endwhile()

set(kit_built_names VELNOR.dll VELNOR.dll.debug VELNOR.lib libVELNOR.dll.a velnor.def velnor.exe
    bindings/python/${kit_wheel_name} ${kit_made_names})
list(TRANSFORM kit_built_names PREPEND ${VELNOR_KIT_DIR}/ OUTPUT_VARIABLE kit_built_files)

add_custom_command(
  OUTPUT ${VELNOR_ARCHIVE} ${kit_built_files}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${kit_stage} ${VELNOR_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VELNOR_KIT_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${VELNOR_SHIPPED_DLL} ${VELNOR_KIT_DIR}/VELNOR.dll
  COMMAND ${CMAKE_COMMAND} -E copy ${VELNOR_KIT_DEBUG} ${VELNOR_KIT_DIR}/VELNOR.dll.debug
  COMMAND ${CMAKE_STRIP} --strip-all -o ${VELNOR_KIT_DIR}/velnor.exe $<TARGET_FILE:velnor_cli>
  # Import libraries: MinGW's from the build; MSVC's from the .def, with the
  # stdcall decorations (_ReadBlock@16) as symbols importing the plain names.
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:velnor> ${VELNOR_KIT_DIR}/libVELNOR.dll.a
  COMMAND ${VELNOR_LLVM_DLLTOOL} -m ${kit_dlltool_machine} -d ${VELNOR_DEF_FILE} -D VELNOR.dll -k
          -l ${VELNOR_KIT_DIR}/VELNOR.lib
  COMMAND ${CMAKE_COMMAND} -E copy ${VELNOR_DEF_FILE} ${VELNOR_KIT_DIR}/velnor.def
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VELNOR_REFERENCE_HTML} ${VELNOR_KIT_DIR}/reference
  COMMAND ${CMAKE_COMMAND} -E copy ${kit_wheel} ${VELNOR_KIT_DIR}/bindings/python/${kit_wheel_name}
  ${kit_made_commands}
  ${kit_copy_commands}
  # The copies keep their bytes: the VB modules their CRLF line ends.
  COMMAND ${CMAKE_COMMAND} -E chdir ${kit_stage}
          ${CMAKE_COMMAND} -E tar cf ${VELNOR_ARCHIVE} --format=zip ${VELNOR_KIT_NAME}
  DEPENDS ${VELNOR_SHIPPED_DLL} velnor_cli ${VELNOR_DEF_FILE} ${VELNOR_REFERENCE_HTML}/index.html ${kit_source_files} ${kit_wheel} ${kit_made_files}
  COMMENT "Packing ${VELNOR_ARCHIVE}"
  VERBATIM)
add_custom_target(velnor_kit ALL DEPENDS ${VELNOR_ARCHIVE})

if(NOT BUILD_TESTING OR NOT Python3_Interpreter_FOUND)
  return()
endif()

# The DLL that ships, stripped: the same checks as the built one (its imports
# none newer than the oldest Windows it supports), with the function names
# from its debug file.
add_test(NAME kit_dll
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/windows/check_dll.py
          ${CMAKE_OBJDUMP} ${VELNOR_KIT_DIR}/VELNOR.dll ${VELNOR_DEF_FILE} ${VELNOR_KIT_BITS} ${VELNOR_KIT_DEBUG}
          --oldest-windows ${VELNOR_WIN32_WINNT} --cc ${CMAKE_C_COMPILER})

# The archive: every file in its place, the copies equal to the tree, the
# programs stripped and versioned, the import libraries' members.
add_test(NAME kit_archive
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/packaging/check_archive.py
          ${VELNOR_ARCHIVE} ${PROJECT_SOURCE_DIR} ${VELNOR_KIT_BITS} ${PROJECT_VERSION} ${VELNOR_KIT_DEBUG})

# The import libraries and the README's C and C++ examples as their users
# build with them: a Visual Studio-style build (clang in cl mode, lld-link)
# against VELNOR.lib, and MinGW against libVELNOR.dll.a.
find_program(VELNOR_CLANG NAMES clang clang-16 clang-15 clang-14 DOC "clang, in cl mode for the MSVC link test")
find_program(VELNOR_LLD_LINK NAMES lld-link lld-link-16 lld-link-15 lld-link-14 DOC "lld-link, for the MSVC link test")
add_test(NAME kit_msvc_link
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/packaging/check_msvc_link.py
          ${VELNOR_CLANG} ${VELNOR_LLD_LINK} ${VELNOR_KIT_DIR} ${VELNOR_KIT_BITS})
# The third-party notices of both kits against the code their binaries hold,
# as the symbols of the unstripped builds show it.
add_test(NAME kit_notices
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/packaging/check_notices.py --nm ${CMAKE_NM}
          --notices ${PROJECT_SOURCE_DIR}/packaging/windows/THIRD_PARTY_NOTICES.txt
          --kit ${VELNOR_ARCHIVE} VELNOR.dll=$<TARGET_FILE:velnor> velnor.exe=$<TARGET_FILE:velnor_cli>
          --kit ${VELNOR_SIM_KIT} velnor-sim.exe=$<TARGET_FILE:velnor-sim-windows>
                SiUSBXp.dll=$<TARGET_FILE:velnor_usb_standin>)
# Every program and DLL of this kit and of the simulator kit, with its version
# resource.
add_test(NAME kit_version_resources
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/packaging/check_version_resources.py
          ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} ${VELNOR_ARCHIVE} ${VELNOR_SIM_KIT})
set_tests_properties(kit_dll kit_archive kit_msvc_link kit_notices kit_version_resources PROPERTIES TIMEOUT 120)
set(check_readme ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/packaging/check_windows_readme.py)
if(VELNOR_KIT_BITS EQUAL 32)
  # The size figures of docs/PERFORMANCE.md against this build.
  add_test(NAME documented_dll_size
    COMMAND ${VELNOR_WITH_SCRATCH} ${CMAKE_COMMAND} -DDOC=${PROJECT_SOURCE_DIR}/docs/PERFORMANCE.md
            -DVERSION=${PROJECT_VERSION} -DDLL=$<TARGET_FILE:velnor> -DKIT_DLL=${VELNOR_KIT_DIR}/VELNOR.dll
            -DSTRIP=${CMAKE_STRIP} -DSCRATCH=@SCRATCH@ -P ${PROJECT_SOURCE_DIR}/tests/windows/check_documented_size.cmake)
  # 32-bit programs cannot run here: the C and C++ projects of examples/
  # built as the kit's README prints, with MinGW, and the C project refused
  # by a 64-bit MinGW at configure.
  add_test(NAME kit_readme_examples
    COMMAND ${check_readme} build ${VELNOR_KIT_DIR}/README.md ${VELNOR_KIT_DIR} --cmake ${CMAKE_COMMAND}
            --toolchain ${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-i686.cmake
            --other-toolchain ${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-x86_64.cmake)
  set_tests_properties(kit_readme_examples PROPERTIES TIMEOUT 300)
else()
  # Both kits unpacked: the C and C++ projects of examples/ built as the
  # kit's README prints, with MinGW gcc and with clang and lld, and run under
  # Wine against the simulator kit's velnor-sim.exe (a network reader, an
  # address that refuses, a serial reader on one end of a socat pty pair) and
  # its USB stand-in; the C project refused by a 32-bit MinGW at configure;
  # the kit's wheel refused by pip on Linux. (The C#, Pascal and Python
  # examples run natively: windows_readme_examples.)
  find_program(VELNOR_SOCAT socat DOC "socat, for a serial port pair under Wine")
  find_program(VELNOR_LD_LLD NAMES ld.lld ld.lld-16 ld.lld-15 ld.lld-14 DOC "lld, for the examples built by clang")
  set(kit_toolchains --toolchain gcc=${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-x86_64.cmake)
  if(VELNOR_CLANG AND VELNOR_LD_LLD)
    list(APPEND kit_toolchains
         --toolchain clang=${PROJECT_SOURCE_DIR}/tests/packaging/toolchain-clang-mingw-x86_64.cmake)
  endif()
  set(kit_python)
  if(VELNOR_PACKAGING_PYTHON)
    set(kit_python --python ${VELNOR_PACKAGING_PYTHON})
  endif()
  add_test(NAME kit_readme_examples
    COMMAND ${VELNOR_WINE_PREFIX_RUNNER} ${check_readme} kit ${VELNOR_ARCHIVE} ${VELNOR_SIM_KIT}
            --cc ${CMAKE_C_COMPILER} --cmake ${CMAKE_COMMAND} --socat ${VELNOR_SOCAT} ${kit_toolchains}
            --other-toolchain ${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw-i686.cmake ${kit_python})
  set_tests_properties(kit_readme_examples PROPERTIES
    ENVIRONMENT PYTHONDONTWRITEBYTECODE=1 SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
