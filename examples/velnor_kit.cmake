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
