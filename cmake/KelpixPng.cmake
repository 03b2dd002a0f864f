# PNG through libspng: defines the target kelpix::spng (libspng and the zlib under it, which the
# encoder also calls itself), to be linked with
#   target_link_libraries(<target> PRIVATE kelpix::spng)
#
# Native builds use Debian's libspng-dev through pkg-config. Cross builds (MinGW-w64, emscripten),
# or any build with KELPIX_SPNG_SOURCE=ON, compile libspng and zlib from Debian's source packages,
# unpacked by tools/fetch-sources.sh into KELPIX_SOURCES (outside the source tree), as static
# libraries kelpix-spng and kelpix-zlib.
#
# Besides the target it sets, for installing and packaging:
#   KELPIX_PNG_FROM_SOURCE        ON when libspng and zlib are compiled here
#   KELPIX_PNG_EXPORT_TARGETS     targets to install into the export set beside the static core
#                                 (empty when libspng comes from the system)
#   KELPIX_PNG_PC_REQUIRES        for Requires.private of a pkg-config file ("spng zlib" or empty)
#   KELPIX_PNG_PC_LIBS            for Libs.private of a pkg-config file (the static libraries or empty)
#   KELPIX_PNG_DEPENDENCY_FILE    a CMake file, written here, that an installed package config includes
#                                 to find libspng again (defines kelpix::spng for a system libspng)
include_guard(GLOBAL)

if(CMAKE_CROSSCOMPILING)
  set(_kelpix_spng_source_default ON)
else()
  set(_kelpix_spng_source_default OFF)
endif()
option(KELPIX_SPNG_SOURCE "Compile libspng and zlib from Debian's source packages" ${_kelpix_spng_source_default})
if(DEFINED ENV{KELPIX_SOURCES} AND NOT "$ENV{KELPIX_SOURCES}" STREQUAL "")
  set(_kelpix_sources_default "$ENV{KELPIX_SOURCES}")
else()
  set(_kelpix_sources_default "$ENV{HOME}/.cache/kelpix-sources")
endif()
set(KELPIX_SOURCES "${_kelpix_sources_default}" CACHE PATH
    "Folder of the unpacked source packages (filled by tools/fetch-sources.sh)")

set(KELPIX_PNG_DEPENDENCY_FILE ${CMAKE_BINARY_DIR}/kelpixPngDependency.cmake)

if(NOT KELPIX_SPNG_SOURCE)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KELPIX_SPNG REQUIRED IMPORTED_TARGET spng zlib)
  add_library(kelpix::spng INTERFACE IMPORTED)
  target_link_libraries(kelpix::spng INTERFACE PkgConfig::KELPIX_SPNG)
  set(KELPIX_PNG_FROM_SOURCE OFF)
  set(KELPIX_PNG_EXPORT_TARGETS "")
  set(KELPIX_PNG_PC_REQUIRES "spng zlib")
  set(KELPIX_PNG_PC_LIBS "")
  file(WRITE ${KELPIX_PNG_DEPENDENCY_FILE} [=[
# libspng of the system, which the static kelpix libraries need.
if(NOT TARGET kelpix::spng)
  include(CMakeFindDependencyMacro)
  find_dependency(PkgConfig)
  pkg_check_modules(KELPIX_SPNG REQUIRED IMPORTED_TARGET spng zlib)
  add_library(kelpix::spng INTERFACE IMPORTED)
  target_link_libraries(kelpix::spng INTERFACE PkgConfig::KELPIX_SPNG)
endif()
]=])
  message(STATUS "libspng: system, version ${KELPIX_SPNG_spng_VERSION}")
  return()
endif()

set(_kelpix_spng_dir ${KELPIX_SOURCES}/libspng/spng)
set(_kelpix_zlib_dir ${KELPIX_SOURCES}/zlib)
if(NOT EXISTS ${_kelpix_spng_dir}/spng.c OR NOT EXISTS ${_kelpix_zlib_dir}/zlib.h)
  message(FATAL_ERROR "libspng and zlib sources not found in ${KELPIX_SOURCES}: run\n"
                      "  bash tools/fetch-sources.sh \"${KELPIX_SOURCES}\"\n"
                      "(or set KELPIX_SOURCES to the folder it filled)")
endif()

if(NOT CMAKE_C_COMPILER_LOADED)
  enable_language(C)
endif()

# Third-party code: compiled with its own warnings off (whatever the project's flags), its headers
# included as system headers. zlib's names are prefixed (z_...), so that a program linking the
# static kelpix libraries and another zlib sees no clash.
set(_kelpix_zlib_sources adler32.c compress.c crc32.c deflate.c inffast.c inflate.c inftrees.c trees.c zutil.c)
list(TRANSFORM _kelpix_zlib_sources PREPEND ${_kelpix_zlib_dir}/)
add_library(kelpix_zlib STATIC ${_kelpix_zlib_sources})
target_include_directories(kelpix_zlib SYSTEM INTERFACE $<BUILD_INTERFACE:${_kelpix_zlib_dir}>)
target_compile_definitions(kelpix_zlib PUBLIC Z_PREFIX)
target_compile_options(kelpix_zlib PRIVATE $<IF:$<C_COMPILER_ID:MSVC>,/w,-w>)
set_target_properties(kelpix_zlib PROPERTIES
  OUTPUT_NAME kelpix-zlib EXPORT_NAME zlib POSITION_INDEPENDENT_CODE ON
  C_STANDARD 99 COMPILE_WARNING_AS_ERROR OFF)

# SIMD paths off, as in Debian's own build of libspng, so every build runs the same code.
add_library(kelpix_spng STATIC ${_kelpix_spng_dir}/spng.c)
target_include_directories(kelpix_spng SYSTEM INTERFACE $<BUILD_INTERFACE:${_kelpix_spng_dir}>)
target_include_directories(kelpix_spng PRIVATE ${_kelpix_spng_dir})
target_compile_definitions(kelpix_spng PUBLIC SPNG_STATIC PRIVATE SPNG_DISABLE_OPT)
target_compile_options(kelpix_spng PRIVATE $<IF:$<C_COMPILER_ID:MSVC>,/w,-w>)
target_link_libraries(kelpix_spng PUBLIC kelpix_zlib)
if(NOT WIN32 AND NOT EMSCRIPTEN)
  target_link_libraries(kelpix_spng PRIVATE m)
endif()
set_target_properties(kelpix_spng PROPERTIES
  OUTPUT_NAME kelpix-spng EXPORT_NAME spng POSITION_INDEPENDENT_CODE ON
  C_STANDARD 99 COMPILE_WARNING_AS_ERROR OFF)
add_library(kelpix::spng ALIAS kelpix_spng)

set(KELPIX_PNG_FROM_SOURCE ON)
set(KELPIX_PNG_EXPORT_TARGETS kelpix_spng kelpix_zlib)
set(KELPIX_PNG_PC_REQUIRES "")
set(KELPIX_PNG_PC_LIBS "-lkelpix-spng -lkelpix-zlib")
file(WRITE ${KELPIX_PNG_DEPENDENCY_FILE}
     "# libspng and zlib are installed with kelpix (kelpix::spng, kelpix::zlib).\n")
set(_kelpix_source_versions "")
if(EXISTS ${KELPIX_SOURCES}/versions)
  file(STRINGS ${KELPIX_SOURCES}/versions _kelpix_source_versions)
  list(JOIN _kelpix_source_versions " " _kelpix_source_versions)
endif()
message(STATUS "libspng: compiled from ${KELPIX_SOURCES} ${_kelpix_source_versions}")
