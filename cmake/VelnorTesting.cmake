# Registers a test program: natively as it is, on 64-bit Windows builds under
# Wine with a prefix of its own. 32-bit Windows programs cannot run here, so
# the win32 build runs only the checks of the DLL itself.
set(VELNOR_WINE_PREFIX_RUNNER ${PROJECT_SOURCE_DIR}/tests/windows/with-wine-prefix.sh)
set(VELNOR_WINE64 /usr/lib/wine/wine64 CACHE FILEPATH "Wine loader for 64-bit Windows programs")
function(velnor_add_test name)
  if(NOT WIN32)
    add_test(NAME ${name} COMMAND ${ARGN})
  elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_test(NAME ${name} COMMAND ${VELNOR_WINE_PREFIX_RUNNER} ${VELNOR_WINE64} ${ARGN})
  endif()
endfunction()

# Windows builds run their end-to-end tests against the native simulator.
set(VELNOR_NATIVE_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/native CACHE PATH
    "Native build whose simulator the Windows end-to-end tests use")
set(VELNOR_NATIVE_SIM ${VELNOR_NATIVE_BUILD_DIR}/tools/sim/velnor-sim)
