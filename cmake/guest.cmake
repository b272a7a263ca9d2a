# Building ARM guest code with Debian's arm-linux-gnueabihf cross tools.
find_program(ARM_GCC arm-linux-gnueabihf-gcc REQUIRED)
find_program(ARM_GXX arm-linux-gnueabihf-g++ REQUIRED)
find_program(ARM_OBJCOPY arm-linux-gnueabihf-objcopy REQUIRED)

# add_guest_snippet(<target> <source.S> <load address>)
# Assembles a free-standing code snippet into the raw image guest/snippets/
# <source name>.bin, linked to run at <load address>.
function(add_guest_snippet target source address)
  get_filename_component(name ${source} NAME_WE)
  set(out_dir ${CMAKE_BINARY_DIR}/guest/snippets)
  set(elf ${out_dir}/${name}.elf)
  set(bin ${out_dir}/${name}.bin)
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${ARM_GCC} -nostdlib -static -march=armv7-a+fp+simd -mfloat-abi=hard
            -Wl,-Ttext=${address} -Wl,--build-id=none -o ${elf} ${source}
    COMMAND ${ARM_OBJCOPY} -O binary ${elf} ${bin}
    DEPENDS ${source}
    COMMENT "Assembling guest snippet ${name}")
  add_custom_target(${target} ALL DEPENDS ${bin})
endfunction()

# add_guest_c_snippet(<target> <name> <load address> SOURCES <files...> [FLAGS <flags...>])
# Compiles free-standing C and assembly (no C library, no start files,
# hard-float, not position-independent) into the raw image guest/snippets/
# <name>.bin, linked to run at <load address>. Code is laid out in the order
# of SOURCES, so the first source holds the entry point at <load address>.
# FLAGS choose the instruction set of the C code (-marm or -mthumb).
function(add_guest_c_snippet target name address)
  cmake_parse_arguments(G "" "" "SOURCES;FLAGS" ${ARGN})
  set(out_dir ${CMAKE_BINARY_DIR}/guest/snippets)
  set(elf ${out_dir}/${name}.elf)
  set(bin ${out_dir}/${name}.bin)
  set(srcs)
  foreach(s ${G_SOURCES})
    if(NOT IS_ABSOLUTE ${s})
      set(s ${CMAKE_CURRENT_SOURCE_DIR}/${s})
    endif()
    list(APPEND srcs ${s})
  endforeach()
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${ARM_GCC} -O2 -Wall -Werror -nostdlib -ffreestanding -static -fno-pie -no-pie
            -march=armv7-a+fp -mfloat-abi=hard -fno-reorder-functions -fno-unwind-tables
            -fno-asynchronous-unwind-tables ${G_FLAGS}
            -Wl,-Ttext=${address} -Wl,--build-id=none -o ${elf} ${srcs}
    COMMAND ${ARM_OBJCOPY} -O binary ${elf} ${bin}
    DEPENDS ${srcs}
    COMMENT "Compiling guest snippet ${name}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${bin})
endfunction()

# add_guest_program(<name> SOURCES <files...> [FLAGS <flags...>] [LIBS <libs...>] [CXX])
# Cross-compiles an armhf program into guest/bin/<name>, linked dynamically
# (so that it names /lib/ld-linux-armhf.so.3 as its interpreter) unless FLAGS
# say -static.
function(add_guest_program name)
  cmake_parse_arguments(G "CXX" "" "SOURCES;FLAGS;LIBS" ${ARGN})
  set(out_dir ${CMAKE_BINARY_DIR}/guest/bin)
  set(out ${out_dir}/${name})
  set(compiler ${ARM_GCC})
  if(G_CXX)
    set(compiler ${ARM_GXX})
  endif()
  if(NOT G_SOURCES)
    message(FATAL_ERROR "add_guest_program(${name}): no SOURCES")
  endif()
  set(srcs)
  foreach(s ${G_SOURCES})
    if(NOT IS_ABSOLUTE ${s})
      set(s ${CMAKE_CURRENT_SOURCE_DIR}/${s})
    endif()
    list(APPEND srcs ${s})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${compiler} -O2 -Wall -g0 ${G_FLAGS}
            -o ${out} ${srcs} ${G_LIBS}
    DEPENDS ${srcs}
    COMMENT "Cross-compiling guest program ${name}"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${out})
endfunction()
