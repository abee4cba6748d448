# clang and lld building 64-bit Windows programs on MinGW's headers and
# libraries, as a clang user builds the kit's examples. Debian's clang 14
# does not look in the folder where Debian's MinGW gcc keeps its libraries
# and C++ headers (the -posix one), so it is named here; libstdc++ of the
# posix thread model needs winpthreads, which -pthread links after it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-windows-gnu)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-windows-gnu)
file(GLOB velnor_mingw_gcc LIST_DIRECTORIES true /usr/lib/gcc/x86_64-w64-mingw32/*-posix)
list(GET velnor_mingw_gcc 0 velnor_mingw_gcc)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -pthread -L${velnor_mingw_gcc}")
set(CMAKE_CXX_FLAGS_INIT
    "-isystem ${velnor_mingw_gcc}/include/c++ -isystem ${velnor_mingw_gcc}/include/c++/x86_64-w64-mingw32")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
