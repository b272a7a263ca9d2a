# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the -posix
# compilers: the win32 variant has no std::mutex or std::thread).
#
# Libraries are looked up only in the mingw-w64 sysroot and in the folders of
# VORN12_WINDOWS_DEPS (the cache prefix that scripts/build-windows-deps.sh
# prints), never among the build machine's own. Test programs run under wine
# through scripts/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vorn_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vorn_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vorn_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_vorn_triple}-windres)
set(CMAKE_AR ${_vorn_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_vorn_triple}-gcc-ranlib-posix CACHE FILEPATH "")

# The cross-built libraries, from scripts/build-windows-deps.sh on every
# configure: it builds them into their cache on first use and after a change
# of its recipe or of Dynarmic's patches, and otherwise only prints their
# prefix. The script's own builds of the libraries name the prefix that they
# fill (not yet complete), and try-compiles inherit the project's.
if(NOT CMAKE_IN_TRY_COMPILE AND NOT (VORN12_WINDOWS_DEPS AND NOT EXISTS ${VORN12_WINDOWS_DEPS}/.vorn12-complete))
  execute_process(
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/build-windows-deps.sh
    OUTPUT_VARIABLE _vorn_deps OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _vorn_result)
  if(NOT _vorn_result EQUAL 0)
    message(FATAL_ERROR "scripts/build-windows-deps.sh failed (${_vorn_result})")
  endif()
  set(VORN12_WINDOWS_DEPS ${_vorn_deps} CACHE PATH "Prefix of the cross-built Windows libraries" FORCE)
endif()

# Try-compiles see the same dependency folder as the project.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORN12_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${_vorn_triple})
if(VORN12_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VORN12_WINDOWS_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${VORN12_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static: the program needs no DLL beyond Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
