# The size figures of docs/PERFORMANCE.md against the 32-bit build: the
# stripped size in the row of this version of "Size of the 32-bit
# VELNOR.dll", and the size of the kit's DLL ("it ships stripped, N bytes").
# (The unstripped size carries debug information that names the folder the
# tree is built in, so it is not held to the byte.)
#   cmake -DDOC=PERFORMANCE.md -DVERSION=1.1.0 -DDLL=VELNOR.dll -DKIT_DLL=kit/VELNOR.dll
#         -DSTRIP=strip -DSCRATCH=folder -P check_documented_size.cmake
foreach(name DOC VERSION DLL KIT_DLL STRIP SCRATCH)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "check_documented_size.cmake: -D${name}=... is missing")
  endif()
endforeach()

file(STRINGS ${DOC} rows REGEX "^\\| `VELNOR\\.dll` \\(${VERSION}\\)")
list(LENGTH rows count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${DOC}: ${count} size rows for `VELNOR.dll` (${VERSION}), expected one: measure it "
                      "(scripts/bench.sh) and add it")
endif()
string(REGEX MATCH "^\\|[^|]*\\|[^|]*\\| *([0-9,]+) *\\|" row "${rows}")
string(REPLACE "," "" documented_stripped "${CMAKE_MATCH_1}")

execute_process(COMMAND ${STRIP} --strip-all -o ${SCRATCH}/VELNOR.dll ${DLL} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${STRIP} could not strip ${DLL}")
endif()
file(SIZE ${SCRATCH}/VELNOR.dll stripped)

file(READ ${DOC} text)
string(REGEX REPLACE "[ \n]+" " " text "${text}")
string(REGEX MATCH "it ships stripped, ([0-9,]+) bytes" sentence "${text}")
string(REPLACE "," "" documented_kit "${CMAKE_MATCH_1}")
file(SIZE ${KIT_DLL} kit)

set(errors "")
if(NOT documented_stripped STREQUAL stripped)
  string(APPEND errors "\n  ${VERSION} stripped: the doc says ${documented_stripped}, the build gives ${stripped}")
endif()
if(NOT documented_kit STREQUAL kit)
  string(APPEND errors "\n  the kit's DLL: the doc says '${documented_kit}', the kit holds ${kit}")
endif()
if(errors)
  message(FATAL_ERROR "${DOC} is out of date:${errors}")
endif()
message(STATUS "${DOC}: ${VERSION} stripped ${stripped} bytes, the kit's DLL ${kit} bytes, as documented")
