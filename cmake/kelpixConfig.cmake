# find_package(kelpix CONFIG): kelpix::sti (the C++ core, #include <core/Sti.h>), kelpix::kelpix
# (the C interface, shared, #include <kelpix.h>) and kelpix::kelpix_static.
# The PNG codec's libspng, as the native build found it (pkg-config).
include(CMakeFindDependencyMacro)
find_dependency(PkgConfig)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
include(${CMAKE_CURRENT_LIST_DIR}/kelpixTargets.cmake)
