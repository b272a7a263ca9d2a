# Programs for the machine that builds and runs the tests (Debian x86-64).
# The end-to-end tests compare what a guest program prints under vorn12 with
# what the same source prints built for this machine; when vorn12 itself is
# cross-built for Windows, those native builds are still Linux programs, so
# they are made with this machine's own compilers, never the project's.
find_program(NATIVE_CC NAMES gcc cc REQUIRED)
find_program(NATIVE_CXX NAMES g++ c++ REQUIRED)
find_program(NATIVE_PKG_CONFIG pkg-config)

# native_pkg_flags(<variable> <modules...>): the compiler and linker flags of
# this machine's pkg-config modules (not the cross build's).
function(native_pkg_flags variable)
  if(NOT NATIVE_PKG_CONFIG)
    message(FATAL_ERROR "pkg-config is needed for the native test programs (${ARGN})")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR --unset=PKG_CONFIG_SYSROOT_DIR
                          ${NATIVE_PKG_CONFIG} --cflags --libs ${ARGN}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config knows no ${ARGN} on this machine")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${variable} ${flags} PARENT_SCOPE)
endfunction()

# add_native_program(<target> OUTPUT <file> SOURCES <files...> [CXX] [FLAGS <flags...>]
#                    [LIBS <libraries...>] [DEPENDS <files...>])
# Builds <file> from SOURCES with this machine's C (or, with CXX, C++)
# compiler; DEPENDS names headers the sources include.
function(add_native_program target)
  cmake_parse_arguments(N "CXX" "OUTPUT" "SOURCES;FLAGS;LIBS;DEPENDS" ${ARGN})
  set(compiler ${NATIVE_CC})
  if(N_CXX)
    set(compiler ${NATIVE_CXX})
  endif()
  get_filename_component(out_dir ${N_OUTPUT} DIRECTORY)
  add_custom_command(
    OUTPUT ${N_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${compiler} -O2 -g -Wall -pthread ${N_FLAGS} -o ${N_OUTPUT} ${N_SOURCES} ${N_LIBS}
    DEPENDS ${N_SOURCES} ${N_DEPENDS}
    COMMENT "Compiling native test program ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${N_OUTPUT})
endfunction()
