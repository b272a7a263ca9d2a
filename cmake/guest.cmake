# Building ARM guest code with Debian's arm-linux-gnueabihf cross tools.
find_program(ARM_GCC arm-linux-gnueabihf-gcc REQUIRED)
find_program(ARM_GXX arm-linux-gnueabihf-g++ REQUIRED)
find_program(ARM_OBJCOPY arm-linux-gnueabihf-objcopy REQUIRED)

# guest_sources(<variable> <files...>): the files with absolute paths, a
# relative one taken from the calling folder's sources.
function(guest_sources variable)
  set(out)
  foreach(s ${ARGN})
    cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND out ${s})
  endforeach()
  set(${variable} ${out} PARENT_SCOPE)
endfunction()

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
  guest_sources(srcs ${G_SOURCES})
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
  guest_sources(srcs ${G_SOURCES})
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

# ---- Guest programs against SDL2 and OpenGL ES 2 -----------------------------
# The game's SDL2 and OpenGL ES 2 libraries are ours (add_guest_stub_library):
# guest programs are compiled against the headers of Debian's armhf
# libsdl2-dev and libgles-dev (add_guest_sysroot) and linked against those
# libraries, which the guest roots then hold in the place of Debian's.
set(VORN_GUEST_SYSROOT ${CMAKE_BINARY_DIR}/guest/sysroot)
set(VORN_GUEST_LIB_DIR ${CMAKE_BINARY_DIR}/guest/lib)
find_program(ARM_OBJDUMP arm-linux-gnueabihf-objdump REQUIRED)
find_program(ARM_READELF arm-linux-gnueabihf-readelf REQUIRED)

# add_guest_sysroot(<target>): the armhf headers in VORN_GUEST_SYSROOT, laid
# out by scripts/make-guest-sysroot.sh (downloads once, then from the cache).
function(add_guest_sysroot target)
  set(stamp ${VORN_GUEST_SYSROOT}/.complete)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/make-guest-sysroot.sh ${VORN_GUEST_SYSROOT}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make-guest-sysroot.sh
    COMMENT "Laying out the armhf SDL2 and OpenGL ES 2 headers"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${stamp})
endfunction()

# add_guest_stub_library(<target> TABLE <sdl|gl> SONAME <file name> [SOURCES <C files...>]
#                        [FLAGS <flags...>] [DEPENDS <files...>])
# The guest library VORN_GUEST_LIB_DIR/<file name>, with that SONAME: one ARM
# function per row of the runtime's SDL and host table or GL table, each
# executing svc #(0x100000 or 0x200000 + row) and returning (printed by
# print_guest_stubs from the table itself, so the order cannot drift), and
# the guest-side code of SOURCES beside them, compiled with FLAGS (include
# folders, for instance) after the files of DEPENDS exist.
function(add_guest_stub_library target)
  cmake_parse_arguments(G "" "TABLE;SONAME" "SOURCES;FLAGS;DEPENDS" ${ARGN})
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/${target}.S)
  set(out ${VORN_GUEST_LIB_DIR}/${G_SONAME})
  guest_sources(srcs ${G_SOURCES})
  # print_guest_stubs is a program of the build's target: in the Windows
  # build it runs under the cross-compiling emulator (wine), which CMake
  # does not put before a custom command's program by itself.
  add_custom_command(
    OUTPUT ${asm}
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:print_guest_stubs> ${G_TABLE} ${asm}
    DEPENDS print_guest_stubs
    COMMENT "Printing the guest stubs of the ${G_TABLE} table"
    VERBATIM)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VORN_GUEST_LIB_DIR}
    COMMAND ${ARM_GCC} -shared -fPIC -O2 -Wall -Werror -g0 -march=armv7-a+fp -mfloat-abi=hard
            ${G_FLAGS} -Wl,-soname,${G_SONAME} -Wl,--no-undefined -o ${out} ${asm} ${srcs}
    DEPENDS ${asm} ${srcs} ${G_DEPENDS}
    COMMENT "Linking the guest library ${G_SONAME}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
endfunction()

# add_guest_sdl_program(<name> SOURCES <files...> [FLAGS <flags...>] [DEPENDS <files...>])
# Cross-compiles an armhf program that uses SDL2 and OpenGL ES 2 into
# guest/bin/<name>, against the headers of VORN_GUEST_SYSROOT and linked
# against the guest libraries of the targets guest_sysroot, guest_libsdl2 and
# guest_libglesv2 (which must exist).
function(add_guest_sdl_program name)
  cmake_parse_arguments(G "" "" "SOURCES;FLAGS;DEPENDS" ${ARGN})
  set(out_dir ${CMAKE_BINARY_DIR}/guest/bin)
  set(out ${out_dir}/${name})
  guest_sources(srcs ${G_SOURCES})
  set(libs ${VORN_GUEST_LIB_DIR}/libSDL2-2.0.so.0 ${VORN_GUEST_LIB_DIR}/libGLESv2.so.2)
  set(inc ${VORN_GUEST_SYSROOT}/usr/include)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${ARM_GCC} -O2 -Wall -Werror -g0 -D_REENTRANT
            -isystem ${inc}/SDL2 -isystem ${inc} -isystem ${inc}/arm-linux-gnueabihf
            ${G_FLAGS} -o ${out} ${srcs} ${libs} -lm
    DEPENDS ${srcs} ${G_DEPENDS} ${libs} ${VORN_GUEST_SYSROOT}/.complete
    COMMENT "Cross-compiling guest SDL program ${name}"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${out})
  add_dependencies(guest_${name} guest_sysroot guest_libsdl2 guest_libglesv2)
endfunction()
