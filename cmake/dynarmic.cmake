# Finds Dynarmic and defines the target dynarmic::dynarmic.
#
# By default this is the static build, without LLVM, that
# scripts/build-dynarmic.sh makes from Debian's source package with the
# project's patches (scripts/dynarmic-patches) and keeps in a
# cache folder outside the repository; the script is run here, so a configure
# with an empty cache builds it first (about two minutes). -Ddynarmic_ROOT=DIR
# names such an install prefix instead. With -DVORN12_SYSTEM_DYNARMIC=ON the
# build uses Debian's shared libdynarmic-dev, which loads LLVM with it.
option(VORN12_SYSTEM_DYNARMIC "Link Debian's shared libdynarmic instead of the static build" OFF)
set(dynarmic_ROOT "" CACHE PATH "Install prefix of a static Dynarmic build (default: scripts/build-dynarmic.sh)")

set(_vorn_build_dynarmic ${CMAKE_CURRENT_LIST_DIR}/../scripts/build-dynarmic.sh)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_vorn_build_dynarmic})

if(VORN12_SYSTEM_DYNARMIC)
  # Forget a package folder that an earlier configure found in a static prefix.
  if(dynarmic_DIR AND NOT dynarmic_DIR MATCHES "^/usr/")
    unset(dynarmic_DIR CACHE)
  endif()
  find_package(dynarmic 6.4 REQUIRED CONFIG)
  return()
endif()

set(_vorn_dynarmic_prefix ${dynarmic_ROOT})
if(NOT _vorn_dynarmic_prefix)
  execute_process(
    COMMAND bash ${_vorn_build_dynarmic}
    OUTPUT_VARIABLE _vorn_dynarmic_prefix
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _vorn_result)
  if(NOT _vorn_result EQUAL 0)
    message(FATAL_ERROR "scripts/build-dynarmic.sh failed (${_vorn_result})")
  endif()
endif()
message(STATUS "Dynarmic: static build in ${_vorn_dynarmic_prefix}")

# The installed config guards each of its own dependency look-ups with an
# empty condition, so its dependencies are found here, before it. fmt,
# robin-map, xbyak and Zydis are Debian's; mcl comes with the static build.
find_package(Boost 1.57 REQUIRED)
find_package(fmt 9 REQUIRED CONFIG)
find_package(tsl-robin-map REQUIRED CONFIG)
find_package(xbyak 6 REQUIRED CONFIG)
find_package(Zydis 4 REQUIRED CONFIG)
# Pinned to the prefix, also over folders that an earlier configure cached.
set(mcl_DIR ${_vorn_dynarmic_prefix}/lib/cmake/mcl CACHE PATH "" FORCE)
set(dynarmic_DIR ${_vorn_dynarmic_prefix}/lib/cmake/dynarmic CACHE PATH "" FORCE)
find_package(mcl REQUIRED CONFIG)
find_package(dynarmic 6.4 REQUIRED CONFIG)
# The exported target names no include folder of its own.
set_property(TARGET dynarmic::dynarmic APPEND PROPERTY
  INTERFACE_INCLUDE_DIRECTORIES ${_vorn_dynarmic_prefix}/include)
