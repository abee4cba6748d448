# Registers a test program: natively as it is, on 64-bit Windows builds under
# Wine with a prefix of its own. 32-bit Windows programs cannot run here, so
# the win32 build registers only the checks of the DLL itself; its test
# programs run in an emulated PC (scripts/test-win32-vm.sh).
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
set(VELNOR_WITH_SIMULATOR ${PROJECT_SOURCE_DIR}/tests/support/with-simulator.sh)

# Tests that write files run under VELNOR_WITH_SCRATCH, with "@SCRATCH@" for a
# folder of their own run, removed afterwards: two runs of one build tree
# never write into the same folder.
set(VELNOR_WITH_SCRATCH ${PROJECT_SOURCE_DIR}/tests/support/with-scratch-folder.sh)

# The asan preset's builds: programs built without the sanitizers that load
# the instrumented library (a Python interpreter, a consumer that a test
# builds) need the runtime preloaded, and their own leaks at exit are not the
# library's.
string(FIND "${CMAKE_CXX_FLAGS}" "-fsanitize=address" velnor_asan_flag)
if(velnor_asan_flag GREATER -1)
  set(VELNOR_SANITIZED ON)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE VELNOR_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
  set(VELNOR_SANITIZED OFF)
endif()
function(velnor_preload_sanitizer_runtime)
  if(NOT VELNOR_SANITIZED)
    return()
  endif()
  foreach(test IN LISTS ARGN)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "LD_PRELOAD=${VELNOR_ASAN_RUNTIME}")
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::detect_leaks=0")
  endforeach()
endfunction()

# velnor_add_simulator_test(NAME <name> COMMAND <command>...
#     [SERIAL <spec>...]        serial readers, as the simulator takes them (com3,mac=1)
#     [TCP_MACS <mac>...]       a network reader per machine number, each on an address of its own
#     [REFUSING]                an address where connections are refused, in VELNOR_SIM_REFUSING
#     [UNANSWERED]              an address where connection attempts get no answer, in VELNOR_SIM_UNANSWERED
#     [ENVIRONMENT <entry>...]  more environment
#     [WINDOWS_PROGRAM]         COMMAND starts with a Windows program
#     [TIMEOUT <s>] [WORKING_DIRECTORY <dir>])
# Runs COMMAND under the reader simulator. The network readers take free
# loopback addresses when the test starts (--tcp auto), so tests, presets and
# checkouts run side by side; the simulator exports them as VELNOR_SIM_TCP,
# and "@TCP@" in COMMAND stands for the first (tests/support/with-simulator.sh).
# The test learns the first serial reader's port number from VELNOR_TEST_COM
# and the network readers' machine numbers from VELNOR_TEST_TCP_MACS
# (tests/support/simulated_readers.h).
# Natively the USB stand-in is found on LD_LIBRARY_PATH; 64-bit Windows builds
# run the native build's simulator in a Wine prefix of their own (which links
# the prefix's COM ports to its serial readers) and start a Windows program
# with Wine's 64-bit loader; 32-bit ones register nothing. Without the
# native build's simulator such a test fails, saying what to build. A
# command that finds nothing to run here may report itself skipped (77).
function(velnor_add_simulator_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "WINDOWS_PROGRAM;REFUSING;UNANSWERED" "NAME;TIMEOUT;WORKING_DIRECTORY"
                        "COMMAND;SERIAL;TCP_MACS;ENVIRONMENT")
  if(WIN32 AND NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
    return()
  endif()
  set(readers)
  set(whereabouts)
  foreach(serial IN LISTS arg_SERIAL)
    list(APPEND readers --serial ${serial})
    if(NOT whereabouts AND serial MATCHES "^[cC][oO][mM]([0-9]+)")
      list(APPEND whereabouts VELNOR_TEST_COM=${CMAKE_MATCH_1})
    endif()
  endforeach()
  foreach(mac IN LISTS arg_TCP_MACS)
    list(APPEND readers --tcp auto,mac=${mac})
  endforeach()
  if(arg_TCP_MACS)
    string(JOIN , macs ${arg_TCP_MACS})
    list(APPEND whereabouts VELNOR_TEST_TCP_MACS=${macs})
  endif()
  if(arg_REFUSING)
    list(APPEND readers --refusing auto)
  endif()
  if(arg_UNANSWERED)
    list(APPEND readers --unanswered auto)
  endif()
  # The test's own entries come after the stand-in's path and the readers'
  # whereabouts, so they may replace them.
  set(environment ${whereabouts})
  if(NOT WIN32)
    list(APPEND environment "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:velnor_usb_standin>")
  endif()
  list(APPEND environment ${arg_ENVIRONMENT})
  if(NOT WIN32)
    set(command ${VELNOR_WITH_SIMULATOR} $<TARGET_FILE:velnor-sim> -q ${readers} -- ${arg_COMMAND})
  else()
    set(program ${arg_COMMAND})
    if(arg_WINDOWS_PROGRAM)
      set(program ${VELNOR_WINE_RUN} ${arg_COMMAND})
    endif()
    set(command ${VELNOR_WINE_PREFIX_RUNNER} ${VELNOR_WITH_SIMULATOR} ${VELNOR_NATIVE_SIM} -q ${readers} -- ${program})
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  add_test(NAME ${arg_NAME} COMMAND ${command})
  set_tests_properties(${arg_NAME} PROPERTIES
    ENVIRONMENT "${environment}"
    SKIP_RETURN_CODE 77
    TIMEOUT ${arg_TIMEOUT})
  if(arg_WORKING_DIRECTORY)
    set_tests_properties(${arg_NAME} PROPERTIES WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  endif()
endfunction()
