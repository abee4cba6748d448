# The Windows product kit, velnor-<version>-win32.zip or -win64.zip: what a
# host developer unpacks. Included by install.cmake on Windows builds.
#
#   VELNOR.dll        stripped; its debug information stays in the build tree
#                     as VELNOR.dll.debug, which the DLL names (gnu_debuglink)
#   VELNOR.lib        import library for MSVC (short import format)
#   libVELNOR.dll.a   import library for MinGW
#   velnor.h, velnor.def, velnor.exe (stripped), README.md (for Windows
#   users), LICENSE, CHANGELOG.md and the host bindings under bindings/
#
# The files are staged in kit/ beside the archive; the tests check both the
# staged DLL and the archive. The DLL and the program carry a version
# resource, and so does the simulator kit's USB stand-in (tools/sim/kit).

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
set(VELNOR_KIT_DIR ${CMAKE_BINARY_DIR}/kit)
set(VELNOR_KIT_DEBUG ${CMAKE_BINARY_DIR}/VELNOR.dll.debug)

# Files taken from the source tree as they are: name in the kit, then path.
set(kit_sources
  velnor.h include/velnor.h
  README.md packaging/windows/README.md
  LICENSE LICENSE
  CHANGELOG.md CHANGELOG.md
  bindings/csharp/Velnor.cs bindings/csharp/Velnor.cs
  bindings/delphi/Velnor.pas bindings/delphi/Velnor.pas
  bindings/vb/Velnor.bas bindings/vb/Velnor.bas
  bindings/vb/Velnor.vb bindings/vb/Velnor.vb
  bindings/python/velnor/__init__.py bindings/python/velnor/__init__.py
  bindings/python/pyproject.toml bindings/python/pyproject.toml
)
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

set(kit_built_names VELNOR.dll VELNOR.lib libVELNOR.dll.a velnor.def velnor.exe)
list(TRANSFORM kit_built_names PREPEND ${VELNOR_KIT_DIR}/ OUTPUT_VARIABLE kit_built_files)

add_custom_command(
  OUTPUT ${VELNOR_ARCHIVE} ${kit_built_files} ${VELNOR_KIT_DEBUG}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VELNOR_KIT_DIR} ${VELNOR_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VELNOR_KIT_DIR}
  # The DLL without symbols or debug information; these go to VELNOR.dll.debug,
  # which the DLL names so that a debugger finds it beside it.
  COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:velnor> ${VELNOR_KIT_DEBUG}
  COMMAND ${CMAKE_STRIP} --strip-all -o ${VELNOR_KIT_DIR}/VELNOR.dll $<TARGET_FILE:velnor>
  COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${VELNOR_KIT_DEBUG} ${VELNOR_KIT_DIR}/VELNOR.dll
  COMMAND ${CMAKE_STRIP} --strip-all -o ${VELNOR_KIT_DIR}/velnor.exe $<TARGET_FILE:velnor_cli>
  # Import libraries: MinGW's from the build; MSVC's from the .def, with the
  # stdcall decorations (_ReadBlock@16) as symbols importing the plain names.
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:velnor> ${VELNOR_KIT_DIR}/libVELNOR.dll.a
  COMMAND ${VELNOR_LLVM_DLLTOOL} -m ${kit_dlltool_machine} -d ${VELNOR_DEF_FILE} -D VELNOR.dll -k
          -l ${VELNOR_KIT_DIR}/VELNOR.lib
  COMMAND ${CMAKE_COMMAND} -E copy ${VELNOR_DEF_FILE} ${VELNOR_KIT_DIR}/velnor.def
  ${kit_copy_commands}
  COMMAND ${CMAKE_COMMAND} -E chdir ${VELNOR_KIT_DIR}
          ${CMAKE_COMMAND} -E tar cf ${VELNOR_ARCHIVE} --format=zip ${kit_built_names} ${kit_source_names}
  DEPENDS velnor velnor_cli ${VELNOR_DEF_FILE} ${kit_source_files}
  COMMENT "Packing ${VELNOR_ARCHIVE}"
  VERBATIM)
add_custom_target(velnor_kit ALL DEPENDS ${VELNOR_ARCHIVE})

if(NOT BUILD_TESTING OR NOT Python3_Interpreter_FOUND)
  return()
endif()

# The DLL that ships, stripped: the same checks as the built one, with the
# function names from its debug file.
add_test(NAME kit_dll
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/windows/check_dll.py
          ${CMAKE_OBJDUMP} ${VELNOR_KIT_DIR}/VELNOR.dll ${VELNOR_DEF_FILE} ${VELNOR_KIT_BITS} ${VELNOR_KIT_DEBUG})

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
          ${VELNOR_CLANG} ${VELNOR_LLD_LINK} ${VELNOR_KIT_DIR} ${VELNOR_KIT_BITS} ${CMAKE_BINARY_DIR}/kit_msvc_link)
add_test(NAME kit_readme_examples
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/packaging/check_windows_readme.py build
          ${VELNOR_KIT_DIR}/README.md ${VELNOR_KIT_DIR} ${CMAKE_C_COMPILER} ${CMAKE_CXX_COMPILER}
          ${CMAKE_BINARY_DIR}/kit_readme_examples)
set_tests_properties(kit_dll kit_archive kit_msvc_link kit_readme_examples PROPERTIES TIMEOUT 120)
