# Finds the static Windows builds of Dynarmic and SDL2 in the prefix of
# scripts/build-windows-deps.sh (VORN12_WINDOWS_DEPS, which the toolchain
# file cmake/mingw-w64.cmake fills in, building the prefix on first use).
if(NOT VORN12_WINDOWS_DEPS)
  message(FATAL_ERROR "configure the Windows build with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake")
endif()
message(STATUS "Windows libraries: ${VORN12_WINDOWS_DEPS}")

# Every package from the prefix, also over folders that an earlier configure
# cached from an older one.
foreach(_vorn_package fmt tsl-robin-map xbyak Zydis mcl dynarmic SDL2 GTest)
  set(${_vorn_package}_DIR ${VORN12_WINDOWS_DEPS}/lib/cmake/${_vorn_package} CACHE PATH "" FORCE)
endforeach()

# Dynarmic's installed config looks for its dependencies only under empty
# conditions, so they are found here first; all are in the prefix.
set(Boost_INCLUDE_DIR ${VORN12_WINDOWS_DEPS}/include CACHE PATH "" FORCE)
find_package(Boost 1.57 REQUIRED)
find_package(fmt 9 REQUIRED CONFIG)
find_package(tsl-robin-map REQUIRED CONFIG)
find_package(xbyak 6 REQUIRED CONFIG)
find_package(Zydis 4 REQUIRED CONFIG)
find_package(mcl REQUIRED CONFIG)
find_package(dynarmic 6.4 REQUIRED CONFIG)
set_property(TARGET dynarmic::dynarmic APPEND PROPERTY
  INTERFACE_INCLUDE_DIRECTORIES ${VORN12_WINDOWS_DEPS}/include)

# SDL2's static library under the name that the rest of the build links.
find_package(SDL2 REQUIRED CONFIG)
if(NOT TARGET SDL2::SDL2)
  add_library(SDL2::SDL2 INTERFACE IMPORTED)
  set_target_properties(SDL2::SDL2 PROPERTIES INTERFACE_LINK_LIBRARIES SDL2::SDL2-static)
endif()
