# What the C and C++ example projects share: the kit they are built against
# (the folder that holds this examples folder), the imported library
# `velnor`, and where the programs go.
if(NOT WIN32)
  message(FATAL_ERROR "The kit's examples are Windows programs: build them with Visual Studio or MinGW")
endif()
get_filename_component(VELNOR_KIT_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT EXISTS "${VELNOR_KIT_DIR}/VELNOR.dll")
  message(FATAL_ERROR "${VELNOR_KIT_DIR} holds no VELNOR.dll: build the examples inside the unpacked kit")
endif()

# The kit's width is its VELNOR.dll's (the machine field of its PE header). A
# compiler of the other width makes programs that can neither link with the
# kit's import library nor load the DLL: say so here rather than let the link
# fail on every name.
file(READ "${VELNOR_KIT_DIR}/VELNOR.dll" pe_header_at OFFSET 60 LIMIT 4 HEX)
string(REGEX REPLACE "^(..)(..)(..)(..)$" "0x\\4\\3\\2\\1" pe_header_at "${pe_header_at}")
math(EXPR pe_machine_at "${pe_header_at} + 4")
file(READ "${VELNOR_KIT_DIR}/VELNOR.dll" pe_machine OFFSET ${pe_machine_at} LIMIT 2 HEX)
if(pe_machine STREQUAL "4c01")
  set(VELNOR_KIT_BITS 32)
  set(kit_platform Win32)
  set(kit_mingw "an i686 (32-bit) MinGW")
elseif(pe_machine STREQUAL "6486")
  set(VELNOR_KIT_BITS 64)
  set(kit_platform x64)
  set(kit_mingw "an x86_64 (64-bit) MinGW")
else()
  message(FATAL_ERROR "${VELNOR_KIT_DIR}/VELNOR.dll is not a 32-bit or 64-bit x86 Windows DLL")
endif()
math(EXPR compiler_bits "${CMAKE_SIZEOF_VOID_P} * 8")
if(NOT compiler_bits EQUAL VELNOR_KIT_BITS)
  message(FATAL_ERROR
    "This is the ${VELNOR_KIT_BITS}-bit kit (win${VELNOR_KIT_BITS}, its VELNOR.dll is ${VELNOR_KIT_BITS}-bit), "
    "but the compiler makes ${compiler_bits}-bit programs, which can neither link with this kit nor load its DLL. "
    "Build ${VELNOR_KIT_BITS}-bit programs in a new build folder (Visual Studio: cmake -B build -A ${kit_platform}; "
    "MinGW: ${kit_mingw}), or use the win${compiler_bits} kit.")
endif()

add_library(velnor SHARED IMPORTED)
set_target_properties(velnor PROPERTIES
  IMPORTED_LOCATION "${VELNOR_KIT_DIR}/VELNOR.dll"
  INTERFACE_INCLUDE_DIRECTORIES "${VELNOR_KIT_DIR}")
if(MSVC)
  set_target_properties(velnor PROPERTIES IMPORTED_IMPLIB "${VELNOR_KIT_DIR}/VELNOR.lib")
else()
  set_target_properties(velnor PROPERTIES IMPORTED_IMPLIB "${VELNOR_KIT_DIR}/libVELNOR.dll.a")
endif()

# The programs go to build/bin (no per-configuration folder), each build
# copying the kit's VELNOR.dll beside them. With MinGW (gcc or clang) the
# programs take their runtime in (libgcc, libstdc++, winpthreads), so that
# only VELNOR.dll has to travel with them: a C++ program linked without
# -static does not start where libstdc++-6.dll is missing.
function(velnor_example_programs)
  foreach(program IN LISTS ARGN)
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin$<0:>")
    if(NOT MSVC)
      target_link_options(${program} PRIVATE -static)
    endif()
    add_custom_command(TARGET ${program} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${VELNOR_KIT_DIR}/VELNOR.dll" "$<TARGET_FILE_DIR:${program}>")
  endforeach()
endfunction()
