# find_package(kelpix CONFIG): kelpix::sti (the C++ core, #include <core/Sti.h>), kelpix::kelpix
# (the C interface, shared, #include <kelpix.h>) and kelpix::kelpix_static.
# The PNG library that the static libraries need (written by KelpixPng.cmake when installed).
include(${CMAKE_CURRENT_LIST_DIR}/kelpixPngDependency.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/kelpixTargets.cmake)
