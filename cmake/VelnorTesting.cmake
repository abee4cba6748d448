# Registers a test program: natively as it is, on 64-bit Windows builds under
# Wine with a prefix of its own. 32-bit Windows programs cannot run here, so
# the win32 build runs only the checks of the DLL itself.
#
# Every Windows program starts through Wine's 64-bit loader, VELNOR_WINE64,
# and nothing else: the `wine` and `wineboot` wrappers pick the 32-bit loader
# where wine32 is installed. VELNOR_WINE_PREFIX_RUNNER makes the prefix with
# that loader and runs its command inside; there, VELNOR_WINE_RUN starts one
# Windows program (the loader comes from the runner).
set(VELNOR_WINE64 /usr/lib/wine/wine64 CACHE FILEPATH "Wine loader for 64-bit Windows programs")
set(VELNOR_WINE_PREFIX_RUNNER ${PROJECT_SOURCE_DIR}/tests/windows/with-wine-prefix.sh ${VELNOR_WINE64})
set(VELNOR_WINE_RUN ${PROJECT_SOURCE_DIR}/tests/windows/wine-run.sh)
function(velnor_add_test name)
  if(NOT WIN32)
    add_test(NAME ${name} COMMAND ${ARGN})
  elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_test(NAME ${name} COMMAND ${VELNOR_WINE_PREFIX_RUNNER} ${VELNOR_WINE_RUN} ${ARGN})
  endif()
endfunction()

# Windows builds run their end-to-end tests against the native simulator.
set(VELNOR_NATIVE_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/native CACHE PATH
    "Native build whose simulator the Windows end-to-end tests use")
set(VELNOR_NATIVE_SIM ${VELNOR_NATIVE_BUILD_DIR}/tools/sim/velnor-sim)
